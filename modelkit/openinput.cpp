// Opening an input file by name, with the system's reason for a failure.
#include "modelkit/openinput.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

std::FILE* open_input(const char* name, const char* mode, int* reason)
{
    errno = 0;
    std::FILE* f = std::fopen(name, mode);
    if (!f) {
        *reason = errno;
        return nullptr;
    }
    // A directory opens for reading but cannot be read as a file.
    struct stat st;
    if (fstat(fileno(f), &st) == 0 && S_ISDIR(st.st_mode)) {
        std::fclose(f);
        *reason = EISDIR;
        return nullptr;
    }
    *reason = 0;
    return f;
}

const char* open_failure_text(const char* name, int reason)
{
    static char text[2 * 1024 + 256];
    int n = reason ? std::snprintf(text, sizeof text, "cannot open file %s: %s", name, std::strerror(reason))
                   : std::snprintf(text, sizeof text, "cannot open file %s", name);
    // "-" is a file name where the standard input is the empty word.
    if (n >= 0 && static_cast<std::size_t>(n) < sizeof text && std::strcmp(name, "-") == 0)
        std::snprintf(text + n, sizeof text - static_cast<std::size_t>(n), " %s", OPEN_STDIN_HINT);
    return text;
}
