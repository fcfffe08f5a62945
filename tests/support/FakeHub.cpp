/*
 * Serves HTTP on a loopback port from a table of prepared answers. A request is first recorded,
 * then a catch-all handler copies its table entry and sends it chunked, whole, or piece by piece
 * for long, stalled, cut or slow bodies. The calls that fill the table end in answer(), and
 * repository() combines them into listings and files. One mutex guards the table, the recorded
 * requests and the stop flag; a condition variable on that flag ends the waits, which lets the
 * destructor stop the server and join its thread.
 */
#include "support/FakeHub.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include <httplib.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>

namespace quorvel::test {

namespace {

std::string hex(const unsigned char* data, unsigned length) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < length; ++i) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
    }
    return out;
}

// "a/b/c" gives "a/b", then "a", then "", which is how the loops below walk up and where they end.
std::string parentFolder(std::string_view path) {
    auto slash = path.rfind('/');
    return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash));
}

std::uint64_t fileSize(const HubFile& file) {
    return file.generatedLength > 0 ? file.generatedLength : file.content.size();
}

} // namespace

namespace {
const char* const proxyVariables[] = {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY",
                                      "all_proxy",  "ALL_PROXY",   "no_proxy",   "NO_PROXY"};
} // namespace

ProxyVariablesUnset::ProxyVariablesUnset() {
    for (const char* name : proxyVariables) {
        // Copied into strings before unsetenv, which may invalidate the pointer from getenv. A
        // variable that was not set is not saved and so stays unset afterwards; one set to an
        // empty value is saved as such.
        if (const char* value = std::getenv(name)) saved_.emplace_back(name, value);
        ::unsetenv(name);
    }
}

ProxyVariablesUnset::~ProxyVariablesUnset() {
    // Clears first, so a proxy variable set in the meantime does not survive next to the restored
    // ones.
    for (const char* name : proxyVariables) ::unsetenv(name);
    for (const auto& [name, value] : saved_) ::setenv(name.c_str(), value.c_str(), 1);
}

struct FakeHub::State {
    httplib::Server server;
    std::thread thread;
    int port = 0;

    mutable std::mutex mutex;
    std::condition_variable stopped; // wakes delayed and stalled answers
    bool stopping = false;
    std::map<std::string, HubAnswer> table;
    std::vector<RecordedRequest> requests;

    // Waits up to `seconds`, or until the hub stops; true when it stops.
    bool waitOrStop(double seconds) {
        std::unique_lock lock(mutex);
        return stopped.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return stopping; });
    }
    bool waitForStop() {
        std::unique_lock lock(mutex);
        stopped.wait(lock, [&] { return stopping; });
        return true;
    }
};

FakeHub::FakeHub() : state_(std::make_shared<State>()) {
    // The handlers belong to the server inside State, so they take a plain pointer: a shared one
    // would make State own itself and never be freed. It stays valid because the destructor joins
    // the thread before letting State go.
    State* state = state_.get();
    auto& server = state->server;
    server.set_keep_alive_timeout(1);
    // Headers and body go out in separate writes: without this each answer waits for a delayed ACK.
    server.set_tcp_nodelay(true);
    // Every request is recorded before it is answered, so a test sees a request still being served.
    server.set_pre_routing_handler([state](const httplib::Request& request, httplib::Response&) {
        RecordedRequest recorded;
        recorded.method = request.method;
        recorded.target = request.target;
        recorded.path = request.path;
        for (const auto& [name, value] : request.headers) {
            // The library adds these itself; they were not on the wire.
            if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
                name == "LOCAL_PORT")
                continue;
            recorded.headers.emplace_back(name, value);
        }
        std::lock_guard lock(state->mutex);
        state->requests.push_back(std::move(recorded));
        return httplib::Server::HandlerResponse::Unhandled;
    });
    server.Get(".*", [state](const httplib::Request& request, httplib::Response& response) {
        std::string path = request.path;
        // As a proxy the target is a whole URL: answer by its path.
        if (auto scheme = path.find("://"); scheme != std::string::npos) {
            auto slash = path.find('/', scheme + 3);
            path = slash == std::string::npos ? "/" : path.substr(slash);
        }
        HubAnswer answer;
        {
            std::lock_guard lock(state->mutex);
            auto it = state->table.find(path);
            if (it == state->table.end()) {
                response.status = 404;
                response.set_content("Entry not found", "text/plain");
                return;
            }
            // A copy, so that the lock is released before the waits below, which take the same
            // mutex, and a later change of the table does not touch an answer under way.
            answer = it->second;
        }
        if (answer.delaySeconds > 0 && state->waitOrStop(answer.delaySeconds)) return;
        response.status = answer.status;
        for (const auto& [name, value] : answer.headers) response.set_header(name, value);

        const bool generated = answer.generatedLength > 0;
        const std::uint64_t length = generated ? answer.generatedLength : answer.body.size();
        if (answer.chunked) {
            // Chunked takes precedence: the answer's announced length, stall and trickle are not
            // looked at here. A generated body is built whole in memory.
            std::string body = generated ? patternBytes(0, static_cast<std::size_t>(length)) : answer.body;
            response.set_chunked_content_provider(
                answer.contentType, [body = std::move(body)](size_t offset, httplib::DataSink& sink) {
                    // offset counts the body bytes sent so far. A body of 150000 bytes goes out as
                    // 65536, 65536 and 18928, and the next call finds nothing left and ends the
                    // stream.
                    if (offset >= body.size()) {
                        sink.done();
                        return true;
                    }
                    const std::size_t count = std::min<std::size_t>(body.size() - offset, 64 * 1024);
                    return sink.write(body.data() + offset, count);
                });
            return;
        }
        if (!answer.announcedLength && !answer.stallAfterBytes && !generated && answer.trickleSeconds <= 0) {
            response.set_content(answer.body, answer.contentType);
            return;
        }
        const std::uint64_t announced = answer.announcedLength ? *answer.announcedLength : length;
        const std::uint64_t stallAt = answer.stallAfterBytes ? *answer.stallAfterBytes : UINT64_MAX;
        std::string body = generated ? std::string() : answer.body;
        const double trickle = answer.trickleSeconds;
        response.set_content_provider(
            announced, answer.contentType,
            [state, body, generated, length, stallAt, trickle](size_t offset, size_t,
                                                               httplib::DataSink& sink) {
                // Checked before the end of the body, so a stall at exactly the body's length
                // holds the connection open instead of cutting it, provided more bytes were
                // announced.
                if (offset >= stallAt) {
                    state->waitForStop();
                    return false;
                }
                if (offset >= length) return false; // announced more than there is: cut the connection
                if (trickle > 0 && state->waitOrStop(trickle)) return false;
                // At least one byte, since offset is below both limits here. With 1000 bytes and a
                // stall at 300, the first call sends bytes 0 to 299 and the second, at offset 300,
                // blocks until the stop.
                std::uint64_t end =
                    std::min<std::uint64_t>({length, stallAt, offset + (trickle > 0 ? 1 : 256 * 1024)});
                std::size_t count = static_cast<std::size_t>(end - offset);
                std::string chunk = generated ? patternBytes(offset, count) : body.substr(offset, count);
                return sink.write(chunk.data(), chunk.size());
            });
    });
    // Bound here and not in the thread, so the port is known, or the failure thrown, before there
    // is a thread that would have to be joined.
    state->port = server.bind_to_any_port("127.0.0.1");
    if (state->port <= 0) throw std::runtime_error("FakeHub: cannot listen on 127.0.0.1");
    state->thread = std::thread([state] { state->server.listen_after_bind(); });
    // stop() does nothing until the loop runs, so make sure it does before anyone may stop it.
    for (int i = 0; i < 2000 && !server.is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeHub::~FakeHub() {
    {
        // Set under the mutex: otherwise a handler that has just checked the flag but not yet gone
        // to sleep could miss the notification.
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
    }
    // Comes before the stop and the join, because a stalled handler waits without a time limit and
    // the join needs the server to finish with it.
    state_->stopped.notify_all();
    state_->server.stop();
    if (state_->thread.joinable()) state_->thread.join();
}

int FakeHub::port() const { return state_->port; }

std::string FakeHub::baseURL(std::string_view host) const {
    return "http://" + std::string(host) + ":" + std::to_string(state_->port);
}

std::string FakeHub::url(std::string_view path, std::string_view host) const {
    return baseURL(host) + std::string(path);
}

void FakeHub::answer(const std::string& path, HubAnswer answer) {
    std::lock_guard lock(state_->mutex);
    state_->table[path] = std::move(answer);
}

void FakeHub::file(const std::string& path, std::string content) {
    HubAnswer a;
    a.body = std::move(content);
    answer(path, std::move(a));
}

void FakeHub::status(const std::string& path, int code, std::string body) {
    HubAnswer a;
    a.status = code;
    a.body = std::move(body);
    a.contentType = "text/plain";
    answer(path, std::move(a));
}

void FakeHub::redirect(const std::string& path, const std::string& location, int code) {
    HubAnswer a;
    a.status = code;
    a.headers.emplace_back("Location", location);
    a.contentType = "text/plain";
    a.body = "Found. Redirecting to " + location;
    answer(path, std::move(a));
}

void FakeHub::html(const std::string& path, std::string page, int code) {
    HubAnswer a;
    a.status = code;
    a.body = std::move(page);
    a.contentType = "text/html";
    answer(path, std::move(a));
}

void FakeHub::json(const std::string& path, std::string text, int code) {
    HubAnswer a;
    a.status = code;
    a.body = std::move(text);
    a.contentType = "application/json";
    answer(path, std::move(a));
}

// For "a/b/x.bin", the listing of "" has only the folder "a", that of "a" only "a/b", and that of
// "a/b" the file. The set keeps a folder from being listed twice when several files lie beneath
// it.
std::string FakeHub::listingJSON(const std::vector<HubFile>& files, std::string_view folder) {
    nlohmann::json entries = nlohmann::json::array();
    std::set<std::string> folders;
    for (const auto& f : files) {
        // Every folder on the way to a file, listed in its own parent.
        for (std::string dir = parentFolder(f.path); !dir.empty(); dir = parentFolder(dir))
            if (parentFolder(dir) == folder && folders.insert(dir).second)
                entries.push_back(
                    {{"type", "directory"}, {"oid", std::string(40, '0')}, {"size", 0}, {"path", dir}});
        if (parentFolder(f.path) != folder) continue;
        nlohmann::json entry = {
            {"type", "file"}, {"oid", std::string(40, '1')}, {"size", fileSize(f)}, {"path", f.path}};
        if (f.lfs) entry["lfs"] = {{"oid", sha256Hex(f)}, {"size", fileSize(f)}, {"pointerSize", 134}};
        entries.push_back(std::move(entry));
    }
    return entries.dump();
}

// The entries go in one at a time, each under its own lock, so a client asking during the call can
// see only part of the repository.
void FakeHub::repository(const std::string& repo, const std::vector<HubFile>& files, bool filesViaRedirect) {
    // Starts with the top folder, so a repository without files still answers an empty list and
    // not 404.
    std::set<std::string> folders{""};
    for (const auto& f : files)
        for (std::string dir = parentFolder(f.path); !dir.empty(); dir = parentFolder(dir))
            folders.insert(dir);
    for (const auto& folder : folders)
        json("/api/models/" + repo + "/tree/main" + (folder.empty() ? "" : "/" + folder),
             listingJSON(files, folder));
    for (const auto& f : files) {
        HubAnswer bytes;
        bytes.body = f.content;
        bytes.generatedLength = f.generatedLength;
        const std::string resolved = "/" + repo + "/resolve/main/" + f.path;
        if (filesViaRedirect) {
            // File "x.bin" of "org/m" then redirects from "/org/m/resolve/main/x.bin" to
            // "/cdn/org/m/x.bin", a path on the same host.
            const std::string stored = "/cdn/" + repo + "/" + f.path;
            answer(stored, std::move(bytes));
            redirect(resolved, stored);
        } else {
            answer(resolved, std::move(bytes));
        }
    }
}

std::vector<RecordedRequest> FakeHub::requests() const {
    std::lock_guard lock(state_->mutex);
    return state_->requests;
}

// Counts exact matches of the recorded path. The handler shortens only its own copy of a whole
// URL, so a proxied request recorded with one does not count under the plain path.
std::size_t FakeHub::requestCount(std::string_view path) const {
    std::lock_guard lock(state_->mutex);
    std::size_t n = 0;
    for (const auto& r : state_->requests) n += r.path == path;
    return n;
}

void FakeHub::clearRequests() {
    std::lock_guard lock(state_->mutex);
    state_->requests.clear();
}

std::string FakeHub::patternBytes(std::uint64_t offset, std::size_t length) {
    // A block of pseudo-random bytes of a prime length, repeated: copies fast enough to serve files
    // of hundreds of megabytes at loopback speed, and no power-of-two chunk lines up with it.
    static const std::string block = [] {
        std::string bytes(1048573, '\0');
        // Must not be zero: the shifts and XORs below would then yield nothing but zeros.
        std::uint64_t x = 0x9E3779B97F4A7C15ull;
        for (auto& b : bytes) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            b = static_cast<char>(x >> 56);
        }
        return bytes;
    }();
    std::string out;
    out.reserve(length);
    // Offset 1048570 with length 10 takes the last 3 bytes of the block and then 7 from its start,
    // the same bytes a reader gets in smaller pieces.
    std::size_t at = static_cast<std::size_t>(offset % block.size());
    while (out.size() < length) {
        std::size_t take = std::min(length - out.size(), block.size() - at);
        out.append(block, at, take);
        at = 0;
    }
    return out;
}

std::string FakeHub::sha256Hex(const HubFile& file) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
    if (file.generatedLength > 0) {
        // Hashes a mebibyte at a time, so a large generated file is not held in memory whole; the
        // last step may be shorter. patternBytes depends on the offset alone, so the digest
        // matches what the handler sends in pieces of another size.
        constexpr std::size_t step = 1 << 20;
        for (std::uint64_t at = 0; at < file.generatedLength; at += step) {
            std::string chunk = patternBytes(
                at, static_cast<std::size_t>(std::min<std::uint64_t>(step, file.generatedLength - at)));
            EVP_DigestUpdate(ctx, chunk.data(), chunk.size());
        }
    } else {
        EVP_DigestUpdate(ctx, file.content.data(), file.content.size());
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    EVP_DigestFinal_ex(ctx, digest, &length);
    EVP_MD_CTX_free(ctx);
    return hex(digest, length);
}

} // namespace quorvel::test
