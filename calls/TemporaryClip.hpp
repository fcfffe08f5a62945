#pragma once
// A clip encoded while its audio arrives: 16 kHz mono samples into a temporary AAC file
// ("<prefix><UUID>.m4a" in the private temporary folder, held under its lock while it is written, so
// another copy's start-up sweep leaves it), sealed into the history when the job ends. The file goes
// with the object. Closed at the first write error, keeping what it holds (the caller says so when
// `writing()` turns false). One thread at a time.

#include <filesystem>
#include <memory>
#include <span>
#include <string_view>

namespace platform::audio {
class AudioFile;
class PCMBuffer;
} // namespace platform::audio

namespace platform::system {
class HeldPath;
} // namespace platform::system

namespace quorvel {

class TemporaryClip {
  public:
    // None when the file cannot be made, locked or opened for writing.
    static std::unique_ptr<TemporaryClip> open(std::string_view prefix);
    ~TemporaryClip();
    TemporaryClip(const TemporaryClip&) = delete;
    TemporaryClip& operator=(const TemporaryClip&) = delete;

    void write(std::span<const float> samples);
    // Completes the file; a second close does nothing.
    void close();
    bool writing() const { return file_ != nullptr; }
    const std::filesystem::path& path() const { return path_; }
    // Every write went in and the file was completed.
    bool whole() const { return whole_ && !file_; }

  private:
    explicit TemporaryClip(std::filesystem::path path);

    std::filesystem::path path_;
    bool created_ = false;
    bool whole_ = true;
    std::unique_ptr<platform::system::HeldPath> held_;
    std::unique_ptr<platform::audio::AudioFile> file_;
    std::shared_ptr<platform::audio::PCMBuffer> buffer_;
};

} // namespace quorvel
