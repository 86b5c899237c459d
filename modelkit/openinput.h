// Opening an input file by name, with the system's reason for a failure.
#pragma once

#include <cstdio>

// Opens the named file for reading with the given fopen mode. A directory
// is refused like a file that cannot be opened. On failure returns null and
// stores the reason (an errno value) in *reason; on success *reason is 0.
// Where "-" could not be opened as a file, the standard input is the empty word.
constexpr const char* OPEN_STDIN_HINT = "(standard input is named '')";

std::FILE* open_input(const char* name, const char* mode, int* reason);

// The message of a file that cannot be opened, with the system's reason:
// "cannot open file NAME: REASON" ("cannot open file NAME" for reason 0);
// for the name "-" followed by OPEN_STDIN_HINT. The text is overwritten by
// the next call.
const char* open_failure_text(const char* name, int reason);
