#pragma once
// A transport that answers from a script, for what a loopback server cannot produce: an answer that
// is not an HTTP response, a host that cannot be reached, a redirect's final URL on another host.
// Answers queued with enqueue() are taken first, in order; then the answer set for the request's
// URL; with neither, the host cannot be found. Every call is recorded with its request.

#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/net/Transport.hpp"

namespace quorvel::test {

class ScriptedTransport : public platform::net::Transport {
  public:
    struct Answer {
        std::optional<platform::net::TransportError> error; // set: the call fails with it
        std::optional<int> statusCode;                      // none: not an HTTP response
        std::string body;
        platform::net::Headers headers;
        std::string finalURL;          // empty: the request's URL
        bool sentAuthorization = true; // as the transport would report it for the final hop
    };
    static Answer http(int status, std::string body = {}, platform::net::Headers headers = {});
    static Answer notHTTP(std::string body = {});
    static Answer failure(platform::net::TransportErrorCode code, std::string detail = {});
    static Answer unreachable() { return failure(platform::net::TransportErrorCode::cannotConnectToHost); }

    struct Call {
        platform::net::Request request;
        bool download = false;
        std::filesystem::path temporaryFolder;
    };

    void enqueue(Answer answer);
    void on(const std::string& url, Answer answer);

    std::vector<Call> calls() const;

    platform::net::Result<platform::net::Response> get(const platform::net::Request& request) override;
    platform::net::Result<platform::net::Response>
    download(const platform::net::Request& request, const std::filesystem::path& temporaryFolder,
             const platform::net::ProgressHandler& onProgress) override;

  private:
    platform::net::Result<platform::net::Response> respond(const platform::net::Request& request,
                                                           bool download,
                                                           const std::filesystem::path& temporaryFolder);

    mutable std::mutex mutex_;
    std::deque<Answer> queue_;
    std::map<std::string, Answer> byURL_;
    std::vector<Call> calls_;
};

} // namespace quorvel::test
