// The merge of a call's segments into one clip, and the launch's recovery of calls a quit or a crash
// left on disk: each merged and handed to the audio importer, one after another.

#include <algorithm>
#include <cctype>
#include <exception>
#include <system_error>
#include <utility>

#include "calls/AudioImporter.hpp"
#include "calls/CallRecorder.hpp"
#include "history/VoiceClips.hpp"
#include "history/VoiceHistory.hpp"
#include "platform/audio/AudioFile.hpp"
#include "platform/audio/PCMBuffer.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/foundation/FileLocations.hpp"
#include "platform/foundation/NotificationCenter.hpp"
#include "platform/foundation/UUID.hpp"
#include "platform/system/Files.hpp"
#include "platform/text/Text.hpp"
#include "settings/AppSettings.hpp"
#include "settings/L10n.hpp"
#include "settings/Log.hpp"
#include "settings/NotificationNames.hpp"

namespace quorvel {

namespace {

namespace audio = platform::audio;
namespace dispatch = platform::dispatch;
namespace fs = std::filesystem;

// Joins segment files into one clip and uses that to finish calls left on disk at an earlier exit.
// The launch scan deletes folders that need nothing more and queues the others. For each queued
// folder a background queue repairs, merges and checks the audio, then the main thread hands the
// file to the importer and waits for its notification before taking the next. Folders are deleted
// or kept according to the outcome, and one that is kept can be tried again at the next launch.
// The queue and the observer are touched on the main thread alone.
constexpr std::uint32_t mergeBufferFrames = 32768;
constexpr std::size_t maxAppNameCharacters = 100;

void removeCallFolder(const fs::path& folder) {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}

std::string errorText(const std::exception& error) { return qvLogValue(error.what()); }

} // namespace

// The length test guarantees four characters between prefix and suffix: "seg-0001.m4a" has 12 and
// passes, "seg-001.m4a" has 11 and fails. As those characters must be digits, a name cannot carry
// a path separator out of the call's folder.
bool CallRecorder::isSegmentName(std::string_view name) {
    constexpr std::string_view prefix = "seg-", suffix = ".m4a";
    if (name.size() < prefix.size() + 4 + suffix.size() || !name.starts_with(prefix) ||
        !name.ends_with(suffix))
        return false;
    const std::string_view digits = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    return std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Builds the name from the record's text, which may hold anything. The order matters: characters
// are dropped first, then the rest is cut, so the limit counts what remains and the title's suffix
// is never cut off.
std::string CallRecorder::recoveredFileName(const std::string& app) {
    std::string name;
    // Walks whole characters rather than bytes, so a letter of several bytes is never split; the
    // control test applies to single-byte characters.
    for (const std::string& character : platform::text::characters(app)) {
        // Control characters would make a file name nobody can read or type.
        if (character.size() == 1 && (std::iscntrl(static_cast<unsigned char>(character[0])) != 0)) continue;
        if (character == "\u007f") continue;
        name += character;
    }
    name = platform::text::prefixCharacters(name, maxAppNameCharacters);
    // A name of nothing but spaces also counts as empty.
    if (platform::text::trimmedWhitespaceAndNewlines(name).empty()) name = "Mac";
    std::string title = CallSession::title(name, true);
    // A slash would be read as a folder boundary; "A/B" becomes "A-B".
    std::replace(title.begin(), title.end(), '/', '-');
    return title + ".m4a";
}

// Copies the segments through one buffer, so memory use does not grow with the length of the call.
// The flag given to failed tells whether the output or a segment was at fault. On failure a partly
// written output may remain, and both callers remove it.
CallRecorder::MergeOutcome CallRecorder::mergeInto(const fs::path& folder,
                                                   const std::vector<std::string>& names,
                                                   const fs::path& output, const SegmentFrames& frames) {
    auto failed = [](const std::string& why, bool outputSide) {
        qvLog("звонок: склейка сегментов не удалась ({})", why);
        return MergeOutcome{false, outputSide};
    };
    // Exclusive creation refuses a path that already exists and sets the owner-only mode before
    // any audio is written.
    if (!platform::system::createFileExclusively(output, {}, 0600))
        return failed("файл склейки не создался", true);
    std::unique_ptr<audio::AudioFile> writer;
    try {
        writer = audio::AudioFile::openForWriting(output, VoiceClips::encoderSettings());
    } catch (const std::exception& error) {
        return failed(errorText(error), true);
    }
    for (const std::string& name : names) {
        // Names come from the record on disk, so each is checked before it is joined to the
        // folder. A foreign one is skipped and the rest are still merged.
        if (!isSegmentName(name)) {
            qvLog("звонок: чужое имя сегмента пропущено");
            continue;
        }
        std::unique_ptr<audio::AudioFile> segment;
        try {
            // A closed segment reads what was written into it and not its last encoder frame's
            // padding, which would put a gap at every boundary.
            const auto written = frames.find(name);
            segment = written == frames.end()
                          ? audio::AudioFile::openForReading(folder / name)
                          : audio::AudioFile::openForReading(folder / name, written->second);
        } catch (const std::exception&) {
            continue; // a segment that does not open is left out
        }
        auto buffer = audio::PCMBuffer::make(segment->processingFormat(), mergeBufferFrames);
        if (!buffer) continue;
        while (segment->framePosition() < segment->length()) {
            try {
                segment->read(*buffer);
            } catch (const std::exception& error) {
                return failed(errorText(error), false);
            }
            // A read that yields nothing ends the segment; otherwise a length larger than the
            // readable audio would loop forever.
            if (buffer->frameLength() == 0) break;
            try {
                writer->write(*buffer);
            } catch (const std::exception& error) {
                return failed(errorText(error), true);
            }
        }
    }
    try {
        // Closed explicitly so that an error in completing the file is reported as an output
        // failure instead of a finished merge.
        writer->close();
    } catch (const std::exception& error) {
        return failed(errorText(error), true);
    }
    // Reached even if every segment was skipped, so done alone does not promise audio; recovery
    // checks the length itself.
    return {true, false};
}

// The flag is cleared first, so a caller that passes no names reads false and not an old value.
// The fresh UUID keeps merges running side by side from meeting on one path.
std::optional<fs::path> CallRecorder::mergeToTemporary(const fs::path& folder,
                                                       const std::vector<std::string>& names,
                                                       bool* outputFailed, const SegmentFrames& frames) {
    if (outputFailed) *outputFailed = false;
    if (names.empty()) return std::nullopt;
    const fs::path temporary = platform::foundation::FileLocations::privateTemporary();
    if (temporary.empty()) {
        qvLog("звонок: склейка сегментов не удалась (временный файл не создался)");
        if (outputFailed) *outputFailed = true;
        return std::nullopt;
    }
    const fs::path output = temporary / ("qv-call-" + platform::foundation::UUID().uuidString() + ".m4a");
    const MergeOutcome outcome = mergeInto(folder, names, output, frames);
    if (outcome.done) return output;
    std::error_code ignored;
    fs::remove(output, ignored);
    if (outputFailed) *outputFailed = outcome.outputFailed;
    return std::nullopt;
}

std::optional<std::vector<std::uint8_t>> CallRecorder::mergeSegments(const fs::path& folder,
                                                                     const std::vector<std::string>& names,
                                                                     const SegmentFrames& frames) {
    const auto merged = mergeToTemporary(folder, names, nullptr, frames);
    if (!merged) return std::nullopt;
    // The bytes become one clip, so a clip's cap holds them.
    auto bytes =
        platform::system::bytesOf(platform::system::readOwnFile(*merged, platform::system::OwnFile::clip));
    std::error_code ignored;
    // The temporary file goes whether or not its bytes could be read.
    fs::remove(*merged, ignored);
    return bytes;
}

// Sorts the call folders before any merging starts. One without a loadable record, or whose record
// needs no recovery, is deleted; so is one whose entry the history already holds, since importing
// it again would store the call twice.
void CallRecorder::recoverUnfinishedSessions() {
    QV_ASSERT_MAIN();
    std::error_code ec;
    fs::directory_iterator entries(CallSession::callsDirectory(), ec);
    if (ec) return;
    std::vector<fs::path> found;
    std::optional<std::vector<HistoryEntry>> history; // read once, when a record names its entry
    for (const fs::directory_entry& entry : entries) {
        const std::optional<CallSession> record = CallSession::load(entry.path());
        if (!record || !record->needsRecovery()) {
            removeCallFolder(entry.path());
            continue;
        }
        if (record->storedEntry) {
            // Loaded for the first record that names an entry and reused for later ones, so a
            // launch without such records never reads the history here.
            if (!history) history = VoiceHistory::shared().all();
            // Stored before a kill took the process: only the folder was left to remove.
            if (record->isStoredIn(*history)) {
                qvLog("звонок: расшифровка уже в истории, папка звонка удалена");
                removeCallFolder(entry.path());
                continue;
            }
        }
        found.push_back(entry.path());
    }
    if (found.empty()) return;
    qvLog("звонок: незавершённых сессий {}, добираю", found.size());
    recoveryQueue_ = std::move(found);
    recoverNext();
}

// Takes one folder off the queue and returns while its merge runs elsewhere. Every path that
// finishes with a folder comes back here, except a busy importer, which ends the chain.
void CallRecorder::recoverNext() {
    QV_ASSERT_MAIN();
    if (recoveryQueue_.empty()) return;
    const fs::path folder = recoveryQueue_.front();
    // Removed before the work starts, so a folder that fails is not picked again in this launch.
    recoveryQueue_.erase(recoveryQueue_.begin());
    const std::optional<CallSession> record = CallSession::load(folder);
    if (!record) {
        recoverNext(); // left as it is
        return;
    }
    dispatch::Queue::global(dispatch::QoS::userInitiated)
        .async([weak = weakSelf(), folder, record = *record] {
            // The background block must not touch the queue itself, so it continues by posting to
            // the main thread.
            auto next = [weak] {
                dispatch::postWeak(dispatch::Queue::main(), weak, &CallRecorder::recoverNext);
            };
            // What a kill cut off mid-fragment is cut back to its last whole fragment first.
            for (const std::string& name : record.segments)
                if (isSegmentName(name)) audio::AudioFile::repair(folder / name);
            // Merged beside the segments and renamed into place: nothing is held in memory, and the
            // folder never shows half a merged file.
            const fs::path file = folder / recoveredFileName(record.app);
            // A name starting with ".merging-" can never pass for a segment, and the UUID keeps it
            // apart from a partial file left by an earlier attempt.
            const fs::path partial =
                folder / (".merging-" + platform::foundation::UUID().uuidString() + ".m4a");
            MergeOutcome merged{false, false};
            // Without segments the outcome stays "not done, output not at fault", which leads
            // below to the folder being deleted.
            if (!record.segments.empty())
                merged = mergeInto(folder, record.segments, partial, record.segmentFrames);
            std::error_code ec;
            if (merged.done) {
                platform::system::syncPath(partial);
                fs::rename(partial, file, ec);
                // A failed rename counts as an output failure, so the segments stay for another
                // try.
                if (ec) merged = {false, true};
            }
            if (!merged.done) {
                fs::remove(partial, ec);
                // An output failure, such as a full disk, says nothing against the segments, so
                // they are kept.
                if (merged.outputFailed) {
                    qvLog("звонок: склейка не удалась, сегменты оставлены до следующего запуска");
                } else {
                    removeCallFolder(folder);
                }
                next();
                return;
            }
            bool readable = false;
            try {
                const auto opened = audio::AudioFile::openForReading(file);
                const double rate = opened->fileFormat().sampleRate();
                // At least one second of audio is required: 24000 frames at 48000 Hz make 0.5 s
                // and are refused. The rate is tested first to avoid dividing by zero, and a file
                // that does not open leaves readable false.
                readable = rate > 0 && static_cast<double>(opened->length()) / rate >= 1.0;
            } catch (const std::exception&) {
            }
            if (!readable) {
                qvLog("звонок: сегменты сессии не читаются (файлы без заголовка), сессия удалена");
                removeCallFolder(folder);
                next();
                return;
            }
            dispatch::Queue::main().async([weak, folder, file] {
                if (auto self = weak.lock()) self->handOver(folder, file);
            });
        });
}

// Does nothing without an observer, so it can be called before each new registration and again
// after the result.
void CallRecorder::removeRecoveryObserver() {
    if (!recoveryObserver_) return;
    platform::foundation::NotificationCenter::defaultCenter().removeObserver(*recoveryObserver_);
    recoveryObserver_.reset();
}

// The observer is registered before the import starts, so a result that comes quickly is not
// missed. The folder travels with it, because the notification names just the merged file.
void CallRecorder::handOver(const fs::path& folder, const fs::path& merged) {
    QV_ASSERT_MAIN();
    removeRecoveryObserver();
    // Only the import of this merged file ends the wait, not one the user started meanwhile.
    recoveryObserver_ = platform::foundation::NotificationCenter::defaultCenter().addObserver(
        quorvelAudioImportFinished, nullptr, &dispatch::Queue::main(),
        [weak = weakSelf(), folder, merged](const platform::foundation::Notification& note) {
            // User info that is not an object yields the end iterator, so such a notification is
            // ignored like one for another file.
            const auto url = note.userInfo.is_object() ? note.userInfo.find("url") : note.userInfo.end();
            if (url == note.userInfo.end() || !url->is_string() || url->get<std::string>() != merged.string())
                return;
            if (auto self = weak.lock()) self->recoveryFinished(folder, note.object);
        });
    toast("call.recovering");
    // Noted before the importer stores it, so that a start after a kill does not store it again.
    if (auto record = CallSession::load(folder)) {
        // The record keeps the kind and file name the entry will have, which is what the launch
        // scan compares with the history.
        record->noteStoring(HistoryKind::imported, merged.filename().string());
        record->save(folder);
    }
    if (!AudioImporter::shared().start(merged)) {
        removeRecoveryObserver();
        // The importer is already at work, so the remaining folders are dropped from this launch's
        // queue but stay on disk.
        recoveryQueue_.clear();
        qvLog("звонок: импорт занят, восстановление отложено");
    }
}

// Decides what becomes of the folder, then moves on to the next call whatever the outcome was.
void CallRecorder::recoveryFinished(const fs::path& folder, const std::any& outcome) {
    QV_ASSERT_MAIN();
    removeRecoveryObserver();
    using OutcomeKind = AudioImporter::Outcome::Kind;
    // The pointer form gives null for an outcome of another type, which then falls to the last
    // branch and keeps the folder.
    const auto* result = std::any_cast<AudioImporter::Outcome>(&outcome);
    if (result && (result->kind == OutcomeKind::done || result->kind == OutcomeKind::partial)) {
        // With history keeping off nothing was stored, and nothing will be.
        if (VoiceHistory::shared().listOnDisk() || !AppSettings::shared().voiceHistoryEnabled())
            removeCallFolder(folder);
        else
            keepUntilSaved(folder);
    } else if (result && result->kind == OutcomeKind::empty) {
        // An import that found nothing to store would find nothing next time either, so the folder
        // is not kept.
        removeCallFolder(folder);
    } else {
        qvLog("звонок: восстановление не удалось, сегменты оставлены до следующего запуска");
    }
    recoverNext();
}

} // namespace quorvel
