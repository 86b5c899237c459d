// Random networks and tables for the tests of evaluations: networks over
// attributes a0 .. a(n-1) of 2 to 4 values, probabilistic or possibilistic,
// and tables over them with unknown values, comment lines, a column no
// network knows and weights.
#pragma once

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

// The numbers of values of n attributes: 2 to 4 each.
inline std::vector<int> random_domains(std::mt19937& rng, int n)
{
    std::vector<int> values(static_cast<std::size_t>(n));
    for (int& v : values) v = 2 + static_cast<int>(rng() % 3);
    return values;
}

// A random network over attributes of the numbers of values given, each
// conditioned on up to two earlier ones, with random counts (some 0).
inline std::string random_eval_net(std::mt19937& rng, const std::vector<int>& values, bool poss)
{
    std::string text;
    const int n = static_cast<int>(values.size());
    for (int i = 0; i < n; i++) {
        text += "dom(a" + std::to_string(i) + ") = {";
        for (int v = 0; v < values[static_cast<std::size_t>(i)]; v++)
            text += (v ? ", v" : " v") + std::to_string(v);
        text += " };\n";
    }
    text += poss ? "possnet = {\n" : "probnet = {\n";
    for (int i = 0; i < n; i++) {
        std::vector<int> parents;
        for (int p = 0; p < i && parents.size() < 2; p++)
            if (rng() % 3 == 0) parents.push_back(p);
        auto leaf = [&] {
            std::string s = "{";
            for (int v = 0; v < values[static_cast<std::size_t>(i)]; v++)
                s += (v ? ", v" : " v") + std::to_string(v) + ": " + std::to_string(rng() % 5 == 0 ? 0 : 1 + rng() % 9);
            return s + " }";
        };
        text += std::string(poss ? "poss(" : "prob(") + "a" + std::to_string(i);
        if (parents.empty()) {
            text += ") = " + leaf() + ";\n";
            continue;
        }
        text += " |";
        for (std::size_t k = 0; k < parents.size(); k++) text += (k ? ", a" : " a") + std::to_string(parents[k]);
        // a row per value of each parent, level by level
        std::function<std::string(std::size_t)> rows = [&](std::size_t level) {
            if (level == parents.size()) return leaf();
            std::string s = "{";
            for (int v = 0; v < values[static_cast<std::size_t>(parents[level])]; v++)
                s += (v ? ", v" : " v") + std::to_string(v) + ": " + rows(level + 1);
            return s + " }";
        };
        text += ") = " + rows(0) + ";\n";
    }
    return text + "};\n";
}

// A random table over the network's attributes (in a shuffled column
// order, with a column the network does not know), unknown values at the
// rate given, comment lines, and weights in the last field when asked.
inline std::string random_eval_table(std::mt19937& rng, int n, int rows, double unknown, bool weights)
{
    std::vector<int> cols;
    for (int i = 0; i < n; i++) cols.push_back(i);
    std::shuffle(cols.begin(), cols.end(), rng);
    std::string text;
    for (std::size_t c = 0; c < cols.size(); c++) {
        text += "a" + std::to_string(cols[c]) + " ";
        if (c == 1) text += "extra ";
    }
    text += weights ? "w\n" : "\n";
    std::uniform_real_distribution<double> u(0, 1);
    const char* ws[] = {"1", "2", "0.5", "3.25", "0", "1e-3", "7"};
    for (int r = 0; r < rows; r++) {
        if (rng() % 50 == 0) text += "# a comment line\n";
        for (std::size_t c = 0; c < cols.size(); c++) {
            if (u(rng) < unknown) text += "? ";
            else text += "v" + std::to_string(rng() % 2) + " "; // v0 and v1 exist in every domain
            if (c == 1) text += "x ";
        }
        if (weights) text += ws[rng() % 7];
        text += "\n";
    }
    return text;
}

inline std::string random_eval_net(std::mt19937& rng, int n, bool poss)
{
    return random_eval_net(rng, random_domains(rng, n), poss);
}
