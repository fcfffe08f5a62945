#pragma once
// The on-disk record of a call: one folder per call in the calls folder, holding "session.json"
// (this record) and the segment files "seg-%04d.m4a" of the mixed call audio. The record lives on
// disk from the call's first second, so a call cut off by a crash or a quit is finished at the
// next launch.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "history/HistoryEntry.hpp"
#include "platform/audio/AudioFile.hpp"

namespace quorvel {

struct CallSession {
    enum class State { recording, stopped, finalizing, done };

    std::string id;       // a fresh upper-case UUID, also the folder's name
    double startedAt = 0; // seconds since 2001-01-01 00:00:00 UTC
    std::string app;      // the application in front when the call started
    State state = State::recording;
    std::vector<std::string> segments; // segment file names (not paths), in recording order
    double recordedSeconds = 0;        // as last saved
    // The frames written into each closed segment, by name, which readers read no further than; a
    // segment a kill tore (or one of an older run) has none and is read to its last whole fragment.
    std::map<std::string, std::int64_t> segmentFrames = {};

    // The history entry this call's transcript went into, written before it is stored: a start that
    // finds the entry in the history only removes the folder, one that does not finishes the call
    // again. The entry has no identity of its own, so it is told by its kind, its name and a date
    // no earlier than `since` (calls are finished one at a time).
    struct StoredEntry {
        HistoryKind kind = HistoryKind::call;
        std::string name;
        double since = 0;
        bool matches(const HistoryEntry& entry) const;
        bool operator==(const StoredEntry&) const = default;
    };
    std::optional<StoredEntry> storedEntry = std::nullopt;
    // The entry about to be stored: of this kind and name, from now on.
    void noteStoring(HistoryKind kind, const std::string& name);
    // Whether the entry noted is among these.
    bool isStoredIn(const std::vector<HistoryEntry>& entries) const;

    // A new record: a fresh id, started `now` (the wall clock when not given), recording, no
    // segments, nothing recorded.
    static CallSession fresh(const std::string& app, std::optional<double> now = std::nullopt);

    // Something is on disk to finish: not done, and at least one segment listed.
    bool needsRecovery() const;

    // The name the call's transcript is stored under: the application, with " (восстановлено)" for
    // a recovered call.
    static std::string title(const std::string& app, bool recovered);

    // The record as "session.json" holds it.
    std::string encoded() const;
    // None unless all six keys are there with their types and a known state; other keys are ignored,
    // and so are "segmentFrames" and "storedEntry" when they do not read.
    static std::optional<CallSession> decode(std::string_view json);

    // "calls" in the data directory, made 0700 (with the folders above it) when missing; a failure
    // to make it shows in what uses it.
    static std::filesystem::path callsDirectory();
    // The call's folder in the calls folder, made 0700; none when it cannot be made or `id` is no
    // plain name.
    static std::optional<std::filesystem::path> makeFolder(const std::string& id);
    // The same in another calls folder, made 0700 when missing.
    static std::optional<std::filesystem::path> makeFolder(const std::string& id,
                                                           const std::filesystem::path& calls);
    // "seg-%04d.m4a" of the n-th segment (n from 1).
    static std::string segmentName(int n);
    // The clip encoder's settings, written fragmented (1 s fragments), so a kill loses at most
    // the fragment being written.
    static const platform::audio::AudioFileSettings& segmentSettings();

    // Writes "session.json" into the folder whole and atomically (a 0600 temporary file renamed
    // into place). False when it could not, and the previous file (if any) stays.
    bool save(const std::filesystem::path& folder) const;
    // The folder's "session.json", none when missing, unreadable or not decodable.
    static std::optional<CallSession> load(const std::filesystem::path& folder);

    bool operator==(const CallSession&) const = default;
};

inline constexpr const char* callSessionFileName = "session.json";

std::string_view rawValue(CallSession::State state);
template <> std::optional<CallSession::State> fromRaw<CallSession::State>(std::string_view raw);

void to_json(nlohmann::json& json, const CallSession& session);
// Throws nlohmann::json::exception for a record that does not decode.
void from_json(const nlohmann::json& json, CallSession& session);

} // namespace quorvel
