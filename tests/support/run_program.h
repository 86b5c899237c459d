// Runs a program with arguments and a standard input text, and captures its
// exit status, standard output and standard error (for end-to-end tests).
#pragma once

#include <string>
#include <vector>

struct ProgramResult {
    int status = -1;       // exit status, or 128 + signal number
    std::string out;       // standard output
    std::string err;       // standard error
};

// argv[0] of the child is `name` (the program name the messages show);
// the program run is `exe`. `cwd` (if not empty) is the working directory.
ProgramResult run_program(const std::string& exe, const std::string& name,
                          const std::vector<std::string>& args, const std::string& input = "",
                          const std::string& cwd = "");

// Runs python3 (from PATH) on a script with arguments and a standard input
// text: the tests read the programs' TSV and JSON with its csv and json
// modules.
ProgramResult run_python(const std::string& script, const std::vector<std::string>& args,
                         const std::string& input);

// Replaces every processor time " [1.23s]" in progress messages by " [#s]".
std::string mask_times(const std::string& text);

// Reads a whole file ("" if it cannot be read).
std::string read_file(const std::string& path);
// Writes a whole file; returns false on failure.
bool write_file(const std::string& path, const std::string& data);
// A fresh temporary directory for one test (removed by nobody; under /tmp).
std::string make_temp_dir();

// A fresh temporary directory whose files, written through put, are removed
// with it: for tests whose inputs are large.
class ScratchDir {
public:
    ScratchDir() : dir_(make_temp_dir()) {}
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::string& dir() const { return dir_; }
    // The path of a file in the directory, which is removed with it.
    std::string path(const std::string& name);
    // Writes a file of the directory; false on failure.
    bool put(const std::string& name, const std::string& text) { return write_file(path(name), text); }

private:
    std::string dir_;
    std::vector<std::string> files_;
};
