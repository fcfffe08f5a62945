#pragma once
// What the targets share: the check that stops the run when an invariant breaks, and a private
// scratch folder for inputs that the code under test reads from a file.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include <stdlib.h>

// An invariant of what was read: a finding when it does not hold.
#define FUZZ_CHECK(...)                                                                                      \
    ((__VA_ARGS__) ? void() : ::quorvel::fuzz::checkFailed(__FILE__, __LINE__, #__VA_ARGS__))

namespace quorvel::fuzz {

// Says which check failed and aborts, which libFuzzer and the seed replay both report as a finding
// with its input.
[[noreturn]] inline void checkFailed(const char* file, int line, const char* what) {
    std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, what);
    std::abort();
}

// One private folder per run, removed at exit; never destroyed itself, so the removal at exit still
// has its name.
inline const std::filesystem::path& scratchFolder() {
    static const std::filesystem::path* folder = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "quorvel-fuzz-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) std::abort();
        auto* made = new std::filesystem::path(pattern);
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(scratchFolder(), ignored);
        });
        return made;
    }();
    return *folder;
}

// The input as the file `relative` in the scratch folder (its folders made), replacing what was there.
inline std::filesystem::path writeScratchFile(const std::filesystem::path& relative, const std::uint8_t* data,
                                              std::size_t size) {
    const std::filesystem::path file = scratchFolder() / relative;
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    out.close();
    FUZZ_CHECK(static_cast<bool>(out));
    return file;
}

} // namespace quorvel::fuzz
