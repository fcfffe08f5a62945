#pragma once
// Shared libraries opened on first use instead of at the program's start, so that a process that
// never needs them (the guard helper) never maps them. A library that can't be opened, or a
// function missing from it, ends the process with the loader's message, as a missing library at
// the start would have.

#include <initializer_list>
#include <string>
#include <vector>

namespace platform::loader {

// A set of shared libraries opened together on the first lookup, kept for the process's life.
class LazyLibrary {
  public:
    // `paths`: the libraries, each a file path or a name the dynamic loader finds.
    LazyLibrary(std::initializer_list<const char*> paths);

    // The address of `name` in the first library that defines it; ends the process when none does.
    void* symbol(const char* name);

  private:
    void open();

    std::vector<std::string> paths_;
    std::vector<void*> handles_;
    bool open_ = false;
};

} // namespace platform::loader

// The function `name` of `library` (a LazyLibrary&), looked up once per call site.
#define QV_LAZY_CALL(library, name)                                                                          \
    ([]() -> decltype(&::name) {                                                                             \
        static const auto function = reinterpret_cast<decltype(&::name)>((library).symbol(#name));           \
        return function;                                                                                     \
    }())
