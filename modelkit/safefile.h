// Result files written safely. A result that goes to a regular file (or to
// a file that does not exist yet) is written to a temporary file in the
// same directory, which replaces the file only when the whole run has
// succeeded, with the old file's permissions; a failed run leaves the old
// file as it was and no temporary file behind (also when the run is ended
// by a signal such as SIGINT or SIGTERM). A symbolic link is followed: the
// file it names is replaced, the link stays. Anything else (the standard
// output, a device such as /dev/null or /dev/full, a FIFO, a terminal) is
// written directly, and nothing is ever created beside it.
//
// A regular target is never opened for writing: when no temporary file can
// be made beside it (a directory that may not be written, a full file
// system), or when the target may not be written (as a shell redirection
// would refuse it), opening fails and the target stays as it was. The same
// holds for a new file, so that a failed run never leaves a fragment.
#pragma once

#include <climits>
#include <cstdio>
#include <string>

struct SafeFile {
    std::FILE* file = nullptr;
    std::string target; // the file the temporary one replaces (symbolic links followed)
    std::string temp;   // the temporary file; empty when the file is written directly
    bool no_temp = false; // the last open failed because no temporary file could be made
    char temp_dir[PATH_MAX + 1] = ""; // then: the directory where it was to be made
};

// Opens `name` for writing (null: the standard output). Returns 0, or -1
// with errno telling why it could not be opened; no_temp then tells whether
// the temporary file was what could not be made (temp_dir names where it
// was to be).
int safefile_open(SafeFile* out, const char* name);
// For tests: every temporary file fails to be made with errno err, as on a
// full file system (ENOSPC) or in a directory that may not be written
// (EACCES); 0 ends it.
void safefile_fail_temp_files(int err);
// Ends the writing: flushes the file and, for a temporary file, puts it in
// the target's place. Returns 0, or -1 when a write, the flush, the close
// or the replacement failed (the temporary file is then removed).
int safefile_commit(SafeFile* out);
// Ends the writing without a result: a temporary file is removed, a file
// written directly is closed. Does nothing when nothing is open.
void safefile_discard(SafeFile* out);
