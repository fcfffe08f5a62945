/*
 * Plays back prepared answers as if they came from the network. Both get and download go through
 * respond, which records the call, picks an answer and turns it into a Response or an error. For a
 * download the body is then moved from memory into a new temporary file. One mutex guards the
 * queue, the answers by URL and the call list, and it is released before the response is built.
 */
#include "support/ScriptedTransport.hpp"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include "platform/net/CurlTransport.hpp"
#include "platform/system/Files.hpp"

namespace quorvel::test {

using platform::net::Request;
using platform::net::Response;
using platform::net::Result;
using platform::net::TransportError;
using platform::net::TransportErrorCode;

ScriptedTransport::Answer ScriptedTransport::http(int status, std::string body,
                                                  platform::net::Headers headers) {
    Answer a;
    a.statusCode = status;
    a.body = std::move(body);
    a.headers = std::move(headers);
    return a;
}

ScriptedTransport::Answer ScriptedTransport::notHTTP(std::string body) {
    // The status code stays unset, which is what marks the answer as not HTTP.
    Answer a;
    a.body = std::move(body);
    return a;
}

ScriptedTransport::Answer ScriptedTransport::failure(TransportErrorCode code, std::string detail) {
    Answer a;
    a.error = TransportError(code, std::move(detail));
    return a;
}

void ScriptedTransport::enqueue(Answer answer) {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(answer));
}

void ScriptedTransport::on(const std::string& url, Answer answer) {
    std::lock_guard lock(mutex_);
    // A later answer for the same URL replaces the earlier one. It is copied out when used, so it
    // serves repeated requests, unlike a queued answer.
    byURL_[url] = std::move(answer);
}

std::vector<ScriptedTransport::Call> ScriptedTransport::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

Result<Response> ScriptedTransport::respond(const Request& request, bool download,
                                            const std::filesystem::path& temporaryFolder) {
    Answer answer;
    {
        std::lock_guard lock(mutex_);
        // Recorded ahead of the cancellation and error checks, so calls() also lists requests that
        // were cancelled or failed.
        calls_.push_back(Call{request, download, temporaryFolder});
        if (!queue_.empty()) {
            answer = std::move(queue_.front());
            queue_.pop_front();
        } else if (auto it = byURL_.find(request.url.absoluteString()); it != byURL_.end()) {
            answer = it->second;
        } else {
            answer = failure(TransportErrorCode::cannotFindHost, "no scripted answer");
        }
    }
    // By now a cancelled request has used up its queued answer: with two queued, cancelling the
    // first call leaves the second answer for the next one.
    if (request.cancellation.isCancelled()) return TransportError(TransportErrorCode::cancelled);
    if (answer.error) return *answer.error;
    auto url = answer.finalURL.empty() ? std::optional(request.url)
                                       : platform::foundation::URL::fromString(answer.finalURL);
    if (!url) return TransportError(TransportErrorCode::badURL, answer.finalURL);
    Response response(*url);
    response.statusCode = answer.statusCode;
    response.headers = answer.headers;
    // True only if the request really carried the header and the answer does not deny it, as a
    // script would for a redirect to another host.
    response.sentAuthorization =
        answer.sentAuthorization && platform::net::headerValue(request.headers, "Authorization").has_value();
    response.body.assign(answer.body.begin(), answer.body.end());
    return response;
}

Result<Response> ScriptedTransport::get(const Request& request) { return respond(request, false, {}); }

Result<Response> ScriptedTransport::download(const Request& request,
                                             const std::filesystem::path& temporaryFolder,
                                             const platform::net::ProgressHandler& onProgress) {
    Result<Response> result = respond(request, true, temporaryFolder);
    // Scripted failures and cancellations end here, before any file is made. An HTTP error status
    // is not a failure, so its body is still written to a file.
    if (!result) return result;
    Response& response = result.value();
    const std::filesystem::path folder =
        temporaryFolder.empty() ? platform::net::CurlTransport::defaultTemporaryFolder() : temporaryFolder;
    if (!platform::system::ensurePrivateFolder(folder))
        return TransportError(TransportErrorCode::cannotCreateFile, folder.string());
    std::string pattern = (folder / "download-XXXXXX").string();
    // Fills in the X characters of the pattern, which from here on is the file's real path.
    int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) return TransportError(TransportErrorCode::cannotCreateFile, std::strerror(errno));
    const auto size = static_cast<std::int64_t>(response.body.size());
    // A short write counts as failure; an empty body writes 0 of 0 bytes and succeeds.
    bool written = ::write(fd, response.body.data(), response.body.size()) == static_cast<ssize_t>(size);
    ::close(fd);
    if (!written) {
        // The partial file is deleted because the caller gets only an error and no Response naming
        // it.
        std::filesystem::remove(pattern);
        return TransportError(TransportErrorCode::cannotWriteToFile, pattern);
    }
    // Progress comes as one final call, so a 5-byte body reports 5 of 5.
    if (onProgress) onProgress(size, size);
    // response refers into result, so these changes are part of what is returned.
    response.body.clear();
    response.file = pattern;
    return result;
}

} // namespace quorvel::test
