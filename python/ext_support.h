// What the parts of the extension module share: the library's messages
// gathered during a call, failures as Python exceptions, and the checks for
// Ctrl-C while the interpreter's lock is released.
#pragma once

#include <pybind11/pybind11.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <new>
#include <string>

#include "modelkit/cli.h"
#include "modelkit/errcodes.h"

namespace mkpy {

namespace py = pybind11;

// Catches what the library writes to the standard error stream during one
// call (its progress lines and its messages) in an anonymous memory file,
// so that a failure becomes an exception with the library's message.
class ErrCapture {
public:
    ErrCapture()
    {
        std::fflush(stderr);
        fd_ = memfd_create("modelkit-stderr", 0);
        if (fd_ < 0) return;
        saved_ = dup(2);
        if (saved_ < 0 || dup2(fd_, 2) < 0) {
            close(fd_);
            fd_ = -1;
        }
    }
    ~ErrCapture() { restore(); }
    ErrCapture(const ErrCapture&) = delete;
    ErrCapture& operator=(const ErrCapture&) = delete;

    // The last message ("\n<program>: text"), or fallback when none was written.
    std::string message(const char* fallback)
    {
        restore();
        std::string text = captured_;
        const std::string mark = std::string("\n") + cli_program() + ": ";
        std::size_t at = text.rfind(mark);
        if (at == std::string::npos) return fallback;
        std::string m = text.substr(at + mark.size());
        while (!m.empty() && (m.back() == '\n' || m.back() == ' ')) m.pop_back();
        return m.empty() ? std::string(fallback) : m;
    }

private:
    void restore()
    {
        if (fd_ < 0) return;
        std::fflush(stderr);
        dup2(saved_, 2);
        close(saved_);
        off_t n = lseek(fd_, 0, SEEK_END);
        if (n > 0) {
            captured_.resize(static_cast<std::size_t>(n));
            if (pread(fd_, captured_.data(), captured_.size(), 0) != n) captured_.clear();
        }
        close(fd_);
        fd_ = -1;
    }
    int fd_ = -1;
    int saved_ = -1;
    std::string captured_;
};

// A failure of the library as an exception: the memory result as
// MemoryError, every other as ValueError with the message.
[[noreturn]] inline void fail(int code, const std::string& message)
{
    if (code == ERR_NO_MEMORY) throw std::bad_alloc();
    throw py::value_error(message);
}

// The message of a result code with its arguments, as the programs write it.
inline std::string err_message(int code, ...)
{
    std::va_list args;
    va_start(args, code);
    char text[1024];
    std::vsnprintf(text, sizeof text, err_text(code), args);
    va_end(args);
    return text;
}

// With the interpreter's lock released: takes it to run the signal handlers
// (Ctrl-C raises KeyboardInterrupt), and throws what a handler raised.
inline void check_signals()
{
    py::gil_scoped_acquire hold;
    if (PyErr_CheckSignals() != 0) throw py::error_already_set();
}

} // namespace mkpy
