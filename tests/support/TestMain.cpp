// Every test binary runs on virtual time (the live-time tests excepted), with its home, XDG and temporary folders in a private temporary folder.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "platform/dispatch/Dispatch.hpp"

// Cairo's toy font faces and the fontconfig configuration behind them live until the process ends;
// the leak check at exit would report them whenever a test renders text into a picture.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\nleak:libcairo.so\n";
}

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    // A death test's child runs this binary again: it keeps its parent's folders, which the parent removes.
    bool deathTestChild = false;
    for (int i = 1; i < argc; ++i)
        if (std::string_view(argv[i]).starts_with("--gtest_internal_run_death_test")) deathTestChild = true;
    std::string tmpl = (fs::temp_directory_path() / "quorvel-test-XXXXXX").string();
    if (char* dir = deathTestChild ? nullptr : mkdtemp(tmpl.data())) {
        fs::path home = dir;
        setenv("HOME", home.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
        setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
        setenv("XDG_STATE_HOME", (home / ".local/state").c_str(), 1);
        setenv("XDG_CACHE_HOME", (home / ".cache").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (home / "run").c_str(), 1);
        // Tests run side by side: a fixture's folder under the temporary folder must not be another test's.
        fs::create_directories(home / "tmp");
        setenv("TMPDIR", (home / "tmp").c_str(), 1);
    }
#ifndef QUORVEL_LIVE_TIME
    platform::dispatch::setMode(platform::dispatch::Mode::virtualTime);
#endif
    ::testing::InitGoogleTest(&argc, argv);
    int rc = RUN_ALL_TESTS();
    std::error_code ec;
    if (!deathTestChild) fs::remove_all(tmpl, ec);
    return rc;
}
