#include "dictation/TranscriptionRoute.hpp"

#include <atomic>
#include <utility>

#include "dictation/ModelPaths.hpp"
#include "dictation/ParakeetEngine.hpp"
#include "dictation/VoiceIndicator.hpp"
#include "dictation/WhisperBridge.hpp"
#include "platform/context/ProcessContext.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/text/Text.hpp"
#include "settings/AppSettings.hpp"
#include "settings/L10n.hpp"
#include "settings/Log.hpp"

namespace quorvel {

namespace dispatch = platform::dispatch;

namespace {

// The user hears of a failing Parakeet once per launch.
struct ParakeetFallbackTold {
    std::atomic<bool> told{false};
};

bool parakeetFallbackAlreadyTold() {
    return platform::ProcessContext::current().get<ParakeetFallbackTold>().told.exchange(true);
}

std::size_t routeCharacters(std::string_view s) { return platform::text::characterCount(s); }

// What the user is told, once per launch, of a Parakeet that failed.
enum class FallbackNotice { none, usedWhisper, noAlternative };

// One take on its way; every hop holds it, and it holds the controller only through its hooks.
class RoutedTake final : public std::enable_shared_from_this<RoutedTake> {
  public:
    RoutedTake(std::shared_ptr<const TranscriptionRoute::Owner> owner, std::vector<float> samples,
               std::string language, int gen)
        : owner_(std::move(owner)), samples_(std::move(samples)), language_(std::move(language)), gen_(gen) {}

    // The engine blocks its caller: off the main queue.
    void startParakeet() {
        dispatch::Queue::global().async([take = shared_from_this()] { take->parakeet(); });
    }
    void startWhisper() {
        owner_->whisperQueue->async([take = shared_from_this()] { take->whisper(); });
    }

  private:
    // A global queue.
    void parakeet() {
        if (!owner_->alive()) return;
        auto& engine = ParakeetEngine::shared();
        if (!engine.loadIfNeeded()) {
            qvLog("voice: parakeet(готов=false, язык={}) → ОТКАЗ", qvLogValue(language_));
            return fallback();
        }
        auto heard = engine.transcribe(samples_, language_);
        if (!heard) {
            qvLog("voice: parakeet(готов=true, язык={}) → ОТКАЗ", qvLogValue(language_));
            return fallback();
        }
        qvLog("voice: parakeet(готов=true, язык={}) → {} симв.", qvLogValue(language_),
              routeCharacters(*heard));
        finish(*heard, FallbackNotice::none);
    }

    // A global queue: Whisper when it can run, else an empty text with what the user is told.
    void fallback() {
        if (!owner_->alive()) return;
        if (!TranscriptionRoute::whisperInstalled()) {
            qvLog("voice: parakeet отказал, а модели Whisper на диске нет — говорю человеку");
            return finish(std::string(), FallbackNotice::noAlternative);
        }
        // With a Whisper model on disk, advice to download one would be wrong: the empty result
        // speaks for itself.
        if (!WhisperBridge::runtimeAvailable()) {
            qvLog("voice: parakeet отказал, а модель Whisper в этой сборке не загрузить (нет whisper.cpp)");
            return finish(std::string(), FallbackNotice::none);
        }
        owner_->whisperQueue->async([take = shared_from_this()] { take->whisperAfterParakeet(); });
    }

    // The Whisper queue.
    void whisperAfterParakeet() {
        std::string heard;
        if (owner_->alive()) {
            heard = owner_->whisper(samples_, language_).value_or(std::string());
            qvLog("voice: parakeet отказал — доканчиваю whisper'ом, {} симв.", routeCharacters(heard));
        }
        const auto notice = heard.empty() ? FallbackNotice::none : FallbackNotice::usedWhisper;
        // The clip is encoded off the Whisper queue so the next take does not wait for it.
        dispatch::Queue::global().async(
            [take = shared_from_this(), heard, notice] { take->finish(heard, notice); });
    }

    // The Whisper queue: the chosen Whisper, its clip made here.
    void whisper() {
        if (!owner_->alive()) return;
        const auto heard = owner_->whisper(samples_, language_);
        qvLog("voice: whisper(модель={}, {}) → {} симв.", heard ? "ок" : "НЕТ", qvLogValue(language_),
              routeCharacters(heard.value_or(std::string())));
        deliver(heard.value_or(std::string()), saveDictationClip(samples_));
    }

    // Off the main queue: the notice, the clip, and the text to the controller.
    void finish(const std::string& heard, FallbackNotice notice) {
        if (notice != FallbackNotice::none && !parakeetFallbackAlreadyTold()) {
            const char* key =
                notice == FallbackNotice::usedWhisper ? "voice.parakeetFell" : "voice.parakeetNoAlt";
            dispatch::Queue::main().async([key] { VoiceIndicator::shared().showToast(L10n::t(key)); });
        }
        deliver(heard, saveDictationClip(samples_));
    }

    void deliver(const std::string& heard, std::optional<SavedClip> clip) {
        dispatch::Queue::main().async([owner = owner_, gen = gen_, heard, clip = std::move(clip)] {
            if (!owner->complete(gen, heard, clip) && clip) deleteDictationClip(clip->id);
        });
    }

    std::shared_ptr<const TranscriptionRoute::Owner> owner_;
    const std::vector<float> samples_;
    const std::string language_;
    const int gen_;
};

} // namespace

TranscriptionRoute::Engine TranscriptionRoute::choose(std::optional<VoiceEngine> chosen,
                                                      bool parakeetInstalled, bool whisperUsable) {
    if (!parakeetInstalled) return Engine::whisper;
    return chosen == VoiceEngine::parakeet || !whisperUsable ? Engine::parakeet : Engine::whisper;
}

TranscriptionRoute::Engine TranscriptionRoute::current() {
    if (!ParakeetEngine::modelInstalled()) return Engine::whisper;
    const auto chosen = AppSettings::shared().parsedVoiceEngine();
    // The Whisper side is only asked when the choice depends on it.
    if (chosen == VoiceEngine::parakeet) return Engine::parakeet;
    return choose(chosen, true, whisperUsable());
}

bool TranscriptionRoute::whisperInstalled() {
    return ModelPaths::installed(AppSettings::shared().voiceModel());
}

bool TranscriptionRoute::whisperUsable() { return whisperInstalled() && WhisperBridge::runtimeAvailable(); }

bool TranscriptionRoute::parakeetChosenAndInstalled() {
    return AppSettings::shared().parsedVoiceEngine() == VoiceEngine::parakeet &&
           ParakeetEngine::modelInstalled();
}

TranscriptionRoute::TranscriptionRoute(Owner owner)
    : owner_(std::make_shared<const Owner>(std::move(owner))) {}

void TranscriptionRoute::start(Engine engine, std::vector<float> samples, std::string language,
                               int gen) const {
    QV_ASSERT_MAIN();
    auto take = std::make_shared<RoutedTake>(owner_, std::move(samples), std::move(language), gen);
    if (engine == Engine::parakeet)
        take->startParakeet();
    else
        take->startWhisper();
}

} // namespace quorvel
