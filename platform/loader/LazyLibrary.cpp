/*
 * Opens a list of shared libraries with dlopen on the first symbol lookup, then searches them in
 * list order with dlsym; a failure of either prints to stderr and aborts.
 */
#include "platform/loader/LazyLibrary.hpp"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include <dlfcn.h>

namespace platform::loader {

namespace {
std::mutex& lazyLibraryLock() {
    // One mutex serves every LazyLibrary. As a function static it is built on first use, so
    // lookups during static initialization find it ready.
    static std::mutex lock;
    return lock;
}

[[noreturn]] void lazyLibraryFail(const std::string& what) {
    std::fprintf(stderr, "platform: %s\n", what.c_str());
    std::abort();
}
} // namespace

LazyLibrary::LazyLibrary(std::initializer_list<const char*> paths) : paths_(paths.begin(), paths.end()) {}

void LazyLibrary::open() {
    for (const auto& path : paths_) {
        void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL);
        if (!handle) {
            const char* error = ::dlerror();
            lazyLibraryFail("cannot load " + path + ": " + (error ? error : "unknown error"));
        }
        handles_.push_back(handle);
    }
    open_ = true;
}

void* LazyLibrary::symbol(const char* name) {
    std::lock_guard lock(lazyLibraryLock());
    // Tested under the lock, so two threads making the first lookup can't both append the handles.
    if (!open_) open();
    for (void* handle : handles_)
        if (void* address = ::dlsym(handle, name)) return address;
    lazyLibraryFail(std::string("no function ") + name + " in the libraries of " + paths_.front());
}

} // namespace platform::loader
