// What the parts of the extension module share: the library's messages
// gathered during a call, failures as Python exceptions, and the checks for
// Ctrl-C while the interpreter's lock is released.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "modelkit/cli.h"
#include "modelkit/errcodes.h"
#include "modelkit/msgstream.h"

namespace mkpy {

namespace py = pybind11;

// Catches what the library writes on the calling thread during one call
// (its progress lines and its messages) in memory, so that a failure
// becomes an exception with the library's message; the process's standard
// error stream, and what other threads write to it, are left alone.
class ErrCapture {
public:
    ErrCapture()
    {
        mem_ = open_memstream(&buffer_, &size_);
        if (!mem_) return;
        previous_ = msg_stream_slot();
        msg_stream_set(mem_);
    }
    ~ErrCapture() { restore(); }
    ErrCapture(const ErrCapture&) = delete;
    ErrCapture& operator=(const ErrCapture&) = delete;

    // The last message ("\n<program>: text"), or fallback when none was written.
    std::string message(const char* fallback)
    {
        restore();
        const std::string mark = std::string("\n") + cli_program() + ": ";
        std::size_t at = captured_.rfind(mark);
        if (at == std::string::npos) return fallback;
        std::string m = captured_.substr(at + mark.size());
        while (!m.empty() && (m.back() == '\n' || m.back() == ' ')) m.pop_back();
        return m.empty() ? std::string(fallback) : m;
    }

private:
    void restore()
    {
        if (!mem_) return;
        msg_stream_set(previous_);
        std::fclose(mem_);
        mem_ = nullptr;
        if (buffer_) captured_.assign(buffer_, size_);
        std::free(buffer_);
        buffer_ = nullptr;
    }
    std::FILE* mem_ = nullptr;
    std::FILE* previous_ = nullptr;
    char* buffer_ = nullptr;
    std::size_t size_ = 0;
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
