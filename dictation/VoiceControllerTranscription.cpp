// The dictation controller's transcription and delivery: the generation with its watchdog, the
// route's hooks (the Whisper model, the completion), and the typing of the cleaned text.

#include <algorithm>
#include <cmath>
#include <utility>

#include <nlohmann/json.hpp>

#include "dictation/AudioRecorder.hpp"
#include "dictation/ParakeetEngine.hpp"
#include "dictation/VoiceController.hpp"
#include "dictation/VoiceDictionary.hpp"
#include "dictation/VoiceIndicator.hpp"
#include "dictation/VoiceOutputCase.hpp"
#include "dictation/WhisperBridge.hpp"
#include "dictation/WhisperGhosts.hpp"
#include "keyboard/SecureInputPolicy.hpp"
#include "keyboard/TextReplacer.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/foundation/NotificationCenter.hpp"
#include "platform/text/Text.hpp"
#include "settings/AppSettings.hpp"
#include "settings/L10n.hpp"
#include "settings/Log.hpp"
#include "settings/NotificationNames.hpp"

namespace quorvel {

namespace dispatch = platform::dispatch;
namespace text = platform::text;

namespace {

std::size_t characters(std::string_view s) { return text::characterCount(s); }

void toast(std::string_view key) { VoiceIndicator::shared().showToast(L10n::t(key)); }

// Counts characters that are exactly one listed mark. The test at == ch.size() accepts a character
// only when its first scalar is the whole of it, so a mark with a combining sign attached is not
// counted. "Да, нет…" gives 2.
std::size_t punctuationCount(std::string_view s) {
    static constexpr std::u32string_view marks = U".,!?;:\u2026\u2014\u2013";
    std::size_t count = 0;
    for (auto ch : text::CharacterViews(s)) {
        std::size_t at = 0;
        const char32_t c = text::decodeScalar(ch, at);
        if (at == ch.size() && marks.find(c) != std::u32string_view::npos) ++count;
    }
    return count;
}

// Counts the steps from a separator into a word, so runs of separators and blank ends add nothing:
// " a  b\n" gives 2. Comparing single bytes works on UTF-8 because bytes of multi-byte characters
// never equal ASCII ones. Other blanks, such as a no-break space, do not split words.
std::size_t wordCount(std::string_view s) {
    std::size_t count = 0;
    bool inWord = false;
    for (char c : s) {
        const bool separator = c == ' ' || c == '\n' || c == '\t';
        if (!separator && !inWord) ++count;
        inWord = !separator;
    }
    return count;
}

// Builds the result in a second string and searches only the source, so an inserted `to` is never
// matched again, even if it contains `from`. `from` must not be empty: the search position would
// then never advance.
void replaceAll(std::string& s, std::string_view from, std::string_view to) {
    std::string out;
    std::size_t start = 0;
    for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, start)) {
        out.append(s, start, at - start).append(to);
        start = at + from.size();
    }
    s = std::move(out.append(s, start));
}

} // namespace

// The history store's hooks

void VoiceController::addToHistory(const std::string& text, const std::optional<std::string>& audio,
                                   const std::optional<std::vector<std::uint8_t>>& wave) {
    if (const auto& add = DictationServices::shared().addToHistory) add(text, audio, wave);
}

void VoiceController::postVoiceInserted(double startedAt) {
    platform::foundation::NotificationCenter::defaultCenter().post(quorvelVoiceInserted, nullptr, {},
                                                                   {{"startedAt", startedAt}});
}

// Engine choice

void VoiceController::transcribeTake(std::vector<float> samples) {
    QV_ASSERT_MAIN();
    const bool parakeetInstalled = ParakeetEngine::modelInstalled();
    const auto engine = TranscriptionRoute::current();
    const bool useParakeet = engine == TranscriptionRoute::Engine::parakeet;
    // Reads the atomic flag rather than `whisper` itself, which belongs to transcribeQueue. A cold
    // engine gets a longer watchdog, since the load counts against the same limit.
    const bool coldLoad = useParakeet ? !ParakeetEngine::shared().ready() : !whisperLoaded;
    // The generation has to be live before the route starts, or completeTranscription would treat
    // the answer as late and drop it.
    const int gen = beginTranscription(recorder_->duration(), false, coldLoad);
    refreshIndicator();
    qvLog("voice: движок={} · выбран={} parakeetInstalled={} whisperModel={}",
          useParakeet ? "parakeet/ANE" : "whisper/CPU", qvLogValue(settings.voiceEngine()),
          parakeetInstalled ? "true" : "false", qvLogValue(settings.voiceModel()));

    // Cannot be done in the constructor: weak_from_this is empty until a shared_ptr owns the
    // controller, and hooks built then would see it as gone.
    if (!route) route.emplace(routeOwner());
    route->start(engine, std::move(samples), settings.voiceLanguage(), gen);
}

// The hooks go into a route that is itself a member of the controller, so a strong reference in
// them could keep the controller alive through its own field. The queue handed over is the one
// whisperTranscribe asserts it runs on.
TranscriptionRoute::Owner VoiceController::routeOwner() {
    std::weak_ptr<VoiceController> weak = weak_from_this();
    TranscriptionRoute::Owner owner;
    owner.whisperQueue = transcribeQueue;
    owner.alive = [weak] { return !weak.expired(); };
    owner.whisper = [weak](const std::vector<float>& samples, const std::string& language) {
        auto self = weak.lock();
        return self ? self->whisperTranscribe(samples, language) : std::nullopt;
    };
    owner.complete = [weak](int gen, const std::string& heard, const std::optional<SavedClip>& clip) {
        auto self = weak.lock();
        if (self) self->completeTranscription(gen, heard, clip);
        // Tells whether a controller was there to take the result, not whether the text was used.
        // A late generation also returns true, because completeTranscription has then deleted the
        // clip itself.
        return self != nullptr;
    };
    return owner;
}

// Generations and the watchdog

double VoiceController::watchdogDelay(double duration, bool coldLoad) {
    // One and a half times the take, kept between 15 and 90 s, plus 60 s for a cold load. A 4 s
    // take gives 15, a 30 s take 45, a 120 s take 90, or 150 when cold.
    const double t = 1.5 * duration;
    const double delay = t < 15 ? 15 : std::min(t, 90.0);
    return coldLoad ? delay + 60 : delay;
}

// Registers a generation that ends through its removal from liveTranscriptions. Whoever erases it
// also lowers `transcribing`, so the count drops once whichever of the result and the watchdog
// comes first. The timer is not cancelled on success; it fires later, finds nothing to erase and
// returns.
int VoiceController::beginTranscription(double duration, bool streaming, bool coldLoad) {
    QV_ASSERT_MAIN();
    ++transcribing;
    const int gen = ++transcribeGen;
    liveTranscriptions.insert(gen);
    const double delay = watchdogDelay(duration, coldLoad);
    dispatch::postWeakAfter(dispatch::Queue::main(), delay, weak_from_this(), &VoiceController::watchdogFired,
                            gen, delay, streaming);
    return gen;
}

void VoiceController::watchdogFired(int gen, double delay, bool streaming) {
    QV_ASSERT_MAIN();
    if (liveTranscriptions.erase(gen) == 0) return;
    --transcribing;
    // completeTranscription returns early for a generation that is no longer live, so its
    // history-only mark would otherwise stay in the set.
    historyOnlyGens.erase(gen);
    qvLog("voice: транскрипция №{} висит >{}с — бросаю (поздний результат отброшу)", gen,
          static_cast<long long>(delay));
    if (streaming) stream().abandonFinishing(gen);
    toast("voice.stuck");
    refreshIndicator();
    // Behind the hung job, which keeps its own reference: the next dictation loads afresh.
    dispatch::postWeak(*transcribeQueue, weak_from_this(), &VoiceController::dropWhisper);
}

// Whisper (transcribeQueue)

std::optional<std::string> VoiceController::whisperTranscribe(const std::vector<float>& samples,
                                                              const std::string& language) {
    QV_ASSERT_ON(*transcribeQueue);
    // The warm-up at the start usually loaded it; an unload since then (an older take's watchdog, a
    // failed warm-up) must not turn a good take into an empty text.
    loadModelIfNeeded();
    // Still null after the load attempt, so there is no model to use; nullopt keeps that apart
    // from a transcription that ran and heard nothing.
    if (!whisper) return std::nullopt;
    return whisper->transcribe(samples, language);
}

// Completion and delivery (main queue)

void VoiceController::completeTranscription(int gen, const std::string& heard,
                                            const std::optional<SavedClip>& clip) {
    QV_ASSERT_MAIN();
    if (liveTranscriptions.erase(gen) == 0) {
        // The watchdog gave up on it: the late text is neither typed nor kept.
        if (clip) deleteDictationClip(clip->id);
        return;
    }
    --transcribing;
    // Reads and removes the mark in one step; from here on deliver only files the text and types
    // nothing.
    const bool historyOnly = historyOnlyGens.erase(gen) > 0;
    std::optional<std::string> audio;
    std::optional<std::vector<std::uint8_t>> wave;
    if (clip) {
        audio = clip->id;
        wave = clip->wave;
    }
    deliver(heard, historyOnly, audio, wave);
    refreshIndicator();
    scheduleModelRelease();
}

// Files the text as it was heard, without the clean-up and dictionary that deliver applies, and
// types nothing itself. The generation check at the end guards only the count: if the watchdog has
// already erased the generation, `transcribing` must not be lowered a second time.
void VoiceController::streamDelivered(int gen, const std::string& heard,
                                      const std::optional<SavedClip>& clip) {
    QV_ASSERT_MAIN();
    if (!heard.empty()) {
        std::optional<std::string> audio;
        std::optional<std::vector<std::uint8_t>> wave;
        if (clip) {
            audio = clip->id;
            wave = clip->wave;
        }
        addToHistory(heard, audio, wave);
        qvLog("voice: стриминг завершён, {} симв.", characters(heard));
        noteVoiceStats(heard);
    } else {
        if (clip) deleteDictationClip(clip->id);
        playCue(failSound, "voice-fail");
    }
    if (liveTranscriptions.erase(gen) > 0) {
        --transcribing;
        refreshIndicator();
    }
}

void VoiceController::deliver(const std::string& raw, bool historyOnly,
                              const std::optional<std::string>& audio,
                              const std::optional<std::vector<std::uint8_t>>& wave) {
    QV_ASSERT_MAIN();
    // The checks below see the cleaned text, so a result that clean-up reduces to nothing is
    // handled as empty: its clip is deleted and no history entry is made.
    const std::string text =
        VoiceDictionary::shared().apply(text::trimmedWhitespaceAndNewlines(WhisperGhosts::clean(raw)));
    const std::size_t count = characters(text);

    if (historyOnly) {
        if (text.empty()) {
            deleteDictationClip(audio);
            qvLog("voice: отменённая диктовка пустая — в историю нечего класть");
            return;
        }
        addToHistory(text, audio, wave);
        noteVoiceStats(text);
        qvLog("voice: отменённая диктовка сохранена в историю, {} симв.", count);
        toast("voice.escSaved");
        return;
    }
    if (text.empty()) {
        deleteDictationClip(audio);
        qvLog("voice: пустой результат — ничего не вставляю");
        playCue(failSound, "voice-fail");
        return;
    }
    // The description passed along gives the length only, so the dictated words do not reach it.
    if (!SecureInputPolicy::canWrite([count] { return "диктовка " + std::to_string(count) + " симв."; })) {
        qvLog("voice: писать нельзя — не печатаю {} симв., текст в истории", count);
        addToHistory(text, audio, wave);
        noteVoiceStats(text);
        toast("voice.securePwd");
        return;
    }

    // Cleared once logged, so a wait is reported for one delivery only. A gap of 1.25 s is logged
    // as 1250.
    if (stopStamp) {
        qvLog("voice: ожидание от конца записи до текста {} мс",
              static_cast<long long>((dispatch::Clock::secondsSince2001() - *stopStamp) * 1000.0));
        stopStamp.reset();
    }
    qvLog("voice: распознано {} симв., пунктуация={}", count, punctuationCount(text));
    noteVoiceStats(text);
    // Either the setting or the armed gesture asks for a Return. The gesture is disarmed at once,
    // so it serves a single insertion.
    const bool sendReturn = settings.voiceAutoEnter() || sendGestureArmed;
    sendGestureArmed = false;
    std::string out = applyOutputOptions(text);
    // Added after the output options, because a space at the end would hide the final period from
    // them. With both settings on, "Да." is typed as "Да ". A Return takes the place of the space.
    if (settings.voiceTrailingSpace() && !sendReturn) out += ' ';
    // Taken before the insertion, since the callback runs later and has to report when the typing
    // began.
    const double startedAt = dispatch::Clock::uptime();
    TextReplacer::insert(out, sendReturn, settings.voiceAutoEnterMods(),
                         [startedAt](bool) { postVoiceInserted(startedAt); });
    // The history keeps the text as recognised, without the output options.
    addToHistory(text, audio, wave);
}

std::string VoiceController::lowercasedSentenceStarts(std::string_view s) {
    return VoiceOutputCase::lowercasedSentenceStarts(
        s, [](std::string_view word) { return VoiceDictionary::shared().keepsCase(word); });
}

std::string VoiceController::applyOutputOptions(const std::string& input) {
    auto& settings = AppSettings::shared();
    std::string s = input;
    // "Готово." becomes "Готово", and blanks left before the period go too. Text ending in two or
    // more periods is left alone, so an ellipsis is not cut short.
    if (settings.voiceNoFinalPeriod() && s.ends_with('.') && !s.ends_with("..")) {
        s.pop_back();
        while (s.ends_with(' ')) s.pop_back();
    }
    if (settings.voiceNoCapital()) s = lowercasedSentenceStarts(s);
    // Only the dash itself changes; blanks around it stay, so "a — b" becomes "a - b".
    if (settings.voiceNoEmDash()) {
        replaceAll(s, "\u2014", "-");
        replaceAll(s, "\u2013", "-");
    }
    return s;
}

// Adds to running totals by reading and writing back, which is why calls must stay on one queue:
// two at once could lose an addition. deliver passes the text from before the output options, so
// those settings do not alter the totals.
void VoiceController::noteVoiceStats(const std::string& s) {
    QV_ASSERT_MAIN();
    settings.setVoiceChars(settings.voiceChars() + static_cast<std::int64_t>(characters(s)));
    settings.setVoiceWords(settings.voiceWords() + static_cast<std::int64_t>(wordCount(s)));
}

} // namespace quorvel
