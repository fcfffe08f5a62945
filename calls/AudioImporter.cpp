/*
 * Turns the first audio track of a media file into one history entry, working on the importer's
 * own serial queue. start() claims the single running slot under the lock and queues run(), which
 * reads buffers, feeds them to the envelope, the clip and the chunker, and transcribes each
 * finished chunk before it reads on. The pieces are joined at the end, and text found before a
 * cancel or an engine failure is still handed to the history. Each way out of run() goes through
 * finish(), which frees the slot. The flags and the last progress are shared with other threads
 * and guarded by lock_.
 */
#include "calls/AudioImporter.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "calls/AudioChunker.hpp"
#include "calls/AudioImportPolicy.hpp"
#include "calls/ChunkTranscriber.hpp"
#include "calls/EnvelopeAccumulator.hpp"
#include "calls/ImportProgressFormat.hpp"
#include "calls/TemporaryClip.hpp"
#include "calls/TranscriptAssembler.hpp"
#include "dictation/VoiceController.hpp"
#include "history/VoiceClips.hpp"
#include "history/VoiceHistory.hpp"
#include "platform/audio/AssetReader.hpp"
#include "platform/audio/MediaAsset.hpp"
#include "platform/context/ProcessContext.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/foundation/NotificationCenter.hpp"
#include "platform/text/Text.hpp"
#include "settings/AppSettings.hpp"
#include "settings/Log.hpp"
#include "settings/NotificationNames.hpp"

namespace quorvel {

namespace {

namespace audio = platform::audio;
namespace dispatch = platform::dispatch;
namespace fs = std::filesystem;
using Kind = AudioImporter::Outcome::Kind;

double clockNow() { return dispatch::Clock::uptime(); }

// The reader's error comes from outside.
std::string errorText(const std::optional<std::string>& error) { return error ? qvLogValue(*error) : "?"; }

// What one chunk did to the job.
enum class ChunkStep { goOn, cancelled, engineFailed };

} // namespace

std::string_view rawValue(AudioImporter::Outcome::Kind kind) {
    switch (kind) {
    case Kind::done: return "done";
    case Kind::partial: return "partial";
    case Kind::cancelled: return "cancelled";
    case Kind::empty: return "empty";
    case Kind::unreadable: return "unreadable";
    case Kind::engineFailed: return "engineFailed";
    }
    return "empty";
}

AudioImporter& AudioImporter::shared() { return platform::ProcessContext::current().get<AudioImporter>(); }

AudioImporter::AudioImporter()
    : transcribeChunk(dictationChunkTranscriber()),
      queue_(dispatch::Queue::makeSerial("ru.quorvel.import", dispatch::QoS::userInitiated)) {}

AudioImporter::~AudioImporter() { *alive_ = false; }

bool AudioImporter::isRunning() const {
    std::lock_guard lock(lock_);
    return running_;
}

std::optional<AudioImporter::Progress> AudioImporter::lastProgress() const {
    std::lock_guard lock(lock_);
    return lastProgress_;
}

bool AudioImporter::cancelRequested() const {
    std::lock_guard lock(lock_);
    return cancelRequested_;
}

bool AudioImporter::start(const fs::path& url) {
    {
        std::lock_guard lock(lock_);
        if (running_) return false;
        // Set here rather than in run(), so a second start() is refused while the first job is
        // still waiting in the queue.
        running_ = true;
        // A cancel left from an earlier import, or asked for while none ran, must not stop this
        // one.
        cancelRequested_ = false;
        lastProgress_ = Progress{url.filename().string(), 0, 0, std::nullopt};
    }
    // If the importer is destroyed before the queued job begins, the weak pointer no longer locks
    // and run() is skipped.
    std::weak_ptr<bool> alive = alive_;
    queue_->async([this, alive, url] {
        if (alive.lock()) run(url);
    });
    return true;
}

void AudioImporter::cancel() {
    {
        std::lock_guard lock(lock_);
        cancelRequested_ = true;
    }
    qvLog("импорт: отмена запрошена");
}

void AudioImporter::run(const fs::path& url) {
    const double startTime = clockNow();
    const std::string fileName = url.filename().string();
    const audio::MediaAsset asset(url);
    const audio::AssetAudioProperties loaded = asset.loadAudioProperties().get();

    std::unique_ptr<audio::AssetReader> reader;
    // A file without an audio track, or with a duration that is not finite or is 0.5 s or less,
    // leaves the reader null and ends as unreadable. This also keeps front() below from being
    // called on an empty list.
    if (!loaded.audioTracks.empty() && std::isfinite(loaded.duration) && loaded.duration > 0.5)
        reader = audio::AssetReader::make(asset);
    if (!reader) {
        qvLog("импорт: файл не читается (дорожек: {})", loaded.audioTracks.size());
        finish({Kind::unreadable, 0}, url, std::nullopt);
        return;
    }
    const audio::AssetReaderAudioMixOutput output{{loaded.audioTracks.front()},
                                                  audio::LinearPCMOutputSettings{}};
    if (!reader->canAdd(output)) {
        finish({Kind::unreadable, 0}, url, std::nullopt);
        return;
    }
    reader->add(output);
    if (!reader->startReading()) {
        qvLog("импорт: reader не стартовал ({})", errorText(reader->error()));
        finish({Kind::unreadable, 0}, url, std::nullopt);
        return;
    }
    const double duration = loaded.duration;
    qvLog("импорт: старт, {} аудио, .{}", ImportProgressFormat::clock(duration),
          qvLogValue(
              platform::text::lowercased(url.extension().string().substr(url.extension().empty() ? 0 : 1))));

    std::unique_ptr<TemporaryClip> clip;
    if (AppSettings::shared().voiceSaveAudio()) {
        clip = TemporaryClip::open("qv-import-");
        if (!clip) qvLog("импорт: клип писать не удалось, продолжаю без него");
    }
    // Copied out because finish() still needs the path after the clip object is gone.
    std::optional<fs::path> tmp;
    if (clip) tmp = clip->path();

    AudioChunker chunker;
    EnvelopeAccumulator envelope(static_cast<std::int64_t>(duration * AudioImportPolicy::sampleRate),
                                 AudioImportPolicy::envelopeBuckets);
    std::vector<TranscriptAssembler::Piece> pieces;
    std::size_t chunksDone = 0;
    double processed = 0;
    bool engineFailed = false;

    auto handle = [&](AudioChunk& chunk) {
        if (cancelRequested()) return ChunkStep::cancelled;
        // Worked out before the samples are released, because seconds() counts them: a chunk
        // starting at 50 s with 320000 samples ends at 70 s.
        const double chunkEnd = chunk.startSeconds + chunk.seconds();
        ChunkAnswer answer = transcribe(chunk);
        chunk.samples = {}; // its storage goes back to the chunker
        if (!answer.text) return ChunkStep::engineFailed;
        ++chunksDone;
        // The overlap is the one the answer reports, not the chunk's own overlapBefore.
        TranscriptAssembler::append(pieces,
                                    {std::move(answer.text->text), chunk.gapBefore, answer.overlapBefore,
                                     chunk.startSeconds, std::move(answer.text->tokens)});
        processed = chunkEnd;
        Progress progress{fileName, processed, duration,
                          ImportProgressFormat::remaining(processed, duration, clockNow() - startTime)};
        {
            std::lock_guard lock(lock_);
            lastProgress_ = progress;
        }
        // The progress is copied and posted without waiting, so slow observers don't hold up the
        // transcription.
        dispatch::Queue::main().async([progress] {
            platform::foundation::NotificationCenter::defaultCenter().post(quorvelAudioImportProgress,
                                                                           nullptr, progress);
        });
        return ChunkStep::goOn;
    };
    // Every chunk in order; the first that stops the job ends the run.
    auto handleAll = [&](std::vector<AudioChunk> chunks) {
        for (AudioChunk& chunk : chunks) {
            const ChunkStep step = handle(chunk);
            if (step == ChunkStep::engineFailed) engineFailed = true;
            if (step != ChunkStep::goOn) return false;
        }
        return true;
    };

    bool stoppedEarly = false;
    std::vector<float> samples;
    while (!stoppedEarly) {
        // Checked before each read too, since a long silence yields no chunk and so never reaches
        // the check in handle().
        if (cancelRequested()) {
            stoppedEarly = true;
            break;
        }
        std::optional<audio::SampleBuffer> buffer = reader->copyNextSampleBuffer();
        // No buffer means the end of the track or a failed read; the reader's status tells them
        // apart below.
        if (!buffer) break;
        if (buffer->data.size() < sizeof(float)) continue;
        // One array for every buffer of the file: its storage is reused, never given back mid-run.
        samples.resize(buffer->data.size() / sizeof(float));
        // The size was divided down to whole floats, so 10 bytes give 2 samples and the rest is
        // dropped. Copying bytes makes no demand on the source's alignment.
        std::memcpy(samples.data(), buffer->data.data(), samples.size() * sizeof(float));
        envelope.feed(samples);
        if (clip && clip->writing()) {
            clip->write(samples);
            if (!clip->writing()) qvLog("импорт: запись клипа оборвалась, продолжаю без него");
        }
        if (!handleAll(chunker.feed(samples))) stoppedEarly = true;
    }
    if (stoppedEarly) {
        // The chunker isn't flushed after an early stop, so audio not yet cut into a chunk is left
        // out of the text.
        reader->cancelReading();
    } else {
        if (reader->status() == audio::AssetReaderStatus::failed)
            qvLog("импорт: чтение оборвалось ({})", errorText(reader->error()));
        // Also runs after a read that broke off, so the audio read until then still reaches the
        // engines. The result isn't needed, as engineFailed keeps a failure.
        handleAll(chunker.flush());
    }
    if (clip) clip->close();

    const std::string text = TranscriptAssembler::join(pieces, AudioImportPolicy::paragraphGapSeconds);
    // Read once, so the outcome and the log line agree even if a cancel arrives in between.
    const bool cancelled = cancelRequested();
    Outcome outcome;
    // Text decides first: with any text the job ends as done or partial. Without it an engine
    // failure outranks a cancel, and a cancel outranks plain silence.
    if (engineFailed && text.empty()) {
        outcome = {Kind::engineFailed, 0};
    } else if (cancelled && text.empty()) {
        outcome = {Kind::cancelled, 0};
    } else if (text.empty()) {
        qvLog("импорт: речи не нашлось ({} кусков)", chunksDone);
        outcome = {Kind::empty, 0};
    } else {
        // Sealed file to file: a long file's clip is never held whole.
        std::optional<VoiceClips::Saved> saved;
        if (tmp) saved = VoiceClips::saveEncodedFile(*tmp, envelope.finish());
        // Waits for the block, so the locals it captures by reference outlive it and the history
        // is called before finish() reports. The main thread must not be waiting on this queue
        // meanwhile, or both would stand still.
        dispatch::Queue::main().sync([&] {
            VoiceHistory::shared().addImported(
                text, fileName, saved ? std::optional<std::string>(saved->id) : std::nullopt,
                saved ? std::optional<std::vector<std::uint8_t>>(saved->wave) : std::nullopt,
                HistoryKind::imported);
        });
        const std::size_t chars = platform::text::characterCount(text);
        qvLog("импорт: {}, {} симв., {} кусков, {} из {} за {}с{}",
              cancelled ? "отменён, сохранена часть" : "готово", chars, chunksDone,
              ImportProgressFormat::clock(processed), ImportProgressFormat::clock(duration),
              static_cast<long long>(clockNow() - startTime),
              engineFailed ? ", движок отказал на последнем куске" : "");
        outcome = {cancelled || engineFailed ? Kind::partial : Kind::done, chars};
    }
    clip.reset(); // the temporary clip goes with it
    finish(outcome, url, tmp);
}

ChunkAnswer AudioImporter::transcribe(const AudioChunk& chunk) {
    ChunkAnswer answer = transcribeChunkWithin(transcribeChunk, chunk, chunkTimeout);
    // The timeout is only logged here; the caller stops on an answer without text.
    if (answer.timedOut)
        qvLog("импорт: кусок не расшифрован за {}с — останавливаю импорт",
              static_cast<long long>(chunkTimeout));
    return answer;
}

void AudioImporter::finish(Outcome outcome, const fs::path& url, const std::optional<fs::path>& tmp) {
    if (tmp) {
        // The file may be gone already, so a failed removal isn't an error.
        std::error_code ignored;
        fs::remove(*tmp, ignored);
    }
    {
        // Freed before anyone is told, so a listener that calls start() on the finish notification
        // isn't refused because of this job.
        std::lock_guard lock(lock_);
        running_ = false;
        lastProgress_.reset();
    }
    VoiceController::shared().importFinished();
    dispatch::Queue::main().async([outcome, url] {
        platform::foundation::NotificationCenter::defaultCenter().post(
            quorvelAudioImportFinished, nullptr, outcome, nlohmann::json{{"url", url.string()}});
    });
}

} // namespace quorvel
