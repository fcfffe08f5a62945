// The cue sound pickers over a sounds folder of the test's own: their rows, the row of the stored
// choice, and what a choice stores and plays.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "platform/dispatch/Dispatch.hpp"
#include "platform/sim/Desktop.hpp"
#include "settings/AppSettings.hpp"
#include "settings/CueSynth.hpp"
#include "tests/settings/SettingsFixture.hpp"
#include "ui/SoundPickers.hpp"

namespace quorvel::test {
namespace {

namespace ui = platform::ui;
namespace Scheduler = platform::dispatch::Scheduler;
using platform::sim::Desktop;
using platform::sim::PlayedSound;

// Gives each test a sounds folder of its own and points the simulated desktop at it. Tests that
// change the files, stored names or volumes do so before they construct a picker, so the picker is
// built from the state under test.
class SoundPickerTest : public SettingsTest {
  protected:
    void SetUp() override {
        SettingsTest::SetUp();
        // Process id plus test name keeps parallel runs and neighbouring tests out of each other's
        // folders. The path can still recur when an id is reused, so leftovers are removed before
        // the folder is created.
        folder = std::filesystem::path(testing::TempDir()) /
                 ("qv-sounds-" + std::to_string(::getpid()) + "-" +
                  testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        // The .wav file is there to be left out of the list. The contents are a mere stub, since
        // the tests compare names and never decode a file.
        for (const char* file : {"Tink.aiff", "x.wav", "Pop.aiff"}) std::ofstream(folder / file) << "FORM";
        Desktop::current().setSystemSoundsFolder(folder);
    }
    void TearDown() override {
        std::filesystem::remove_all(folder);
        SettingsTest::TearDown();
    }
    // Returns a copy, so a list taken before a choice doesn't grow with it; call again to see new
    // sounds.
    static std::vector<PlayedSound> played() { return Desktop::current().playedSounds(); }

    std::filesystem::path folder;
};

TEST_F(SoundPickerTest, TheSystemSoundsAreTheFoldersAiffFilesSorted) {
    EXPECT_EQ(SoundPicker::systemSounds(), (std::vector<std::string>{"Pop", "Tink"}));
    std::filesystem::remove(folder / "Pop.aiff");
    std::filesystem::remove(folder / "Tink.aiff");
    EXPECT_TRUE(SoundPicker::systemSounds().empty());
    // A folder that doesn't exist must give an empty list, just as one without .aiff files does,
    // and not an exception.
    Desktop::current().setSystemSoundsFolder(folder / "missing");
    EXPECT_TRUE(SoundPicker::systemSounds().empty());
}

TEST_F(SoundPickerTest, TheFirstRowsDifferBetweenTheTwoCues) {
    SoundPicker sw;
    TranslateSoundPicker tr;
    EXPECT_EQ(sw.itemTitles(), (std::vector<std::string>{"No sound", "Quorvel", "Pop", "Tink"}));
    EXPECT_EQ(tr.itemTitles(), (std::vector<std::string>{"Quorvel", "No sound", "Pop", "Tink"}));
    EXPECT_FALSE(sw.pullsDown());
    EXPECT_FALSE(tr.pullsDown());
}

TEST_F(SoundPickerTest, AnEmptyFolderLeavesTheTwoFirstRows) {
    std::filesystem::remove(folder / "Pop.aiff");
    std::filesystem::remove(folder / "Tink.aiff");
    EXPECT_EQ(SoundPicker().itemTitles(), (std::vector<std::string>{"No sound", "Quorvel"}));
    EXPECT_EQ(TranslateSoundPicker().itemTitles(), (std::vector<std::string>{"Quorvel", "No sound"}));
}

TEST_F(SoundPickerTest, TheStoredChoiceSelectsItsRow) {
    // Both pickers put two fixed rows before the sorted files, so Pop is row 2 and Tink row 3 in
    // each. The fixed rows are swapped between them: "quorvel" is row 1 for the switch cue but row
    // 0 for the translate cue. "Glass" has no file, so nothing is selected.
    struct Case {
        const char* stored;
        int switchRow, translateRow;
    } cases[] = {{"", 0, 1}, {"quorvel", 1, 0}, {"Tink", 3, 3}, {"Glass", -1, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        settings().setSoundName(c.stored);
        settings().setTranslateSoundName(c.stored);
        EXPECT_EQ(SoundPicker().indexOfSelectedItem(), c.switchRow);
        EXPECT_EQ(TranslateSoundPicker().indexOfSelectedItem(), c.translateRow);
    }
}

TEST_F(SoundPickerTest, AChoiceStoresItsNameAndPlaysItOnce) {
    struct Case {
        const char* row;
        const char* stored;
        const std::vector<std::uint8_t>* cue; // the program's cue, else the system sound `stored`
    } switchCases[] = {{"Tink", "Tink", nullptr},
                       {"Quorvel", "quorvel", &CueSynth::switchData()},
                       {"No sound", "", nullptr}},
      translateCases[] = {{"Pop", "Pop", nullptr},
                          {"Quorvel", "quorvel", &CueSynth::translateData()},
                          {"No sound", "", nullptr}};
    // Above the top of the range on purpose: 1.7 is stored but the sound is expected at 1.0, while
    // 0.25 comes through unchanged.
    settings().setSoundVolume(1.7);
    settings().setTranslateSoundVolume(0.25);
    SoundPicker sw;
    TranslateSoundPicker tr;
    // The getter is passed in so that one check serves both settings. A failed ASSERT returns from
    // this lambda only, so the loops below carry on with their next row.
    auto check = [](const Case& c, ui::PopUpButton& picker, const std::function<std::string()>& stored,
                    double volume) {
        SCOPED_TRACE(c.row);
        const auto before = played().size();
        ASSERT_TRUE(picker.userSelectItem(c.row));
        EXPECT_EQ(stored(), c.stored);
        const auto now = played();
        if (std::string(c.stored).empty()) {
            EXPECT_EQ(now.size(), before) << "no sound plays";
            return;
        }
        ASSERT_EQ(now.size(), before + 1);
        EXPECT_EQ(now.back().channel, "default");
        EXPECT_DOUBLE_EQ(now.back().volume, volume);
        // The program's own cues are compared by their bytes, system sounds by name.
        if (c.cue)
            EXPECT_EQ(now.back().data, *c.cue);
        else
            EXPECT_EQ(now.back().name, c.stored);
        // Lets simulated time pass so that the next row isn't a quick second choice, which has a
        // test of its own below.
        Scheduler::advance(5);
    };
    for (const Case& c : switchCases)
        check(
            c, sw, [this] { return settings().soundName(); }, 1.0);
    for (const Case& c : translateCases)
        check(
            c, tr, [this] { return settings().translateSoundName(); }, 0.25);
    // Both loops end on "No sound", yet the calls report success: a true result doesn't mean that
    // something was heard.
    EXPECT_TRUE(sw.cue());
    EXPECT_TRUE(tr.preview());
}

TEST_F(SoundPickerTest, AtVolumeZeroAChoiceIsStoredButNothingPlays) {
    settings().setSoundVolume(0);
    // A negative volume has to be as silent as zero.
    settings().setTranslateSoundVolume(-0.5);
    SoundPicker sw;
    TranslateSoundPicker tr;
    sw.userSelectItem("Quorvel");
    tr.userSelectItem("Tink");
    EXPECT_EQ(settings().soundName(), "quorvel");
    EXPECT_EQ(settings().translateSoundName(), "Tink");
    EXPECT_TRUE(played().empty());
    // Here a cue is chosen but the volume silences it, and the result is false, unlike for the "No
    // sound" choice above.
    EXPECT_FALSE(sw.cue());
}

TEST_F(SoundPickerTest, AQuickSecondChoiceCutsTheFirstOff) {
    SoundPicker sw;
    sw.userSelectItem("Quorvel");
    Scheduler::advance(0.01);
    sw.userSelectItem("Pop");
    Scheduler::advance(0.01);
    sw.userSelectItem("Quorvel");
    // Stopped sounds stay in the list, in the order they began. Time isn't advanced after the
    // third choice, so that one must still be running.
    const auto sounds = played();
    ASSERT_EQ(sounds.size(), 3u);
    EXPECT_TRUE(sounds[0].stoppedAt) << "the cue stops for the system sound";
    EXPECT_TRUE(sounds[1].stoppedAt) << "the system sound stops for the cue";
    EXPECT_FALSE(sounds[2].stoppedAt);
}

TEST_F(SoundPickerTest, AStoredNameNoLongerListedIsReplacedByAChoice) {
    settings().setSoundName("Glass");
    SoundPicker sw;
    // The unlisted name selects no row, and the same picker must recover from that state once the
    // user chooses.
    EXPECT_EQ(sw.indexOfSelectedItem(), -1);
    sw.userSelectItem("Pop");
    EXPECT_EQ(settings().soundName(), "Pop");
    EXPECT_EQ(sw.titleOfSelectedItem(), "Pop");
}

} // namespace
} // namespace quorvel::test
