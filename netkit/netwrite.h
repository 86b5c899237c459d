// Writing networks as text: numbers that read back as the same values,
// names in the form the scanner reads back, and whole networks in the
// description language (domain statements and one network block).
#pragma once

#include <cstdio>
#include <string>

#include "netkit/network.h"

// The shortest text that reads back as the same value.
std::string net_number_text(double x);

// A name as the scanner reads it back as one name token: unchanged when it
// is a plain name or number, else in double quotes with escapes.
std::string net_name_text(const char* name);

// Writes the domain statements of the network's attributes and its network
// block. Distributions shared by several condition combinations are written
// once and referred to from the others. The stream's error state tells of
// write failures.
void net_write(std::FILE* out, Network* net);

// The formats a network is written in.
enum class NetFormat { DESCRIPTION, BIF, DOT };

// What keeps a network from being written in a format so that the file
// reads back as the same network (DOT is not read back, and every network
// can be drawn).
struct NetWriteFault {
    enum Kind {
        NONE,
        NAME,      // BIF: a name or value with a line end, which no BIF word can hold
        NO_VALUES, // BIF: a nominal attribute without values, which BIF cannot declare
        NUMBER,    // a count that is negative or beyond the largest its file can hold (DIST_MAX_COUNT
                   // for a probabilistic one, any finite number for a possibilistic degree)
        TOTAL,     // the total of a possibilistic network that is not a finite number > 0
    } kind = NONE;
    const char* name = nullptr; // NAME: the name; NO_VALUES, NUMBER: the attribute
    double number = 0;          // NUMBER, TOTAL: the number
};

// The first fault of the network for the format (kind NONE if none).
NetWriteFault net_write_check(const Network* net, NetFormat format);
