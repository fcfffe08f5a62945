#include "calls/ChunkTranscriber.hpp"

#include <memory>
#include <mutex>
#include <utility>

#include "dictation/VoiceController.hpp"
#include "platform/dispatch/Semaphore.hpp"

namespace quorvel {

ChunkTranscriber dictationChunkTranscriber() {
    return [](std::vector<float> samples, std::function<void(std::optional<std::string>)> done) {
        VoiceController::shared().transcribeImported(std::move(samples), std::move(done));
    };
}

ChunkAnswer transcribeWithin(const ChunkTranscriber& engines, std::vector<float> samples, double timeout) {
    struct Box {
        std::mutex m;
        std::optional<std::string> text;
        platform::dispatch::Semaphore answered;
    };
    auto box = std::make_shared<Box>();
    engines(std::move(samples), [box](std::optional<std::string> text) {
        {
            std::lock_guard lock(box->m);
            box->text = std::move(text);
        }
        box->answered.signal();
    });
    if (box->answered.wait(timeout) == platform::dispatch::TimeoutResult::timedOut)
        return {std::nullopt, true};
    std::lock_guard lock(box->m);
    return {box->text, false};
}

} // namespace quorvel
