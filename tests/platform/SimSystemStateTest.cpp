// The simulated machine's system-wide folder: what a fresh machine holds, the Globe key's live
// action on a press, the live-apply function, other processes reading and writing the same files,
// and the folders that are refused.

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/dispatch/Dispatch.hpp"
#include "platform/foundation/FileLocations.hpp"
#include "platform/foundation/NotificationCenter.hpp"
#include "platform/inputsources/FnUsage.hpp"
#include "platform/inputsources/InputSources.hpp"
#include "platform/inputsources/Layouts.hpp"
#include "platform/sim/Desktop.hpp"
#include "platform/sim/EventPipeline.hpp"
#include "platform/sim/InputSourceSystem.hpp"
#include "platform/sim/SystemState.hpp"
#include "platform/system/Files.hpp"
#include "support/CaseNames.hpp"
#include "support/PlatformFixture.hpp"

namespace {

namespace fs = std::filesystem;
namespace Layouts = platform::inputsources::Layouts;
using platform::sim::Desktop;
using platform::sim::GlobeKeyState;
using platform::sim::Keyboard;
using platform::sim::SystemState;
namespace Keys = platform::sim::Keys;

// Returns a copy, because a later setenv may invalidate the pointer getenv gave. An unset variable
// is kept apart from an empty one, so it can be restored exactly.
std::optional<std::string> simSystemEnv() {
    const char* v = std::getenv(SystemState::environmentVariable);
    return v ? std::optional<std::string>(v) : std::nullopt;
}

// A forked child, killed when the test is done with it, whatever happened.
struct SimSystemChild {
    // Stays -1 when the fork failed and is set back to -1 once the child is reaped, so the
    // destructor then does nothing.
    pid_t pid = -1;
    ~SimSystemChild() { reap(SIGKILL); }
    // The child's exit status, or -1 when it didn't exit by itself.
    int reap(int signal = 0) {
        // This also guards the kill below, which would take -1 to mean every process it may signal
        // and 0 to mean the whole process group.
        if (pid <= 0) return -1;
        if (signal) ::kill(pid, signal);
        int status = 0;
        // A signal handled in this process can interrupt the wait, which is then simply taken up
        // again.
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        pid = -1;
        // A child that ends with _exit(2) gives 2; one ended by a signal gives -1.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
};

// Runs `body` in a forked child that ends with _exit(its result): no test machinery runs there.
SimSystemChild simSystemFork(const std::function<int()>& body) {
    std::fflush(nullptr); // nothing buffered is written twice
    SimSystemChild child;
    child.pid = ::fork();
    // _exit runs no exit handlers and no static destructors, so the copy of the parent's state in
    // the child cleans nothing up.
    if (child.pid == 0) ::_exit(body());
    return child;
}

class SimSystemStateTest : public quorvel::test::PlatformTest {
  protected:
    void SetUp() override {
        PlatformTest::SetUp();
        // mkdtemp writes the name it chose over the X characters in this string, so it must be a
        // buffer that can be changed. The folder is created open to its owner only.
        auto pattern = (platform::foundation::FileLocations::temporary() / "sim-system-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        scratch = pattern;
    }
    void TearDown() override {
        std::error_code ec;
        // Gives the owner full access again, so that removal isn't stopped by permissions a test
        // has set. With an error code passed in, neither call throws on a file system error.
        fs::permissions(scratch, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(scratch, ec);
        PlatformTest::TearDown();
    }

    // Looked up anew at each call, so after Desktop::reset() the helpers speak to the current
    // machine and not to a reference kept from before.
    static Desktop& desktop() { return Desktop::current(); }
    static SystemState& state() { return desktop().systemState(); }
    static void run() { platform::dispatch::Scheduler::runUntilIdle(); }
    // A failed ASSERT in here leaves only this helper; the calling test goes on, with the failure
    // recorded.
    static void setLiveAction(int action) {
        ASSERT_TRUE(state().updateGlobeKey([action](GlobeKeyState& s) { s.liveAction = action; }));
    }
    // Facility globe-key is kept as one JSON file in the system folder. Tests use this path to
    // damage the file or to put a link in its place.
    fs::path facilityFile() const { return state().folder() / "globe-key.json"; }

    fs::path scratch;
};

TEST_F(SimSystemStateTest, AFreshMachineHasItsOwnFolderAndTheGlobeKeyChangingTheInputSource) {
    ASSERT_TRUE(state().usable()) << state().refusal();
    EXPECT_TRUE(state().isPrivate());
    EXPECT_EQ(state().folder().parent_path(), fs::path(std::getenv("XDG_RUNTIME_DIR")));
    EXPECT_EQ(platform::system::fileMode(state().folder()), mode_t(0700));
    // The folder's path is put into the environment, which is how child processes find the same
    // machine.
    EXPECT_EQ(simSystemEnv(), state().folder().string());
    EXPECT_EQ(state().globeKey(), GlobeKeyState{});
    EXPECT_EQ(GlobeKeyState{}.liveAction, 1);
    EXPECT_TRUE(GlobeKeyState{}.liveFunctionPresent);
    EXPECT_TRUE(platform::inputsources::lookUpFnUsageUpdater());
    EXPECT_EQ(platform::system::fileMode(facilityFile()), mode_t(0600));

    // The fields are the live action, whether the live function is present, and the counts for the
    // emoji picker and dictation. All four differ from the defaults, so a field that the reset
    // below missed would show.
    ASSERT_TRUE(state().updateGlobeKey([](GlobeKeyState& s) { s = {0, false, 4, 5}; }));
    ASSERT_TRUE(state().update("other-facility", [](nlohmann::json& j) { j["kept"] = true; }));
    EXPECT_EQ(state().globeKey(), (GlobeKeyState{0, false, 4, 5}));
    Desktop::reset();
    EXPECT_EQ(state().globeKey(), GlobeKeyState{});
    // A facility that has no file reads as an empty object, so the added key is gone too.
    EXPECT_EQ(state().read("other-facility"), nlohmann::json::object());
}

// One way of playing the Globe key under a given live action, with the state expected once the
// machine is idle.
struct SimGlobePressCase {
    const char* name;
    int liveAction;
    std::function<void(Keyboard&)> play;
    // The selection starts at ABC, so a case expecting ABC says that the source must not change.
    const char* selected;
    int emoji;
    int dictation;
    int flagsEvents; // what the application got: the taps see the same stream
};

void simGlobeTap(Keyboard& k) { k.tap(Keys::function); }

// A tap changes the modifier flags twice, once down and once up. Globe+A still gives 2, because
// the A key is no modifier, while Shift held around a Globe tap gives 4. The chord cases use
// actions 1 and 3, which would leave a visible trace if they were performed.
std::vector<SimGlobePressCase> simGlobePressCases() {
    return {
        {"1 selects the next input source", 1, simGlobeTap, Layouts::kRussianPC, 0, 0, 2},
        {"2 shows the emoji picker", 2, simGlobeTap, Layouts::kABC, 1, 0, 2},
        {"3 starts dictation", 3, simGlobeTap, Layouts::kABC, 0, 1, 2},
        {"0 does nothing", 0, simGlobeTap, Layouts::kABC, 0, 0, 2},
        {"Globe+A is a chord, not the action", 1,
         [](Keyboard& k) {
             k.press(Keys::function);
             k.tap(Keys::a);
             k.release(Keys::function);
         },
         Layouts::kABC, 0, 0, 2},
        {"Globe pressed while Shift is held is a chord", 3,
         [](Keyboard& k) {
             k.press(Keys::shift);
             simGlobeTap(k);
             k.release(Keys::shift);
         },
         Layouts::kABC, 0, 0, 4},
    };
}

class SimGlobePressTest : public SimSystemStateTest,
                          public ::testing::WithParamInterface<SimGlobePressCase> {};

TEST_P(SimGlobePressTest, PerformsTheLiveAction) {
    const auto& c = GetParam();
    setLiveAction(c.liveAction);
    int selectionNotes = 0;
    platform::foundation::DistributedNotificationCenter::shared().addObserver(
        platform::inputsources::kSelectedKeyboardInputSourceChanged,
        [&](const std::string&, const std::string&, const platform::foundation::Value&) {
            ++selectionNotes;
        });
    c.play(desktop().keyboard());
    // The effects of the keys are read only after the scheduler has run out of work.
    run();
    EXPECT_EQ(desktop().inputSources().selectedID(), c.selected);
    // One notification for a change of source and none otherwise. The conversion to std::string
    // makes this a comparison of text and not of pointers.
    EXPECT_EQ(selectionNotes, c.selected == std::string(Layouts::kABC) ? 0 : 1);
    auto after = state().globeKey();
    EXPECT_EQ(after.emojiPickerShown, c.emoji);
    EXPECT_EQ(after.dictationStarted, c.dictation);
    // Performing an action must not alter which action is set.
    EXPECT_EQ(after.liveAction, c.liveAction);
    int flags = 0;
    for (auto& e : desktop().events().delivered())
        if (e.type == platform::events::EventType::flagsChanged) ++flags;
    EXPECT_EQ(flags, c.flagsEvents);
}

INSTANTIATE_TEST_SUITE_P(Actions, SimGlobePressTest, ::testing::ValuesIn(simGlobePressCases()),
                         quorvel::test::NamedCase());

TEST_F(SimSystemStateTest, TheInputSourceActionGoesRoundTheEnabledSources) {
    // With German added the round is ABC, Russian, German. Three taps from ABC therefore visit the
    // other two and come back to the start.
    ASSERT_TRUE(desktop().inputSources().enable(Layouts::kGerman));
    std::vector<std::string> seen;
    for (int i = 0; i < 3; ++i) {
        simGlobeTap(desktop().keyboard());
        run();
        seen.push_back(desktop().inputSources().selectedID());
    }
    EXPECT_EQ(seen, (std::vector<std::string>{Layouts::kRussianPC, Layouts::kGerman, Layouts::kABC}));
}

TEST_F(SimSystemStateTest, TheLiveFunctionSetsTheActionOrIsMissing) {
    // The lookup gives an empty result when the machine has no such function, so it has to be
    // tested before it is called.
    auto update = platform::inputsources::lookUpFnUsageUpdater();
    ASSERT_TRUE(update);
    (**update)(2);
    EXPECT_EQ(state().globeKey().liveAction, 2);
    // No action has that value: the system keeps the one it has.
    for (int unknown : {-2, 4, 7}) (**update)(unknown);
    EXPECT_EQ(state().globeKey().liveAction, 2);
    simGlobeTap(desktop().keyboard());
    run();
    // The picker was shown once, so the value set through the function is the one a key press acts
    // on.
    EXPECT_EQ(state().globeKey().emojiPickerShown, 1);

    ASSERT_TRUE(state().updateGlobeKey([](GlobeKeyState& s) { s.liveFunctionPresent = false; }));
    // The lookup follows the machine's current state: it succeeded above and comes back empty once
    // the flag is cleared.
    EXPECT_FALSE(platform::inputsources::lookUpFnUsageUpdater());
}

TEST_F(SimSystemStateTest, WhatAKilledChildProcessWroteIsWhatTheDesktopReads) {
    // The child answers through this pipe only after its update returned, so the kill can't come
    // before the change was made.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const std::string folder = state().folder().string();
    auto child = simSystemFork([&] {
        ::close(ready[0]);
        // A process we start finds the machine through its environment alone.
        auto inherited = SystemState::locate();
        // The inherited folder counts as usable but not private, since it belongs to the machine
        // that the parent set up.
        bool ok = inherited.usable() && !inherited.isPrivate() && inherited.folder() == folder &&
                  inherited.updateGlobeKey([](GlobeKeyState& s) { s.liveAction = 3; });
        char answer = ok ? 'y' : 'n';
        if (::write(ready[1], &answer, 1) != 1) return 1;
        // Stays alive until the parent kills it, so no orderly exit can be what gets the change to
        // disk.
        for (;;) ::pause(); // until killed
    });
    ASSERT_GT(child.pid, 0);
    ::close(ready[1]);
    char answer = 0;
    // The parent has closed its own writing end, so if the child dies early this returns 0 instead
    // of waiting for ever.
    EXPECT_EQ(::read(ready[0], &answer, 1), 1);
    ::close(ready[0]);
    // -1 shows that the child was ended by the signal and had not exited by itself.
    EXPECT_EQ(child.reap(SIGKILL), -1);
    EXPECT_EQ(answer, 'y');

    EXPECT_EQ(state().globeKey().liveAction, 3);
    simGlobeTap(desktop().keyboard());
    run();
    // Action 3, written by the child, is what the key press performs here, so dictation starts and
    // the source stays at ABC.
    EXPECT_EQ(state().globeKey().dictationStarted, 1);
    EXPECT_EQ(desktop().inputSources().selectedID(), Layouts::kABC);
}

TEST_F(SimSystemStateTest, TwoProcessesIncrementingUnderTheLockLoseNothing) {
    constexpr int perWriter = 300;
    // Locates the state anew for each step, as separate programs would. The read, the addition and
    // the write happen inside one update, which must keep the other process out meanwhile.
    auto increment = [] {
        for (int i = 0; i < perWriter; ++i)
            if (!SystemState::locate().update("counter-test",
                                              [](nlohmann::json& j) { j["n"] = j.value("n", 0) + 1; }))
                return false;
        return true;
    };
    // Holds the child back until the parent is about to start its own loop, so that the two have a
    // chance to overlap.
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    auto child = simSystemFork([&] {
        ::close(go[1]);
        char start;
        // Without the start byte the child ends with 2, which tells a failed start from a failed
        // update, reported as 1.
        if (::read(go[0], &start, 1) != 1) return 2;
        return increment() ? 0 : 1;
    });
    ASSERT_GT(child.pid, 0);
    ::close(go[0]);
    ASSERT_EQ(::write(go[1], "g", 1), 1);
    ::close(go[1]);
    EXPECT_TRUE(increment());
    // Sends no signal but waits for the child to finish, so the total below is read after the last
    // write of both.
    EXPECT_EQ(child.reap(), 0);
    // Two writers with 300 increments make 600; one update overwritten by the other would leave
    // less.
    EXPECT_EQ(state().read("counter-test").value("n", 0), 2 * perWriter);
}

TEST_F(SimSystemStateTest, APrivateFolderGoesWhenItsProcessExitsAndTheParentsStays) {
    int path[2];
    ASSERT_EQ(::pipe(path), 0);
    auto child = simSystemFork([&] {
        ::close(path[0]);
        ::unsetenv(SystemState::environmentVariable);
        // With the variable gone there is nothing to inherit, so this process gets a folder of its
        // own.
        auto own = SystemState::locate();
        // Stays empty if the folder isn't private, which the parent then catches as an empty
        // answer.
        std::string made = own.isPrivate() ? own.folder().string() : std::string();
        if (::write(path[1], made.data(), made.size()) != static_cast<ssize_t>(made.size())) return 1;
        ::close(path[1]);
        // Runs the handlers registered for a quick exit, which the _exit in simSystemFork would
        // skip. The folder must be gone after this way of ending.
        std::quick_exit(0);
    });
    ASSERT_GT(child.pid, 0);
    ::close(path[1]);
    std::string made;
    char buffer[512];
    // Reads until end of file, which comes only when no writing end is open any more; that is why
    // the parent closed its own first.
    for (ssize_t n; (n = ::read(path[0], buffer, sizeof buffer)) > 0;) made.append(buffer, std::size_t(n));
    ::close(path[0]);
    EXPECT_EQ(child.reap(), 0);
    ASSERT_FALSE(made.empty());
    EXPECT_NE(made, state().folder().string());
    EXPECT_EQ(fs::path(made).parent_path(), state().folder().parent_path());
    EXPECT_FALSE(fs::exists(made));
    // The child also held a copy of the parent's state, yet its exit must not take the parent's
    // folder along.
    EXPECT_TRUE(fs::is_directory(state().folder()));
}

// A folder that must be refused, and a piece of the reason that the refusal has to contain.
struct SimRefusedFolderCase {
    const char* name;
    // Makes the folder under the scratch folder; returns the path to hand over.
    std::function<fs::path(const fs::path& scratch)> make;
    const char* why;
};

// A case is wrong in one respect only, so the reason given can be tied to it.
std::vector<SimRefusedFolderCase> simRefusedFolderCases() {
    return {
        {"a link to a private folder",
         [](const fs::path& scratch) {
             // The target has the mode a system folder needs, so only the link itself can be the
             // cause of the refusal.
             fs::create_directory(scratch / "target");
             fs::permissions(scratch / "target", fs::perms::owner_all);
             fs::create_directory_symlink(scratch / "target", scratch / "link");
             return scratch / "link";
         },
         "symbolic link"},
        {"a folder open to others",
         [](const fs::path& scratch) {
             fs::create_directory(scratch / "open");
             // Set explicitly, because the mode a new folder gets depends on the umask of the
             // process.
             fs::permissions(scratch / "open", fs::perms(0755));
             return scratch / "open";
         },
         "mode is 0755, not 0700"},
        {"a missing folder", [](const fs::path& scratch) { return scratch / "missing"; }, "does not exist"},
        {"a file",
         [](const fs::path& scratch) {
             // Written with mode 0700, so that the file is refused for its kind and not for its
             // mode.
             platform::system::writeFileAtomically(scratch / "file", "{}", 0700);
             return scratch / "file";
         },
         "not a folder"},
        {"a relative path", [](const fs::path&) { return fs::path("quorvel-system"); },
         "not an absolute path"},
    };
}

class SimRefusedFolderTest : public SimSystemStateTest,
                             public ::testing::WithParamInterface<SimRefusedFolderCase> {};

// Lists everything below the folder for a comparison of before and after. The names are sorted
// because directory order isn't fixed, and an error ends the listing with what was found so far.
std::vector<std::string> simSystemListing(const fs::path& root) {
    std::vector<std::string> names;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        names.push_back(fs::relative(it->path(), root).string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST_P(SimRefusedFolderTest, IsNeverUsedOrChanged) {
    const auto& c = GetParam();
    auto folder = c.make(scratch);
    auto before = simSystemListing(scratch);
    // Only one case makes a folder of this name. For the others the same question is asked before
    // and after, and the answers must agree.
    auto modeBefore = platform::system::fileMode(scratch / "open");

    SystemState refused(folder);
    EXPECT_FALSE(refused.usable());
    EXPECT_NE(refused.refusal().find(c.why), std::string::npos) << refused.refusal();
    EXPECT_NE(refused.refusal().find(folder.string()), std::string::npos) << refused.refusal();
    // A refused state takes no change and reports that by returning false, while reading it gives
    // the defaults.
    EXPECT_FALSE(refused.updateGlobeKey([](GlobeKeyState& s) { s.liveAction = 0; }));
    EXPECT_FALSE(refused.resetFacilities());
    EXPECT_EQ(refused.globeKey(), GlobeKeyState{});

    // Inherited, it is refused the same way: no private folder takes its place.
    auto saved = simSystemEnv();
    ::setenv(SystemState::environmentVariable, folder.c_str(), 1);
    auto located = SystemState::locate();
    // The environment belongs to the whole process, so the old value is put back before the
    // results are checked, and later tests find the machine they expect.
    if (saved)
        ::setenv(SystemState::environmentVariable, saved->c_str(), 1);
    else
        ::unsetenv(SystemState::environmentVariable);
    EXPECT_FALSE(located.usable());
    EXPECT_FALSE(located.isPrivate());
    // The refused path is still reported, so it can be seen which folder was turned down.
    EXPECT_EQ(located.folder(), folder);

    EXPECT_EQ(simSystemListing(scratch), before);
    EXPECT_EQ(platform::system::fileMode(scratch / "open"), modeBefore);
}

INSTANTIATE_TEST_SUITE_P(Folders, SimRefusedFolderTest, ::testing::ValuesIn(simRefusedFolderCases()),
                         quorvel::test::NamedCase());

// Facility files can be written by other processes, so the reader has to cope with whatever it
// finds there.
TEST_F(SimSystemStateTest, DamagedFacilityFilesReadAsFreshState) {
    struct Case {
        const char* contents;
        GlobeKeyState expected;
    };
    // Braces alone stand for the defaults: action 1, function present, both counts 0. Fields are
    // judged one by one. In the last case the action 0 and the count 2 are kept, and only the text
    // given for the flag falls back to true. Values of the wrong type, negative counts, the
    // unknown action 7 and numbers too large for an int fall back too.
    const Case cases[] = {
        {"{not json", {}},
        {"", {}},
        {"[0, false]", {}},
        {R"({"liveAction": "0", "liveFunctionPresent": 0, "emojiPickerShown": -1})", {}},
        {R"({"liveAction": 7, "dictationStarted": 1.5})", {}},
        {R"({"liveAction": 18446744073709551615, "emojiPickerShown": 9223372036854775808})", {}},
        {R"({"liveAction": 0, "liveFunctionPresent": "no", "emojiPickerShown": 2})", {0, true, 2, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.contents);
        ASSERT_TRUE(platform::system::writeFileAtomically(facilityFile(), c.contents, 0600));
        EXPECT_EQ(state().globeKey(), c.expected);
        // A change starts from what could be read and leaves a sound file.
        ASSERT_TRUE(state().updateGlobeKey([](GlobeKeyState& s) { ++s.dictationStarted; }));
        auto changed = c.expected;
        // For the last case this makes 0, true, 2 and 1: the readable fields survive the change
        // and only the dictation count goes up.
        ++changed.dictationStarted;
        EXPECT_EQ(state().globeKey(), changed);
    }

    // A link in place of the file is not followed, and a change replaces the link, not its target.
    auto elsewhere = scratch / "elsewhere.json";
    ASSERT_TRUE(platform::system::writeFileAtomically(elsewhere, R"({"liveAction": 0})", 0600));
    fs::remove(facilityFile());
    fs::create_symlink(elsewhere, facilityFile());
    // The target says action 0, so reading the default 1 here shows that the link was not
    // followed.
    EXPECT_EQ(state().globeKey(), GlobeKeyState{});
    simGlobeTap(desktop().keyboard());
    run();
    // The key press goes by the default as well: action 1 selects the next source, where the
    // target's 0 would have done nothing.
    EXPECT_EQ(desktop().inputSources().selectedID(), Layouts::kRussianPC);
    ASSERT_TRUE(state().updateGlobeKey([](GlobeKeyState& s) { s.liveAction = 2; }));
    EXPECT_FALSE(fs::is_symlink(facilityFile()));
    // The target still holds its exact text, so the change went to a new file in the link's place.
    EXPECT_EQ(platform::system::readFile(elsewhere), R"({"liveAction": 0})");
}

TEST_F(SimSystemStateTest, FacilityNamesCannotLeaveTheFolder) {
    // The empty name, path separators, a capital letter and a leading dash or dot are all refused,
    // while names like counter-test in the tests above are accepted.
    for (const char* name : {"", "../escape", "Globe", "a/b", "-x", ".hidden"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(state().update(name, [](nlohmann::json& j) { j["x"] = 1; }));
        // A refused name reads as an empty object, the same as a facility that was never written.
        EXPECT_EQ(state().read(name), nlohmann::json::object());
    }
    // This is where ../escape would have ended up if the name had simply been joined to the folder
    // with the .json ending.
    EXPECT_FALSE(fs::exists(state().folder().parent_path() / "escape.json"));
}

} // namespace
