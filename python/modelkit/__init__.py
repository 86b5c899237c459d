"""modelkit from Python: graphical models of nominal data on pandas DataFrames.

    import modelkit as mk
    net = mk.read_network("alarm.bif")
    df = net.sample(10_000, seed=1)          # a DataFrame of categoricals
    net.score(df)                            # log_avg_prob, bic, ...
    fitted = mk.fit(net, df, laplace=0.5)
    fitted.write("alarm.net")

Values of a table are matched to a network's values by their names; NaN,
None and pd.NA are unknown values.
"""

import io
import os

import numpy as np
import pandas as pd

from modelkit import modelkit_ext as _ext

__all__ = ["Network", "read_network", "fit"]


def _codes_for(net, df):
    """The value ids of the network's attributes in the DataFrame's records
    (-1 for unknown), one column per attribute of the network."""
    if not isinstance(df, pd.DataFrame):
        raise TypeError("a pandas DataFrame is needed")
    if isinstance(df.columns, pd.MultiIndex):
        raise ValueError("the DataFrame's columns must be plain names, not a MultiIndex")
    names = [str(c) for c in df.columns]
    if len(set(names)) != len(names):
        dup = sorted({n for n in names if names.count(n) > 1})
        raise ValueError("duplicate column names: " + ", ".join(dup))
    position = {n: i for i, n in enumerate(names)}
    atts = net.attributes
    codes = np.full((len(df), len(atts)), -1, dtype=np.int32)
    for k, att in enumerate(atts):
        if att not in position:
            raise ValueError("attribute %s has no column in the table" % att)
        col = df.iloc[:, position[att]]
        domain = net._net.values(k)
        known = col.notna().to_numpy()
        texts = col.astype(object).where(known, None)
        texts = texts.map(lambda v: None if v is None else str(v))
        cat = pd.Categorical(texts, categories=domain)
        ids = np.asarray(cat.codes, dtype=np.int32)
        bad = (ids < 0) & known
        if bad.any():
            value = texts[bad].iloc[0]
            raise ValueError("value %s of attribute %s is not in its domain" % (value, att))
        codes[:, k] = ids
    return codes


def _weights(df, weights):
    if weights is None:
        return None
    if isinstance(weights, str):
        weights = df[weights]
    w = np.asarray(weights, dtype=np.float64)
    if w.shape != (len(df),):
        raise ValueError("one weight per record is needed")
    return w


class Network:
    """A probabilistic or possibilistic network over nominal attributes."""

    def __init__(self, net):
        self._net = net

    @property
    def type(self):
        """'probabilistic' or 'possibilistic'."""
        return self._net.type

    @property
    def attributes(self):
        """The attributes' names, in the network's order."""
        return self._net.attributes()

    def values(self, attribute):
        """The values of an attribute (name or index), in their order."""
        index = attribute if isinstance(attribute, int) else self.attributes.index(attribute)
        return self._net.values(index)

    def parents(self, attribute):
        """The conditions of an attribute's distribution (name or index)."""
        index = attribute if isinstance(attribute, int) else self.attributes.index(attribute)
        return self._net.parents(index)

    def __repr__(self):
        return "<modelkit.Network %s: %d attributes, %d conditions>" % (
            self.type, len(self.attributes), self._net.conditions())

    def to_text(self, format="net", name=None):
        """The network as text: 'net' (the description language), 'bif' or 'dot'."""
        return self._net.text(format, self._net.stem() if name is None else name)

    def to_dot(self, name=None):
        """The network as a Graphviz DOT graph."""
        return self.to_text("dot", name)

    def write(self, path):
        """Writes the network in the format its file name asks for: *.bif
        BIF, *.dot a DOT drawing, any other the description language."""
        path = os.fspath(path)
        fmt = "bif" if path.endswith(".bif") else "dot" if path.endswith(".dot") else "net"
        text = self.to_text(fmt)
        with open(path, "w", encoding="utf-8", newline="") as f:
            f.write(text)

    def sample(self, n, seed=1, unknown=0.0):
        """n records drawn by forward sampling as a DataFrame of categoricals
        (the categories are the attributes' values in their order); each value
        unknown (NaN) with chance `unknown`. The same seed gives the same
        records as the sampling program."""
        text = self._net.sample_text(int(n), int(seed), float(unknown))
        atts = self.attributes
        raw = pd.read_csv(io.StringIO(text), sep=" ", dtype=str, keep_default_na=False,
                          na_values=["?"], quoting=3)
        data = {}
        for k, att in enumerate(atts):
            col = raw.iloc[:, k] if k < raw.shape[1] else pd.Series([None] * len(raw), dtype=object)
            data[att] = pd.Categorical(col, categories=self._net.values(k))
        return pd.DataFrame(data, columns=atts)

    def score(self, df, weights=None):
        """The evaluation of a table under the network: a dict with the keys
        of the scoring program's record (tuples, impossible, log_avg_prob,
        log_min_prob, log_max_prob, log_marginal, bic, aic, ...)."""
        return self._net.score(_codes_for(self, df), _weights(df, weights))

    def query(self, text, kind="posterior", limit=1e8):
        """Answers a question "X, Y | A=a, B=b" exactly by variable
        elimination: a DataFrame with a column per asked attribute (their
        value combinations, the last counting fastest) and the column
        'probability' (a possibilistic network: 'degree') given the evidence.
        kind 'map' gives the most probable assignment of the asked attributes,
        'mpe' of all that are not evidence (one row). limit bounds the
        entries of any one table of the elimination."""
        names, rows, key = self._net.query(str(text), kind, float(limit))
        df = pd.DataFrame(rows, columns=list(names) + [key])
        for k, att in enumerate(names):
            df[att] = pd.Categorical(df[att], categories=self.values(att))
        return df

    def compare(self, reference):
        """The edges of this network compared with a reference network (a
        Network read from a file, or a file name): counts and lists of the
        additional, missing and reversed edges."""
        if isinstance(reference, Network):
            if not reference._net.source:
                raise ValueError("the reference network has no file")
            reference = reference._net.source
        return self._net.compare(os.fspath(reference))


def read_network(path):
    """Reads a network file: the description language or BIF (known by its
    first word). Raises ValueError with the reader's message."""
    path = os.fspath(path)
    if not os.path.exists(path):
        raise FileNotFoundError(path)
    return Network(_ext.read_network(path))


def fit(structure, df, laplace=0.0, weights=None, missing="spread"):
    """A network with the structure of `structure` and distributions
    estimated from the DataFrame (Laplace correction `laplace`; unknown
    values spread over the values, or with missing='skip' each family
    counted from the records known on all its attributes)."""
    return Network(_ext.fit(structure._net, _codes_for(structure, df), _weights(df, weights),
                            float(laplace), missing))
