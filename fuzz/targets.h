// Fuzz entry points shared by the libFuzzer programs and the regression
// tests that replay every input that ever failed.
#pragma once

#include <cstddef>
#include <cstdint>

// Arbitrary bytes as a table file read into a small fixed attribute set; the
// first byte selects the reading mode, optional character-class strings
// follow (see the source).
int fuzz_table(const std::uint8_t* data, std::size_t size);
// Arbitrary bytes as a depmeter domain file: domains, then queries, each
// filled with a few cases drawn from the input and evaluated by every measure.
int fuzz_domfile(const std::uint8_t* data, std::size_t size);
// Arbitrary bytes as a netscore network file, then a few tuples evaluated.
int fuzz_netfile(const std::uint8_t* data, std::size_t size);
// Arbitrary bytes as a BIF network file; what is read is written back as
// BIF, which must read back to the same text, and a few tuples evaluated.
int fuzz_biffile(const std::uint8_t* data, std::size_t size);
