#pragma once
// The import of an audio or video file into the history: read and converted to 16 kHz mono as it
// streams, cut into chunks, each recognised by the dictation engines with a time limit, joined and
// stored as one entry, with a clip and a waveform when audio is saved. One import at a time, on
// its own queue; progress and the outcome go out as notifications on the main queue.

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "calls/ChunkTranscriber.hpp"

namespace platform::dispatch {
class Queue;
}

namespace quorvel {

class AudioImporter {
  public:
    struct Progress {
        std::string fileName;
        double processed = 0; // seconds of the file transcribed so far
        double total = 0;     // the file's duration, 0 until known
        std::optional<double> remaining;
        bool operator==(const Progress&) const = default;
    };

    struct Outcome {
        enum class Kind { done, partial, cancelled, empty, unreadable, engineFailed };
        Kind kind = Kind::empty;
        std::size_t chars = 0; // done and partial: the stored text's characters
        bool operator==(const Outcome&) const = default;
    };

    using Transcriber = ChunkTranscriber;

    // The process's importer (a slot of the process context), transcribing with the dictation
    // controller.
    static AudioImporter& shared();
    AudioImporter();
    ~AudioImporter();
    AudioImporter(const AudioImporter&) = delete;
    AudioImporter& operator=(const AudioImporter&) = delete;

    // Any thread.
    bool isRunning() const;
    // Refused (false, nothing changes) while an import runs.
    bool start(const std::filesystem::path& url);
    // Noticed by the running import at its next check; keeps what was transcribed.
    void cancel();
    std::optional<Progress> lastProgress() const;

    // Seconds one chunk may take in the engines.
    double chunkTimeout = 180;
    // Set before an import starts (tests script the engines with it).
    Transcriber transcribeChunk;

  private:
    struct Job;
    void run(const std::filesystem::path& url);
    ChunkAnswer transcribe(const AudioChunk& chunk);
    void finish(Outcome outcome, const std::filesystem::path& url,
                const std::optional<std::filesystem::path>& tmp);
    bool cancelRequested() const;

    std::shared_ptr<platform::dispatch::Queue> queue_;
    mutable std::mutex lock_;
    bool running_ = false;
    bool cancelRequested_ = false;
    std::optional<Progress> lastProgress_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

std::string_view rawValue(AudioImporter::Outcome::Kind kind);

} // namespace quorvel
