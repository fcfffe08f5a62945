// quorvel-scripted-guard-helper: a test program that stands where the guard helper does. It is
// started with the helper's own command line and talks the guard protocol on its standard input and
// output, but guards nothing: it answers each request from a script.
//
// Environment:
//   QUORVEL_SCRIPTED_GUARD      path of the script, a JSON array with one step per request, in the
//                               order they arrive. A step is an object of these optional keys:
//                                 "reply"      the message to answer with (default: "ready" to
//                                              "hello", "ok" to anything else)
//                                 "delay"      seconds to wait before answering (0 to 60)
//                                 "requestID"  the id to answer with instead of the request's
//                                 "session"    the session to answer with instead of the request's
//                                 "exit"       end with this status at this request, unanswered
//                                 "hang"       true: answer nothing more, and end when the input does
//                               Requests beyond the last step get the default answer, as they all
//                               do without a script.
//   QUORVEL_SCRIPTED_GUARD_LOG  path of a file that gets each request as one line of JSON (the
//                               frame, or {"invalid":true}), appended before the request is answered.
//   QUORVEL_SCRIPTED_GUARD_LEGACY  with the older generation's command line ("--globe-guard" and a
//                               parent id): "stay" makes it stand there as an older helper would,
//                               "ignoreTerm" the same with SIGTERM ignored. Once set up it
//                               writes "L", its pid and a line feed to its standard output, then
//                               waits for a signal (at most 30 s). Without it that command line
//                               is refused like any other.
//
// Exit status: 0 at the end of its input, the step's "exit", or one of the statuses below.

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include "hardware/guard/protocol/GuardCommandLine.hpp"
#include "hardware/guard/protocol/GuardProtocol.hpp"
#include "platform/sim/Machine.hpp"

namespace {

constexpr int scriptedBadCommandLine = 64; // not the guard helper's command line
constexpr int scriptedBadScript = 65;      // the script can't be read or isn't one
constexpr int scriptedBadLog = 66;         // the log can't be opened
constexpr int scriptedInvalidFrame = 67;   // the input held something that is not a frame
constexpr int scriptedReplyFailed = 74;    // a reply could not be written

struct ScriptedStep {
    std::optional<quorvel::ResourceGuardMessage> reply;
    double delay = 0;
    std::optional<std::uint64_t> requestID;
    std::optional<std::string> session;
    std::optional<int> exitStatus;
    bool hang = false;
};

std::optional<std::vector<ScriptedStep>> scriptedReadScript(const char* path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return std::nullopt;
    std::stringstream text;
    text << file.rdbuf();
    const auto json = nlohmann::json::parse(text.str(), nullptr, false);
    if (!json.is_array()) return std::nullopt;
    std::vector<ScriptedStep> steps;
    for (const auto& entry : json) {
        if (!entry.is_object()) return std::nullopt;
        ScriptedStep step;
        for (const auto& [key, value] : entry.items()) {
            if (key == "reply" && value.is_string()) {
                step.reply = quorvel::fromRaw<quorvel::ResourceGuardMessage>(value.get<std::string>());
                if (!step.reply) return std::nullopt;
            } else if (key == "delay" && value.is_number() && value.get<double>() >= 0 &&
                       value.get<double>() <= 60) {
                step.delay = value.get<double>();
            } else if (key == "requestID" && value.is_number_unsigned()) {
                step.requestID = value.get<std::uint64_t>();
            } else if (key == "session" && value.is_string()) {
                step.session = value.get<std::string>();
            } else if (key == "exit" && value.is_number_integer() && value.get<std::int64_t>() >= 0 &&
                       value.get<std::int64_t>() <= 255) {
                step.exitStatus = value.get<int>();
            } else if (key == "hang" && value.is_boolean()) {
                step.hang = value.get<bool>();
            } else {
                return std::nullopt; // a misspelt step would otherwise pass as the default
            }
        }
        steps.push_back(step);
    }
    return steps;
}

void scriptedRecord(int log, const nlohmann::json& line) {
    if (log < 0) return;
    const std::string text = line.dump() + "\n";
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = ::write(log, text.data() + written, text.size() - written);
        if (n > 0) {
            written += std::size_t(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            return;
        }
    }
}

// Reads and drops whatever still comes, until the other side closes.
void scriptedDrainInput() {
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n == 0 || (n < 0 && errno != EINTR)) return;
    }
}

// The older generation's helper: it only has to be there until the application retires it.
int scriptedStayAsLegacy(std::string_view how) {
    if (how == "ignoreTerm") std::signal(SIGTERM, SIG_IGN);
    const std::string ready = std::string("L").append(std::to_string(::getpid())) + "\n";
    if (::write(STDOUT_FILENO, ready.data(), ready.size()) != ssize_t(ready.size()))
        return scriptedReplyFailed;
    for (int second = 0; second < 30; ++second) ::sleep(1);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    platform::sim::installMachine();
    using namespace quorvel;
    const std::vector<std::string> arguments(argv, argv + argc);
    const auto mode = ResourceGuardLaunchPolicy::parse(arguments).kind();
    if (const char* legacy = std::getenv("QUORVEL_SCRIPTED_GUARD_LEGACY");
        mode == ResourceGuardLaunchMode::Kind::legacy && legacy &&
        (std::strcmp(legacy, "stay") == 0 || std::strcmp(legacy, "ignoreTerm") == 0))
        return scriptedStayAsLegacy(legacy);
    if (mode != ResourceGuardLaunchMode::Kind::persistent) return scriptedBadCommandLine;

    std::vector<ScriptedStep> steps;
    if (const char* path = std::getenv("QUORVEL_SCRIPTED_GUARD"); path && *path) {
        auto script = scriptedReadScript(path);
        if (!script) return scriptedBadScript;
        steps = std::move(*script);
    }
    int log = -1;
    if (const char* path = std::getenv("QUORVEL_SCRIPTED_GUARD_LOG"); path && *path) {
        log = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (log < 0) return scriptedBadLog;
    }

    for (std::size_t next = 0;; ++next) {
        const auto received = ResourceGuardProtocolIO::read(STDIN_FILENO);
        if (received.kind == ResourceGuardProtocolIO::ReadResult::Kind::eof) return 0;
        if (received.kind != ResourceGuardProtocolIO::ReadResult::Kind::frame) {
            scriptedRecord(log, {{"invalid", true}});
            return scriptedInvalidFrame;
        }
        const ResourceGuardFrame& request = *received.frame;
        scriptedRecord(log, nlohmann::json(request));

        const ScriptedStep step = next < steps.size() ? steps[next] : ScriptedStep{};
        if (step.exitStatus) return *step.exitStatus;
        if (step.hang) {
            scriptedDrainInput();
            return 0;
        }
        if (step.delay > 0) std::this_thread::sleep_for(std::chrono::duration<double>(step.delay));
        const auto message =
            step.reply.value_or(request.message == ResourceGuardMessage::hello ? ResourceGuardMessage::ready
                                                                               : ResourceGuardMessage::ok);
        const ResourceGuardFrame reply(step.requestID.value_or(request.requestID),
                                       step.session.value_or(request.session), message);
        if (!ResourceGuardProtocolIO::write(reply, STDOUT_FILENO)) return scriptedReplyFailed;
    }
}
