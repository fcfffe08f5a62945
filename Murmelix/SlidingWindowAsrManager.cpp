#include "Murmelix/SlidingWindowAsrManager.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <fmt/core.h>

#include "Murmelix/ASRConstants.hpp"
#include "Murmelix/ASRError.hpp"
#include "Murmelix/AppLogger.hpp"
#include "Murmelix/AsrManager.hpp"
#include "Murmelix/AudioConverter.hpp"
#include "Murmelix/CancellationError.hpp"
#include "Murmelix/SequenceMatcher.hpp"
#include "Murmelix/SlidingWindowAsrError.hpp"
#include "Murmelix/StringUtils.hpp"
#include "Murmelix/TdtDecoderState.hpp"
#include "platform/dispatch/CancellationToken.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/dispatch/Semaphore.hpp"
#include "platform/foundation/NumberText.hpp"
#include "platform/text/Text.hpp"

namespace murmelix {

namespace dispatch = platform::dispatch;

namespace {

// How many of a window's first tokens (ids and frames of the whole stream) repeat what the window
// before kept in the stretch the two share, which begins at `startFrame`: matched to its tokens
// there by id and frame, in order, never by ids alone. The two windows' frames may lie a frame
// apart; the shift that matches most tokens is taken, so that a doubled letter's two tokens, two
// frames apart, are never taken for each other.
std::size_t repeatedTokenCount(const SlidingWindowAsrManager::KeptWindow& previous, std::span<const int> ids,
                               std::span<const int> frames, int startFrame) {
    struct Placed {
        int id;
        int frame;
    };
    std::vector<Placed> before, current;
    for (std::size_t i = 0; i < previous.ids.size() && i < previous.frames.size(); ++i)
        if (previous.frames[i] >= startFrame) before.push_back({previous.ids[i], previous.frames[i]});
    for (std::size_t i = 0; i < ids.size() && i < frames.size() && frames[i] <= previous.endFrame; ++i)
        current.push_back({ids[i], frames[i]});
    if (before.empty() || current.empty()) return 0;
    int lastFrame = before.front().frame;
    for (const Placed& token : before) lastFrame = std::max(lastFrame, token.frame);

    // The shift between the two windows' frames that the most tokens agree on exactly.
    int shift = 0;
    std::size_t most = 0;
    for (const int candidate : {0, -1, 1}) {
        const std::size_t agreeing = SequenceMatcher::findLongestCommonSubsequence(
                                         before, current,
                                         [candidate](const Placed& a, const Placed& b) {
                                             return a.id == b.id && a.frame + candidate == b.frame;
                                         })
                                         .size();
        if (agreeing > most) {
            most = agreeing;
            shift = candidate;
        }
    }
    // Then every token that agrees a frame off that shift too (a frame's rounding may differ between
    // the windows), in order: the most such pairs, the nearest the shift of equally many.
    const auto offBy = [shift](const Placed& a, const Placed& b) {
        return std::abs(b.frame - a.frame - shift);
    };
    const std::size_t n = before.size(), m = current.size();
    std::vector<int> score((n + 1) * (m + 1), 0);
    const auto at = [&](std::size_t i, std::size_t j) -> int& { return score[i * (m + 1) + j]; };
    constexpr int pairScore = 4;
    for (std::size_t i = 1; i <= n; ++i)
        for (std::size_t j = 1; j <= m; ++j) {
            at(i, j) = std::max(at(i - 1, j), at(i, j - 1));
            if (before[i - 1].id == current[j - 1].id && offBy(before[i - 1], current[j - 1]) <= 1)
                at(i, j) =
                    std::max(at(i, j), at(i - 1, j - 1) + pairScore - offBy(before[i - 1], current[j - 1]));
        }
    // The last current token of such a pairing.
    std::optional<std::size_t> lastMatched;
    for (std::size_t i = n, j = m; i > 0 && j > 0;) {
        if (before[i - 1].id == current[j - 1].id && offBy(before[i - 1], current[j - 1]) <= 1 &&
            at(i, j) == at(i - 1, j - 1) + pairScore - offBy(before[i - 1], current[j - 1])) {
            lastMatched = j - 1;
            break;
        }
        if (at(i, j) == at(i - 1, j))
            --i;
        else
            --j;
    }
    // What lies before the window before's last token it has said already, as it heard it.
    std::size_t removed = 0;
    while (removed < current.size() && current[removed].frame < lastFrame + shift) ++removed;
    if (lastMatched) removed = std::max(removed, *lastMatched + 1);
    return removed;
}

constexpr double rescoreMarginSeconds = 0.5;

double slidingWallClock() { return dispatch::Clock::secondsSince1970(); }

using StringUtils::shortestFloat;

std::string joinedTranscript(const std::string& confirmed, const std::string& pending) {
    if (confirmed.empty()) return pending;
    if (pending.empty()) return confirmed;
    return confirmed + " " + pending;
}

// The rescored window text with its last word as it was heard, when the rescorer changed that word:
// should the next window start with the rest of it, the term was matched against part of a word.
// When the words no longer line up one to one, the heard text as a whole.
std::optional<std::string> restoredLastWord(const std::string& heard, const std::string& rescored) {
    auto heardWords = StringUtils::splitAtSpaces(heard);
    auto rescoredWords = StringUtils::splitAtSpaces(rescored);
    if (heardWords.empty() || rescoredWords.empty() || heardWords.back() == rescoredWords.back())
        return std::nullopt;
    if (heardWords.size() != rescoredWords.size()) return heard;
    rescoredWords.back() = heardWords.back();
    std::string text;
    for (const auto& word : rescoredWords) text += (text.empty() ? "" : " ") + word;
    return text;
}

// Whether the window's first piece has no word-start marker: the rest of a word, or punctuation.
bool startsWithoutMarker(const ASRResult& result) {
    return result.tokenTimings && !result.tokenTimings->empty() &&
           !isWordBoundary(result.tokenTimings->front().token);
}

// Whether that piece is the rest of a word rather than punctuation after it.
bool startsWithWordRest(const ASRResult& result) {
    if (!startsWithoutMarker(result)) return false;
    const std::string& piece = result.tokenTimings->front().token;
    std::size_t at = 0;
    return !piece.empty() && platform::text::isAlphanumeric(platform::text::decodeScalar(piece, at));
}

// A piece that is only the word-start marker (a space once made text): the word follows it.
bool opensWord(const TokenTiming& timing) {
    return !timing.token.empty() && timing.token.find_first_not_of(' ') == std::string::npos;
}

} // namespace

// The audio queued for a recognition task; ended for good by finish() or cancel().
struct SlidingWindowInput {
    std::deque<std::shared_ptr<const platform::audio::PCMBuffer>> buffers;
    bool ended = false;
};

// One run of the recognition task over one input.
struct SlidingWindowTask {
    explicit SlidingWindowTask(std::shared_ptr<SlidingWindowInput> in) : input(std::move(in)) {}
    std::shared_ptr<SlidingWindowInput> input;
    dispatch::CancellationToken cancellation;
    bool done = false; // under the core's lock
    std::exception_ptr error;
    dispatch::Semaphore finished; // signalled once; every waiter passes the signal on
};

struct SlidingWindowAsrManager::Core : std::enable_shared_from_this<Core> {
    explicit Core(SlidingWindowAsrConfig configuration)
        : config(std::move(configuration)), sampleRate(config.asrConfig().sampleRate),
          chunkSamples(samplesIn(config.chunkSeconds)), leftSamples(samplesIn(config.leftContextSeconds)),
          rightSamples(samplesIn(config.rightContextSeconds)),
          queue(dispatch::Queue::makeSerial("com.vorthane.murmelix.sliding-window",
                                            dispatch::QoS::userInitiated)),
          input(std::make_shared<SlidingWindowInput>()) {}

    // --- The recognition task (the recogniser's queue) ---
    void postDrain(const std::shared_ptr<SlidingWindowTask>& task);
    void drain(const std::shared_ptr<SlidingWindowTask>& task);
    void complete(const std::shared_ptr<SlidingWindowTask>& task);
    void schedule(std::vector<float> samples, const SlidingWindowTask& task);
    void flush(const SlidingWindowTask& task);
    // Copies out the window of [start, end) and drops what the next window no longer needs.
    std::vector<float> takeWindowLocked(std::int64_t start, std::int64_t end, std::int64_t nextCenter);
    void decodeWindow(std::vector<float> window, std::int64_t windowStart, bool isLastChunk,
                      const SlidingWindowTask& task);
    // `windowStart` is the window's first absolute sample: the spotter's frames start there.
    // `startsInsideWord`: the window's first pieces go on from the last window's last word (its
    // rest, or punctuation after it).
    std::optional<VocabularyRescorer::RescoreOutput>
    applyVocabularyRescoring(const std::string& text, const std::vector<TokenTiming>& tokenTimings,
                             const std::vector<float>& windowSamples, std::int64_t windowStart,
                             bool startsInsideWord);
    void updateTranscriptStateLocked(const ASRResult& result, bool isConfirmed, float secondsReceived);
    // Appends the window's text to the boosted transcript, without a space when it goes on from
    // the last one (`continuesText`), replacing the last one's rescored text with its restored form
    // when it goes on with its last word (`extendsWord`). `restored` is this window's text to keep
    // should the next one go on with its last word.
    void appendBoostedLocked(const ASRResult& result, bool continuesText, bool extendsWord,
                             std::optional<std::string> restored);
    void attemptErrorRecovery(const SlidingWindowAsrError& error);
    void resetDecoderStateForRecovery();
    // Whole samples at the models' rate; only after `sampleRate` is set.
    std::int64_t samplesIn(double seconds) const {
        return static_cast<std::int64_t>(seconds * static_cast<double>(sampleRate));
    }
    bool boostingConfiguredLocked() const { return customVocabulary && vocabularyRescorer; }
    float secondsReceivedLocked() const {
        return static_cast<float>(bufferStartIndex + static_cast<std::int64_t>(sampleBuffer.size())) /
               static_cast<float>(sampleRate);
    }

    const SlidingWindowAsrConfig config;
    const std::int64_t sampleRate;
    const std::int64_t chunkSamples;
    const std::int64_t leftSamples;
    const std::int64_t rightSamples;
    const AppLogger logger{"SlidingWindowASR"};
    const AudioConverter audioConverter;
    const std::shared_ptr<dispatch::Queue> queue;

    mutable std::mutex mutex;
    std::shared_ptr<SlidingWindowInput> input;
    std::shared_ptr<SlidingWindowUpdateStream> updates;
    std::shared_ptr<AsrManager> asrManager;
    std::shared_ptr<SlidingWindowTask> task;
    AudioSource audioSource = AudioSource::microphone;
    std::optional<TdtDecoderState> decoderState;
    std::vector<int> accumulatedTokens;
    KeptWindow previousWindow; // what the last decoded window kept, for the next one's join
    std::vector<float> sampleBuffer;
    std::size_t peakBufferedSamples = 0;
    std::int64_t bufferStartIndex = 0;
    std::int64_t nextWindowCenterStart = 0;
    std::string volatileTranscript;
    // With boosting, every window's text in order, rescored where it was: the final text. The
    // transcripts above keep only the latest windows, and split a word cut between two windows.
    std::string boostedTranscript;
    std::string lastBoostedText;                    // the last window's text as appended
    std::optional<std::string> lastBoostedRestored; // what it becomes when the next window extends it
    // The last kept piece was only the word-start marker, or nothing was kept yet: the next piece
    // begins a word whatever it looks like.
    bool lastPieceOpensWord = true;
    std::string confirmedTranscript;
    int processedChunks = 0;
    // Moved on by reset(): a window decoded before it belongs to the stream it cleared.
    std::uint64_t epoch = 0;

    std::shared_ptr<const CustomVocabularyContext> customVocabulary; // windows share it, never copy it
    std::shared_ptr<CtcKeywordSpotter> ctcSpotter;
    std::shared_ptr<VocabularyRescorer> vocabularyRescorer;
};

// --- The recognition task ---

void SlidingWindowAsrManager::Core::postDrain(const std::shared_ptr<SlidingWindowTask>& t) {
    queue->async([self = shared_from_this(), t] { self->drain(t); });
}

void SlidingWindowAsrManager::Core::drain(const std::shared_ptr<SlidingWindowTask>& t) {
    try {
        for (;;) {
            std::shared_ptr<const platform::audio::PCMBuffer> buffer;
            {
                std::lock_guard lock(mutex);
                if (t->done) return;
                if (!t->input->buffers.empty()) {
                    // Cancelled with audio still queued: the task ends here, without a flush.
                    if (t->cancellation.isCancelled()) {
                        t->input->buffers.clear();
                        break;
                    }
                    buffer = std::move(t->input->buffers.front());
                    t->input->buffers.pop_front();
                } else if (!t->input->ended) {
                    return; // waits for the next buffer
                }
            }
            if (!buffer) {
                flush(*t);
                logger.info("Recognition task completed");
                break;
            }
            std::vector<float> samples;
            try {
                samples = audioConverter.resampleBuffer(*buffer);
            } catch (const CancellationError&) {
                break;
            } catch (const std::exception& e) {
                if (t->cancellation.isCancelled()) break;
                const auto failure = SlidingWindowAsrError::audioBufferProcessingFailed(e);
                logger.error("Audio buffer processing error: " + failure.description());
                attemptErrorRecovery(failure);
                continue;
            }
            schedule(std::move(samples), *t);
        }
    } catch (...) {
        std::lock_guard lock(mutex);
        t->error = std::current_exception();
    }
    complete(t);
}

void SlidingWindowAsrManager::Core::complete(const std::shared_ptr<SlidingWindowTask>& t) {
    {
        std::lock_guard lock(mutex);
        if (t->done) return;
        t->done = true;
    }
    t->finished.signal();
}

std::vector<float> SlidingWindowAsrManager::Core::takeWindowLocked(std::int64_t start, std::int64_t end,
                                                                   std::int64_t nextCenter) {
    const auto first = sampleBuffer.begin() + (start - bufferStartIndex);
    std::vector<float> window(first, first + (end - start));
    nextWindowCenterStart = nextCenter;
    const std::int64_t dropTo = std::max<std::int64_t>(nextCenter - leftSamples, 0);
    const std::int64_t drop =
        std::min<std::int64_t>(dropTo - bufferStartIndex, static_cast<std::int64_t>(sampleBuffer.size()));
    if (drop >= 1) {
        sampleBuffer.erase(sampleBuffer.begin(), sampleBuffer.begin() + drop);
        bufferStartIndex += drop;
    }
    return window;
}

void SlidingWindowAsrManager::Core::schedule(std::vector<float> samples, const SlidingWindowTask& t) {
    std::unique_lock lock(mutex);
    sampleBuffer.insert(sampleBuffer.end(), samples.begin(), samples.end());
    peakBufferedSamples = std::max(peakBufferedSamples, sampleBuffer.size());
    for (;;) {
        const std::int64_t c = nextWindowCenterStart;
        const std::int64_t end = bufferStartIndex + static_cast<std::int64_t>(sampleBuffer.size());
        if (end < c + chunkSamples + rightSamples) return;
        const std::int64_t start = std::max<std::int64_t>(c - leftSamples, 0);
        // The position moves on before the decode, so a reset during it starts from a clean slate.
        std::vector<float> window =
            takeWindowLocked(start, c + chunkSamples + rightSamples, c + chunkSamples);
        lock.unlock();
        decodeWindow(std::move(window), start, false, t);
        lock.lock();
    }
}

void SlidingWindowAsrManager::Core::flush(const SlidingWindowTask& t) {
    std::unique_lock lock(mutex);
    for (;;) {
        const std::int64_t c = nextWindowCenterStart;
        const std::int64_t end = bufferStartIndex + static_cast<std::int64_t>(sampleBuffer.size());
        if (c >= end) return;
        // With its right context where the audio has it, as a scheduled window: a window cut at
        // its chunk's end would leave the word there to a next window that starts after it.
        const std::int64_t take = std::min(end - c, chunkSamples + rightSamples);
        const bool last = c + take >= end;
        const std::int64_t start = std::max<std::int64_t>(c - leftSamples, 0);
        std::vector<float> window = takeWindowLocked(start, c + take, last ? c + take : c + chunkSamples);
        lock.unlock();
        decodeWindow(std::move(window), start, last, t);
        lock.lock();
    }
}

void SlidingWindowAsrManager::Core::decodeWindow(std::vector<float> window, std::int64_t windowStart,
                                                 bool isLastChunk, const SlidingWindowTask& t) {
    std::shared_ptr<AsrManager> asr;
    std::optional<TdtDecoderState> working;
    bool allowAlignment = false;
    std::uint64_t decodedEpoch = 0;
    {
        std::lock_guard lock(mutex);
        if (!decoderState) {
            logger.error("Decoder state not initialized");
            return;
        }
        if (!asrManager) return;
        asr = asrManager;
        // Copies share the LSTM arrays: the decoder advances the carried state through this one.
        working = *decoderState;
        allowAlignment = accumulatedTokens.empty();
        decodedEpoch = epoch;
    }
    if (t.cancellation.isCancelled()) return;
    const double startedAt = slidingWallClock();

    // Every window reaches the models as one full model window.
    AsrManager::AlignedAudio aligned = AsrManager::frameAlignedAudio(window, allowAlignment);
    if (static_cast<std::int64_t>(aligned.samples.size()) < ASRConstants::maxModelSamples)
        aligned.samples.resize(ASRConstants::maxModelSamples, 0.0f);
    AsrManager::InferenceResult inference;
    try {
        inference = asr->executeMLInferenceWithTimings(aligned.samples, *working,
                                                       {.originalLength = aligned.frameAlignedLength,
                                                        .isLastChunk = isLastChunk,
                                                        .cancellation = t.cancellation});
    } catch (const CancellationError&) {
        return;
    } catch (const std::exception& e) {
        if (t.cancellation.isCancelled()) return;
        const auto failure = SlidingWindowAsrError::modelProcessingFailed(e);
        logger.error("Model processing error: " + failure.description());
        attemptErrorRecovery(failure);
        return;
    }

    std::unique_lock lock(mutex);
    // Cancelled, or reset for a new stream, while it was decoded: the window belongs to nobody now.
    if (t.cancellation.isCancelled() || epoch != decodedEpoch) return;
    auto [kept, result, keptWindow] =
        keepWindow(*asr, previousWindow, std::move(inference.hypothesis), windowStart, window.size());
    previousWindow = std::move(keptWindow);
    decoderState = std::move(*working);
    result.processingTime = slidingWallClock() - startedAt;

    accumulatedTokens.insert(accumulatedTokens.end(), kept.begin(), kept.end());
    const bool continuesText = !lastPieceOpensWord && startsWithoutMarker(result);
    const bool extendsLastWord = !lastPieceOpensWord && startsWithWordRest(result);
    if (result.tokenTimings && !result.tokenTimings->empty())
        lastPieceOpensWord = opensWord(result.tokenTimings->back());
    ++processedChunks;
    logger.debug(
        fmt::format("Chunk {}: '{}', time: {:.3f}s)", processedChunks, result.text, result.processingTime));

    const float secondsReceived = secondsReceivedLocked();
    const bool isConfirmed = static_cast<double>(result.confidence) >= config.confirmationThreshold &&
                             static_cast<double>(secondsReceived) >= config.minContextForConfirmation;

    std::optional<std::string> restored;
    if (isConfirmed && boostingConfiguredLocked() && asrManager) {
        // The spotter runs a model: not under the lock.
        lock.unlock();
        const auto output =
            applyVocabularyRescoring(result.text, result.tokenTimings.value_or(std::vector<TokenTiming>{}),
                                     window, windowStart, continuesText);
        lock.lock();
        if (t.cancellation.isCancelled() || epoch != decodedEpoch) return;
        if (output) {
            restored = restoredLastWord(result.text, output->text);
            std::vector<std::string> detected, applied;
            for (const auto& replacement : output->replacements) {
                if (!replacement.replacementWord) continue;
                detected.push_back(*replacement.replacementWord);
                if (replacement.shouldReplace) applied.push_back(*replacement.replacementWord);
            }
            result =
                result.withRescoring(output->text, detected.empty() ? std::nullopt : std::optional(detected),
                                     applied.empty() ? std::nullopt : std::optional(applied));
        }
    }

    updateTranscriptStateLocked(result, isConfirmed, secondsReceived);
    if (boostingConfiguredLocked())
        appendBoostedLocked(result, continuesText, extendsLastWord, std::move(restored));
    if (updates)
        updates->yield(SlidingWindowTranscriptionUpdate{
            result.text, isConfirmed, result.confidence, dispatch::Clock::secondsSince2001(), kept,
            result.tokenTimings.value_or(std::vector<TokenTiming>{})});
}

SlidingWindowAsrManager::WindowOutcome SlidingWindowAsrManager::keepWindow(const AsrManager& asr,
                                                                           const KeptWindow& previous,
                                                                           TdtHypothesis hypothesis,
                                                                           std::int64_t windowStart,
                                                                           std::size_t windowSampleCount) {
    std::vector<int> kept = std::move(hypothesis.ySequence);
    std::vector<int> timestamps = std::move(hypothesis.timestamps);
    std::vector<float> confidences = std::move(hypothesis.tokenConfidences);
    const auto frameOffset = static_cast<int>(windowStart / ASRConstants::samplesPerEncoderFrame);
    if (frameOffset != 0)
        for (int& frame : timestamps) frame += frameOffset;

    const std::size_t removed = repeatedTokenCount(previous, kept, timestamps, frameOffset);
    if (removed > 0) {
        const auto dropRemoved = [removed](auto& values) {
            values.erase(values.begin(),
                         values.begin() + static_cast<std::ptrdiff_t>(std::min(removed, values.size())));
        };
        dropRemoved(kept);
        dropRemoved(timestamps);
        dropRemoved(confidences);
    }

    ASRResult result;
    result.text = asr.convertTokensToText(kept);
    result.duration = static_cast<double>(windowSampleCount) / static_cast<double>(asr.config().sampleRate);
    auto timings = asr.createTokenTimings(kept, timestamps, confidences, {});
    if (!timings.empty()) result.tokenTimings = std::move(timings);
    result.confidence =
        asr.calculateConfidence(kept.size(), AsrManager::isBlankTranscript(result.text), confidences);
    KeptWindow next{kept, timestamps,
                    (windowStart + static_cast<std::int64_t>(windowSampleCount) - 1) /
                        ASRConstants::samplesPerEncoderFrame};
    return {std::move(kept), std::move(result), std::move(next)};
}

void SlidingWindowAsrManager::Core::updateTranscriptStateLocked(const ASRResult& result, bool isConfirmed,
                                                                float secondsReceived) {
    const std::string confidence = shortestFloat(result.confidence);
    if (!isConfirmed) {
        volatileTranscript = result.text;
        const std::string reason = static_cast<double>(secondsReceived) >= config.minContextForConfirmation
                                       ? std::string("low confidence")
                                       : fmt::format("insufficient context ({:.1f}s)", secondsReceived);
        logger.debug("VOLATILE (" + confidence + "): " + reason + " - updated volatile '" + result.text +
                     "'");
        return;
    }
    if (!volatileTranscript.empty())
        confirmedTranscript = joinedTranscript(confirmedTranscript, volatileTranscript);
    volatileTranscript = result.text;
    logger.debug(fmt::format("CONFIRMED ({}, {:.1f}s context): promoted to confirmed; new volatile '{}'",
                             confidence, secondsReceived, result.text));
}

void SlidingWindowAsrManager::Core::appendBoostedLocked(const ASRResult& result, bool continuesText,
                                                        bool extendsWord,
                                                        std::optional<std::string> restored) {
    // A window without words changes nothing: the next one follows on from the one before.
    if (result.text.empty()) return;
    if (extendsWord && lastBoostedRestored && boostedTranscript.ends_with(lastBoostedText))
        boostedTranscript.replace(boostedTranscript.size() - lastBoostedText.size(), lastBoostedText.size(),
                                  *lastBoostedRestored);
    if (boostedTranscript.empty())
        boostedTranscript = result.text;
    else
        boostedTranscript += (continuesText ? "" : " ") + result.text;
    lastBoostedText = result.text;
    lastBoostedRestored = std::move(restored);
}

std::optional<VocabularyRescorer::RescoreOutput> SlidingWindowAsrManager::Core::applyVocabularyRescoring(
    const std::string& text, const std::vector<TokenTiming>& tokenTimings,
    const std::vector<float>& windowSamples, std::int64_t windowStart, bool startsInsideWord) {
    std::shared_ptr<CtcKeywordSpotter> spotter;
    std::shared_ptr<VocabularyRescorer> rescorer;
    std::shared_ptr<const CustomVocabularyContext> vocabulary;
    {
        std::lock_guard lock(mutex);
        spotter = ctcSpotter;
        rescorer = vocabularyRescorer;
        vocabulary = customVocabulary;
    }
    if (!spotter || !rescorer || !vocabulary || tokenTimings.empty()) return std::nullopt;
    // A window that starts inside a word holds only that word's end, which is no word to match a
    // term against: it stays as heard, and the words after it are rescored.
    std::size_t fragmentTokens = 0;
    std::string fragment;
    while (startsInsideWord && fragmentTokens < tokenTimings.size() &&
           !isWordBoundary(tokenTimings[fragmentTokens].token))
        fragment += tokenTimings[fragmentTokens++].token;
    std::string words = text;
    if (fragmentTokens > 0) {
        if (!text.starts_with(fragment)) {
            fragmentTokens = 0;
            fragment.clear();
        } else {
            words.erase(0, std::min(text.find_first_not_of(' ', fragment.size()), text.size()));
        }
    }
    if (fragmentTokens == tokenTimings.size() || words.empty()) return std::nullopt;
    CtcKeywordSpotter::SpotKeywordsResult spotted;
    try {
        // No terms: only the log-probabilities, which is all the rescorer reads; the search over a
        // large vocabulary would take most of the window's time for detections nobody uses.
        spotted = spotter->spotKeywordsWithLogProbs(windowSamples, CustomVocabularyContext(), std::nullopt);
    } catch (const std::exception& e) {
        logger.warning(std::string("Vocabulary rescoring failed: ") + e.what());
        return std::nullopt;
    }
    if (spotted.logProbs.empty()) {
        logger.debug("Vocabulary rescoring skipped: no log probs from CTC");
        return std::nullopt;
    }
    // The timings count from the stream's start, the spotter's frames from the window's: the
    // rescorer gets them moved back by the frames keepWindow added, or it would look for every
    // word of a later window past the end of the log-probabilities.
    std::vector<TokenTiming> windowTimings(tokenTimings.begin() + static_cast<std::ptrdiff_t>(fragmentTokens),
                                           tokenTimings.end());
    const double shift = static_cast<double>(windowStart / ASRConstants::samplesPerEncoderFrame) *
                         ASRConstants::secondsPerEncoderFrame;
    if (shift > 0)
        for (auto& timing : windowTimings) {
            timing.startTime = std::max(0.0, timing.startTime - shift);
            timing.endTime = std::max(0.0, timing.endTime - shift);
        }
    const auto sizeConfig =
        ContextBiasingConstants::rescorerConfig(static_cast<std::int64_t>(vocabulary->terms().size()));
    const float minSimilarity = std::max(sizeConfig.minSimilarity, vocabulary->minSimilarity());
    VocabularyRescorer::RescoreOutput output =
        rescorer->ctcTokenRescore(words, windowTimings, spotted.logProbs, spotted.frameDuration,
                                  sizeConfig.cbw, rescoreMarginSeconds, minSimilarity);
    if (!output.wasModified) return std::nullopt;
    if (!fragment.empty()) output.text = output.text.empty() ? fragment : fragment + " " + output.text;
    logger.info("Vocabulary rescoring applied " + std::to_string(output.replacements.size()) +
                " replacement(s) in streaming chunk");
    for (const auto& replacement : output.replacements)
        if (replacement.shouldReplace)
            logger.debug("  '" + replacement.originalWord + "' → '" +
                         replacement.replacementWord.value_or("") + "'");
    return output;
}

void SlidingWindowAsrManager::Core::attemptErrorRecovery(const SlidingWindowAsrError& error) {
    logger.warning("Attempting error recovery for: " + error.description());
    switch (error.kind()) {
    case SlidingWindowAsrErrorKind::streamAlreadyExists:
        logger.error("Stream already exists - cannot recover automatically");
        return;
    case SlidingWindowAsrErrorKind::audioBufferProcessingFailed:
        logger.info("Recovering from audio buffer error");
        return;
    case SlidingWindowAsrErrorKind::audioConversionFailed:
        logger.info("Recovering from audio conversion error");
        return;
    case SlidingWindowAsrErrorKind::modelProcessingFailed:
        logger.info("Recovering from model processing error - resetting decoder state");
        return resetDecoderStateForRecovery();
    case SlidingWindowAsrErrorKind::invalidConfiguration:
        logger.error("Configuration error cannot be recovered automatically");
        return;
    case SlidingWindowAsrErrorKind::modelsNotLoaded:
        logger.error("Models not loaded - cannot recover automatically");
        return;
    case SlidingWindowAsrErrorKind::bufferOverflow:
        logger.info("Buffer overflow handled automatically");
        return;
    }
}

void SlidingWindowAsrManager::Core::resetDecoderStateForRecovery() {
    std::lock_guard lock(mutex);
    if (!asrManager) return;
    try {
        decoderState = TdtDecoderState::make(asrManager->decoderLayerCount());
    } catch (const std::exception& e) {
        // Without a state every window is skipped until the next start or reset makes one.
        decoderState.reset();
        logger.error(std::string("Decoder state reset failed: ") + e.what());
        return;
    }
    logger.info("Successfully reset decoder state during error recovery");
}

// --- The recogniser ---

SlidingWindowAsrManager::SlidingWindowAsrManager(SlidingWindowAsrConfig config)
    : core_(std::make_shared<Core>(std::move(config))) {
    const SlidingWindowAsrConfig& c = core_->config;
    core_->logger.info("Initialized SlidingWindowAsrManager with config: chunk=" +
                       platform::foundation::describe(c.chunkSeconds) +
                       "s left=" + platform::foundation::describe(c.leftContextSeconds) +
                       "s right=" + platform::foundation::describe(c.rightContextSeconds) + "s");
}

const SlidingWindowAsrConfig& SlidingWindowAsrManager::config() const { return core_->config; }

SlidingWindowAsrManager::~SlidingWindowAsrManager() {
    std::shared_ptr<SlidingWindowTask> running;
    {
        std::lock_guard lock(core_->mutex);
        core_->input->ended = true;
        running = core_->task;
    }
    if (!running) return;
    running->cancellation.cancel();
    core_->postDrain(running);
}

std::string SlidingWindowAsrManager::volatileTranscript() const {
    std::lock_guard lock(core_->mutex);
    return core_->volatileTranscript;
}

std::string SlidingWindowAsrManager::confirmedTranscript() const {
    std::lock_guard lock(core_->mutex);
    return core_->confirmedTranscript;
}

AudioSource SlidingWindowAsrManager::source() const {
    std::lock_guard lock(core_->mutex);
    return core_->audioSource;
}

std::size_t SlidingWindowAsrManager::bufferedSampleCount() const {
    std::lock_guard lock(core_->mutex);
    return core_->sampleBuffer.size();
}

std::size_t SlidingWindowAsrManager::peakBufferedSampleCount() const {
    std::lock_guard lock(core_->mutex);
    return core_->peakBufferedSamples;
}

int SlidingWindowAsrManager::processedChunks() const {
    std::lock_guard lock(core_->mutex);
    return core_->processedChunks;
}

std::vector<int> SlidingWindowAsrManager::accumulatedTokens() const {
    std::lock_guard lock(core_->mutex);
    return core_->accumulatedTokens;
}

bool SlidingWindowAsrManager::isStreaming() const {
    std::lock_guard lock(core_->mutex);
    return core_->task && !core_->task->done;
}

void SlidingWindowAsrManager::configureVocabularyBoosting(CustomVocabularyContext vocabulary,
                                                          const CtcModels& ctcModels,
                                                          std::optional<VocabularyRescorer::Config> config) {
    const auto boosting = VocabularyBoosting::installed();
    if (!boosting) throw VocabularyBoostingError::unavailable();
    const auto termCount = static_cast<std::int64_t>(vocabulary.terms().size());
    auto spotter = boosting->makeSpotter(ctcModels, static_cast<std::int64_t>(ctcModels.vocabulary.size()));
    const auto shared = std::make_shared<const CustomVocabularyContext>(std::move(vocabulary));
    {
        std::lock_guard lock(core_->mutex);
        core_->customVocabulary = shared;
        core_->ctcSpotter = spotter;
        // An earlier vocabulary's rescorer does not serve this one: off until its own is made.
        core_->vocabularyRescorer.reset();
    }
    // Thrown to the caller; without the rescorer boosting stays off.
    auto tokenizer = boosting->loadTokenizer(boosting->defaultCacheDirectory(ctcModels.variant));
    auto rescorer = boosting->makeRescorer(spotter, *shared, std::move(tokenizer),
                                           config.value_or(VocabularyRescorer::Config::defaultConfig()));
    {
        std::lock_guard lock(core_->mutex);
        core_->vocabularyRescorer = std::move(rescorer);
    }
    core_->logger.info("Vocabulary boosting configured with " + std::to_string(termCount) +
                       " terms (isLargeVocab: " + (termCount > 10 ? "true" : "false") + ")");
}

void SlidingWindowAsrManager::loadModels(const std::optional<std::filesystem::path>& directory,
                                         const DownloadUtils::ProgressHandler& progressHandler) {
    core_->logger.info("Loading ASR models...");
    loadModels(AsrModels::downloadAndLoad(directory, nullptr, AsrModelVersion::v3,
                                          ParakeetEncoderPrecision::int8, std::nullopt, progressHandler));
}

void SlidingWindowAsrManager::loadModels(const AsrModels& models) {
    core_->logger.info("Loading SlidingWindowAsrManager with provided models");
    auto asr = std::make_shared<AsrManager>(core_->config.asrConfig());
    {
        std::lock_guard lock(core_->mutex);
        core_->asrManager = asr;
    }
    asr->loadModels(models);
    core_->logger.info("SlidingWindowAsrManager loaded successfully");
}

void SlidingWindowAsrManager::startStreaming(AudioSource source) {
    for (;;) {
        std::shared_ptr<SlidingWindowTask> flushing;
        {
            std::lock_guard lock(core_->mutex);
            if (!core_->asrManager) throw ASRError::notInitialized();
            const auto& running = core_->task;
            if (running && !running->done) {
                if (!running->input->ended)
                    throw SlidingWindowAsrError::invalidConfiguration(
                        "a recognition task is already running for source: " +
                        std::string(caseName(core_->audioSource)));
                flushing = running;
            }
            if (!flushing) {
                core_->logger.info("Starting sliding-window ASR engine for source: " +
                                   std::string(caseName(source)) + "...");
                core_->audioSource = source;
                core_->decoderState = TdtDecoderState::make(core_->asrManager->decoderLayerCount());
                core_->accumulatedTokens.clear();
                core_->previousWindow = {};
                core_->lastPieceOpensWord = true;
                // The input of a finished run stays ended; the new run reads a fresh one.
                if (core_->input->ended) core_->input = std::make_shared<SlidingWindowInput>();
                auto started = std::make_shared<SlidingWindowTask>(core_->input);
                core_->task = started;
                core_->queue->async([core = core_, started] {
                    core->logger.info("Recognition task started, waiting for audio...");
                    core->drain(started);
                });
                core_->logger.info("Sliding-window ASR engine started successfully");
                return;
            }
        }
        // The last run still flushes what its input held: the new one starts after it.
        flushing->finished.wait();
        flushing->finished.signal();
    }
}

void SlidingWindowAsrManager::streamAudio(std::shared_ptr<const platform::audio::PCMBuffer> buffer) {
    if (!buffer) return;
    std::shared_ptr<SlidingWindowTask> running;
    {
        std::lock_guard lock(core_->mutex);
        if (core_->input->ended) return;
        core_->input->buffers.push_back(std::move(buffer));
        if (core_->task && !core_->task->done && core_->task->input == core_->input) running = core_->task;
    }
    if (running) core_->postDrain(running);
}

std::shared_ptr<SlidingWindowUpdateStream> SlidingWindowAsrManager::transcriptionUpdates() {
    auto stream = std::make_shared<SlidingWindowUpdateStream>();
    std::weak_ptr<Core> weakCore = core_;
    std::weak_ptr<SlidingWindowUpdateStream> weakStream = stream;
    // Only while it is still the destination: a newer listener's stream stays.
    stream->setOnTermination([weakCore, weakStream] {
        auto core = weakCore.lock();
        if (!core) return;
        std::lock_guard lock(core->mutex);
        if (core->updates && core->updates == weakStream.lock()) core->updates.reset();
    });
    std::lock_guard lock(core_->mutex);
    core_->updates = stream;
    return stream;
}

std::string SlidingWindowAsrManager::finish() {
    std::shared_ptr<SlidingWindowTask> running;
    {
        std::lock_guard lock(core_->mutex);
        core_->logger.info("Finishing sliding-window ASR...");
        core_->input->ended = true;
        running = core_->task;
    }
    if (running) {
        core_->postDrain(running);
        running->finished.wait();
        running->finished.signal();
        std::exception_ptr failure;
        {
            std::lock_guard lock(core_->mutex);
            failure = running->error;
        }
        if (failure) {
            try {
                std::rethrow_exception(failure);
            } catch (const std::exception& e) {
                core_->logger.error(std::string("Recognition task failed: ") + e.what());
            } catch (...) {
                core_->logger.error("Recognition task failed: unknown error");
            }
            std::rethrow_exception(failure);
        }
    }
    std::string text;
    {
        std::lock_guard lock(core_->mutex);
        // Boosting rewrites the windows' texts, so their text wins over the recognised tokens.
        if (core_->boostingConfiguredLocked())
            text = core_->boostedTranscript;
        else if (!core_->accumulatedTokens.empty() && core_->asrManager)
            text = core_->asrManager->convertTokensToText(core_->accumulatedTokens);
        else
            text = joinedTranscript(core_->confirmedTranscript, core_->volatileTranscript);
    }
    core_->logger.info("Final transcription: " + std::to_string(platform::text::characterCount(text)) +
                       " characters");
    return text;
}

void SlidingWindowAsrManager::reset() {
    std::lock_guard lock(core_->mutex);
    std::optional<TdtDecoderState> fresh;
    if (core_->asrManager) fresh = TdtDecoderState::make(core_->asrManager->decoderLayerCount());
    core_->volatileTranscript.clear();
    core_->boostedTranscript.clear();
    core_->lastBoostedText.clear();
    core_->lastBoostedRestored.reset();
    core_->confirmedTranscript.clear();
    core_->processedChunks = 0;
    core_->sampleBuffer.clear();
    core_->sampleBuffer.shrink_to_fit();
    core_->bufferStartIndex = 0;
    core_->nextWindowCenterStart = 0;
    if (fresh) core_->decoderState = std::move(fresh);
    core_->accumulatedTokens.clear();
    core_->previousWindow = {};
    core_->lastPieceOpensWord = true;
    ++core_->epoch;
    core_->logger.info("SlidingWindowAsrManager reset for source: " +
                       std::string(caseName(core_->audioSource)));
}

void SlidingWindowAsrManager::cancel() {
    std::shared_ptr<SlidingWindowTask> running;
    {
        std::lock_guard lock(core_->mutex);
        core_->input->ended = true;
        running = core_->task;
        if (core_->updates) core_->updates->finish();
    }
    if (running) {
        running->cancellation.cancel();
        core_->postDrain(running);
    }
    core_->logger.info("SlidingWindowAsrManager cancelled");
}

void SlidingWindowAsrManager::cleanup() {
    cancel();
    std::shared_ptr<AsrManager> asr;
    {
        std::lock_guard lock(core_->mutex);
        asr = std::move(core_->asrManager);
    }
    if (asr) asr->cleanup();
    core_->logger.info("SlidingWindowAsrManager resources cleaned up");
}

} // namespace murmelix
