"""modelkit from Python: dependences, networks and structure learning on
pandas DataFrames, over the toolkit's C++ engine.

    import modelkit as mk
    df = pd.read_csv("examples/adult.csv", dtype="category")
    mk.dependences(df, conditions=0)             # every pair: a DataFrame
    mk.dependence(df, "Sex", "Income", given=["MaritalStatus"])
    net = mk.learn(df, algorithm="hc", score="bic", max_parents=3)
    net.score(df)                                # log_avg_prob, bic, ...
    df2 = net.sample(10_000, seed=1)             # a DataFrame of categoricals

Tables: a DataFrame (its column order is the attribute order), a dict of
1-D arrays, or a 2-D array with `names=`. Categorical columns are used
through their codes without a copy, so their values are the categories in
their order (unused categories included); other columns (object, string,
integer, boolean, float) are factorised, their values in the order of
first appearance, as the programs number the values of a table file read
with --auto. NaN, None and pd.NA are unknown values. Values are named by
their text (str()).
"""

import io
import math
import os

import numpy as np
import pandas as pd

from modelkit import modelkit_ext as _ext

__all__ = ["Network", "read_network", "fit", "dependences", "dependence", "learn", "measures"]

# The library's default work limit (queries, families, table entries).
WORK_LIMIT = 1e9


def _narrow(codes, count):
    """Codes as the narrowest signed integers that hold `count` values."""
    dtype = np.int8 if count <= 127 else np.int16 if count <= 32767 else np.int32
    return codes.astype(dtype, copy=False)


def _encode(col, name):
    """The values (texts, in order) and the codes (-1 unknown) of a column."""
    dtype = getattr(col, "dtype", None)
    if isinstance(dtype, pd.CategoricalDtype):
        cat = col.array if isinstance(col, pd.Series) else col
        values = [str(c) for c in cat.categories]
        codes = np.asarray(cat.codes)
        if codes.dtype != np.int8 and len(values) <= 127:
            codes = codes.astype(np.int8)
        return values, codes
    if isinstance(col, pd.Series):
        series = col
    else:
        arr = np.asarray(col)
        if arr.ndim != 1:
            raise ValueError("column %s must be 1-D" % name)
        series = pd.Series(arr, copy=False)
    if series.dtype == object:
        # a column of any objects: its values by their text
        known = series.notna().to_numpy()
        codes = np.full(len(series), -1, dtype=np.int64)
        if known.any():
            texts = series[known].astype(str)
            found, uniques = pd.factorize(texts.to_numpy(), use_na_sentinel=True)
            codes[known] = found
            values = [str(u) for u in uniques]
        else:
            values = []
    else:
        codes, uniques = pd.factorize(series, use_na_sentinel=True)
        values = [str(u) for u in uniques]
    return values, _narrow(np.asarray(codes), len(values))


def _columns(data, names=None):
    """The names and the columns of a table: a DataFrame, a dict of 1-D
    arrays, or a 2-D array with names."""
    if isinstance(data, pd.DataFrame):
        if isinstance(data.columns, pd.MultiIndex):
            raise ValueError("the DataFrame's columns must be plain names, not a MultiIndex")
        if names is not None:
            raise ValueError("names= is for a 2-D array; a DataFrame names its columns")
        labels = list(data.columns)
        cols = [data.iloc[:, k] for k in range(data.shape[1])]
    elif isinstance(data, dict):
        labels = list(data)
        cols = [data[k] for k in labels]
    elif isinstance(data, np.ndarray):
        if data.ndim != 2:
            raise ValueError("a table as an array must be 2-D (records x attributes)")
        if names is None or len(names) != data.shape[1]:
            raise ValueError("a 2-D array needs names=, one per column")
        labels = list(names)
        cols = [data[:, k] for k in range(data.shape[1])]
    else:
        raise TypeError("a table must be a pandas DataFrame, a dict of arrays or a 2-D numpy array")
    texts = [str(c) for c in labels]
    if len(set(texts)) != len(texts):
        dup = sorted({n for n in texts if texts.count(n) > 1})
        raise ValueError("duplicate column names: " + ", ".join(dup))
    lengths = {len(c) for c in cols}
    if len(lengths) > 1:
        raise ValueError("the columns must have one length")
    return texts, cols


def _table(data, weights=None, names=None):
    """(names, values, codes, weights) of a table for the engine; a weight
    column named by `weights` is not an attribute."""
    texts, cols = _columns(data, names)
    w = None
    if isinstance(weights, str):
        if weights not in texts:
            raise ValueError("weight column %s is not a column of the table" % weights)
        at = texts.index(weights)
        w = cols[at]
        del texts[at], cols[at]
    elif weights is not None:
        w = weights
    values, codes = [], []
    for name, col in zip(texts, cols):
        v, c = _encode(col, name)
        values.append(v)
        codes.append(c)
    rows = len(codes[0]) if codes else 0
    return texts, values, codes, _weights(w, rows)


def _weights(weights, rows):
    """One float weight per record (finite, not negative), or None."""
    if weights is None:
        return None
    w = np.asarray(weights, dtype=np.float64)
    if w.shape != (rows,):
        raise ValueError("one weight per record is needed")
    if not np.all(np.isfinite(w)) or np.any(w < 0):
        raise ValueError("weights must be finite and not negative")
    return w


def _unknown(unknown):
    """Whether unknown values are spread (-w) rather than skipped."""
    if unknown not in ("skip", "spread"):
        raise ValueError("unknown must be 'skip' or 'spread'")
    return unknown == "spread"


def _codes_for(net, df, weights=None):
    """The value ids of the network's attributes in the table's records (-1
    for unknown), one array per attribute of the network, matched by name;
    other columns are left out. Returns (codes, weights)."""
    texts, cols = _columns(df)
    position = {n: i for i, n in enumerate(texts)}
    w = None
    if isinstance(weights, str):
        if weights not in position:
            raise ValueError("weight column %s is not a column of the table" % weights)
        w = cols[position[weights]]
    elif weights is not None:
        w = weights
    out = []
    for k, att in enumerate(net.attributes):
        if att not in position:
            raise ValueError("attribute %s has no column in the table" % att)
        values, codes = _encode(cols[position[att]], att)
        domain = net._net.values(k)
        index = {v: i for i, v in enumerate(domain)}
        if values == domain[:len(values)]:
            out.append(codes)  # the same ids: the codes as they are
            continue
        mapping = np.array([index.get(v, -2) for v in values] + [-1], dtype=np.int32)
        ids = mapping[codes]
        bad = np.flatnonzero(ids == -2)
        if len(bad):
            raise ValueError("value %s of attribute %s is not in its domain" % (values[codes[bad[0]]], att))
        out.append(_narrow(ids, len(domain)))
    rows = len(df) if isinstance(df, pd.DataFrame) else (len(cols[0]) if cols else 0)
    return out, _weights(w, rows)


class Network:
    """A probabilistic or possibilistic network over nominal attributes."""

    def __init__(self, net):
        """Wraps the engine's network (made by read_network, fit, learn)."""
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
        """The kind of network and its numbers of attributes and conditions."""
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
        codes, w = _codes_for(self, df, weights)
        return self._net.score(codes, w)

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
    codes, w = _codes_for(structure, df, weights)
    return Network(_ext.fit(structure._net, codes, w, float(laplace), missing))


def measures(possibilistic=False):
    """The names of the dependence measures (depmeter's -e names) of the
    probabilistic or the possibilistic mode, with their descriptions."""
    return dict(_ext.measures(1 if possibilistic else 0))


def _frame_of(result, signif):
    """The engine's columns as a DataFrame with depmeter's TSV columns."""
    keys = ["measure", "a", "b", "conditions", "value", "weight"]
    if signif:
        keys += ["statistic", "df", "p_value"]
    rows = len(result["a"])
    data = {"measure": [result["measure"]] * rows}
    for k in keys[1:]:
        data[k] = result[k]
    return pd.DataFrame(data, columns=keys)


def dependences(data, measure=None, conditions=1, signif=True, weights=None, unknown="skip",
                possibilistic=False, param=2.0, names=None, work_limit=WORK_LIMIT):
    """The strength of the dependence of every pair of attributes, alone and
    under every set of up to `conditions` further attributes, in the order
    of depmeter's generated queries (conditions=0 is depmeter's default -c0).

    data: a DataFrame, a dict of 1-D arrays, or a 2-D array with names=.
    measure: a measure's name (depmeter -e; see measures()); None: infgain,
    in the possibilistic mode spcgain. signif: test
    each query (--signif; the measure must have a test). weights: a column
    name (then not an attribute) or one weight per record (-n). unknown:
    'skip' counts a query from the records known on its attributes,
    'spread' spreads their weight over the values (-w). possibilistic: the
    possibilistic mode (-m). param: the measure's parameter (-p).

    Returns a DataFrame with depmeter's TSV columns: measure, a, b,
    conditions (a tuple of names), value, weight, and with signif
    statistic, df, p_value. Raises ValueError with depmeter's messages."""
    texts, values, codes, w = _table(data, weights, names)
    result = _ext.dependences(texts, values, codes, w, None, "" if measure is None else str(measure), float(param), int(conditions),
                              bool(signif), _unknown(unknown), bool(possibilistic), float(work_limit))
    return _frame_of(result, signif)


def dependence(data, a, b, given=(), measure=None, signif=True, weights=None, unknown="skip",
               possibilistic=False, param=2.0, names=None):
    """The strength of the dependence of attributes a and b given the
    attributes `given` (depmeter's query "a, b | given..."): a dict with
    the keys of depmeter's TSV record (measure, a, b, conditions, value,
    weight, and with signif statistic, df, p_value). The arguments as
    for dependences()."""
    texts, values, codes, w = _table(data, weights, names)
    if isinstance(given, str):
        given = [given]
    query = []
    for name in [a, b] + list(given):
        if str(name) not in texts:
            raise ValueError("unknown attribute %s" % name)
        query.append(texts.index(str(name)))
    result = _ext.dependences(texts, values, codes, w, [query], "" if measure is None else str(measure), float(param), 0, bool(signif),
                              _unknown(unknown), bool(possibilistic), WORK_LIMIT)
    row = _frame_of(result, signif).iloc[0].to_dict()
    return row


def learn(data, algorithm="hc", score=None, max_parents=-1, ess=1.0, measure=None, test=None, alpha=None,
          threshold=None, root=None, order=None, tabu=0, restarts=0, seed=1, require=(), forbid=(), start=None,
          unknown="skip", possibilistic=False, weights=None, names=None, work_limit=WORK_LIMIT):
    """Learns the structure of a network from the table and fits its
    distributions, as netlearn does: algorithm 'hc' (hill climbing; `tabu`
    moves and random `restarts` from `seed`), 'k2' (in `order`, default the
    column order), 'chowliu' (by the pairwise `measure`, directed away from
    `root`), 'pc' (PC-stable: the significance test of measure `test` at
    level `alpha`, default 0.05, or the measure against `threshold`) or
    'hybrid' (hill climbing on PC's skeleton). score: 'bic' (the default),
    'aic', 'loglik', 'bdeu' (equivalent sample size `ess`), 'k2', or a
    measure's name (see measures()). possibilistic: netlearn -m (the
    measures of that mode, spcgain by default; pc by a threshold; the
    possibilistic fit). max_parents: at most this many parents (-1: no
    limit). require, forbid: edges (parent, child) by name. start: a
    Network whose edges hill climbing starts from. unknown: 'skip' fits
    each family from the records known on it, 'spread' spreads unknown
    values (netlearn -w). Returns a Network; raises ValueError with
    netlearn's messages."""
    texts, values, codes, w = _table(data, weights, names)
    edges_of = lambda pairs: [(str(p), str(c)) for p, c in pairs]
    start_edges = []
    if start is not None:
        for att in start.attributes:
            start_edges += [(p, att) for p in start.parents(att)]
    text = lambda x: "" if x is None else str(x)
    settings = dict(algorithm=str(algorithm), score=text(score), max_parents=int(max_parents), ess=float(ess),
                    measure=text(measure), test=text(test), alpha=-1.0 if alpha is None else float(alpha),
                    threshold=-math.inf if threshold is None else float(threshold),
                    root=None if root is None else str(root),
                    order=None if order is None else [str(o) for o in order], tabu=int(tabu),
                    restarts=int(restarts), seed=int(seed), require=edges_of(require), forbid=edges_of(forbid),
                    start=start_edges, spread=_unknown(unknown), possibilistic=bool(possibilistic),
                    work_limit=float(work_limit))
    return Network(_ext.learn(texts, values, codes, w, settings))
