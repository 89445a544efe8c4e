// A stand-in for the file system filter (a virus scanner) that looks at
// each file as it is closed after writing: preloaded into a program, it
// makes every close() of a file below QV_CLOSE_DELAY_DIR wait
// QV_CLOSE_DELAY_US microseconds before it closes. The posix file stream
// closes with close(), so every extracted file passes through here; files
// elsewhere (the archive, the program's own) close at once.
//
//   LD_PRELOAD=libclose_delay.so QV_CLOSE_DELAY_DIR=/tmp/out QV_CLOSE_DELAY_US=2000 unfurl x ...
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using CloseFn = int (*)(int);

struct Settings {
    std::string dir; // with a trailing slash; empty: no delay at all
    long delayUs = 0;
    CloseFn realClose = nullptr;

    Settings() {
        realClose = reinterpret_cast<CloseFn>(dlsym(RTLD_NEXT, "close"));
        const char* d = std::getenv("QV_CLOSE_DELAY_DIR");
        const char* us = std::getenv("QV_CLOSE_DELAY_US");
        if (d == nullptr || us == nullptr || *d == '\0')
            return;
        char resolved[PATH_MAX];
        dir = realpath(d, resolved) != nullptr ? resolved : d;
        if (dir.back() != '/')
            dir += '/';
        delayUs = std::strtol(us, nullptr, 10);
    }
};

const Settings& TheSettings() {
    static const Settings settings;
    return settings;
}

bool BelowDir(int fd, const std::string& dir) {
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char path[PATH_MAX];
    const ssize_t n = readlink(link, path, sizeof path - 1);
    if (n <= 0)
        return false;
    path[n] = '\0';
    return std::strncmp(path, dir.c_str(), dir.size()) == 0;
}

} // namespace

extern "C" int close(int fd) {
    const Settings& s = TheSettings();
    if (s.delayUs > 0 && BelowDir(fd, s.dir)) {
        const int saved = errno;
        timespec wait{s.delayUs / 1000000, (s.delayUs % 1000000) * 1000};
        while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
        }
        errno = saved;
    }
    return s.realClose(fd);
}
