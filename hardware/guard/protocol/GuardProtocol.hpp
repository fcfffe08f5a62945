#pragma once
// What the application and its guard helper say to each other over the helper's standard input and
// output: the messages, the frame that carries one, reading and writing frames on a descriptor, and
// the helper's check of the request ids.
//
// A frame on the wire is a 4-byte big-endian length N (1 to 1024) and N bytes of UTF-8 JSON.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json_fwd.hpp>

#include "settings/SettingsTypes.hpp"

namespace quorvel {

// The raw value of each is its name. The declaration order is part of the protocol's meaning: keep it.
enum class ResourceGuardMessage {
    hello,             // request; the first of every connection
    ready,             // reply to hello: the helper serves requests
    addGlobe,          // take the Globe key's system action
    dropGlobe,         // give the Globe key's system action back
    repairLegacyGlobe, // restore the Globe action an older helper recorded; carries the value
    acquireSlap,       // take the accelerometer
    confirmSlapGrowth, // the application saw the accelerometer's samples arrive
    releaseSlap,       // give the accelerometer back
    recoverSlap,       // clean up an accelerometer left running
    normalExit,        // the application quits normally
    ok,                // reply: done
    busy,              // reply: held by another owner or helper generation
    idleChanged,       // reply to acquireSlap: already streaming, left alone
    staleState,        // reply: still restoring, or the held state forbids the request
    failed,            // reply: not carried out, or a reply kind was sent as a request
};

std::string_view rawValue(ResourceGuardMessage message);
template <> std::optional<ResourceGuardMessage> fromRaw<ResourceGuardMessage>(std::string_view raw);

struct ResourceGuardFrame {
    // The version every frame is built with. (Named apart from the field, which C++ can't share.)
    static constexpr std::int64_t currentVersion = 2;
    static constexpr std::size_t maximumPayloadBytes = 1024;

    ResourceGuardFrame() = default;
    ResourceGuardFrame(std::uint64_t id, std::string guardSession, ResourceGuardMessage kind,
                       std::optional<std::uint64_t> argument = std::nullopt)
        : requestID(id), session(std::move(guardSession)), message(kind), value(argument) {}

    std::int64_t version = currentVersion;
    // A reply repeats the id of the request it answers.
    std::uint64_t requestID = 0;
    // The guard session: the lower-case UUID the application gave the helper.
    std::string session;
    ResourceGuardMessage message = ResourceGuardMessage::hello;
    // Only repairLegacyGlobe carries one: the previous Fn-usage value's two's-complement bits.
    std::optional<std::uint64_t> value;

    friend bool operator==(const ResourceGuardFrame&, const ResourceGuardFrame&) = default;
};

// Keys "version", "requestID", "session", "message", "value" ("value" left out when there is none).
// Integers are read exactly: floats, and negatives where the field is unsigned, are refused, so
// from_json throws on anything that is not a whole, well-typed frame.
void to_json(nlohmann::json& j, const ResourceGuardFrame& frame);
void from_json(const nlohmann::json& j, ResourceGuardFrame& frame);

// Whether the owner recorded for a resource still runs (judged in ResourceGuardIdentity.hpp).
enum class ResourceGuardOwnerLiveness { alive, deadOrReused, unknown };

// Blocking framed IO on a descriptor; no shared state. One thread at a time per descriptor.
namespace ResourceGuardProtocolIO {

struct ReadResult {
    enum class Kind {
        frame,   // a whole, valid frame
        eof,     // the stream ended cleanly before the first byte of a frame
        invalid, // anything else
    };
    Kind kind = Kind::invalid;
    std::optional<ResourceGuardFrame> frame; // set for `frame` only

    static ReadResult ofFrame(ResourceGuardFrame f) { return {Kind::frame, std::move(f)}; }
    static ReadResult eof() { return {Kind::eof, std::nullopt}; }
    static ReadResult invalid() { return {Kind::invalid, std::nullopt}; }
    friend bool operator==(const ReadResult&, const ReadResult&) = default;
};

// True when the whole frame was written. A frame that can't be encoded, or whose payload is empty or
// over 1024 bytes, is refused before anything is written. A closed reader makes it fail, never
// ends the process.
bool write(const ResourceGuardFrame& frame, int fd);

// Reads one frame. With a timeout (seconds, negative counting as 0) one deadline on the uptime
// covers the whole frame; without one it blocks until a frame, the end or an error.
ReadResult read(int fd, std::optional<double> timeout = std::nullopt);

// One wait for input, an error or a hang-up on the descriptor; true when one came in time.
bool waitUntilReadable(int fd, double timeout);

} // namespace ResourceGuardProtocolIO

// The helper's check of incoming requests: ids run 1, 2, 3... each exactly one above the last.
struct ResourceGuardRequestValidator {
    ResourceGuardRequestValidator() = default;
    explicit ResourceGuardRequestValidator(std::string helperSession) : session(std::move(helperSession)) {}

    std::string session;
    std::uint64_t nextRequestID = 1;

    // Whether the helper may act on the frame; advances nextRequestID only when it accepts.
    bool accepts(const ResourceGuardFrame& frame);
};

} // namespace quorvel
