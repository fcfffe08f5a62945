// Peak resident memory of murmelix-transcribe over long files: for each length (minutes, default
// 10, 60 and 240) a WAV of silence at 16 kHz mono 16-bit is written, the release tool transcribes it
// with the tone set in a process of its own, and one line gives the peak resident memory the kernel
// counted for that process (wait4's ru_maxrss), the peaks of its anonymous (heap, stacks) and
// file-backed (mapped files) parts as sampled from /proc every 10 ms, and the wall time.
//   bench_transcribe_memory [--tool PATH] [--workers N] [MINUTES...]
// Everything (the WAV, the tool's decoded audio and tone store) lives in a throwaway home that is
// removed afterwards, each WAV as soon as its run ends. A run needs some 3 bytes of disk per sample
// of the longest file (4 hours: 460 MB of WAV and 920 MB of decoded samples).

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/sim/Machine.hpp"
#include "tools/support/ThrowawayHome.hpp"

#ifndef QUORVEL_TRANSCRIBE_TOOL
#define QUORVEL_TRANSCRIBE_TOOL "murmelix-transcribe"
#endif

namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t sampleRate = 16000;

void putLittleEndian(std::FILE* out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) std::fputc(static_cast<int>((value >> (8 * i)) & 0xFF), out);
}

// Silence, written in blocks: the generator itself holds no more than one block.
bool writeSilence(const fs::path& path, std::uint64_t samples) {
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (!out) return false;
    const auto dataBytes = static_cast<std::uint32_t>(samples * 2);
    std::fputs("RIFF", out);
    putLittleEndian(out, 36 + dataBytes, 4);
    std::fputs("WAVEfmt ", out);
    putLittleEndian(out, 16, 4);
    putLittleEndian(out, 1, 2); // integer PCM
    putLittleEndian(out, 1, 2); // mono
    putLittleEndian(out, sampleRate, 4);
    putLittleEndian(out, sampleRate * 2, 4);
    putLittleEndian(out, 2, 2);
    putLittleEndian(out, 16, 2);
    std::fputs("data", out);
    putLittleEndian(out, dataBytes, 4);
    static const std::array<char, 1 << 16> block{};
    for (std::uint64_t left = dataBytes; left > 0;) {
        const std::size_t n = left < block.size() ? static_cast<std::size_t>(left) : block.size();
        if (std::fwrite(block.data(), 1, n, out) != n) {
            std::fclose(out);
            return false;
        }
        left -= n;
    }
    return std::fclose(out) == 0;
}

// A "RssAnon:"-style line of /proc/PID/status in kilobytes; -1 once the process is gone.
long statusKilobytes(pid_t pid, const char* field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    if (!status) return -1;
    std::string line;
    const std::size_t length = std::strlen(field);
    while (std::getline(status, line))
        if (line.compare(0, length, field) == 0) return std::strtol(line.c_str() + length, nullptr, 10);
    return -1;
}

struct Run {
    int status = -1;
    long peakKb = 0;     // ru_maxrss
    long peakAnonKb = 0; // sampled
    long peakFileKb = 0; // sampled
    double seconds = 0;
    std::string output;
};

Run transcribe(const std::string& tool, const std::string& workers, const fs::path& wav) {
    Run run;
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return run;
    const auto started = std::chrono::steady_clock::now();
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(pipeFds[1], STDOUT_FILENO);
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        ::execl(tool.c_str(), tool.c_str(), "--tones", "--workers", workers.c_str(), "--", wav.c_str(),
                static_cast<char*>(nullptr));
        std::perror(tool.c_str());
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    if (child < 0) {
        ::close(pipeFds[0]);
        return run;
    }
    // The output is one line of text: read it on a thread, so the sampling below never waits on it.
    std::thread reader([&run, fd = pipeFds[0]] {
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
            run.output.append(buffer, static_cast<std::size_t>(n));
        ::close(fd);
    });
    rusage usage{};
    int status = 0;
    for (;;) {
        const pid_t done = ::wait4(child, &status, WNOHANG, &usage);
        if (done == child) break;
        if (done < 0) break;
        const long anon = statusKilobytes(child, "RssAnon:");
        const long file = statusKilobytes(child, "RssFile:");
        if (anon > run.peakAnonKb) run.peakAnonKb = anon;
        if (file > run.peakFileKb) run.peakFileKb = file;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    reader.join();
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.peakKb = usage.ru_maxrss;
    return run;
}

} // namespace

int main(int argc, char** argv) {
    platform::sim::installMachine();
    std::string tool = QUORVEL_TRANSCRIBE_TOOL;
    std::string workers = "4";
    std::vector<double> minutes;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--tool" && i + 1 < argc) {
            tool = argv[++i];
        } else if (arg == "--workers" && i + 1 < argc) {
            workers = argv[++i];
        } else {
            char* end = nullptr;
            const double value = std::strtod(arg.c_str(), &end);
            if (end == arg.c_str() || *end != '\0' || !(value > 0) || value > 24 * 60) {
                std::fprintf(stderr,
                             "usage: bench_transcribe_memory [--tool PATH] [--workers N] [MINUTES...]\n");
                return 2;
            }
            minutes.push_back(value);
        }
    }
    if (minutes.empty()) minutes = {10, 60, 240};
    tool = fs::absolute(tool).string();

    quorvel::tools::ThrowawayHome home("quorvel-transcribe-memory-");
    if (home.root().empty()) {
        std::fprintf(stderr, "cannot create a private temporary folder for the run\n");
        return 1;
    }
    std::printf("%-8s %9s %13s %13s %13s %9s  %s\n", "minutes", "wav MB", "peak RSS MB", "peak anon MB",
                "peak file MB", "seconds", "status");
    int failures = 0;
    for (const double length : minutes) {
        const auto samples = static_cast<std::uint64_t>(length * 60 * sampleRate);
        struct statvfs disk {};
        // The WAV (2 bytes a sample) and the tool's decoded samples (4 bytes a sample), with room to spare.
        if (::statvfs(home.root().c_str(), &disk) == 0 &&
            static_cast<double>(disk.f_bavail) * static_cast<double>(disk.f_frsize) <
                static_cast<double>(samples) * 6 + 1e9) {
            std::fprintf(stderr, "not enough disk for %.0f minutes\n", length);
            ++failures;
            continue;
        }
        const fs::path wav = home.root() / "silence.wav";
        if (!writeSilence(wav, samples)) {
            std::fprintf(stderr, "cannot write %s\n", wav.c_str());
            ++failures;
            continue;
        }
        const double wavMb = static_cast<double>(fs::file_size(wav)) / 1048576.0;
        const Run run = transcribe(tool, workers, wav);
        std::error_code ignored;
        fs::remove(wav, ignored);
        std::printf("%-8g %9.1f %13.1f %13.1f %13.1f %9.1f  %d\n", length, wavMb,
                    static_cast<double>(run.peakKb) / 1024.0, static_cast<double>(run.peakAnonKb) / 1024.0,
                    static_cast<double>(run.peakFileKb) / 1024.0, run.seconds, run.status);
        std::fflush(stdout);
        if (run.status != 0) ++failures;
    }
    return failures == 0 ? 0 : 1;
}
