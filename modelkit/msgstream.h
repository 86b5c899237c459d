// Where a thread's messages and progress lines go: the standard error
// stream, unless the thread's caller gathers them in a stream of its own
// while it calls the library (a caller that is not a program, such as the
// Python module), so that nothing the process's other threads write is
// caught with them.
#pragma once

#include <cstdio>

inline std::FILE*& msg_stream_slot()
{
    thread_local std::FILE* stream = nullptr;
    return stream;
}

// The stream of the calling thread's messages.
inline std::FILE* msg_stream()
{
    std::FILE* s = msg_stream_slot();
    return s ? s : stderr;
}

// Sends the calling thread's messages to `stream` (null: the standard
// error stream again); the caller keeps it open while it is set.
inline void msg_stream_set(std::FILE* stream) { msg_stream_slot() = stream; }
