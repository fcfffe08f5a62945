/*
 * Streams float samples into an encoded temporary file that lives as long as one object. open()
 * creates and locks the file before the encoder opens it, write() copies samples through a
 * reusable PCM buffer into the encoder, and close() completes the file and clears file_, the state
 * that writing() and whole() read. Anything that needs the file must use it before the object is
 * destroyed.
 */
#include "calls/TemporaryClip.hpp"

#include <algorithm>
#include <exception>
#include <string>
#include <system_error>
#include <utility>

#include "history/VoiceClips.hpp"
#include "platform/audio/AudioFile.hpp"
#include "platform/audio/PCMBuffer.hpp"
#include "platform/foundation/FileLocations.hpp"
#include "platform/foundation/UUID.hpp"
#include "platform/system/FileLock.hpp"

namespace quorvel {

namespace {
namespace audio = platform::audio;
namespace fs = std::filesystem;
} // namespace

TemporaryClip::TemporaryClip(fs::path path) : path_(std::move(path)) {}

std::unique_ptr<TemporaryClip> TemporaryClip::open(std::string_view prefix) {
    const fs::path folder = platform::foundation::FileLocations::privateTemporary();
    if (folder.empty()) return nullptr;
    std::string name(prefix);
    name += platform::foundation::UUID().uuidString();
    name += ".m4a";
    auto clip = std::unique_ptr<TemporaryClip>(new TemporaryClip(folder / name));
    clip->held_ = platform::system::HeldPath::createFile(clip->path_);
    if (!clip->held_) return nullptr;
    // Set once the file was made here, so a failed createFile does not make the destructor remove
    // whatever is at that path.
    clip->created_ = true;
    try {
        clip->file_ = audio::AudioFile::openForWriting(clip->path_, VoiceClips::encoderSettings());
    } catch (const std::exception&) {
        return nullptr; // the destructor removes the file
    }
    return clip;
}

TemporaryClip::~TemporaryClip() {
    close();
    // Members are destroyed after this body, so held_ still exists while the file is removed.
    if (created_) {
        std::error_code ignored;
        fs::remove(path_, ignored);
    }
}

void TemporaryClip::write(std::span<const float> samples) {
    if (!file_ || samples.empty()) return;
    // The buffer is replaced only when too small: after a call with 1600 samples, one with 1000
    // reuses it, and the frame length set below limits that write to 1000.
    if (!buffer_ || buffer_->frameCapacity() < samples.size())
        buffer_ =
            audio::PCMBuffer::make(file_->processingFormat(), static_cast<std::uint32_t>(samples.size()));
    if (!buffer_) {
        // These samples are lost but the file stays open: later writes still go in, while whole()
        // stays false for good.
        whole_ = false;
        return;
    }
    std::copy(samples.begin(), samples.end(), buffer_->floatChannelData()[0]);
    buffer_->setFrameLength(static_cast<std::uint32_t>(samples.size()));
    try {
        file_->write(*buffer_);
    } catch (const std::exception&) {
        whole_ = false;
        close();
    }
}

void TemporaryClip::close() {
    if (!file_) return;
    try {
        file_->close();
    } catch (const std::exception&) {
        whole_ = false;
    }
    file_.reset();
}

} // namespace quorvel
