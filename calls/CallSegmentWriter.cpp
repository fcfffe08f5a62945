#include "calls/CallSegmentWriter.hpp"

#include <exception>

#include "platform/audio/PCMBuffer.hpp"
#include "platform/system/Files.hpp"
#include "settings/Log.hpp"

namespace quorvel {

CallSegmentWriter::CallSegmentWriter(std::filesystem::path folder, CallSession& session,
                                     double segmentSeconds)
    : folder_(std::move(folder)), session_(session), planner_(segmentSeconds) {}

bool CallSegmentWriter::openNext() {
    const std::string name = CallSession::segmentName(static_cast<int>(session_.segments.size()) + 1);
    // Made owner-only first: the writer keeps the mode of a file that is there.
    platform::system::createFileExclusively(folder_ / name, {}, 0600);
    try {
        file_ = platform::audio::AudioFile::openForWriting(folder_ / name, CallSession::segmentSettings());
    } catch (const std::exception&) {
        file_.reset();
    }
    if (!file_) {
        qvLog("звонок: сегмент не открылся, звук этого куска не сохранится");
        return false;
    }
    // Listed before any audio goes in, so the record never lists less than what is on disk.
    name_ = name;
    session_.segments.push_back(name);
    session_.save(folder_);
    return true;
}

void CallSegmentWriter::write(std::span<const float> mono) {
    if (mono.empty()) return;
    if (!file_ && !openNext()) return; // this buffer is in no segment, and the planner skips it
    if (auto buffer = platform::audio::PCMBuffer::makeMonoFloat(AudioImportPolicy::sampleRate, mono)) {
        try {
            file_->write(*buffer);
        } catch (const std::exception&) {
            qvLog("звонок: запись сегмента оборвалась");
            finish(false); // what reached the file stays readable; the next buffer opens the next one
        }
    }
    if (planner_.add(static_cast<std::int64_t>(mono.size()))) close();
}

void CallSegmentWriter::close() { finish(true); }

void CallSegmentWriter::finish(bool tellFailure) {
    if (!file_) return;
    const std::int64_t written = file_->framePosition();
    bool closed = true;
    try {
        file_->close();
    } catch (const std::exception&) {
        closed = false;
        if (tellFailure) qvLog("звонок: запись сегмента оборвалась");
    }
    file_.reset();
    // A segment closed whole reads no further than what went in; one that did not close is read
    // as a torn one.
    if (!closed) return;
    session_.segmentFrames[name_] = written;
    session_.save(folder_);
}

} // namespace quorvel
