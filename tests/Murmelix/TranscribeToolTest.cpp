#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/sim/ToneSpeaker.hpp"
#include "platform/system/FileLock.hpp"
#include "support/AudioFixture.hpp"
#include "support/ChildProcess.hpp"
#include "support/MlFixture.hpp"
#include "support/ToneLongText.hpp"
#include "support/ToolHome.hpp"

namespace {
namespace transcribe_tool {

namespace fs = std::filesystem;
using quorvel::test::audio::writeStatedWav;

using quorvel::test::Finished;

// `murmelix-transcribe` as a person runs it, each test with a home and cache folder of its own, so
// that what the tool leaves behind (or does not) can be seen.
class TranscribeToolTest : public ::testing::Test {
  protected:
    quorvel::test::Child start(const std::vector<std::string>& arguments) {
        return toolHome.start(MURMELIX_TRANSCRIBE, arguments);
    }
    static Finished finish(const quorvel::test::Child& child,
                           std::chrono::seconds watchdog = std::chrono::seconds(0)) {
        return quorvel::test::finishChild(child, watchdog);
    }
    Finished run(const std::vector<std::string>& arguments) { return finish(start(arguments)); }
    // Only against a hang: a run that ends as it should takes a small part of this.
    Finished runWatched(const std::vector<std::string>& arguments) {
        return finish(start(arguments), std::chrono::seconds(120));
    }

    fs::path speak(const std::string& name, const std::string& text, double rate = 16000,
                   std::uint32_t channels = 1) {
        const fs::path path = folder.path() / name;
        platform::sim::ToneSpeaker().writeWav(text, path, rate, channels);
        return path;
    }
    // Five minutes at 44.1 kHz in stereo: long enough in the decoding for a signal to land in it.
    fs::path longRecording() { return speak("long.wav", quorvel::test::toneMinutesText(5), 44100, 2); }
    fs::path streamingFolder() const { return home / ".cache" / "murmelix-streaming"; }
    fs::path storesFolder() const { return home / ".cache" / "murmelix-transcribe"; }
    // The decoded audio and tone stores of runs, wherever the tool could have put them.
    std::vector<fs::path> leftovers() const {
        std::vector<fs::path> out;
        std::error_code error;
        for (auto it = fs::recursive_directory_iterator(home, error); !error && it != fs::end(it);
             it.increment(error)) {
            const std::string name = it->path().filename().string();
            if (name.ends_with(".raw") || name.starts_with("tones-")) out.push_back(it->path());
        }
        return out;
    }
    // Waits, briefly each time, until the running child has made its file of decoded audio.
    bool waitForDecodedAudio(const quorvel::test::Child& child) const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            for (const fs::path& entry : quorvel::test::folderEntries(streamingFolder()))
                if (entry.extension() == ".raw") return true;
            int status = 0;
            if (::waitpid(child.pid, &status, WNOHANG) == child.pid) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

    quorvel::test::TemporaryFolder folder;
    quorvel::test::ToolHome toolHome{folder.path() / "home", true};
    fs::path home = toolHome.path();
};

// Stopped while a long file is being decoded, the run cleans up as after an error and ends by the
// signal: no decoded audio and no tone store are left.
TEST_F(TranscribeToolTest, ATerminationSignalLeavesNoDecodedAudioAndNoToneStore) {
    const fs::path wav = longRecording();
    for (int signo : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(::strsignal(signo));
        Finished done;
        // On a busy machine the run may end before the signal lands; that run proves nothing and
        // another one is started.
        for (int attempt = 0; attempt < 3 && done.signal == 0; ++attempt) {
            const quorvel::test::Child child = start({"--tones", "--workers", "1", wav.string()});
            ASSERT_GT(child.pid, 0);
            ASSERT_TRUE(waitForDecodedAudio(child)) << "no .raw appeared";
            EXPECT_FALSE(quorvel::test::folderEntries(storesFolder()).empty());
            ::kill(child.pid, signo);
            done = finish(child);
            if (done.signal == 0) {
                EXPECT_EQ(done.status, 0) << done.err;
            }
            EXPECT_EQ(leftovers(), std::vector<fs::path>{});
        }
        EXPECT_EQ(done.signal, signo) << done.status << " " << done.err;
        EXPECT_TRUE(done.out.empty()) << done.out;
    }
}

// A run killed outright cannot clean up; the next run sweeps what it left, but not what a live run
// holds.
TEST_F(TranscribeToolTest, WhatAKilledRunLeftIsSweptAtTheNextStart) {
    const fs::path wav = longRecording();
    bool killed = false;
    for (int attempt = 0; attempt < 3 && !killed; ++attempt) {
        const quorvel::test::Child child = start({"--tones", "--workers", "1", wav.string()});
        ASSERT_GT(child.pid, 0);
        ASSERT_TRUE(waitForDecodedAudio(child)) << "no .raw appeared";
        ::kill(child.pid, SIGKILL);
        killed = finish(child).signal == SIGKILL;
    }
    ASSERT_TRUE(killed);
    ASSERT_EQ(leftovers().size(), 2u); // the decoded audio and the tone store

    const auto live =
        platform::system::HeldPath::createFile(streamingFolder() / "murmelix-streaming-LIVE.raw");
    ASSERT_TRUE(live);
    const Finished next = run({"--tones", speak("short.wav", "hello world.").string()});
    EXPECT_EQ(next.status, 0) << next.err;
    EXPECT_EQ(next.out, "hello world.\n");
    EXPECT_EQ(leftovers(), std::vector<fs::path>{live->path()});
}

// Each file that cannot be read is reported by name with what is wrong, in words, never with the
// audio framework's domain or a numeric code.
TEST_F(TranscribeToolTest, AFileThatCannotBeReadIsNamedWithWhatIsWrong) {
    std::ofstream(folder.path() / "notes.txt") << "plain text, not audio";
    fs::create_directories(folder.path() / "folder.wav");
    fs::create_symlink("loop.wav", folder.path() / "loop.wav");
    struct Row {
        const char* name;
        const char* problem;
    };
    const Row rows[] = {
        {"notes.txt", "it isn\u2019t an audio file in a format that can be read."},
        {"missing.wav", "there is no such file."},
        {"folder.wav", "it is a folder, not an audio file."},
        {"loop.wav", "it is a loop of symbolic links."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const fs::path path = folder.path() / row.name;
        const Finished done = run({"--tones", path.string()});
        EXPECT_EQ(done.status, 1);
        EXPECT_EQ(done.err, "murmelix-transcribe: " + path.string() + ": The file \u201c" + row.name +
                                "\u201d couldn\u2019t be opened because " + row.problem + "\n");
        EXPECT_EQ(done.err.find("Domain"), std::string::npos);
        EXPECT_EQ(done.err.find("com.apple"), std::string::npos);
        EXPECT_TRUE(done.out.empty());
    }
    EXPECT_EQ(leftovers(), std::vector<fs::path>{});
}

TEST_F(TranscribeToolTest, WithSeveralFilesABadOneIsReportedAndTheOthersTranscribed) {
    const fs::path first = speak("first.wav", "hello world.");
    const fs::path missing = folder.path() / "missing.wav";
    const fs::path last = speak("last.wav", "is it? yes.");
    const Finished done = run({"--tones", first.string(), missing.string(), last.string()});
    EXPECT_EQ(done.status, 1);
    EXPECT_EQ(done.out, "hello world.\nis it? yes.\n");
    EXPECT_EQ(done.err,
              "murmelix-transcribe: " + missing.string() +
                  ": The file \u201cmissing.wav\u201d couldn\u2019t be opened because there is no such "
                  "file.\n");
    EXPECT_EQ(leftovers(), std::vector<fs::path>{});
}

// Files that used to hang the tool or make it resample gigabytes out of a few kilobytes: each run
// ends by itself, naming the file and what is wrong with it.
TEST_F(TranscribeToolTest, APipeARateOfOneHertzAndALyingLengthAreRefusedWithoutAHang) {
    const fs::path pipe = folder.path() / "pipe.wav";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    writeStatedWav(folder.path() / "one-hertz.wav", 1, 3200, 3200);
    writeStatedWav(folder.path() / "two-days.wav", 4000, 4000u * 2 * 48 * 3600, 30000);
    struct Row {
        const char* name;
        const char* problem;
    };
    const Row rows[] = {
        {"pipe.wav", "it isn\u2019t a regular file (a pipe, a device or a socket)."},
        {"one-hertz.wav",
         "its sample rate of 1 Hz is outside the rates that can be read (4000 to 768000 Hz)."},
        {"two-days.wav", "it states 48 hours of audio, more than the 24 hours that can be read."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const fs::path path = folder.path() / row.name;
        const Finished done = runWatched({"--tones", path.string()});
        ASSERT_FALSE(done.hung);
        EXPECT_EQ(done.status, 1);
        EXPECT_EQ(done.err, "murmelix-transcribe: " + path.string() + ": The file \u201c" + row.name +
                                "\u201d couldn\u2019t be opened because " + row.problem + "\n");
        EXPECT_TRUE(done.out.empty());
    }
    EXPECT_EQ(leftovers(), std::vector<fs::path>{});
}

// After "--" a name that starts with a dash is a file, not an option.
TEST_F(TranscribeToolTest, TwoDashesEndTheOptions) {
    speak("-file.wav", "hello world.");
    speak("--file.wav", "is it? yes.");
    const fs::path before = fs::current_path();
    fs::current_path(folder.path());
    const Finished done = runWatched({"--tones", "--", "-file.wav", "--file.wav"});
    fs::current_path(before);
    ASSERT_FALSE(done.hung);
    EXPECT_EQ(done.status, 0) << done.err;
    EXPECT_EQ(done.out, "hello world.\nis it? yes.\n");
}

// Every option of the usage lines, each line with the options it takes, is read as before: the run
// gets as far as the missing files (status 1) and is not refused (status 2, with the usage). The
// help lists each of them.
TEST_F(TranscribeToolTest, EachOptionOfTheUsageIsStillAccepted) {
    const std::string wav = (folder.path() / "missing.wav").string();
    const std::string vocabulary = (folder.path() / "missing.txt").string();
    const std::string store = (folder.path() / "no-store").string();
    const std::vector<std::vector<std::string>> lines = {
        {"--tones", "--lang", "ru", "--timings", "--verbose", "--workers", "2", "--mel-context", "--progress",
         wav},
        {"--store", store, "--json", "--dual-decode", wav},
        {"--tones", "--spot", vocabulary, wav},
        {"--tones", "--stream", "--vocabulary", vocabulary, "--verbose", wav},
        {"--tones", "--model", "streaming", "--chunk", "1120", "--verbose", wav},
        {"--tones", "--ctc", "beam", "--lm", (folder.path() / "missing.arpa").string(), "--beam", "4",
         "--lm-weight", "0.7", "--word-bonus", "30", wav},
        {"--tones", "--ctc", "greedy", wav},
        {"--tones", "--model", "encoder-decoder", "--lang", "de", wav},
        {"--tones", "--model", "multilingual", "--stream", "--lang", "de", wav},
        // After "--" even -h is a file.
        {"--tones", "--", "-h"},
    };
    const Finished help = run({"--help"});
    ASSERT_EQ(help.status, 0) << help.err;
    for (const auto& line : lines) {
        std::string shown;
        for (const std::string& argument : line) shown += " " + argument;
        SCOPED_TRACE(shown);
        const Finished done = runWatched(line);
        ASSERT_FALSE(done.hung);
        EXPECT_EQ(done.status, 1) << done.err;
        EXPECT_EQ(done.err.find("usage:"), std::string::npos) << done.err;
        for (const std::string& argument : line) {
            if (argument.starts_with("--")) {
                EXPECT_NE(help.out.find("\n  " + argument + " "), std::string::npos) << argument;
            }
        }
    }
    EXPECT_EQ(leftovers(), std::vector<fs::path>{});
}

} // namespace transcribe_tool
} // namespace
