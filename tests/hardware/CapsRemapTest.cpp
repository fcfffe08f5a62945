/*
 * Tests the remap that turns Caps Lock into LANG1 through hidutil, then the real Caps Lock and its
 * light. A remap test states a wish through the settings, calls CapsRemap, and compares the key
 * mapping, the applied flag, the failure and the log. The tool is either simulated, with its
 * effect visible in SystemState, or a shell script that replays prepared answers and records its
 * command lines. The applied flag in the settings links the steps: it tells a removal, or a
 * reconcile after a restart, that the pair in the system's list is ours.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "hardware/keys/CapsLED.hpp"
#include "hardware/keys/CapsLock.hpp"
#include "hardware/keys/CapsRemap.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/events/KeyCodes.hpp"
#include "platform/foundation/NotificationCenter.hpp"
#include "platform/hid/CapsLockState.hpp"
#include "platform/sim/Desktop.hpp"
#include "platform/sim/EventPipeline.hpp"
#include "platform/sim/KeyboardsState.hpp"
#include "platform/sim/SystemState.hpp"
#include "platform/system/Files.hpp"
#include "settings/NotificationNames.hpp"
#include "settings/SettingsFixture.hpp"

namespace quorvel::test {
namespace {

namespace fs = std::filesystem;
namespace Scheduler = platform::dispatch::Scheduler;
using platform::sim::KeyMappingEntry;
using platform::sim::SystemState;
using CapsRemapFailure = CapsRemap::Failure;

// The log lines are compared whole, so a change of wording in the program has to be repeated here,
// or the counts drop to 0.
const std::string capsRemapAppliedLine =
    "caps: ремап Caps→LANG1 применён (hidutil), капс-замок отключён на время режима";
const std::string capsRemapForeignLine =
    "caps: у системы уже есть свои ремапы клавиш — Caps-режим их не трогает и НЕ активирован; сообщите нам "
    "через «Сообщить о проблеме…»";
const std::string capsRemapFailedLine = "caps: hidutil не отработал — Caps-режим не активирован";
const std::string capsRemapRemovedLine = "caps: ремап Caps→LANG1 снят, капс снова обычный";

// The pairs are written source first, then destination, the reverse of the order in which the
// listing prints them.
const KeyMappingEntry capsRemapOurs{CapsRemap::capsLockUsage, CapsRemap::lang1Usage};
const KeyMappingEntry capsRemapForeign{0x700000029, 0x700000035};   // Escape → grave accent
// This pair shares its source with ours, which makes it a conflict; capsRemapForeign has another
// source and can stand beside ours in one list.
const KeyMappingEntry capsRemapCapsTaken{0x700000039, 0x7000000E0}; // Caps Lock → left Control

// What the fake tool prints for a read of a list holding the given pairs.
std::string capsRemapListing(const std::vector<KeyMappingEntry>& entries) {
    std::string out = "(\n";
    // Usages are printed in decimal, as the tool's listing has them, although the set command
    // takes hex: 0x700000029 appears here as 30064771113. No entries give "(\n)\n", an empty list,
    // which is a different answer from "(null)".
    for (const auto& e : entries)
        out += "    {\n        HIDKeyboardModifierMappingDst = " + std::to_string(e.dst) +
               ";\n        HIDKeyboardModifierMappingSrc = " + std::to_string(e.src) + ";\n    }\n";
    return out + ")\n";
}

class CapsRemapTest : public SettingsTest {
  protected:
    // The base fixture comes up first because the settings have to exist before the test touches
    // them. A failed ASSERT leaves this method early, so the observer is registered only once the
    // directory exists.
    void SetUp() override {
        SettingsTest::SetUp();
        std::string pattern = (fs::temp_directory_path() / "caps-remap-XXXXXX").string();
        // mkdtemp replaces the X's inside pattern itself, so dir can be taken from it only after
        // the call.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir = pattern;
        // The callback captures this, so the observer must not outlive the fixture; TearDown
        // removes it by this token before anything else goes.
        statusToken = platform::foundation::NotificationCenter::defaultCenter().addObserver(
            capsRemapStatusChanged, nullptr, nullptr, [this](const auto&) { ++statusPosts; });
    }
    void TearDown() override {
        platform::foundation::NotificationCenter::defaultCenter().removeObserver(statusToken);
        std::error_code ec;
        // The error_code overload keeps a failed cleanup from throwing out of TearDown, which
        // would skip the base class's part.
        fs::remove_all(dir, ec);
        SettingsTest::TearDown();
    }

    // A tool that records each command line and answers a read or a set with what the test wrote
    // for it: "<get|set>.out" as its output, "<get|set>.rc" as its exit status (0 when missing).
    void useFakeTool() {
        // The script finds its files through its own path, $0, so it must sit in dir next to them.
        // Its second argument picks the answer: "property --get UserKeyMapping" reads get.out and
        // get.rc, and whatever isn't --get counts as a set. Mode 0700 makes it executable.
        const auto path = dir / "hidutil";
        ASSERT_TRUE(platform::system::writeFileAtomically(path,
                                                          "#!/bin/sh\n"
                                                          "d=$(dirname \"$0\")\n"
                                                          "printf '%s\\n' \"$*\" >> \"$d/calls\"\n"
                                                          "case \"$2\" in --get) f=get ;; *) f=set ;; esac\n"
                                                          "[ -f \"$d/$f.out\" ] && cat \"$d/$f.out\"\n"
                                                          "exit $(cat \"$d/$f.rc\" 2>/dev/null || echo 0)\n",
                                                          0700, platform::system::WriteSync::unsynced));
        CapsRemap::setToolPath(path.string());
    }
    // Opening the streams truncates, so a later answer replaces the earlier one for that command.
    // Both are temporaries that close at the end of their statement, so the files are complete
    // before the tool can run.
    void answer(const std::string& command, const std::string& output, int status = 0) {
        std::ofstream(dir / (command + ".out")) << output;
        std::ofstream(dir / (command + ".rc")) << status;
    }
    // A tool that never ran leaves no file, and the result is then an empty list rather than an
    // error.
    std::vector<std::string> calls() const {
        std::vector<std::string> lines;
        std::ifstream in(dir / "calls");
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    int setCalls() const {
        auto all = calls();
        return int(std::count_if(all.begin(), all.end(),
                                 [](const auto& l) { return l.starts_with("property --set"); }));
    }

    // Sets all three values that make Caps Lock the instant switch; the key code counts only in
    // "modkey" mode, as the table in WantedWhenCapsLockAloneSwitches shows.
    void wantCaps() {
        settings().setInstantSwitchEnabled(true);
        settings().setInstantSwitchMode("modkey");
        settings().setInstantSwitchKeyCode(platform::events::Keys::capsLock);
    }
    // Turning the switch off is enough: the mode and key code stay behind but no longer count. The
    // hotkey settings are not touched, so a test that makes Caps Lock the hotkey would still want
    // the remap.
    void wantNothing() { settings().setInstantSwitchEnabled(false); }
    // The expectations that follow need the finished result, so the scheduler is drained before
    // returning.
    void reconcileNow() {
        CapsRemap::reconcile();
        Scheduler::runUntilIdle();
    }
    int countOf(const std::string& line) {
        auto lines = logged();
        return int(std::count(lines.begin(), lines.end(), line));
    }
    // The optional separates a mapping that was never set (nullopt) from one that was set to an
    // empty list; a removal leaves the latter.
    static std::optional<std::vector<KeyMappingEntry>> machineMapping() {
        return SystemState::shared().keyMapping().userKeyMapping;
    }
    // ASSERT_TRUE returns from this helper alone, so on a failure the calling test goes on with
    // the old mapping.
    static void setMachineMapping(std::vector<KeyMappingEntry> entries) {
        ASSERT_TRUE(SystemState::shared().updateKeyMapping(
            [&](platform::sim::KeyMappingState& s) { s.userKeyMapping = std::move(entries); }));
    }

    fs::path dir;
    platform::foundation::ObserverToken statusToken = 0;
    // Counts the posts since SetUp; it is never reset, so tests compare running totals.
    int statusPosts = 0;
};

// Key code 57 is Caps Lock and 63 the Globe key. A key code counts only when its own feature uses
// it alone: in the second row 57 is still stored for the instant switch, but the mode is "globe",
// so nothing wants the remap. In the third the hotkey wants it by itself, and in the last "combo"
// makes its 57 part of a combination.
TEST_F(CapsRemapTest, WantedWhenCapsLockAloneSwitches) {
    struct Case {
        bool instant;
        const char* instantMode;
        std::int64_t instantKey;
        const char* hotkeyMode;
        std::int64_t hotkeyKey;
        bool wanted;
    } cases[] = {
        {true, "modkey", 57, "combo", -1, true},  {true, "globe", 57, "combo", -1, false},
        {true, "globe", 57, "modkey", 57, true},  {false, "modkey", 57, "combo", -1, false},
        {false, "globe", 63, "modkey", 57, true}, {true, "modkey", 63, "modkey", 63, false},
        {false, "globe", 63, "combo", 57, false},
    };
    for (const auto& c : cases) {
        settings().setInstantSwitchEnabled(c.instant);
        settings().setInstantSwitchMode(c.instantMode);
        settings().setInstantSwitchKeyCode(c.instantKey);
        settings().setHotkeyMode(c.hotkeyMode);
        settings().setHotkeyKeyCode(c.hotkeyKey);
        EXPECT_EQ(CapsRemap::wanted(), c.wanted) << c.instant << " " << c.instantMode << " " << c.instantKey
                                                 << " " << c.hotkeyMode << " " << c.hotkeyKey;
    }
}

TEST_F(CapsRemapTest, OnAMachineWithoutMappingsTheSimulatedToolAppliesTheRemap) {
    // No fake tool is installed here, so the set really changes the simulated machine and the key
    // tap below passes through the new mapping.
    wantCaps();
    reconcileNow();
    EXPECT_EQ(machineMapping(), std::vector<KeyMappingEntry>{capsRemapOurs});
    EXPECT_TRUE(settings().capsRemapApplied());
    EXPECT_EQ(CapsRemap::failure(), std::nullopt);
    EXPECT_EQ(countOf(capsRemapAppliedLine), 1);

    // Caps Lock now reaches the applications as LANG1, and the lock stays off.
    auto& desktop = platform::sim::Desktop::current();
    // Drops whatever was delivered earlier, so the size of 2 below counts just this tap's key down
    // and key up.
    desktop.events().clearDelivered();
    desktop.keyboard().tap(platform::events::Keys::capsLock);
    Scheduler::runUntilIdle();
    auto got = desktop.events().delivered();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].type, platform::events::EventType::keyDown);
    EXPECT_EQ(got[0].keyCode, CapsRemap::lang1KeyCode);
    EXPECT_EQ(got[1].type, platform::events::EventType::keyUp);
    EXPECT_EQ(got[1].keyCode, CapsRemap::lang1KeyCode);
    EXPECT_FALSE(RealCapsLock::isOn());

    wantNothing();
    reconcileNow();
    // Taking out the last pair leaves an empty list, not the unset state the machine started with.
    EXPECT_EQ(machineMapping(), std::vector<KeyMappingEntry>{});
    EXPECT_FALSE(settings().capsRemapApplied());
    EXPECT_EQ(countOf(capsRemapRemovedLine), 1);
    desktop.keyboard().tap(platform::events::Keys::capsLock);
    Scheduler::runUntilIdle();
    EXPECT_TRUE(RealCapsLock::isOn()) << "Caps Lock is an ordinary Caps Lock again";
}

TEST_F(CapsRemapTest, AForeignMappingIsLeftAloneAndReported) {
    useFakeTool();
    // The Escape pair alone would be kept and merged with ours; it is the pair with Caps Lock as
    // its source that stops the remap. The refusal must come before any set, since a set replaces
    // the whole list.
    answer("get", capsRemapListing({capsRemapForeign, capsRemapCapsTaken}));
    wantCaps();
    reconcileNow();
    EXPECT_EQ(CapsRemap::failure(), CapsRemapFailure::foreignMapping);
    EXPECT_EQ(setCalls(), 0);
    EXPECT_FALSE(settings().capsRemapApplied());
    EXPECT_EQ(countOf(capsRemapForeignLine), 1);
    // One post for the change from no failure to foreignMapping.
    EXPECT_EQ(statusPosts, 1);
}

TEST_F(CapsRemapTest, ANullReadAppliesTheMapping) {
    useFakeTool();
    // "(null)" is a successful read of a list nobody has set, so it leads on to a set, unlike the
    // failed read in the next test.
    answer("get", "(null)\n");
    answer("set", "UserKeyMapping:(\n)\n");
    wantCaps();
    reconcileNow();
    // Comparing the whole list also proves that applying takes exactly one read and one set, in
    // that order, with no read-back afterwards.
    EXPECT_EQ(calls(),
              (std::vector<std::string>{"property --get UserKeyMapping",
                                        "property --set " + std::string(CapsRemap::mappingArgument)}));
    EXPECT_TRUE(settings().capsRemapApplied());
    EXPECT_EQ(CapsRemap::failure(), std::nullopt);
    EXPECT_EQ(countOf(capsRemapAppliedLine), 1);
}

TEST_F(CapsRemapTest, AFailedReadIsUnknownAndSetsNothing) {
    useFakeTool();
    // The status alone makes this a failure; an empty output would otherwise leave open whether
    // there are mappings.
    answer("get", "", 1);
    wantCaps();
    reconcileNow();
    EXPECT_EQ(CapsRemap::failure(), CapsRemapFailure::hidutilFailed);
    EXPECT_EQ(setCalls(), 0) << "a set would replace mappings nobody could read";
    EXPECT_FALSE(settings().capsRemapApplied());
}

TEST_F(CapsRemapTest, AFailedSetLeavesTheRemapNotApplied) {
    useFakeTool();
    answer("get", "(null)\n");
    answer("set", "", 1);
    wantCaps();
    reconcileNow();
    EXPECT_EQ(CapsRemap::failure(), CapsRemapFailure::hidutilFailed);
    // The flag must follow the tool's status and not the attempt, or a later removal would look
    // for a pair that was never set.
    EXPECT_FALSE(settings().capsRemapApplied());
    EXPECT_EQ(countOf(capsRemapFailedLine), 1);
}

TEST_F(CapsRemapTest, OnlyAChangeOfTheFailurePosts) {
    useFakeTool();
    answer("get", "(null)\n");
    answer("set", "", 1);
    wantCaps();
    reconcileNow();
    // The second run fails in the same way, so the failure keeps its value and statusPosts stays
    // at 1. Below, the change back to no failure makes it 2, and repeating that adds nothing.
    reconcileNow();
    EXPECT_EQ(CapsRemap::failure(), CapsRemapFailure::hidutilFailed);
    EXPECT_EQ(statusPosts, 1);

    wantNothing();
    reconcileNow();
    EXPECT_EQ(CapsRemap::failure(), std::nullopt);
    EXPECT_EQ(statusPosts, 2);
    reconcileNow();
    EXPECT_EQ(statusPosts, 2);
}

TEST_F(CapsRemapTest, ReconcilesAskedTogetherRunInOrder) {
    wantCaps();
    // The wish is withdrawn before the scheduler is drained, yet the applied line is expected
    // once: the first request acts on the wish as it stood at the call. The second must then find
    // the flag set by the first, or it would leave the pair in place.
    CapsRemap::reconcile();
    wantNothing();
    CapsRemap::reconcile();
    Scheduler::runUntilIdle();
    EXPECT_EQ(machineMapping(), std::vector<KeyMappingEntry>{})
        << "the later reconcile saw the earlier one's setting";
    EXPECT_FALSE(settings().capsRemapApplied());
    EXPECT_EQ(countOf(capsRemapAppliedLine), 1);
    EXPECT_EQ(countOf(capsRemapRemovedLine), 1);
}

TEST_F(CapsRemapTest, AnAppliedRemapIsSetAgainOverWhatTheReadFinds) {
    useFakeTool();
    answer("get", "(null)\n");
    // Stands for a start after an earlier run that had applied the remap. The mapping may have
    // been lost since, so it is set again, but the applied line belongs to a first application and
    // isn't logged.
    settings().setCapsRemapApplied(true);
    wantCaps();
    reconcileNow();
    EXPECT_EQ(calls(),
              (std::vector<std::string>{"property --get UserKeyMapping",
                                        "property --set " + std::string(CapsRemap::mappingArgument)}));
    EXPECT_TRUE(settings().capsRemapApplied());
    EXPECT_EQ(countOf(capsRemapAppliedLine), 0);
}

class CapsRemapMergeTest : public CapsRemapTest {};

// Each row starts from the user's list: we apply (for the first time), take ours out again, and
// then apply once more as after a restart, with the setting saying the remap is ours.
TEST_F(CapsRemapMergeTest, ApplyAndRemovalKeepTheUsersOwnMappings) {
    using List = std::vector<KeyMappingEntry>;
    // The last three lists are the expected results after each step. Ours is always put at the
    // end: {ours, foreign} becomes {foreign, ours}, and two copies of ours become one. A row that
    // expects a failure expects its list unchanged throughout.
    struct Case {
        const char* what;
        std::optional<List> before; // none: nothing ever set it
        const char* listing;        // when set: what the tool prints instead, which can't be read
        std::optional<List> applied;
        std::optional<CapsRemapFailure> failure;
        std::optional<List> removed;
        std::optional<List> appliedAgain;
    } cases[] = {
        {"nothing set", std::nullopt, nullptr, List{capsRemapOurs}, std::nullopt, List{},
         List{capsRemapOurs}},
        {"an empty list", List{}, nullptr, List{capsRemapOurs}, std::nullopt, List{}, List{capsRemapOurs}},
        {"one other pair", List{capsRemapForeign}, nullptr, List{capsRemapForeign, capsRemapOurs},
         std::nullopt, List{capsRemapForeign}, List{capsRemapForeign, capsRemapOurs}},
        {"ours, left by a crash", List{capsRemapOurs}, nullptr, List{capsRemapOurs}, std::nullopt, List{},
         List{capsRemapOurs}},
        {"ours and one other", List{capsRemapOurs, capsRemapForeign}, nullptr,
         List{capsRemapForeign, capsRemapOurs}, std::nullopt, List{capsRemapForeign},
         List{capsRemapForeign, capsRemapOurs}},
        {"ours twice", List{capsRemapOurs, capsRemapOurs}, nullptr, List{capsRemapOurs}, std::nullopt, List{},
         List{capsRemapOurs}},
        {"Caps Lock mapped by someone else", List{capsRemapCapsTaken}, nullptr, List{capsRemapCapsTaken},
         CapsRemapFailure::foreignMapping, List{capsRemapCapsTaken}, List{capsRemapCapsTaken}},
        {"malformed", std::nullopt, "(\n    {\n        HIDKeyboardModifierMappingSrc = 30064771129;\n",
         std::nullopt, CapsRemapFailure::hidutilFailed, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        std::error_code ec;
        // Clears the record so that setCalls() counts this row's commands alone.
        fs::remove(dir / "calls", ec);
        // With the flag off, the removal below runs no tool, so it can't disturb the machine or
        // the row's list.
        settings().setCapsRemapApplied(false);
        CapsRemap::removeIfOurs(); // clears the failure
        if (c.listing) {
            useFakeTool();
            answer("get", c.listing);
        } else {
            CapsRemap::setToolPath("");
            // Written directly because before may be nullopt, which setMachineMapping can't
            // express with its plain vector.
            ASSERT_TRUE(SystemState::shared().updateKeyMapping(
                [&](platform::sim::KeyMappingState& s) { s.userKeyMapping = c.before; }));
        }
        // With the unreadable listing only the set calls tell what happened (none may).
        auto machine = [&]() -> std::optional<List> { return c.listing ? std::nullopt : machineMapping(); };
        wantCaps();

        reconcileNow();
        EXPECT_EQ(machine(), c.applied) << c.what << ": applied";
        EXPECT_EQ(CapsRemap::failure(), c.failure) << c.what;
        // The flag has to be set exactly when there is no failure.
        EXPECT_EQ(settings().capsRemapApplied(), !c.failure) << c.what;

        // The wish for Caps Lock still stands here; the removal goes by the flag alone. In the
        // rows that failed the flag is off, so it leaves the list as it was.
        CapsRemap::removeIfOurs();
        EXPECT_EQ(machine(), c.removed) << c.what << ": removed";
        EXPECT_FALSE(settings().capsRemapApplied()) << c.what;

        // The user's list goes back as it was while the flag says ours is applied. For "one other
        // pair" this is {foreign} with the flag on, and the reconcile must add ours again.
        if (!c.listing) {
            ASSERT_TRUE(SystemState::shared().updateKeyMapping(
                [&](platform::sim::KeyMappingState& s) { s.userKeyMapping = c.before; }));
        }
        settings().setCapsRemapApplied(true);
        reconcileNow();
        EXPECT_EQ(machine(), c.appliedAgain) << c.what << ": applied again";
        // Holds for the failing rows too: a reconcile that fails doesn't take away a flag that was
        // already set.
        EXPECT_TRUE(settings().capsRemapApplied()) << c.what;
        if (c.listing) {
            EXPECT_EQ(setCalls(), 0) << c.what << ": a list nobody could read is never replaced";
        }
    }
    // The malformed row is reconciled twice, with the flag off and then on, yet this line may
    // appear just once in the whole table.
    EXPECT_EQ(
        countOf("caps: hidutil не прочитал текущие ремапы — ремап Caps→LANG1 не обновлён, ремапы не тронуты"),
        1);
}

TEST_F(CapsRemapTest, WithoutOurRemapTheRemovalRunsNoTool) {
    useFakeTool();
    CapsRemap::removeIfOurs();
    EXPECT_TRUE(calls().empty());
    EXPECT_EQ(CapsRemap::failure(), std::nullopt);
}

TEST_F(CapsRemapTest, TheRemovalTakesOutOnlyOurPair) {
    struct Case {
        std::vector<KeyMappingEntry> before;
        std::vector<KeyMappingEntry> after;
    } cases[] = {
        {{capsRemapOurs}, {}},
        {{capsRemapForeign, capsRemapOurs}, {capsRemapForeign}},
        {{capsRemapOurs, capsRemapForeign}, {capsRemapForeign}},
        {{capsRemapForeign}, {capsRemapForeign}}, // ours was gone already
    };
    for (const auto& c : cases) {
        setMachineMapping(c.before);
        // Without the flag removeIfOurs would do nothing, so it is set by hand in place of an
        // earlier apply.
        settings().setCapsRemapApplied(true);
        CapsRemap::removeIfOurs();
        EXPECT_EQ(machineMapping(), c.after);
        EXPECT_FALSE(settings().capsRemapApplied());
    }
    // One line per row, including the last: a pair that is already gone counts as removed.
    EXPECT_EQ(countOf(capsRemapRemovedLine), 4);
}

// The flag may be cleared only after a read shows that our pair is gone. Clearing it sooner would
// leave Caps Lock remapped with nothing to remember that the pair is ours.
TEST_F(CapsRemapTest, AnUnprovenRemovalKeepsTheFlagForTheNextStart) {
    struct Case {
        const char* what;
        std::string getOutput;
        int getStatus;
        int setStatus;
        // How many sets may run: 0 when the read gave no usable list, since a set would overwrite
        // unknown mappings, and 1 once the list is known.
        int sets;
    } cases[] = {
        {"the read fails", "", 1, 0, 0},
        {"the read can't be understood", "garbled", 0, 0, 0},
        {"the set fails", capsRemapListing({capsRemapOurs}), 0, 1, 1},
        // The set said yes, yet the read-back still lists our pair.
        {"the read-back shows it", capsRemapListing({capsRemapOurs}), 0, 0, 1},
    };
    useFakeTool();
    for (const auto& c : cases) {
        std::error_code ec;
        fs::remove(dir / "calls", ec);
        // The fake tool gives the same answer to every read, so in the last row the read-back
        // after the successful set lists our pair again.
        answer("get", c.getOutput, c.getStatus);
        answer("set", "", c.setStatus);
        settings().setCapsRemapApplied(true);
        CapsRemap::removeIfOurs();
        EXPECT_TRUE(settings().capsRemapApplied()) << c.what;
        EXPECT_EQ(setCalls(), c.sets) << c.what;
    }
    EXPECT_EQ(countOf(capsRemapRemovedLine), 0);
    EXPECT_EQ(
        countOf("caps: ремап Caps→LANG1 снять не удалось (hidutil) — попробуем снова при следующем запуске"),
        4);

    // The next start tries again, and this time the machine lets it.
    CapsRemap::setToolPath("");
    setMachineMapping({capsRemapOurs});
    wantNothing();
    // Nothing is wanted and the flag is still on from the last row, which is what makes this
    // reconcile remove the pair.
    reconcileNow();
    EXPECT_FALSE(settings().capsRemapApplied());
    EXPECT_EQ(machineMapping(), std::vector<KeyMappingEntry>{});
}

TEST_F(CapsRemapTest, TheRemovalSetsBackTheOthersInTheToolsOwnNotation) {
    useFakeTool();
    answer("get", capsRemapListing({capsRemapOurs, capsRemapForeign}));
    settings().setCapsRemapApplied(true);
    CapsRemap::removeIfOurs();
    auto all = calls();
    // Guards the index below. The first call is the read and the second the set; a read-back may
    // follow, so the size isn't fixed.
    ASSERT_GE(all.size(), 2u);
    // The listing gave the usages in decimal, and the set must write them in hex: 30064771113
    // returns as 0x700000029. Our own pair is missing from the argument.
    EXPECT_EQ(
        all[1],
        "property --set "
        R"({"UserKeyMapping":[{"HIDKeyboardModifierMappingSrc":0x700000029,"HIDKeyboardModifierMappingDst":0x700000035}]})");
}

TEST_F(CapsRemapTest, AMissingToolIsAFailedTool) {
    // Nothing exists at this path, and a tool that can't start must end in the same failure as one
    // that exits with an error.
    CapsRemap::setToolPath((dir / "absent").string());
    wantCaps();
    reconcileNow();
    EXPECT_EQ(CapsRemap::failure(), CapsRemapFailure::hidutilFailed);
    EXPECT_FALSE(settings().capsRemapApplied());
}

class RealCapsLockTest : public SettingsTest {};

TEST_F(RealCapsLockTest, ToggleFlipsTheLockAndLogsTheNewState) {
    EXPECT_FALSE(RealCapsLock::isOn());
    RealCapsLock::toggle();
    EXPECT_TRUE(RealCapsLock::isOn());
    // Tests the single flag with a bitwise and, so other held modifiers wouldn't matter.
    EXPECT_TRUE(platform::sim::Desktop::current().keyboard().heldFlags() &
                platform::events::Flags::alphaShift)
        << "the keyboard's next keys carry the lock";
    RealCapsLock::toggle();
    EXPECT_FALSE(RealCapsLock::isOn());
    auto lines = logged();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[0].ends_with("ВКЛ"));
    EXPECT_EQ(lines[0], "caps: Shift+Caps → настоящий Caps Lock ВКЛ");
    EXPECT_EQ(lines[1], "caps: Shift+Caps → настоящий Caps Lock выкл");
}

TEST_F(RealCapsLockTest, TheLightIsWrittenAgainOnTheLadderAfterTheToggle) {
    namespace Lights = platform::sim::KeyboardLights;
    const std::string keyboard = platform::sim::KeyboardsState::builtInProduct;
    platform::sim::Desktop::current().setInputMonitoring(platform::sim::AccessState::granted);
    settings().setCapsLEDIndicator(true);
    CapsLED::reconcile();
    Scheduler::runUntilIdle();
    CapsLED::set(false); // a Latin layout: dark
    // Lets the work that is already due run before the toggle, from which the rungs are timed.
    Scheduler::advance(0);

    RealCapsLock::toggle();
    EXPECT_TRUE(logged().back().ends_with("ВКЛ"));
    // Each time the system puts the lock's own state on the light; each rung of the ladder puts
    // the language back.
    double elapsed = 0;
    // The light is checked 0.01 s before and after each rung. For 0.15 the clock moves 0.14 and
    // then 0.02, so elapsed is 0.16; for 0.6 it moves 0.6 - 0.01 - 0.16 = 0.43, which reaches
    // 0.59, and then 0.61.
    for (double rung : {0.15, 0.6}) {
        // The light must be on again before each rung; otherwise a dark light after 0.6 could be
        // left over from 0.15.
        ASSERT_TRUE(Lights::systemSetsCapsLockLights(true));
        Scheduler::advance(rung - 0.01 - elapsed);
        EXPECT_EQ(Lights::capsLockLight(keyboard), true) << "before " << rung;
        Scheduler::advance(0.02);
        EXPECT_EQ(Lights::capsLockLight(keyboard), false) << "after " << rung;
        elapsed = rung + 0.01;
    }
}

TEST_F(RealCapsLockTest, AServiceThatWontOpenChangesNothing) {
    // Turns the lock on while the service still opens, so the false read below differs from the
    // real state.
    platform::sim::Desktop::current().keyboard().tap(platform::events::Keys::capsLock);
    Scheduler::runUntilIdle();
    platform::hid::setCapsLockServiceOpens(false);
    EXPECT_FALSE(RealCapsLock::isOn()) << "any failure reads as off";
    RealCapsLock::toggle();
    // The service has to open again before isOn() can tell the lock's real state.
    platform::hid::setCapsLockServiceOpens(true);
    EXPECT_TRUE(RealCapsLock::isOn()) << "the lock was not touched";
    EXPECT_EQ(logged(),
              std::vector<std::string>{"caps: Shift+Caps → IOHIDSystem не открылся, замок НЕ переключён"});
}

} // namespace
} // namespace quorvel::test
