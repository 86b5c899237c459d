// Result files: a temporary file beside a regular target, renamed over it
// at the end of a successful run; direct writing for everything else.
#include "modelkit/safefile.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// --- removal of the temporary file when the process ends without a result -------

// The temporary file a signal must remove, as a fixed text (the handler may
// not allocate); `pending` is set while it exists.
char pending_path[PATH_MAX + 1];
volatile std::sig_atomic_t pending = 0;

const int CLEANUP_SIGNALS[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGALRM,
                               SIGXCPU, SIGXFSZ, SIGUSR1, SIGUSR2, SIGABRT};

extern "C" void remove_pending_and_die(int sig)
{
    if (pending) unlink(pending_path);
    pending = 0;
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

extern "C" void remove_pending_at_exit()
{
    if (pending) unlink(pending_path);
    pending = 0;
}

// Installs the removal at exit (a program that ends with exit() on an
// error) and the handler for the signals whose action is still the default
// one (a signal the caller ignores, such as SIGPIPE, stays ignored).
void install_handlers()
{
    static bool installed = false;
    if (installed) return;
    installed = true;
    std::atexit(remove_pending_at_exit);
    for (int sig : CLEANUP_SIGNALS) {
        struct sigaction old {};
        if (sigaction(sig, nullptr, &old) != 0 || old.sa_handler != SIG_DFL) continue;
        struct sigaction act {};
        act.sa_handler = remove_pending_and_die;
        sigemptyset(&act.sa_mask);
        sigaction(sig, &act, nullptr);
    }
}

// Registers the temporary file for removal by a signal; false when its
// name does not fit (it is then not created).
bool register_pending(const std::string& path)
{
    if (path.size() > PATH_MAX) return false;
    install_handlers();
    pending = 0;
    std::memcpy(pending_path, path.c_str(), path.size() + 1);
    pending = 1;
    return true;
}

void clear_pending()
{
    pending = 0;
}

// --- the target -----------------------------------------------------------------

std::string directory_of(const std::string& path)
{
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// The file that writing to `name` reaches: symbolic links followed (at
// most 40 of them, as the system does), each relative one from its own
// directory. The end of the chain need not exist.
std::string follow_links(const std::string& name)
{
    std::string path = name;
    for (int hops = 0; hops < 40; hops++) {
        struct stat st {};
        if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
        char link[PATH_MAX + 1];
        ssize_t n = readlink(path.c_str(), link, PATH_MAX);
        if (n < 0) return path;
        std::string next(link, static_cast<std::size_t>(n));
        path = next[0] == '/' ? next : directory_of(path) + "/" + next;
    }
    return path;
}

// The permissions a file created by fopen would get.
mode_t default_mode()
{
    mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

// The failure that tests give the making of temporary files (0: none).
int injected_temp_failure = 0;

// The name of the temporary file beside `target`: ".<name>.XXXXXX" in its
// directory, the name cut so that the whole stays a valid file name.
std::string temp_name(const std::string& target)
{
    std::size_t slash = target.rfind('/');
    std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    const std::size_t room = NAME_MAX - 8; // the dot, ".XXXXXX"
    if (base.size() > room) base.resize(room);
    std::string dir = directory_of(target);
    return (dir == "/" ? "" : dir) + "/." + base + ".XXXXXX";
}

// Creates the temporary file beside `target` with the permissions (and,
// where the process may, the owner) of `old` (null: a new file). Returns
// the stream, or null with errno set.
std::FILE* create_temp(SafeFile* out, const struct stat* old)
{
    if (injected_temp_failure) {
        errno = injected_temp_failure;
        return nullptr;
    }
    std::string path = temp_name(out->target);
    if (!register_pending(path)) {
        errno = ENAMETOOLONG;
        return nullptr;
    }
    int fd = mkstemp(pending_path);
    if (fd < 0) {
        int err = errno;
        clear_pending();
        errno = err;
        return nullptr;
    }
    out->temp = pending_path;
    mode_t mode = old ? (old->st_mode & 07777) : default_mode();
    if (old && (old->st_uid != geteuid() || old->st_gid != getegid()))
        (void)!fchown(fd, old->st_uid, old->st_gid); // kept where the process may
    if (fchmod(fd, mode) != 0 || !(out->file = fdopen(fd, "w"))) {
        int err = errno;
        close(fd);
        safefile_discard(out);
        errno = err;
        return nullptr;
    }
    return out->file;
}

} // namespace

int safefile_open(SafeFile* out, const char* name)
{
    safefile_discard(out);
    out->no_temp = false;
    if (!name) {
        out->file = stdout;
        return 0;
    }
    out->target = follow_links(name);
    struct stat st {};
    errno = 0;
    bool exists = stat(out->target.c_str(), &st) == 0;
    if (exists && !S_ISREG(st.st_mode)) {
        // A device, a FIFO, a terminal: written directly, nothing beside it.
        out->temp.clear();
        out->file = std::fopen(name, "w");
        return out->file ? 0 : -1;
    }
    if (!exists && errno != ENOENT) return -1; // a path that cannot be reached
    // A file that may not be written is refused, as the shell refuses a
    // redirection to it; it is never opened for writing.
    if (exists && faccessat(AT_FDCWD, out->target.c_str(), W_OK, AT_EACCESS) != 0) return -1;
    if (create_temp(out, exists ? &st : nullptr)) return 0;
    // No temporary file beside the target (a directory that may not be
    // written, a full file system): the target is left untouched.
    int err = errno;
    out->no_temp = err != ENOENT && err != ENOTDIR; // else the directory itself is missing
    std::string dir = directory_of(out->target);
    std::snprintf(out->temp_dir, sizeof out->temp_dir, "%s", dir.c_str());
    errno = err;
    return -1;
}

void safefile_fail_temp_files(int err)
{
    injected_temp_failure = err;
}

int safefile_commit(SafeFile* out)
{
    std::FILE* f = out->file;
    if (!f) return 0;
    out->file = nullptr;
    bool failed = std::fflush(f) != 0;
    failed = std::ferror(f) != 0 || failed;
    if (!out->temp.empty()) failed = fsync(fileno(f)) != 0 || failed;
    if (f != stdout) failed = std::fclose(f) != 0 || failed;
    if (out->temp.empty()) return failed ? -1 : 0;
    if (!failed && std::rename(out->temp.c_str(), out->target.c_str()) == 0) {
        clear_pending();
        out->temp.clear();
        return 0;
    }
    safefile_discard(out);
    return -1;
}

void safefile_discard(SafeFile* out)
{
    if (out->file && out->file != stdout) std::fclose(out->file);
    out->file = nullptr;
    if (!out->temp.empty()) {
        unlink(out->temp.c_str());
        clear_pending();
        out->temp.clear();
    }
}
