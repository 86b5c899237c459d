// Benchmark tables: nominal records sampled from a random Bayesian network.
//
//   gentable -o PREFIX [--seed S] [-n ATTRS] [--values LO-HI] [--max-parents K]
//            [--rows N] [--unknown F]
//
// Writes
//   PREFIX.dom   one domain statement per attribute (x01, x02, ...; values v0, v1, ...)
//   PREFIX.net   the same domains and a "probnet" block with the generating tables
//   PREFIX.tab   a header record and N sampled records, fields separated by single
//                spaces; with --unknown a fraction F of all fields is "?"
//
// The structure: the attributes are placed in a random order and each takes
// 0 .. K parents drawn among those placed before it. Every table row is drawn
// uniformly from the probability simplex and rounded to 4 decimals (the
// rounding goes to the row's largest entry); the records are sampled from
// exactly these rounded tables. The generator uses its own random number
// engine (splitmix64), so a seed gives the same files on every machine.
// Build: g++ -O2 -std=c++20 -o gentable gentable.cpp
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int64_t kScale = 10000; // probabilities are multiples of 1/kScale

struct Rng {
    uint64_t state;
    uint64_t next() {
        uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }
    uint64_t below(uint64_t n) { return next() % n; } // n is small: the bias is negligible
    double unit() { return double(next() >> 11) * 0x1.0p-53; } // [0, 1)
};

struct Options {
    std::string prefix;
    uint64_t seed = 1;
    int attrs = 6, lo = 2, hi = 4, max_parents = 2;
    long long rows = 1000;
    double unknown = 0;
};

struct Network {
    std::vector<std::string> names;
    std::vector<int> sizes;
    std::vector<std::vector<int>> parents;
    std::vector<std::vector<int64_t>> tables; // row-major: parent configuration, then value
};

[[noreturn]] void usage() {
    std::fprintf(stderr, "usage: gentable -o PREFIX [--seed S] [-n ATTRS] [--values LO-HI]"
                         " [--max-parents K] [--rows N] [--unknown F]\n");
    std::exit(2);
}

Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (i + 1 >= argc) usage();
        const char* v = argv[++i];
        char* end = nullptr;
        if (a == "-o") o.prefix = v;
        else if (a == "--seed") o.seed = std::strtoull(v, &end, 10);
        else if (a == "-n") o.attrs = int(std::strtol(v, &end, 10));
        else if (a == "--max-parents") o.max_parents = int(std::strtol(v, &end, 10));
        else if (a == "--rows") o.rows = std::strtoll(v, &end, 10);
        else if (a == "--unknown") o.unknown = std::strtod(v, &end);
        else if (a == "--values") {
            o.lo = o.hi = int(std::strtol(v, &end, 10));
            if (*end == '-') o.hi = int(std::strtol(end + 1, &end, 10));
        } else usage();
        if (end && *end) usage();
    }
    if (o.prefix.empty() || o.attrs < 1 || o.attrs > 999 || o.lo < 1 || o.hi < o.lo || o.hi > 100 ||
        o.max_parents < 0 || o.rows < 0 || !(o.unknown >= 0 && o.unknown < 1))
        usage();
    return o;
}

Network draw(const Options& o, Rng& rng) {
    Network net;
    int width = int(std::to_string(o.attrs).size());
    for (int a = 0; a < o.attrs; a++) {
        std::string n = std::to_string(a + 1);
        net.names.push_back("x" + std::string(width - n.size(), '0') + n);
        net.sizes.push_back(o.lo + int(rng.below(uint64_t(o.hi - o.lo + 1))));
    }
    std::vector<int> order(o.attrs);
    for (int a = 0; a < o.attrs; a++) order[a] = a;
    for (int a = o.attrs - 1; a > 0; a--) std::swap(order[a], order[rng.below(uint64_t(a + 1))]);
    net.parents.resize(o.attrs);
    for (int pos = 0; pos < o.attrs; pos++) {
        std::vector<int> before(order.begin(), order.begin() + pos);
        int k = int(rng.below(uint64_t(std::min(o.max_parents, pos) + 1)));
        for (int j = 0; j < k; j++) {
            size_t pick = j + rng.below(before.size() - j);
            std::swap(before[j], before[pick]);
            net.parents[order[pos]].push_back(before[j]);
        }
    }
    for (int a = 0; a < o.attrs; a++) {
        int64_t rows = 1;
        for (int p : net.parents[a]) rows *= net.sizes[p];
        int k = net.sizes[a];
        std::vector<int64_t> t(size_t(rows * k));
        std::vector<double> e(k);
        for (int64_t r = 0; r < rows; r++) {
            double sum = 0; // normalised exponentials: uniform on the simplex
            for (double& x : e) sum += x = -std::log1p(-rng.unit());
            int64_t given = 0, top = 0;
            for (int v = 0; v < k; v++) {
                int64_t q = std::llround(e[v] / sum * kScale);
                t[r * k + v] = q;
                given += q;
                if (q > t[r * k + top]) top = v;
            }
            t[r * k + top] += kScale - given;
        }
        net.tables.push_back(std::move(t));
    }
    return net;
}

std::string prob_text(int64_t q) {
    if (q == 0) return "0";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.4f", double(q) / kScale);
    std::string s = buf;
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
    return s;
}

std::string domains(const Network& net) {
    std::string s;
    for (size_t a = 0; a < net.names.size(); a++) {
        s += "dom(" + net.names[a] + ") = { ";
        for (int v = 0; v < net.sizes[a]; v++) s += (v ? ", v" : "v") + std::to_string(v);
        s += " };\n";
    }
    return s;
}

// The nested block of attribute a's table from parent depth on, for the
// configurations starting at row base.
std::string block(const Network& net, int a, size_t depth, int64_t base) {
    const auto& ps = net.parents[a];
    int k = net.sizes[a];
    if (depth == ps.size()) {
        std::string s = "{ ";
        for (int v = 0; v < k; v++)
            s += (v ? ", v" : "v") + std::to_string(v) + ": " + prob_text(net.tables[a][base * k + v]);
        return s + " }";
    }
    int64_t stride = 1;
    for (size_t d = depth + 1; d < ps.size(); d++) stride *= net.sizes[ps[d]];
    std::string pad = "\n    " + std::string(2 * depth, ' ');
    std::string s = "{";
    for (int v = 0; v < net.sizes[ps[depth]]; v++)
        s += (v ? "," : "") + pad + "v" + std::to_string(v) + ": " + block(net, a, depth + 1, base + v * stride);
    return s + " }";
}

bool write_file(const std::string& path, const std::string& text) {
    FILE* f = std::fopen(path.c_str(), "w");
    if (!f) return false;
    bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    return std::fclose(f) == 0 && ok;
}

bool write_network(const Network& net, const std::string& path) {
    std::string s = domains(net) + "\nprobnet = {\n";
    for (size_t a = 0; a < net.names.size(); a++) {
        s += "  prob(" + net.names[a];
        for (size_t j = 0; j < net.parents[a].size(); j++) s += (j ? ", " : " | ") + net.names[net.parents[a][j]];
        s += ") = " + block(net, int(a), 0, 0) + ";\n";
    }
    return write_file(path, s + "};\n");
}

bool write_table(const Network& net, const Options& o, Rng& rng, const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "w");
    if (!f) return false;
    size_t n = net.names.size();
    std::string out;
    for (size_t a = 0; a < n; a++) out += (a ? " " : "") + net.names[a];
    out += '\n';
    std::vector<int> order; // parents before children
    std::vector<char> placed(n, 0);
    while (order.size() < n)
        for (size_t a = 0; a < n; a++)
            if (!placed[a] && std::all_of(net.parents[a].begin(), net.parents[a].end(),
                                          [&](int p) { return placed[p]; }))
                placed[a] = 1, order.push_back(int(a));
    std::vector<int> code(n);
    bool ok = true;
    for (long long r = 0; r < o.rows && ok; r++) {
        for (int a : order) {
            int64_t cfg = 0;
            for (int p : net.parents[a]) cfg = cfg * net.sizes[p] + code[p];
            const int64_t* row = &net.tables[a][cfg * net.sizes[a]];
            int64_t u = int64_t(rng.below(kScale)), cum = 0;
            int v = 0;
            while (v + 1 < net.sizes[a] && u >= (cum += row[v])) v++;
            code[a] = v;
        }
        for (size_t a = 0; a < n; a++) {
            if (a) out += ' ';
            if (o.unknown > 0 && rng.unit() < o.unknown) out += '?';
            else out += 'v', out += std::to_string(code[a]);
        }
        out += '\n';
        if (out.size() > (1 << 20)) {
            ok = std::fwrite(out.data(), 1, out.size(), f) == out.size();
            out.clear();
        }
    }
    ok = ok && std::fwrite(out.data(), 1, out.size(), f) == out.size();
    return std::fclose(f) == 0 && ok;
}

} // namespace

int main(int argc, char** argv) {
    Options o = parse(argc, argv);
    Rng rng{o.seed};
    Network net = draw(o, rng);
    size_t edges = 0;
    for (const auto& ps : net.parents) edges += ps.size();
    if (!write_file(o.prefix + ".dom", domains(net)) || !write_network(net, o.prefix + ".net") ||
        !write_table(net, o, rng, o.prefix + ".tab")) {
        std::fprintf(stderr, "gentable: cannot write %s.*: %s\n", o.prefix.c_str(), std::strerror(errno));
        return 1;
    }
    std::fprintf(stderr, "%s: %d attributes, %zu edges, %lld rows\n", o.prefix.c_str(), o.attrs, edges, o.rows);
    return 0;
}
