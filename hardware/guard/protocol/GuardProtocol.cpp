#include "hardware/guard/protocol/GuardProtocol.hpp"

#include <array>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstring>
#include <limits>
#include <stdexcept>

#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "platform/dispatch/Dispatch.hpp"

namespace quorvel {

namespace {

constexpr std::array<std::string_view, 15> guardProtocolMessageNames = {
    "hello",
    "ready",
    "addGlobe",
    "dropGlobe",
    "repairLegacyGlobe",
    "acquireSlap",
    "confirmSlapGrowth",
    "releaseSlap",
    "recoverSlap",
    "normalExit",
    "ok",
    "busy",
    "idleChanged",
    "staleState",
    "failed",
};

constexpr std::size_t guardProtocolPrefixBytes = 4;
constexpr int guardProtocolMaxPollMs = std::numeric_limits<int>::max();

// Unsigned fields take only a non-negative integer literal: nlohmann keeps those exact over the
// whole 64-bit range, while floats and numbers beyond it arrive as doubles and are refused.
std::uint64_t guardProtocolUnsigned(const nlohmann::json& j) {
    if (!j.is_number_unsigned()) throw std::invalid_argument("not an unsigned integer");
    return j.get<std::uint64_t>();
}

std::int64_t guardProtocolSigned(const nlohmann::json& j) {
    if (j.is_number_integer() && !j.is_number_unsigned()) return j.get<std::int64_t>();
    if (j.is_number_unsigned() &&
        j.get<std::uint64_t>() <= std::uint64_t(std::numeric_limits<std::int64_t>::max()))
        return static_cast<std::int64_t>(j.get<std::uint64_t>());
    throw std::invalid_argument("not a signed 64-bit integer");
}

// Seconds to a poll timeout: rounded up so a wait never ends before its deadline, at least 1 ms.
int guardProtocolPollMilliseconds(double seconds) {
    if (!(seconds > 0)) return 1; // NaN too
    const double ms = std::ceil(seconds * 1000.0);
    if (ms >= double(guardProtocolMaxPollMs)) return guardProtocolMaxPollMs;
    return ms < 1 ? 1 : static_cast<int>(ms);
}

enum class GuardProtocolFill { complete, endOfStream, failed };

// Reads until `count` bytes are in `buffer` (`got` counts them), waiting for input before each
// read while there is a deadline.
GuardProtocolFill guardProtocolFill(int fd, char* buffer, std::size_t count, std::size_t& got,
                                    std::optional<double> deadline) {
    while (got < count) {
        if (deadline) {
            for (;;) {
                const double remaining = *deadline - platform::dispatch::Clock::uptime();
                if (!(remaining > 0)) return GuardProtocolFill::failed;
                pollfd waiting{fd, POLLIN, 0};
                const int ready = ::poll(&waiting, 1, guardProtocolPollMilliseconds(remaining));
                if (ready > 0) break;
                // A signal during the wait is no failure of the stream: giving up here would drop
                // a healthy frame half-read and leave the stream out of step. Wait again for what
                // is left of the same deadline.
                if (ready < 0 && errno == EINTR) continue;
                return GuardProtocolFill::failed;
            }
        }
        const ssize_t n = ::read(fd, buffer + got, count - got);
        if (n > 0) {
            got += static_cast<std::size_t>(n);
        } else if (n == 0) {
            return GuardProtocolFill::endOfStream;
        } else if (errno != EINTR) {
            return GuardProtocolFill::failed;
        }
    }
    return GuardProtocolFill::complete;
}

// SIGPIPE held back on this thread for one write, and the one a closed reader raised taken away,
// so that writing to a peer that is gone fails instead of ending the process.
class GuardProtocolPipeSignalBlock {
  public:
    GuardProtocolPipeSignalBlock() {
        sigemptyset(&pipeSignal_);
        sigaddset(&pipeSignal_, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipeSignal_, &previous_);
        sigset_t pending;
        sigemptyset(&pending);
        wasPending_ = sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
    }
    ~GuardProtocolPipeSignalBlock() {
        if (raised_ && !wasPending_) {
            const timespec none{0, 0};
            while (sigtimedwait(&pipeSignal_, nullptr, &none) < 0 && errno == EINTR) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    }
    void noteBrokenPipe() { raised_ = true; }

    GuardProtocolPipeSignalBlock(const GuardProtocolPipeSignalBlock&) = delete;
    GuardProtocolPipeSignalBlock& operator=(const GuardProtocolPipeSignalBlock&) = delete;

  private:
    sigset_t pipeSignal_{};
    sigset_t previous_{};
    bool wasPending_ = false;
    bool raised_ = false;
};

bool guardProtocolWriteAll(int fd, const char* bytes, std::size_t count) {
    GuardProtocolPipeSignalBlock block;
    std::size_t written = 0;
    while (written < count) {
        const ssize_t n = ::write(fd, bytes + written, count - written);
        if (n > 0) {
            written += static_cast<std::size_t>(n);
        } else if (n == 0) {
            return false;
        } else if (errno != EINTR) {
            if (errno == EPIPE) block.noteBrokenPipe();
            return false;
        }
    }
    return true;
}

} // namespace

std::string_view rawValue(ResourceGuardMessage message) {
    return guardProtocolMessageNames.at(static_cast<std::size_t>(message));
}

template <> std::optional<ResourceGuardMessage> fromRaw<ResourceGuardMessage>(std::string_view raw) {
    for (std::size_t i = 0; i < guardProtocolMessageNames.size(); ++i) {
        if (guardProtocolMessageNames[i] == raw) return static_cast<ResourceGuardMessage>(i);
    }
    return std::nullopt;
}

void to_json(nlohmann::json& j, const ResourceGuardFrame& frame) {
    j = nlohmann::json::object();
    j["version"] = frame.version;
    j["requestID"] = frame.requestID;
    j["session"] = frame.session;
    j["message"] = std::string(rawValue(frame.message));
    if (frame.value) j["value"] = *frame.value;
}

void from_json(const nlohmann::json& j, ResourceGuardFrame& frame) {
    if (!j.is_object()) throw std::invalid_argument("frame is not an object");
    ResourceGuardFrame decoded;
    decoded.version = guardProtocolSigned(j.at("version"));
    decoded.requestID = guardProtocolUnsigned(j.at("requestID"));
    decoded.session = j.at("session").get<std::string>();
    const auto message = fromRaw<ResourceGuardMessage>(j.at("message").get<std::string>());
    if (!message) throw std::invalid_argument("unknown message");
    decoded.message = *message;
    // A null value is no value, as an absent key is.
    if (const auto it = j.find("value"); it != j.end() && !it->is_null())
        decoded.value = guardProtocolUnsigned(*it);
    frame = std::move(decoded);
}

namespace ResourceGuardProtocolIO {

bool write(const ResourceGuardFrame& frame, int fd) {
    std::string payload;
    try {
        payload = nlohmann::json(frame).dump();
    } catch (const nlohmann::json::exception&) {
        return false; // a session that is not UTF-8
    }
    if (payload.empty() || payload.size() > ResourceGuardFrame::maximumPayloadBytes) return false;

    // The prefix and the payload go out as one buffer: the same bytes, in one call while the pipe
    // takes them, so a frame is never split between two writers' frames.
    std::array<char, guardProtocolPrefixBytes + ResourceGuardFrame::maximumPayloadBytes> bytes;
    const auto n = static_cast<std::uint32_t>(payload.size());
    bytes[0] = static_cast<char>((n >> 24) & 0xFF);
    bytes[1] = static_cast<char>((n >> 16) & 0xFF);
    bytes[2] = static_cast<char>((n >> 8) & 0xFF);
    bytes[3] = static_cast<char>(n & 0xFF);
    std::memcpy(bytes.data() + guardProtocolPrefixBytes, payload.data(), payload.size());
    return guardProtocolWriteAll(fd, bytes.data(), guardProtocolPrefixBytes + payload.size());
}

ReadResult read(int fd, std::optional<double> timeout) {
    std::optional<double> deadline;
    if (timeout) deadline = platform::dispatch::Clock::uptime() + std::max(0.0, *timeout);

    std::array<char, guardProtocolPrefixBytes> prefix;
    std::size_t got = 0;
    switch (guardProtocolFill(fd, prefix.data(), prefix.size(), got, deadline)) {
    case GuardProtocolFill::complete: break;
    case GuardProtocolFill::endOfStream: return got == 0 ? ReadResult::eof() : ReadResult::invalid();
    case GuardProtocolFill::failed: return ReadResult::invalid();
    }

    const std::uint32_t length = (std::uint32_t(static_cast<unsigned char>(prefix[0])) << 24) |
                                 (std::uint32_t(static_cast<unsigned char>(prefix[1])) << 16) |
                                 (std::uint32_t(static_cast<unsigned char>(prefix[2])) << 8) |
                                 std::uint32_t(static_cast<unsigned char>(prefix[3]));
    // Never trusted further: a peer can't make us wait for or hold more than one small frame.
    if (length == 0 || length > ResourceGuardFrame::maximumPayloadBytes) return ReadResult::invalid();

    std::array<char, ResourceGuardFrame::maximumPayloadBytes> payload;
    got = 0;
    if (guardProtocolFill(fd, payload.data(), length, got, deadline) != GuardProtocolFill::complete)
        return ReadResult::invalid();

    const auto json = nlohmann::json::parse(payload.data(), payload.data() + length, nullptr, false);
    if (json.is_discarded()) return ReadResult::invalid();
    ResourceGuardFrame frame;
    try {
        frame = json.get<ResourceGuardFrame>();
    } catch (const std::exception&) {
        return ReadResult::invalid();
    }
    if (frame.version != ResourceGuardFrame::currentVersion) return ReadResult::invalid();
    return ReadResult::ofFrame(std::move(frame));
}

bool waitUntilReadable(int fd, double timeout) {
    pollfd waiting{fd, POLLIN, 0};
    return ::poll(&waiting, 1, guardProtocolPollMilliseconds(timeout)) > 0;
}

} // namespace ResourceGuardProtocolIO

bool ResourceGuardRequestValidator::accepts(const ResourceGuardFrame& frame) {
    // Every refusal returns before anything changes, so a bad or replayed request can't move the
    // numbering the next good one must follow.
    if (session.empty()) return false;
    if (frame.version != ResourceGuardFrame::currentVersion) return false;
    if (frame.session != session) return false;
    if (frame.requestID != nextRequestID) return false;
    // The largest id is refused, and like every refusal leaves nextRequestID as it was: accepting
    // it would wrap the expected id to 0.
    if (frame.requestID == std::numeric_limits<std::uint64_t>::max()) return false;
    nextRequestID = frame.requestID + 1;
    return true;
}

} // namespace quorvel
