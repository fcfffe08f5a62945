#pragma once
// The model downloads the voice page starts, as the page sees them: a Whisper model through the
// Whisper downloader, the Parakeet model and the streaming model through their engines. Held by the
// process context. An unset hook goes to the dictation subsystem's service itself (the engines'
// blocking downloads then run on a global queue, so the main thread is not held); tests set them to
// script a download on virtual time: progress reports, a result, or silence.
//
// Contract of every hook: it is called on the main thread and returns at once; `done` is called
// exactly once on the main queue (the Whisper hook may call it at once, as its downloader does when
// its own download runs); Whisper progress comes on the main queue, Parakeet progress from any thread.

#include <functional>
#include <string>

#include "platform/context/ProcessContext.hpp"

namespace quorvel {

struct VoiceModelDownloads {
    static VoiceModelDownloads& shared() {
        return platform::ProcessContext::current().get<VoiceModelDownloads>();
    }

    using Progress = std::function<void(double)>;
    using Done = std::function<void(bool)>;

    // Unset: ModelDownloader::shared().download(name, progress, done).
    std::function<void(const std::string& name, Progress progress, Done done)> whisper;
    // Unset: ParakeetEngine::shared().download(progress) on a global queue, its result to the main queue.
    std::function<void(Progress progress, Done done)> parakeet;
    // Unset: StreamingEouEngine::shared().download with no progress, the same way.
    std::function<void(Done done)> streaming;
};

} // namespace quorvel
