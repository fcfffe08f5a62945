#pragma once
// The mixed 16 kHz call audio into the call folder's segment files. The first buffer after a
// segment closed opens the next file, whose name joins the record (saved at once) before any audio
// goes in; the buffer that fills a segment still goes into it. Runs on the capture's processing
// queue, one buffer at a time.

#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "calls/CallRecordingPolicy.hpp"
#include "calls/CallSession.hpp"
#include "calls/SegmentPlanner.hpp"
#include "platform/audio/AudioFile.hpp"

namespace quorvel {

class CallSegmentWriter {
  public:
    // `session` is the record of the call in `folder`; it must outlive the writer.
    CallSegmentWriter(std::filesystem::path folder, CallSession& session,
                      double segmentSeconds = CallRecordingPolicy::segmentSeconds);

    // One buffer of mono samples at 16 kHz.
    void write(std::span<const float> mono);
    // Closes the open segment, which completes its file; the frames written into it join the
    // record (saved at once).
    void close();

    const SegmentPlanner& planner() const { return planner_; }
    bool segmentOpen() const { return file_ != nullptr; }

  private:
    bool openNext();
    void finish(bool tellFailure);

    std::filesystem::path folder_;
    CallSession& session_;
    SegmentPlanner planner_;
    std::unique_ptr<platform::audio::AudioFile> file_;
    std::string name_; // the open segment's
};

} // namespace quorvel
