// The program with the simulated desktop on a terminal, for real: started under a pseudo-terminal
// with a fresh profile, typed at, and quit with its key.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "platform/sim/ToneSpeaker.hpp"
#include "support/PseudoTerminal.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Bounds for a program that hangs; a healthy run takes a small part of them.
constexpr std::chrono::seconds kPatience{30};

// The program started under a pseudo-terminal with its folders in `home`.
class Terminal : public quorvel::test::PseudoTerminal {
  public:
    Terminal() : PseudoTerminal(kPatience) {}

    // False when no pseudo-terminal can be opened here.
    bool start(const char* program, const char* argument, const fs::path& home,
               const std::vector<std::string>& more = {}) {
        std::vector<std::string> argv{program, argument};
        argv.insert(argv.end(), more.begin(), more.end());
        return PseudoTerminal::start(argv, std::nullopt, [&home] {
            setenv("HOME", home.c_str(), 1);
            for (const char* var :
                 {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"})
                setenv(var, (home / var).c_str(), 1);
            setenv("TERM", "xterm", 1);
        });
    }
};

// A fresh profile's first start shows the first-run window in front of the editor; Tab walks to its
// "Let’s go" and Return presses it, as a person would before typing.
void passFirstRun(Terminal& terminal) {
    ASSERT_TRUE(terminal.waitFor("window \"Hi. I’m Quorvel.\"")) << terminal.output;
    std::size_t at = terminal.output.size();
    for (int tabs = 0;
         tabs < 16 && terminal.output.find("> button \"Let’s go\" [#go]", at) == std::string::npos; ++tabs) {
        at = terminal.output.size();
        terminal.type("\t");
        terminal.waitFor("> ", at);
    }
    ASSERT_NE(terminal.output.find("> button \"Let’s go\" [#go]", at), std::string::npos)
        << terminal.output.substr(at);
    at = terminal.output.size();
    terminal.type("\r");
    ASSERT_TRUE(terminal.waitFor("Ctrl-R hold the dictation key", at)) << terminal.output.substr(at);
}

TEST(TerminalRun, TypingInTheWrongLayoutShowsTheFixedWordAndTheQuitKeyEndsTheProgram) {
    fs::path home = fs::path(std::getenv("HOME")) / "terminal-run";
    fs::create_directories(home);
    Terminal terminal;
    if (!terminal.start(QUORVEL_PROGRAM, "--sim-terminal", home)) GTEST_SKIP() << "no pseudo-terminal here";

    // The first picture of the desktop, then the language data loaded and the status item in place.
    bool drawn = terminal.waitFor("Quorvel on a simulated desktop");
    ASSERT_TRUE(drawn) << terminal.output;
    ASSERT_TRUE(terminal.waitFor("warm: ")) << terminal.output;
    ASSERT_TRUE(terminal.waitFor(" EN")) << terminal.output;
    passFirstRun(terminal);

    std::size_t typedAt = terminal.output.size();
    terminal.type("ghbdtn ");
    EXPECT_TRUE(terminal.waitFor("привет ", typedAt)) << terminal.output.substr(typedAt);
    EXPECT_TRUE(terminal.waitFor("Russian – PC", typedAt));

    // A paste comes faster than the engine retypes: the keys that arrive while it types land after
    // its typing, and each word is fixed whole (on Russian – PC "vbhworld" first shows Cyrillic).
    typedAt = terminal.output.size();
    terminal.type("vbhworld ghbdtn vbhworld ghbdtn ");
    EXPECT_TRUE(terminal.waitFor("привет vbhworld привет vbhworld привет ", typedAt))
        << terminal.output.substr(typedAt);

    terminal.type("\x11"); // Ctrl-Q
    EXPECT_EQ(terminal.waitForExit(), 0);
    // The terminal is as it was: its own screen, lines and echo back.
    EXPECT_NE(terminal.output.find("\x1b[?1049l"), std::string::npos);
    if (auto settings = terminal.settings()) {
        EXPECT_TRUE(settings->c_lflag & ICANON);
        EXPECT_TRUE(settings->c_lflag & ECHO);
    }
}

// The settings file of the program's own domain in a fresh profile, and what the program left there.
struct Profile {
    explicit Profile(const char* name) : home(fs::path(std::getenv("HOME")) / name) {
        fs::remove_all(home);
        fs::create_directories(folder());
    }
    fs::path folder() const { return home / "XDG_CONFIG_HOME" / "quorvel"; }
    fs::path file() const { return folder() / "ru.quorvel.app.dev.json"; }
    std::string log() const {
        std::ifstream in(home / "XDG_STATE_HOME" / "Quorvel-dev.log");
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::vector<fs::path> setAside() const {
        std::vector<fs::path> out;
        for (auto& e : fs::directory_iterator(folder()))
            if (e.path().filename().string().rfind("ru.quorvel.app.dev.json.corrupt-", 0) == 0)
                out.push_back(e.path());
        return out;
    }
    fs::path home;
};

std::string contents(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Starts the program on the profile, checks that it corrects a wrong-layout word (the default of
// "autoEnabled", which the files below would turn off) and quits it. False when no pseudo-terminal
// can be had here.
bool runOnDefaults(const Profile& profile) {
    Terminal terminal;
    if (!terminal.start(QUORVEL_PROGRAM, "--sim-terminal", profile.home)) return false;
    EXPECT_TRUE(terminal.waitFor("warm: ")) << terminal.output;
    EXPECT_TRUE(terminal.waitFor(" EN")) << terminal.output;
    passFirstRun(terminal);
    std::size_t typedAt = terminal.output.size();
    terminal.type("ghbdtn ");
    EXPECT_TRUE(terminal.waitFor("привет ", typedAt)) << terminal.output.substr(typedAt);
    terminal.type("\x11");
    EXPECT_EQ(terminal.waitForExit(), 0);
    return true;
}

TEST(TerminalRun, ADamagedSettingsFileIsSetAsideAndTheProgramStartsOnItsDefaults) {
    Profile profile("terminal-damaged");
    const std::string damaged = R"({"autoEnabled": false, "soundVolume": 0.2,)";
    std::ofstream(profile.file()) << damaged;
    if (!runOnDefaults(profile)) GTEST_SKIP() << "no pseudo-terminal here";
    auto log = profile.log();
    EXPECT_NE(log.find("настройки: файл " + profile.file().string() + " повреждён (не JSON"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("отложен как ru.quorvel.app.dev.json.corrupt-"), std::string::npos) << log;
    // The user's bytes are kept beside, for them only; a fresh file took the old one's place.
    auto aside = profile.setAside();
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(contents(aside[0]), damaged);
    EXPECT_EQ(fs::status(aside[0]).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    auto fresh = nlohmann::json::parse(contents(profile.file()), nullptr, false);
    EXPECT_TRUE(fresh.is_object()) << contents(profile.file());
    fs::remove_all(profile.home);
}

TEST(TerminalRun, ALinkInPlaceOfTheSettingsFileIsNeitherFollowedNorReplaced) {
    Profile profile("terminal-linked");
    auto elsewhere = profile.home / "elsewhere.json";
    const std::string theirs = R"({"autoEnabled": false})";
    std::ofstream(elsewhere) << theirs;
    fs::create_symlink(elsewhere, profile.file());
    if (!runOnDefaults(profile)) GTEST_SKIP() << "no pseudo-terminal here";
    auto log = profile.log();
    EXPECT_NE(log.find("настройки: на месте файла " + profile.file().string() + " символическая ссылка"),
              std::string::npos)
        << log;
    EXPECT_TRUE(fs::is_symlink(profile.file()));
    EXPECT_EQ(contents(elsewhere), theirs);
    EXPECT_TRUE(profile.setAside().empty());
    fs::remove_all(profile.home);
}

TEST(TerminalRun, TheQuitKeysActAtOnceBehindALongPaste) {
    // 3,000 pasted keys are typed at a keyboard's pace, two minutes of them; the quit key that
    // follows them must not wait for that.
    for (const char* quit : {"\x11", "\x03"}) {
        SCOPED_TRACE(quit[0] == 0x11 ? "Ctrl-Q" : "Ctrl-C");
        fs::path home = fs::path(std::getenv("HOME")) / (quit[0] == 0x11 ? "paste-q" : "paste-c");
        fs::create_directories(home);
        Terminal terminal;
        if (!terminal.start(QUORVEL_PROGRAM, "--sim-terminal", home))
            GTEST_SKIP() << "no pseudo-terminal here";
        ASSERT_TRUE(terminal.waitFor(" EN")) << terminal.output;

        std::string paste;
        while (paste.size() < 3000) paste += "the quick brown fox ";
        terminal.type(paste + quit);
        EXPECT_EQ(terminal.waitForExit(), 0) << "still typing the paste";
        EXPECT_NE(terminal.output.find("\x1b[?1049l"), std::string::npos);
    }
}

// The user's model folder of a profile, where the terminal run puts the tone set.
fs::path modelFolder(const Profile& profile) {
    return profile.home / "XDG_DATA_HOME" / "Murmelix" / "Models" / "parakeet-tdt-0.6b-v3";
}

constexpr const char* kCtrlR = "\x12";

TEST(TerminalRun, CtrlRHoldsTheDictationKeyUntilTheNextAndEachRecordingHearsTheMicFileFromItsStart) {
    Profile profile("terminal-dictation-hold");
    // Hold mode, and the capture session kept warm between dictations: the second recording must
    // still hear the file from its start.
    std::ofstream(profile.file())
        << R"({"didInitialSetup": true, "didShowWelcome": true, "voiceHoldMode": "hold", "voiceWarmWindow": true})";
    const fs::path words = profile.home / "words.wav";
    platform::sim::ToneSpeaker().writeWav("good day", words); // 2.3 s
    Terminal terminal;
    if (!terminal.start(QUORVEL_PROGRAM, "--sim-terminal", profile.home, {"--mic", words.string()}))
        GTEST_SKIP() << "no pseudo-terminal here";
    ASSERT_TRUE(terminal.waitFor("dictation: idle")) << terminal.output;
    ASSERT_TRUE(terminal.waitFor("warm: ")) << terminal.output;

    for (const char* typed : {"  good day \x1b[K", "  good day good day \x1b[K"}) {
        SCOPED_TRACE(typed);
        std::size_t at = terminal.output.size();
        terminal.type(kCtrlR);
        ASSERT_TRUE(terminal.waitFor("dictation: recording", at)) << terminal.output.substr(at);
        EXPECT_TRUE(terminal.waitFor("Ctrl-R release the dictation key", at));
        // Still held: the indicator counts past the file's end.
        ASSERT_TRUE(terminal.waitFor("indicator: «0:03»", at)) << terminal.output.substr(at);
        at = terminal.output.size();
        terminal.type(kCtrlR);
        EXPECT_TRUE(terminal.waitFor(typed, at)) << terminal.output.substr(at);
        EXPECT_TRUE(terminal.waitFor("dictation: idle", at));
        EXPECT_TRUE(terminal.waitFor("Ctrl-R hold the dictation key", at));
    }
    terminal.type("\x11");
    EXPECT_EQ(terminal.waitForExit(), 0);
    EXPECT_NE(profile.log().find("мгновенный старт (тёплая сессия)"), std::string::npos) << profile.log();
    fs::remove_all(profile.home);
}

TEST(TerminalRun, AFreshProfileGetsTheToneSetAndItsToggleKeyStartsAtTheRelease) {
    Profile profile("terminal-dictation-fresh");
    Terminal terminal;
    if (!terminal.start(QUORVEL_PROGRAM, "--sim-terminal", profile.home))
        GTEST_SKIP() << "no pseudo-terminal here";
    ASSERT_TRUE(terminal.waitFor("dictation: idle")) << terminal.output;
    ASSERT_TRUE(terminal.waitFor("warm: ")) << terminal.output;
    passFirstRun(terminal);

    // The first run's toggle mode: holding the key down starts nothing, letting go of it does.
    std::size_t at = terminal.output.size();
    terminal.type(kCtrlR);
    ASSERT_TRUE(terminal.waitFor("Ctrl-R release the dictation key", at)) << terminal.output.substr(at);
    EXPECT_EQ(terminal.output.find("dictation: recording", at), std::string::npos);
    terminal.type(kCtrlR);
    ASSERT_TRUE(terminal.waitFor("dictation: recording", at)) << terminal.output.substr(at);
    // Without --mic the microphone says "hello world" (2.8 s).
    ASSERT_TRUE(terminal.waitFor("indicator: «0:03»", at)) << terminal.output.substr(at);
    at = terminal.output.size();
    terminal.type(std::string(kCtrlR) + kCtrlR);
    EXPECT_TRUE(terminal.waitFor("  hello world \x1b[K", at)) << terminal.output.substr(at);
    EXPECT_TRUE(terminal.waitFor("dictation: idle", at));
    terminal.type("\x11");
    EXPECT_EQ(terminal.waitForExit(), 0);

    auto log = profile.log();
    EXPECT_NE(log.find("установлен тоновый набор в " + modelFolder(profile).string()), std::string::npos)
        << log;
    EXPECT_TRUE(fs::exists(modelFolder(profile) / "Preprocessor.mlmodelc" / "coremldata.bin"));
    fs::remove_all(profile.home);
}

// The screen drawn last before `at` in the output, up to the next one.
std::string frameAround(const std::string& output, std::size_t at) {
    const auto start = output.rfind("\x1b[H", at);
    const auto end = output.find("\x1b[H", at);
    const auto from = start == std::string::npos ? 0 : start;
    return output.substr(from, end == std::string::npos ? std::string::npos : end - from);
}

TEST(TerminalRun, CtrlOStartsAndStopsACallThatHearsBothSidesIntoTheHistory) {
    struct Case {
        const char* name;
        std::vector<std::string> options; // "MIC" and "FAR" are the files below
        const char* recorded;             // the status line to wait for before the stop
        const char* saved;                // the log line of the stored entry
    };
    const Case cases[] = {
        // "hello world" from the microphone, then "nice to meet you" from the far side.
        {"default far side", {}, "call 0:09", "звонок: сохранён, 28 симв."},
        // The far side's file plays from the call's start: its pause, then "good day" after "hi".
        {"far side file",
         {"--mic", "MIC", "--system-audio", "FAR"},
         "call 0:05",
         "звонок: сохранён, 11 симв."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Profile profile("terminal-call");
        const fs::path mic = profile.home / "mic.wav", far = profile.home / "far.wav";
        platform::sim::ToneSpeaker().writeWav("hi", mic);
        std::vector<float> farSide(16000 * 8 / 5, 0.0f); // 1.6 s
        const auto words = platform::sim::ToneSpeaker().speak("good day").samples;
        farSide.insert(farSide.end(), words.begin(), words.end());
        platform::sim::ToneSpeaker::writeSamplesWav(farSide, far);
        std::vector<std::string> options;
        for (const auto& option : c.options)
            options.push_back(option == "MIC" ? mic.string() : option == "FAR" ? far.string() : option);

        Terminal terminal;
        if (!terminal.start(QUORVEL_PROGRAM, "--sim-terminal", profile.home, options))
            GTEST_SKIP() << "no pseudo-terminal here";
        ASSERT_TRUE(terminal.waitFor("dictation: idle")) << terminal.output;
        ASSERT_TRUE(terminal.waitFor(" EN")) << terminal.output;
        EXPECT_TRUE(terminal.waitFor("Ctrl-O call"));

        std::size_t at = terminal.output.size();
        terminal.type("\x0f"); // Ctrl-O
        ASSERT_TRUE(terminal.waitFor("\r\ncall 0:0", at)) << terminal.output.substr(at);
        ASSERT_TRUE(terminal.waitFor(c.recorded, at)) << terminal.output.substr(at);
        at = terminal.output.size();
        terminal.type("\x0f");
        ASSERT_TRUE(terminal.waitFor(c.saved, at)) << terminal.output.substr(at);
        // The screen that shows the stored entry shows no call any more.
        const std::string finished = frameAround(terminal.output, terminal.output.find(c.saved, at));
        EXPECT_EQ(finished.find("\r\ncall "), std::string::npos) << finished;
        terminal.type("\x11");
        EXPECT_EQ(terminal.waitForExit(), 0);
        fs::remove_all(profile.home);
    }
}

TEST(TerminalRun, ASoundFileThatCannotBePlayedEndsTheStartWithStatus2AndChangesNothing) {
    struct Case {
        const char* option;
        const char* name;
        std::string content; // none: no file
        const char* message;
        bool pipe = false; // a FIFO no one writes to, which would block a reader for good
    };
    const Case cases[] = {
        {"--mic", "missing.wav", "", "--mic: no file "},
        {"--mic", "notes.wav", "not a sound\n", "is not a sound file that can be played"},
        {"--mic", "pipe.wav", "", "isn\u2019t a regular file", true},
        {"--system-audio", "missing.wav", "", "--system-audio: no file "},
        {"--system-audio", "notes.wav", "not a sound\n", "is not a sound file that can be played"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.option) + " " + c.name);
        Profile profile("terminal-bad-sound");
        const fs::path file = profile.home / c.name;
        if (!c.content.empty()) std::ofstream(file) << c.content;
        if (c.pipe) {
            ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
        }
        Terminal terminal;
        if (!terminal.start(QUORVEL_PROGRAM, "--sim-terminal", profile.home, {c.option, file.string()}))
            GTEST_SKIP() << "no pseudo-terminal here";
        EXPECT_EQ(terminal.waitForExit(), 2);
        EXPECT_NE(terminal.output.find(c.message), std::string::npos) << terminal.output;
        EXPECT_NE(terminal.output.find(file.string()), std::string::npos) << terminal.output;
        EXPECT_EQ(terminal.output.find("Quorvel on a simulated desktop"), std::string::npos);
        // No settings, no log, no model.
        EXPECT_TRUE(fs::is_empty(profile.folder()));
        EXPECT_FALSE(fs::exists(profile.home / "XDG_STATE_HOME"));
        EXPECT_FALSE(fs::exists(profile.home / "XDG_DATA_HOME"));
        fs::remove_all(profile.home);
    }
}

// --- the program's own alerts and sheets, answered from the keys

// The screen drawn last, once it has come whole.
std::string wholeScreen(Terminal& terminal) {
    for (;;) {
        const auto start = terminal.output.rfind("\x1b[H");
        const auto from = start == std::string::npos ? 0 : start;
        if (terminal.output.find("\x1b[J", from) != std::string::npos || !terminal.waitFor("\x1b[J", from))
            return terminal.output.substr(from);
    }
}

// The marked line of a screen (the focused control, the selected row), without its mark.
std::string markedLine(const std::string& screen) {
    const auto at = screen.find("\r\n> ");
    if (at == std::string::npos) return "";
    const auto end = screen.find("\x1b[K", at);
    return screen.substr(at + 4, end == std::string::npos ? std::string::npos : end - at - 4);
}

// Waits until the screen shows what the check looks for; false when no screen did in time.
bool screenShows(Terminal& terminal, const std::function<bool(const std::string&)>& check) {
    const auto deadline = Clock::now() + kPatience;
    while (!check(wholeScreen(terminal))) {
        if (Clock::now() > deadline || !terminal.waitFor("\x1b[J", terminal.output.size()))
            return check(wholeScreen(terminal));
    }
    return true;
}

// Presses the key until the marked line holds the text, each press once the mark has moved.
bool keyUntilMarked(Terminal& terminal, const std::string& key, const std::string& text, int presses = 90) {
    for (int i = 0;; ++i) {
        const std::string before = markedLine(wholeScreen(terminal));
        if (before.find(text) != std::string::npos) return true;
        if (i == presses) return false;
        terminal.type(key);
        if (!screenShows(terminal, [&](const std::string& s) { return markedLine(s) != before; }))
            return false;
    }
}

// A profile past its first run whose settings window has every page; `more` adds settings.
void pastFirstRun(const Profile& profile, const std::string& more = "") {
    std::ofstream(profile.file())
        << R"({"didInitialSetup": true, "didShowWelcome": true, "simpleMode": false)" << more << "}";
}

// Ctrl-P, then the voice page: the sidebar's stop, its arrows down to the page.
void openVoicePage(Terminal& terminal) {
    const auto at = terminal.output.size();
    terminal.type("\x10");
    ASSERT_TRUE(terminal.waitFor("window \"Quorvel\"", at)) << terminal.output.substr(at);
    ASSERT_TRUE(keyUntilMarked(terminal, "\t", "[#sidebar.")) << wholeScreen(terminal);
    ASSERT_TRUE(keyUntilMarked(terminal, "\x1b[B", "[#sidebar.voice]")) << wholeScreen(terminal);
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

TEST(TerminalRun, AModelsDeleteAsksAndWaitsEscapeKeepsTheModelAndReturnOnDeleteDeletesIt) {
    Profile profile("terminal-model-delete");
    pastFirstRun(profile);
    Terminal terminal;
    if (!terminal.start(QUORVEL_PROGRAM, "--sim-terminal", profile.home))
        GTEST_SKIP() << "no pseudo-terminal here";
    ASSERT_TRUE(terminal.waitFor("warm: ")) << terminal.output;
    openVoicePage(terminal);
    ASSERT_TRUE(keyUntilMarked(terminal, "\t", "[#voice.delete.parakeet]")) << wholeScreen(terminal);

    // The question is drawn over the settings window and waits, its first button marked.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "Escape" : "Return");
        terminal.type("\r");
        ASSERT_TRUE(screenShows(terminal, [](const std::string& s) {
            return contains(s, "── alert") && contains(s, "text \"Delete the Parakeet v3 model?\"") &&
                   contains(s, "\r\n>   button \"Delete\"") && contains(s, "  button \"Cancel\"") &&
                   contains(s, "Escape cancel");
        })) << wholeScreen(terminal);
        EXPECT_TRUE(fs::exists(modelFolder(profile))) << "nothing before the answer";
        terminal.type(round == 0 ? "\x1b" : "\r");
        ASSERT_TRUE(screenShows(terminal, [](const std::string& s) { return !contains(s, "── alert"); }));
        if (round == 0) {
            EXPECT_TRUE(fs::exists(modelFolder(profile)));
            EXPECT_FALSE(contains(profile.log(), "parakeet: модель удалена")) << profile.log();
            EXPECT_TRUE(contains(markedLine(wholeScreen(terminal)), "[#voice.delete.parakeet]"));
        }
    }
    EXPECT_TRUE(terminal.waitFor("parakeet: модель удалена (")) << wholeScreen(terminal);
    EXPECT_FALSE(fs::exists(modelFolder(profile)));
    terminal.type("\x11");
    EXPECT_EQ(terminal.waitForExit(), 0);
    fs::remove_all(profile.home);
}

TEST(TerminalRun, EscapeOnTheClearHistoryQuestionKeepsEveryEntryAndCtrlCQuitsWhileASheetWaits) {
    Profile profile("terminal-clear-history");
    pastFirstRun(profile, R"(, "voiceHoldMode": "hold")");
    Terminal terminal;
    if (!terminal.start(QUORVEL_PROGRAM, "--sim-terminal", profile.home))
        GTEST_SKIP() << "no pseudo-terminal here";
    ASSERT_TRUE(terminal.waitFor("dictation: idle")) << terminal.output;
    ASSERT_TRUE(terminal.waitFor("warm: ")) << terminal.output;
    std::size_t at = terminal.output.size();
    terminal.type(kCtrlR);
    ASSERT_TRUE(terminal.waitFor("indicator: «0:03»", at)) << terminal.output.substr(at);
    terminal.type(kCtrlR);
    ASSERT_TRUE(terminal.waitFor("  hello world \x1b[K", at)) << terminal.output.substr(at);
    ASSERT_TRUE(terminal.waitFor("dictation: idle", at));

    openVoicePage(terminal);
    ASSERT_TRUE(keyUntilMarked(terminal, "\t", "[#voice.histClear]")) << wholeScreen(terminal);
    terminal.type("\r");
    ASSERT_TRUE(screenShows(terminal, [](const std::string& s) {
        return contains(s, "\r\nsheet") && contains(s, "text \"Clear the whole history?\"") &&
               contains(s, "\r\n>   button \"Keep the history\"") &&
               contains(s, "  button \"Delete everything\"");
    })) << wholeScreen(terminal);
    terminal.type("\x1b");
    ASSERT_TRUE(screenShows(terminal, [](const std::string& s) { return !contains(s, "\r\nsheet"); }));
    EXPECT_TRUE(contains(markedLine(wholeScreen(terminal)), "[#voice.histClear]"));

    // The history window shows the entry still there.
    ASSERT_TRUE(keyUntilMarked(terminal, "\x1b[Z", "[#voice.showHistory]")) << wholeScreen(terminal);
    terminal.type("\r");
    ASSERT_TRUE(screenShows(terminal, [](const std::string& s) {
        return contains(s, "window \"Dictation and clipboard history\"") &&
               contains(s, "text \"hello world\"");
    })) << wholeScreen(terminal);

    // Its own question marks its first button; Ctrl-C quits while it waits, through the normal quit.
    ASSERT_TRUE(keyUntilMarked(terminal, "\t", "[#clear]")) << wholeScreen(terminal);
    terminal.type("\r");
    ASSERT_TRUE(screenShows(terminal, [](const std::string& s) { return contains(s, "\r\nsheet"); }))
        << wholeScreen(terminal);
    terminal.type("\x03");
    EXPECT_EQ(terminal.waitForExit(), 0);
    EXPECT_TRUE(contains(terminal.output, "\x1b[?1049l"));
    fs::remove_all(profile.home);
}

TEST(TerminalRun, AHistoryPasswordSetFromTheLockSwitchThenTheUnlockDialogWaitsAndTheQuitsStillEndTheProgram) {
    Profile profile("terminal-history-lock");
    pastFirstRun(profile);
    {
        Terminal terminal;
        if (!terminal.start(QUORVEL_PROGRAM, "--sim-terminal", profile.home))
            GTEST_SKIP() << "no pseudo-terminal here";
        ASSERT_TRUE(terminal.waitFor("warm: ")) << terminal.output;
        openVoicePage(terminal);
        ASSERT_TRUE(keyUntilMarked(terminal, "\t", "[#hist.lock.toggle]")) << wholeScreen(terminal);

        // The set dialog waits for its two fields; what is typed shows as dots.
        terminal.type(" ");
        ASSERT_TRUE(screenShows(terminal, [](const std::string& s) {
            return contains(s, "── alert") && contains(s, "text \"History password\"") &&
                   contains(s, "\r\n>   field \"Password\"");
        })) << wholeScreen(terminal);
        terminal.type("secret1");
        ASSERT_TRUE(screenShows(terminal, [](const std::string& s) {
            return contains(s, "\r\n>   field \"Password\" = •••••••");
        })) << wholeScreen(terminal);
        ASSERT_TRUE(keyUntilMarked(terminal, "\t", "field \"Once more\""));
        terminal.type("secret1");
        ASSERT_TRUE(screenShows(terminal, [](const std::string& s) {
            return contains(s, "\r\n>   field \"Once more\" = •••••••");
        }));
        terminal.type("\r");
        ASSERT_TRUE(terminal.waitFor("hist gate: пароль установлен")) << wholeScreen(terminal);
        ASSERT_TRUE(screenShows(terminal, [](const std::string& s) {
            return contains(s, "switch \"History password\" on [#hist.lock.toggle]");
        })) << wholeScreen(terminal);

        // The unlock dialog waits; a wrong password brings it back with its line; Escape opens nothing.
        ASSERT_TRUE(keyUntilMarked(terminal, "\t", "[#voice.showHistory]")) << wholeScreen(terminal);
        terminal.type("\r");
        ASSERT_TRUE(screenShows(terminal, [](const std::string& s) {
            return contains(s, "text \"History is locked\"") &&
                   contains(s, "text \"Enter the password to open your dictation history.\"");
        })) << wholeScreen(terminal);
        terminal.type("nope\r");
        ASSERT_TRUE(screenShows(terminal, [](const std::string& s) {
            return contains(s, "text \"History is locked\"") &&
                   contains(s, "text \"That's not it. Try again.\"");
        })) << wholeScreen(terminal);
        terminal.type("\x1b");
        ASSERT_TRUE(screenShows(terminal, [](const std::string& s) {
            return !contains(s, "── alert") && contains(markedLine(s), "[#voice.showHistory]");
        })) << wholeScreen(terminal);
        EXPECT_FALSE(contains(terminal.output, "window \"Dictation and clipboard history\""));

        // Ctrl-Q while the dialog waits.
        terminal.type("\r");
        ASSERT_TRUE(screenShows(
            terminal, [](const std::string& s) { return contains(s, "text \"History is locked\""); }));
        terminal.type("\x11");
        EXPECT_EQ(terminal.waitForExit(), 0);
    }
    // The next start keeps the lock; SIGTERM while the dialog waits ends it as the quit does.
    Terminal terminal;
    ASSERT_TRUE(terminal.start(QUORVEL_PROGRAM, "--sim-terminal", profile.home));
    ASSERT_TRUE(terminal.waitFor("warm: ")) << terminal.output;
    openVoicePage(terminal);
    ASSERT_TRUE(keyUntilMarked(terminal, "\t", "[#voice.showHistory]")) << wholeScreen(terminal);
    terminal.type("\r");
    ASSERT_TRUE(screenShows(terminal, [](const std::string& s) {
        return contains(s, "text \"History is locked\"");
    })) << wholeScreen(terminal);
    terminal.signal(SIGTERM);
    EXPECT_EQ(terminal.waitForExit(), 0);
    EXPECT_TRUE(contains(profile.log(), "получен сигнал 15")) << profile.log();
    fs::remove_all(profile.home);
}

TEST(TerminalRun, EscapeOnAnOpenPopUpListOfTheFirstRunWindowClosesOnlyTheList) {
    Profile profile("terminal-first-run-list");
    Terminal terminal;
    if (!terminal.start(QUORVEL_PROGRAM, "--sim-terminal", profile.home))
        GTEST_SKIP() << "no pseudo-terminal here";
    ASSERT_TRUE(terminal.waitFor("window \"Hi. I’m Quorvel.\"")) << terminal.output;
    ASSERT_TRUE(keyUntilMarked(terminal, "\t", "popup = ⌥⇧  Option+Shift")) << wholeScreen(terminal);
    terminal.type("\x1b[B");
    ASSERT_TRUE(screenShows(terminal, [](const std::string& s) {
        return contains(markedLine(s), "popup = ⌥⇧  Option+Shift → ⌃⌥  Control+Option ↩");
    })) << wholeScreen(terminal);
    terminal.type("\x1b");
    ASSERT_TRUE(screenShows(terminal, [](const std::string& s) { return !contains(markedLine(s), "↩"); }));
    const std::string screen = wholeScreen(terminal);
    EXPECT_TRUE(contains(screen, "── window")) << "the window stays: " << screen;
    EXPECT_EQ(markedLine(screen), "popup = ⌥⇧  Option+Shift") << "the choice as it was";
    // The next Escape closes the window, as before.
    terminal.type("\x1b");
    EXPECT_TRUE(screenShows(
        terminal, [](const std::string& s) { return contains(s, "Ctrl-R hold the dictation key"); }));
    terminal.type("\x11");
    EXPECT_EQ(terminal.waitForExit(), 0);
    fs::remove_all(profile.home);
}

} // namespace
