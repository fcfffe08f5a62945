// The simulated machine's system sounds folder: its own, filled with one file per system sound, or
// one a test points at; named sounds are found in it.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "platform/sim/Desktop.hpp"
#include "platform/ui/Sound.hpp"
#include "support/PlatformFixture.hpp"

namespace quorvel::test {
namespace {

namespace ui = platform::ui;
using platform::sim::Desktop;

class SystemSoundsFolderTest : public PlatformTest {};

TEST_F(SystemSoundsFolderTest, TheMachinesFolderHoldsEverySystemSound) {
    const auto folder = ui::Sound::systemSoundsFolder();
    EXPECT_TRUE(folder.string().ends_with("System/Library/Sounds")) << folder;
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        files.push_back(entry.path().filename().string());
    // A directory is listed in no particular order, so both lists are sorted first. Comparing them
    // whole then catches an extra file as well as a missing one.
    std::sort(files.begin(), files.end());
    std::vector<std::string> expected;
    for (const auto& name : ui::systemSoundNames()) expected.push_back(name + ".aiff");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(files, expected);
    for (const auto& name : ui::systemSoundNames()) EXPECT_TRUE(ui::Sound::named(name)) << name;
    EXPECT_FALSE(ui::Sound::named("Nonesuch"));
}

TEST_F(SystemSoundsFolderTest, ATestsFolderAddsItsSoundsUntilTheMachineIsReset) {
    // The process id keeps test processes running side by side out of each other's folder; what an
    // earlier run left under the same id is removed first.
    const auto own =
        std::filesystem::path(testing::TempDir()) / ("qv-sysfolder-" + std::to_string(::getpid()));
    std::filesystem::remove_all(own);
    std::filesystem::create_directories(own);
    std::ofstream(own / "Chime.aiff") << "FORM";
    std::ofstream(own / "Beep.wav") << "RIFF";
    Desktop::current().setSystemSoundsFolder(own);
    EXPECT_EQ(ui::Sound::systemSoundsFolder(), own);
    auto chime = ui::Sound::named("Chime");
    ASSERT_TRUE(chime);
    EXPECT_EQ(chime->name(), "Chime");
    EXPECT_TRUE(ui::Sound::named("Pop")) << "the system's own names keep working";
    // None of these names a sound: Beep is in the folder, but as a .wav; the others are an empty
    // name, a path that steps upwards and the folder itself.
    for (const char* name : {"Beep", "", "../Chime", "."}) EXPECT_FALSE(ui::Sound::named(name)) << name;

    // The folder is still on disk here, so Chime stops being found because the reset forgets the
    // folder, not because the file is gone.
    resetProcess();
    EXPECT_NE(ui::Sound::systemSoundsFolder(), own);
    EXPECT_FALSE(ui::Sound::named("Chime"));
    std::filesystem::remove_all(own);
}

} // namespace
} // namespace quorvel::test
