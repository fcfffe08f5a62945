/*
 * Turns a call's record into JSON and back, and keeps it as session.json in the call's folder.
 * Saving goes through encoded, to_json and an atomic file write; loading goes through the file
 * read, decode and from_json, where a fault in a required key is thrown as a JSON exception that
 * decode turns into no record. The two optional keys are dropped instead when they do not read.
 * Changes made in memory, such as noteStoring's, reach the disk only through save.
 */
#include "calls/CallSession.hpp"

#include <algorithm>
#include <cstdio>
#include <exception>

#include <nlohmann/json.hpp>

#include "history/VoiceClips.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/foundation/UUID.hpp"
#include "platform/system/Files.hpp"
#include "settings/AppPaths.hpp"

namespace quorvel {

namespace fs = std::filesystem;

// These words are what records on disk hold, so changing one makes records already saved with it
// fail to decode.
std::string_view rawValue(CallSession::State state) {
    switch (state) {
    case CallSession::State::recording: return "recording";
    case CallSession::State::stopped: return "stopped";
    case CallSession::State::finalizing: return "finalizing";
    case CallSession::State::done: return "done";
    }
    // Reached only by a value outside the enum, since the four states return above.
    return "recording";
}

// Compares with rawValue's own words, so both directions stay in step. A new state must join this
// list too, or records saved in it will not decode.
template <> std::optional<CallSession::State> fromRaw<CallSession::State>(std::string_view raw) {
    for (auto state : {CallSession::State::recording, CallSession::State::stopped,
                       CallSession::State::finalizing, CallSession::State::done})
        if (rawValue(state) == raw) return state;
    return std::nullopt;
}

namespace {

// Throws the library's own exception type because decode catches nothing else.
[[noreturn]] void callSessionJsonFault(const std::string& what, const nlohmann::json& at) {
    throw nlohmann::json::type_error::create(302, what, &at);
}

// A missing key throws as well, from at(). The reference points into `in` and is valid only as
// long as that is.
const nlohmann::json& callSessionString(const nlohmann::json& in, const char* key) {
    const nlohmann::json& value = in.at(key);
    if (!value.is_string()) callSessionJsonFault(std::string("\"") + key + "\" must be a string", value);
    return value;
}

// The library converts booleans to numbers; a number here is a number and nothing else.
double callSessionNumber(const nlohmann::json& in, const char* key) {
    const nlohmann::json& value = in.at(key);
    if (!value.is_number()) callSessionJsonFault(std::string("\"") + key + "\" must be a number", value);
    return value.get<double>();
}

// Counts that do not read are left out: the segment is then read as a torn one.
std::map<std::string, std::int64_t> callSessionFrames(const nlohmann::json& in) {
    std::map<std::string, std::int64_t> frames;
    const auto found = in.find("segmentFrames");
    if (found == in.end() || !found->is_object()) return frames;
    for (const auto& [name, count] : found->items())
        if (count.is_number_integer() && count.get<std::int64_t>() >= 0)
            frames[name] = count.get<std::int64_t>();
    return frames;
}

// One that does not read is none: the call is finished again, as an older run's would be.
std::optional<CallSession::StoredEntry> callSessionStoredEntry(const nlohmann::json& in) {
    const auto found = in.find("storedEntry");
    if (found == in.end() || !found->is_object()) return std::nullopt;
    const auto kind = found->find("kind");
    const auto name = found->find("name");
    const auto since = found->find("since");
    if (kind == found->end() || !kind->is_string() || name == found->end() || !name->is_string() ||
        since == found->end() || !since->is_number())
        return std::nullopt;
    // An unknown kind drops the whole entry, as a missing field does; a half-read one could match
    // the wrong history entry.
    const auto known = fromRaw<HistoryKind>(kind->get_ref<const std::string&>());
    if (!known) return std::nullopt;
    return CallSession::StoredEntry{*known, name->get<std::string>(), since->get<double>()};
}

} // namespace

bool CallSession::StoredEntry::matches(const HistoryEntry& entry) const {
    return entry.resolvedKind() == kind && entry.app == name && entry.date >= since;
}

// Must run before the history entry gets its date: an entry dated earlier than `since` would not
// match. A second call replaces the first note.
void CallSession::noteStoring(HistoryKind kind, const std::string& name) {
    storedEntry = StoredEntry{kind, name, platform::dispatch::Clock::secondsSince2001()};
}

bool CallSession::isStoredIn(const std::vector<HistoryEntry>& entries) const {
    return storedEntry && std::any_of(entries.begin(), entries.end(),
                                      [&](const HistoryEntry& entry) { return storedEntry->matches(entry); });
}

void to_json(nlohmann::json& out, const CallSession& session) {
    out = nlohmann::json::object();
    out["id"] = session.id;
    out["startedAt"] = session.startedAt;
    out["app"] = session.app;
    out["state"] = std::string(rawValue(session.state));
    out["segments"] = session.segments;
    out["recordedSeconds"] = session.recordedSeconds;
    // Both optional keys are left out when there is nothing to hold, and a missing key reads back
    // as empty, so a record survives the round trip unchanged.
    if (!session.segmentFrames.empty()) out["segmentFrames"] = session.segmentFrames;
    if (const auto& stored = session.storedEntry)
        out["storedEntry"] = {
            {"kind", rawValue(stored->kind)}, {"name", stored->name}, {"since", stored->since}};
}

// Fills a local record and moves it into `session` only at the end, so a throw halfway leaves the
// caller's record as it was.
void from_json(const nlohmann::json& in, CallSession& session) {
    if (!in.is_object()) callSessionJsonFault("a call session must be an object", in);
    CallSession read;
    read.id = callSessionString(in, "id").get<std::string>();
    read.startedAt = callSessionNumber(in, "startedAt");
    read.app = callSessionString(in, "app").get<std::string>();
    const nlohmann::json& state = callSessionString(in, "state");
    const auto known = fromRaw<CallSession::State>(state.get_ref<const std::string&>());
    if (!known) callSessionJsonFault("\"state\" is no call state", state);
    read.state = *known;
    const nlohmann::json& segments = in.at("segments");
    if (!segments.is_array()) callSessionJsonFault("\"segments\" must be an array", segments);
    for (const nlohmann::json& name : segments) {
        if (!name.is_string()) callSessionJsonFault("\"segments\" must hold strings", name);
        read.segments.push_back(name.get<std::string>());
    }
    read.recordedSeconds = callSessionNumber(in, "recordedSeconds");
    read.segmentFrames = callSessionFrames(in);
    read.storedEntry = callSessionStoredEntry(in);
    session = std::move(read);
}

// The values are given by position, so they must follow the order of the fields in the struct. The
// last two fields, segmentFrames and storedEntry, take their empty defaults.
CallSession CallSession::fresh(const std::string& app, std::optional<double> now) {
    return CallSession{platform::foundation::UUID().uuidString(),
                       now.value_or(platform::dispatch::Clock::secondsSince2001()),
                       app,
                       State::recording,
                       {},
                       0};
}

// A call cut off while finalizing counts too, so its finishing is done again.
bool CallSession::needsRecovery() const { return state != State::done && !segments.empty(); }

std::string CallSession::title(const std::string& app, bool recovered) {
    return recovered ? app + " (восстановлено)" : app;
}

std::string CallSession::encoded() const { return nlohmann::json(*this).dump(); }

// Broken JSON, a missing key and a wrong type all throw types derived from this one exception, so
// each ends as none.
std::optional<CallSession> CallSession::decode(std::string_view json) {
    try {
        return nlohmann::json::parse(json).get<CallSession>();
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

fs::path CallSession::callsDirectory() {
    const fs::path dir = AppPaths::dataDirectory() / "calls";
    platform::system::createPrivateDirectories(dir);
    return dir;
}

std::optional<fs::path> CallSession::makeFolder(const std::string& id) {
    return makeFolder(id, callsDirectory());
}

// The explicit length 2 makes the NUL part of the search set; without it the literal would end at
// the slash. "a/b" and ".." are refused, while "..a" passes as a plain name.
std::optional<fs::path> CallSession::makeFolder(const std::string& id, const fs::path& calls) {
    // The id names a folder inside the calls folder and nothing else.
    if (id.empty() || id == "." || id == ".." ||
        id.find_first_of(std::string_view("/\0", 2)) != std::string::npos)
        return std::nullopt;
    const fs::path dir = calls / id;
    if (!platform::system::createPrivateDirectories(dir)) return std::nullopt;
    return dir;
}

// Segment 1 gives "seg-0001.m4a". Past 9999 the number just grows wider, and 32 bytes hold any
// int.
std::string CallSession::segmentName(int n) {
    char name[32];
    std::snprintf(name, sizeof name, "seg-%04d.m4a", n);
    return name;
}

// Changes a copy, so the voice clips' own settings keep their fragment length. Built once, on
// first use, and the reference stays valid from then on.
const platform::audio::AudioFileSettings& CallSession::segmentSettings() {
    static const platform::audio::AudioFileSettings settings = [] {
        auto made = VoiceClips::encoderSettings();
        made.fragmentSeconds = 1.0;
        return made;
    }();
    return settings;
}

// The text is made in full before the disk is touched, so a failed encoding cannot harm the file
// there.
bool CallSession::save(const fs::path& folder) const {
    std::string text;
    try {
        text = encoded();
    } catch (const std::exception&) {
        return false; // a name that is not UTF-8: the previous record stays
    }
    return platform::system::writeFileAtomically(folder / callSessionFileName, text, 0600);
}

std::optional<CallSession> CallSession::load(const fs::path& folder) {
    auto read = platform::system::readOwnFile(folder / callSessionFileName, platform::system::OwnFile::state);
    if (!read) return std::nullopt;
    return decode(*read.data);
}

} // namespace quorvel
