/*
 * Sends six file calls either to a scripted replacement or to the real function. A call first
 * takes a snapshot of the current set of replacements, uses its own entry if that is filled in,
 * and otherwise goes on to the system. setOverrides swaps the whole set at once, so entries from
 * an earlier set do not carry over.
 */
#include "platform/system/ExportWriteCalls.hpp"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <utility>

#include <unistd.h>

#include "platform/context/ProcessContext.hpp"

namespace platform::system::ExportWriteCalls {

namespace {

// Held by the process context. Callers copy the pointer under the lock and call outside it, so a
// stand-in may itself run long or make the real call.
struct ExportWriteCallsState {
    std::mutex m;
    // Null or a const set that is replaced whole, never edited: a call already running keeps the
    // set it copied alive.
    std::shared_ptr<const Overrides> overrides;
};

std::shared_ptr<const Overrides> exportWriteOverrides() {
    auto& s = ProcessContext::current().get<ExportWriteCallsState>();
    std::lock_guard lock(s.m);
    return s.overrides;
}

} // namespace

int makeTemporary(char* pathTemplate) {
    if (auto o = exportWriteOverrides(); o && o->makeTemporary) return o->makeTemporary(pathTemplate);
    return ::mkstemp(pathTemplate);
}

ssize_t write(int fd, const void* bytes, std::size_t count) {
    if (auto o = exportWriteOverrides(); o && o->write) return o->write(fd, bytes, count);
    // The leading :: matters: without it the name would find this function again and recurse.
    return ::write(fd, bytes, count);
}

int sync(int fd) {
    if (auto o = exportWriteOverrides(); o && o->sync) return o->sync(fd);
    return ::fsync(fd);
}

int close(int fd) {
    if (auto o = exportWriteOverrides(); o && o->close) return o->close(fd);
    return ::close(fd);
}

int rename(const char* from, const char* to) {
    if (auto o = exportWriteOverrides(); o && o->rename) return o->rename(from, to);
    return std::rename(from, to);
}

int unlink(const char* path) {
    if (auto o = exportWriteOverrides(); o && o->unlink) return o->unlink(path);
    return ::unlink(path);
}

void setOverrides(Overrides overrides) {
    auto next = std::make_shared<const Overrides>(std::move(overrides));
    auto& s = ProcessContext::current().get<ExportWriteCallsState>();
    std::lock_guard lock(s.m);
    s.overrides = std::move(next);
}

} // namespace platform::system::ExportWriteCalls
