#pragma once
// A model hub in the test process: an HTTP server on 127.0.0.1 and a port the system picks, answering
// from a table (files, listings, chosen statuses, redirects, HTML pages, slow or cut-off bodies) and
// recording every request with its headers. Paths not in the table get the hub's 404. It also acts
// as a plain HTTP proxy: a request whose target is a whole URL is recorded with that target and
// answered from the table by the URL's path.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/net/Transport.hpp"

namespace quorvel::test {

struct HubAnswer {
    int status = 200;
    std::string body;
    std::string contentType = "application/octet-stream";
    platform::net::Headers headers; // sent as given (Location, ...)
    // Instead of `body`: this many bytes of a fixed pattern (see FakeHub::patternBytes), made as
    // they are sent, for files too large to keep.
    std::uint64_t generatedLength = 0;
    // A Content-Length above the body's: the body goes out, then the connection is closed.
    std::optional<std::uint64_t> announcedLength;
    // Waits this long before answering (the hub's stop ends the wait).
    double delaySeconds = 0;
    // Sends this many bytes of the body, then holds the rest back until the hub stops.
    std::optional<std::uint64_t> stallAfterBytes;
    // Sends the body one byte at a time, waiting this long before each (the hub's stop ends it).
    double trickleSeconds = 0;
    // The body in chunked transfer encoding: no Content-Length, so its size is unknown until the end.
    bool chunked = false;
};

struct HubFile {
    std::string path;    // from the repository root, "/"-separated
    std::string content; // ignored when generatedLength is set
    std::uint64_t generatedLength = 0;
    // Listed with an "lfs" object carrying the SHA-256 ("oid") and size, as the hub does for
    // large files.
    bool lfs = false;
};

struct RecordedRequest {
    std::string method;
    std::string target; // as sent: a path, or a whole URL when the hub served as a proxy
    std::string path;   // decoded path of the target
    platform::net::Headers headers;
    std::optional<std::string> header(std::string_view name) const {
        return platform::net::headerValue(headers, name);
    }
};

// Unsets every proxy variable for its lifetime (and puts them back afterwards), so that nothing a
// test sends can leave the machine through a proxy of the environment.
class ProxyVariablesUnset {
  public:
    ProxyVariablesUnset();
    ~ProxyVariablesUnset();
    ProxyVariablesUnset(const ProxyVariablesUnset&) = delete;
    ProxyVariablesUnset& operator=(const ProxyVariablesUnset&) = delete;

  private:
    std::vector<std::pair<std::string, std::string>> saved_;
};

class FakeHub {
  public:
    FakeHub();
    ~FakeHub();
    FakeHub(const FakeHub&) = delete;
    FakeHub& operator=(const FakeHub&) = delete;

    int port() const;
    // "http://127.0.0.1:PORT"; with a host, that host instead ("localhost" reaches the same server).
    std::string baseURL(std::string_view host = "127.0.0.1") const;
    std::string url(std::string_view path, std::string_view host = "127.0.0.1") const;

    // The table, by decoded path; a later entry for a path replaces the earlier one.
    void answer(const std::string& path, HubAnswer answer);
    void file(const std::string& path, std::string content);
    void status(const std::string& path, int status, std::string body = {});
    void redirect(const std::string& path, const std::string& location, int status = 302);
    void html(const std::string& path, std::string page, int status = 200);
    void json(const std::string& path, std::string text, int status = 200);

    // A hub repository: its listings ("/api/models/REPO/tree/main" and ".../tree/main/FOLDER" for
    // every folder, entries of that folder only, as the hub lists them) and its files under
    // "/REPO/resolve/main/PATH". With filesViaRedirect each file answers 302 to "/cdn/REPO/PATH",
    // where the bytes are, as the hub sends large files to its storage.
    void repository(const std::string& repo, const std::vector<HubFile>& files,
                    bool filesViaRedirect = false);
    // The listing a repository call serves for one folder ("" for the top), for tests that alter it.
    static std::string listingJSON(const std::vector<HubFile>& files, std::string_view folder);

    std::vector<RecordedRequest> requests() const;
    std::size_t requestCount(std::string_view path) const;
    void clearRequests();

    // The bytes of a generated body from `offset`: the same for the same offset, every time.
    static std::string patternBytes(std::uint64_t offset, std::size_t length);
    // Lower-case hex SHA-256 of a file's content (generated or given).
    static std::string sha256Hex(const HubFile& file);

  private:
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace quorvel::test
