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
