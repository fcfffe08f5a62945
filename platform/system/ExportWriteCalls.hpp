#pragma once
// The system calls an export makes to put a file in place (create a private temporary file, write,
// flush to disk, close, rename over the target, remove): straight to POSIX, unless a test scripted
// one of them. Tests need the seam for failures a real disk will not produce on demand (a write
// returning 0, a failing fsync or close) or that running as root rules out (a folder without write
// permission). Each call answers and sets errno as the real one does. Any thread.

#include <cstddef>
#include <functional>

#include <sys/types.h>

namespace platform::system::ExportWriteCalls {

int makeTemporary(char* pathTemplate); // mkstemp
ssize_t write(int fd, const void* bytes, std::size_t count);
int sync(int fd); // fsync
int close(int fd);
int rename(const char* from, const char* to);
int unlink(const char* path);

// A test's stand-ins for some of the calls; an empty one makes the real call. A stand-in answers
// as the call does and sets errno when it fails; a failing close should still release the
// descriptor (the caller never closes it twice). Held by the process context, so a reset puts the
// real calls back.
struct Overrides {
    std::function<int(char* pathTemplate)> makeTemporary;
    std::function<ssize_t(int fd, const void* bytes, std::size_t count)> write;
    std::function<int(int fd)> sync;
    std::function<int(int fd)> close;
    std::function<int(const char* from, const char* to)> rename;
    std::function<int(const char* path)> unlink;
};
void setOverrides(Overrides overrides);

} // namespace platform::system::ExportWriteCalls
