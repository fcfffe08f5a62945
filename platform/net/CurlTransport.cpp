/*
 * Carries out HTTP GET and POST calls with libcurl and returns a Response or a TransportError. The
 * public methods set up a Transfer with a Sink for the reply and, for a POST, a BodySource. Its
 * run() makes one hop after another: beginHop() sets the options and perform() drives the multi
 * handle until the hop ends. Meanwhile libcurl calls back on the same thread, where onHeader()
 * collects headers, giveBody() supplies the request body and takeBody() stores the reply. The two
 * body callbacks leave their own errors in writeError_, which perform() prefers to libcurl's code.
 * GET redirects are followed in run() and not by libcurl, so that scheme, redirect count and
 * Authorization are checked before the next request goes out.
 */
#include "platform/net/CurlTransport.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <string>

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include "platform/foundation/FileLocations.hpp"
#include "platform/loader/LazyLibrary.hpp"
#include "platform/loader/LibraryPaths.hpp"
#include "platform/system/Files.hpp"

namespace platform::net {

namespace {

// The transfer library, opened on first use; kept for the process's life, as the dynamic loader keeps it.
platform::loader::LazyLibrary& curlTransportLibrary() {
    // A local static is initialised once even when several threads arrive here together.
    static platform::loader::LazyLibrary library{QUORVEL_CURL_LIBRARIES};
    return library;
}
#define QV_CURL(name, ...) QV_LAZY_CALL(curlTransportLibrary(), name)(__VA_ARGS__)

using foundation::URL;
using Clock = std::chrono::steady_clock;

// The local static makes threads that arrive together share one curl_global_init. The
// CurlTransport constructor calls this, so it has run before a Transfer creates its handles.
void initialiseLibraryOnce() {
    static const CURLcode initialised = QV_CURL(curl_global_init, CURL_GLOBAL_DEFAULT);
    (void)initialised;
}

std::string lowerCase(std::string text) {
    // The unsigned char parameter matters: std::tolower is undefined for the negative values a
    // plain char may hold.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// Other 3xx statuses, such as 304, go back to the caller as ordinary answers.
bool isRedirectStatus(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Joins libcurl's general text for the code with the hop's own detail, which is empty when libcurl
// wrote nothing into the error buffer.
TransportError fromCurl(CURLcode code, const char* detail) {
    std::string text = QV_CURL(curl_easy_strerror, code);
    if (detail && *detail) text += std::string(": ") + detail;
    switch (code) {
    case CURLE_URL_MALFORMAT: return {TransportErrorCode::badURL, text};
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return {TransportErrorCode::cannotFindHost, text};
    case CURLE_COULDNT_CONNECT: return {TransportErrorCode::cannotConnectToHost, text};
    case CURLE_OPERATION_TIMEDOUT: return {TransportErrorCode::timedOut, text};
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM: return {TransportErrorCode::networkConnectionLost, text};
    // The scheme was checked before the hop, so this is an answer without an HTTP status line.
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_BAD_CONTENT_ENCODING: return {TransportErrorCode::badServerResponse, text};
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR: return {TransportErrorCode::secureConnectionFailed, text};
    // giveBody() causes this code when it returns CURL_READFUNC_ABORT. If it did so because of a
    // read error, perform() reports writeError_ instead and does not come here.
    case CURLE_ABORTED_BY_CALLBACK: return {TransportErrorCode::cancelled, text};
    default: return {TransportErrorCode::unknown, text};
    }
}

// run() asks this before every hop, so a redirect to another scheme, such as ftp, ends the call
// with unsupportedURL.
bool supportedScheme(const URL& url) {
    std::string scheme = lowerCase(url.scheme());
    return scheme == "http" || scheme == "https";
}

// Where the body of one call goes: memory, or an open temporary file.
struct Sink {
    // takeBody() tries memory first and the descriptor second. The descriptor stays the caller's:
    // Transfer does not close it.
    std::vector<std::uint8_t>* memory = nullptr;
    int fd = -1;
};

// What a POST sends: bytes in memory, or `length` bytes read from an open descriptor as the library
// asks for them.
struct BodySource {
    // When set, this is used in place of fd, and length must not exceed the string's size, because
    // giveBody() copies by length alone.
    const std::string* memory = nullptr;
    int fd = -1;
    std::int64_t length = 0;
};

// One call: an easy handle reused by every hop (so a redirect to the same host keeps its
// connection), driven by a multi handle that a cancellation can wake.
class Transfer {
  public:
    // Keeps a reference to the request and bare pointers to the handler and the source, so all of
    // them must outlive the Transfer. Either handle may come back null; run() checks for that.
    Transfer(const Request& request, Sink sink, const ProgressHandler* onProgress,
             const BodySource* source = nullptr)
        : request_(request), sink_(sink), onProgress_(onProgress), source_(source) {
        easy_ = QV_CURL(curl_easy_init);
        multi_ = QV_CURL(curl_multi_init);
    }
    // The easy handle has to leave the multi handle before either is cleaned up. After a finished
    // perform() it has left already, and removing it again does no harm.
    ~Transfer() {
        if (multi_ && easy_) QV_CURL(curl_multi_remove_handle, multi_, easy_);
        if (headerList_) QV_CURL(curl_slist_free_all, headerList_);
        if (easy_) QV_CURL(curl_easy_cleanup, easy_);
        if (multi_) QV_CURL(curl_multi_cleanup, multi_);
    }
    // A copy would free the same handles twice, and libcurl holds this object's address for its
    // callbacks.
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    // Returns the last hop's status, headers and address but no body; the caller adds the body or
    // the file from its Sink. An HTTP error status such as 404 is still a Response, not a
    // TransportError.
    Result<Response> run() {
        if (!easy_ || !multi_) return TransportError(TransportErrorCode::unknown, "libcurl could not start");
        CURLM* multi = multi_;
        // Set once, before the first hop, so the time limit covers the whole chain of redirects.
        // Without a finite, positive limit only the idle timeout applies.
        if (std::isfinite(request_.timeLimit) && request_.timeLimit > 0)
            deadline_ = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                           std::chrono::duration<double>(request_.timeLimit));
        // Wakes the poll below from whatever thread cancels.
        auto wake = request_.cancellation.onCancel([multi] { QV_CURL(curl_multi_wakeup, multi); });

        URL current = request_.url;
        bool withAuthorization = headerValue(request_.headers, "Authorization").has_value();
        for (int redirects = 0;; ++redirects) {
            if (!supportedScheme(current))
                return TransportError(TransportErrorCode::unsupportedURL, current.absoluteString());
            if (request_.cancellation.isCancelled()) return TransportError(TransportErrorCode::cancelled);
            beginHop(current, withAuthorization);
            if (auto failure = perform()) return *failure;

            long status = 0;
            QV_CURL(curl_easy_getinfo, easy_, CURLINFO_RESPONSE_CODE, &status);
            char* location = nullptr;
            // With FOLLOWLOCATION off, libcurl gives here the absolute address it would have gone
            // to, already resolved against the current one. The text belongs to the easy handle,
            // so it is parsed before beginHop() resets that handle.
            QV_CURL(curl_easy_getinfo, easy_, CURLINFO_REDIRECT_URL, &location);
            // A body is sent once, to the address the caller named: a redirect is the answer.
            if (isRedirectStatus(status) && location && !source_) {
                // With maxRedirects at 3, three redirects are followed and the fourth fails as "4
                // redirects"; with 0 the first one fails.
                if (redirects >= request_.maxRedirects)
                    return TransportError(TransportErrorCode::tooManyRedirects,
                                          std::to_string(redirects + 1) + " redirects");
                auto next = URL::fromString(location);
                if (!next) return TransportError(TransportErrorCode::badServerResponse, "bad Location");
                // Once dropped, the header stays off. Under the default rule a chain from A to B
                // and back to A reaches A the second time without it. The comparison is with the
                // caller's own address, not with the previous hop.
                if (withAuthorization) {
                    withAuthorization = request_.authorizationFollows ? request_.authorizationFollows(*next)
                                                                      : sameOrigin(request_.url, *next);
                }
                current = *next;
                continue;
            }
            // current is the address that answered, which after redirects differs from
            // request_.url.
            Response response(current);
            response.statusCode = static_cast<int>(status);
            response.headers = std::move(headers_);
            response.redirects = redirects;
            response.sentAuthorization = withAuthorization;
            return response;
        }
    }

  private:
    // Prepares the easy handle and the state of a single hop. written_ is left alone, as a
    // followed redirect's body is dropped before it is counted.
    void beginHop(const URL& url, bool withAuthorization) {
        // Clears the options but keeps open connections, so whatever a hop needs has to be set
        // again below. It also makes the handle forget the old header list before that list is
        // freed.
        QV_CURL(curl_easy_reset, easy_);
        headers_.clear();
        decided_ = false;
        keepBody_ = false;
        writeFailed_ = false;
        sent_ = 0;
        errorText_[0] = '\0';

        QV_CURL(curl_easy_setopt, easy_, CURLOPT_URL, url.absoluteString().c_str());
        QV_CURL(curl_easy_setopt, easy_, CURLOPT_PROTOCOLS_STR, "http,https");
        if (source_) {
            // curl_easy_setopt takes variable arguments and cannot convert them, so numbers must
            // be passed as long, or as curl_off_t for the _LARGE options.
            QV_CURL(curl_easy_setopt, easy_, CURLOPT_POST, 1L);
            QV_CURL(curl_easy_setopt, easy_, CURLOPT_POSTFIELDSIZE_LARGE,
                    static_cast<curl_off_t>(source_->length));
            QV_CURL(curl_easy_setopt, easy_, CURLOPT_READFUNCTION, &Transfer::onRead);
            QV_CURL(curl_easy_setopt, easy_, CURLOPT_READDATA, this);
        } else {
            QV_CURL(curl_easy_setopt, easy_, CURLOPT_HTTPGET, 1L);
        }
        // run() decides about redirects itself; following them inside libcurl would pass over its
        // checks.
        QV_CURL(curl_easy_setopt, easy_, CURLOPT_FOLLOWLOCATION, 0L);
        // Keeps libcurl from using signals for its timeouts, which does not suit a program with
        // several threads.
        QV_CURL(curl_easy_setopt, easy_, CURLOPT_NOSIGNAL, 1L);
        QV_CURL(curl_easy_setopt, easy_, CURLOPT_ERRORBUFFER, errorText_);
        // Keeps a proxy's reply to CONNECT out of onHeader(), so its headers do not mix with the
        // server's.
        QV_CURL(curl_easy_setopt, easy_, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
        QV_CURL(curl_easy_setopt, easy_, CURLOPT_BUFFERSIZE, 256L * 1024L);
        const double timeout =
            std::isfinite(request_.timeout) && request_.timeout > 0 ? request_.timeout : 60.0;
        // Rounded up and kept at 1 ms or more, because libcurl takes 0 to mean its own default:
        // 0.0004 s becomes 1 ms. The upper bound still fits a 32-bit long.
        QV_CURL(curl_easy_setopt, easy_, CURLOPT_CONNECTTIMEOUT_MS,
                static_cast<long>(std::clamp(std::ceil(timeout * 1000.0), 1.0, 2.0e9)));
        // The same timeout also limits silence later on: perform() measures it from the last
        // callback, so a slow but steady transfer may take longer in total.
        idleLimit_ = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeout));

        // libcurl keeps only a pointer to the list, so it has to stay alive through the hop and is
        // freed here or in the destructor.
        if (headerList_) QV_CURL(curl_slist_free_all, headerList_);
        headerList_ = nullptr;
        for (const auto& [name, value] : request_.headers) {
            if (!withAuthorization && lowerCase(name) == "authorization") continue;
            // "Name;" is libcurl's way of sending a header with an empty value.
            std::string line = value.empty() ? name + ";" : name + ": " + value;
            headerList_ = QV_CURL(curl_slist_append, headerList_, line.c_str());
        }
        if (source_) {
            // No form type the caller did not ask for, and no wait for a "100 Continue" that a
            // server may never send: the body goes at once.
            if (!headerValue(request_.headers, "Content-Type"))
                headerList_ = QV_CURL(curl_slist_append, headerList_, "Content-Type:");
            // A name with a colon and nothing after it tells libcurl to leave out a header it
            // would otherwise add.
            if (!headerValue(request_.headers, "Expect"))
                headerList_ = QV_CURL(curl_slist_append, headerList_, "Expect:");
        }
        QV_CURL(curl_easy_setopt, easy_, CURLOPT_HTTPHEADER, headerList_);

        applyProxy(url);

        QV_CURL(curl_easy_setopt, easy_, CURLOPT_HEADERFUNCTION, &Transfer::onHeader);
        QV_CURL(curl_easy_setopt, easy_, CURLOPT_HEADERDATA, this);
        QV_CURL(curl_easy_setopt, easy_, CURLOPT_WRITEFUNCTION, &Transfer::onBody);
        QV_CURL(curl_easy_setopt, easy_, CURLOPT_WRITEDATA, this);
    }

    // Picks the entry by the target's scheme, while the proxy itself is always addressed over
    // http. An entry that is missing, disabled, without a host or without a positive port means a
    // direct connection.
    void applyProxy(const URL& url) {
        if (!request_.proxies) return; // the library reads the proxy environment variables itself
        const bool https = lowerCase(url.scheme()) == "https";
        const std::optional<Proxy>& entry = https ? request_.proxies->https : request_.proxies->http;
        if (entry && entry->enabled && !entry->host.empty() && entry->port > 0) {
            std::string host = entry->host;
            if (host.find(':') != std::string::npos && host.front() != '[') host = "[" + host + "]";
            proxyText_ = "http://" + host + ":" + std::to_string(entry->port);
        } else {
            proxyText_.clear(); // an empty proxy is libcurl's "direct, whatever the environment says"
        }
        QV_CURL(curl_easy_setopt, easy_, CURLOPT_PROXY, proxyText_.c_str());
        QV_CURL(curl_easy_setopt, easy_, CURLOPT_NOPROXY,
                ""); // settings given: no exceptions from the environment
    }

    // Runs the hop; a failure when it did not finish with an answer.
    std::optional<TransportError> perform() {
        CURLMcode added = QV_CURL(curl_multi_add_handle, multi_, easy_);
        if (added != CURLM_OK)
            return TransportError(TransportErrorCode::unknown, QV_CURL(curl_multi_strerror, added));
        // The idle clock starts before anything arrives, so connecting and waiting for the first
        // header count as silence.
        lastActivity_ = Clock::now();
        std::optional<TransportError> failure;
        for (;;) {
            int running = 0;
            CURLMcode mc = QV_CURL(curl_multi_perform, multi_, &running);
            if (mc != CURLM_OK) {
                failure = TransportError(TransportErrorCode::unknown, QV_CURL(curl_multi_strerror, mc));
                break;
            }
            // Tested before the result is read: takeBody() stops a cancelled transfer by returning
            // 0, which libcurl reports as a write error and fromCurl() would turn into unknown.
            if (request_.cancellation.isCancelled()) {
                failure = TransportError(TransportErrorCode::cancelled);
                break;
            }
            if (running == 0) {
                int left = 0;
                CURLcode result = CURLE_OK;
                // Only one easy handle is attached, so the queue holds at most one finished
                // transfer; reading until null empties it.
                while (CURLMsg* msg = QV_CURL(curl_multi_info_read, multi_, &left))
                    if (msg->msg == CURLMSG_DONE) result = msg->data.result;
                // libcurl knows only that a callback stopped the transfer, while writeError_ holds
                // the cause, such as a size limit or a full disk.
                if (writeFailed_)
                    failure = writeError_;
                else if (result != CURLE_OK)
                    failure = fromCurl(result, errorText_);
                break;
            }
            const auto now = Clock::now();
            auto idle = now - lastActivity_;
            if (idle >= idleLimit_) {
                failure = TransportError(TransportErrorCode::timedOut, "no data for the request's timeout");
                break;
            }
            if (deadline_ && now >= *deadline_) {
                failure = TransportError(TransportErrorCode::timedOut, "not complete within its time limit");
                break;
            }
            // Sleeps until the nearer of the two limits. The cast to milliseconds rounds down, so
            // 1 is added: with 0.4 ms left the wait is 1 ms and not 0. It is also capped at a
            // second, and network traffic or a cancellation ends it sooner.
            auto left = idleLimit_ - idle;
            if (deadline_) left = std::min(left, *deadline_ - now);
            auto waitMs = std::chrono::duration_cast<std::chrono::milliseconds>(left).count() + 1;
            QV_CURL(curl_multi_poll, multi_, nullptr, 0,
                    static_cast<int>(std::clamp<long long>(waitMs, 1, 1000)), nullptr);
        }
        // Detaches the handle however the loop ended, so that the next hop can reset and add it
        // again. The connection stays in the multi handle's pool for reuse.
        QV_CURL(curl_multi_remove_handle, multi_, easy_);
        return failure;
    }

    // libcurl passes one complete header line per call and treats a return value other than the
    // length as an error. The line is split at its first colon, so colons inside an address stay
    // in the value. The blank line that ends the headers has no colon and is passed over.
    static size_t onHeader(char* data, size_t size, size_t count, void* self) {
        auto* transfer = static_cast<Transfer*>(self);
        const size_t length = size * count;
        transfer->lastActivity_ = Clock::now();
        std::string_view line(data, length);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
        if (line.starts_with("HTTP/")) {
            transfer->headers_.clear(); // a new response (after 100 Continue, say) starts afresh
        } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
            std::string_view value = line.substr(colon + 1);
            while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
            transfer->headers_.emplace_back(std::string(line.substr(0, colon)), std::string(value));
        }
        return length;
    }

    static size_t onRead(char* buffer, size_t size, size_t count, void* self) {
        auto* transfer = static_cast<Transfer*>(self);
        return transfer->giveBody(buffer, size * count);
    }

    // Hands over at most what is left: with length 10, 6 bytes sent and room for 16, it gives 4.
    // Returning 0 tells libcurl that the body is complete.
    size_t giveBody(char* buffer, size_t capacity) {
        lastActivity_ = Clock::now();
        if (request_.cancellation.isCancelled()) return CURL_READFUNC_ABORT;
        const std::int64_t left = source_->length - sent_;
        const size_t wanted =
            static_cast<size_t>(std::min<std::int64_t>(left, static_cast<std::int64_t>(capacity)));
        if (wanted == 0) return 0;
        if (source_->memory) {
            std::memcpy(buffer, source_->memory->data() + sent_, wanted);
            sent_ += static_cast<std::int64_t>(wanted);
            return wanted;
        }
        for (;;) {
            // Reads on from the descriptor's current position. A short read is fine, as libcurl
            // asks again for the rest.
            ssize_t n = ::read(source_->fd, buffer, wanted);
            if (n < 0 && errno == EINTR) continue;
            // An early end of file is an error as well, because the full length was already
            // announced and the server would wait for the missing bytes.
            if (n <= 0) {
                writeFailed_ = true;
                writeError_ = TransportError(TransportErrorCode::requestBodyStreamExhausted,
                                             n < 0 ? std::strerror(errno)
                                                   : "the body ended after " + std::to_string(sent_) +
                                                         " of " + std::to_string(source_->length) + " bytes");
                return CURL_READFUNC_ABORT;
            }
            sent_ += n;
            return static_cast<size_t>(n);
        }
    }

    static size_t onBody(char* data, size_t size, size_t count, void* self) {
        auto* transfer = static_cast<Transfer*>(self);
        return transfer->takeBody(data, size * count);
    }

    // Returning anything but length makes libcurl end the transfer, which is how cancellation, the
    // size limit and write errors stop it.
    size_t takeBody(const char* data, size_t length) {
        lastActivity_ = Clock::now();
        if (request_.cancellation.isCancelled()) return 0;
        // Decided at the first body bytes, when the hop's headers are complete. The expected size
        // stays -1 if the server sent no length.
        if (!decided_) {
            decided_ = true;
            long status = 0;
            QV_CURL(curl_easy_getinfo, easy_, CURLINFO_RESPONSE_CODE, &status);
            // A redirect's own body is not the answer.
            keepBody_ = !(isRedirectStatus(status) && headerValue(headers_, "Location"));
            curl_off_t expected = -1;
            QV_CURL(curl_easy_getinfo, easy_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &expected);
            expected_ = expected;
        }
        // Claims the bytes as taken, so that the redirect's body runs to its end and the
        // connection can be used for the next hop.
        if (!keepBody_) return length;
        // Tested before storing: with a limit of 100 and 90 bytes written, a chunk of 20 is
        // refused whole, while a chunk of 10 still fits.
        if (request_.maxBodyBytes && written_ + static_cast<std::int64_t>(length) > *request_.maxBodyBytes) {
            writeFailed_ = true;
            // No Response is returned on this path, so the error itself carries the HTTP status.
            long status = 0;
            QV_CURL(curl_easy_getinfo, easy_, CURLINFO_RESPONSE_CODE, &status);
            writeError_ = TransportError(TransportErrorCode::dataLengthExceedsMaximum,
                                         "more than " + std::to_string(*request_.maxBodyBytes) + " bytes")
                              .withStatusCode(static_cast<int>(status));
            return 0;
        }
        if (sink_.memory) {
            sink_.memory->insert(sink_.memory->end(), data, data + length);
        } else if (sink_.fd >= 0) {
            size_t done = 0;
            // write() may take only part of the chunk, so the loop goes on from where it stopped.
            while (done < length) {
                ssize_t n = ::write(sink_.fd, data + done, length - done);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) {
                    writeFailed_ = true;
                    writeError_ = TransportError(TransportErrorCode::cannotWriteToFile, std::strerror(errno));
                    return 0;
                }
                done += static_cast<size_t>(n);
            }
        }
        // Counted only after the chunk is stored, so the handler is not told of bytes that failed
        // to reach the sink. It runs inside the transfer, so a slow handler holds up the download.
        written_ += static_cast<std::int64_t>(length);
        if (onProgress_ && *onProgress_) (*onProgress_)(written_, expected_);
        return length;
    }

    const Request& request_;
    Sink sink_;
    const ProgressHandler* onProgress_;
    const BodySource* source_;
    // Bytes of the request body handed to libcurl so far, which is also the read position in a
    // body held in memory.
    std::int64_t sent_ = 0;
    CURL* easy_ = nullptr;
    CURLM* multi_ = nullptr;
    curl_slist* headerList_ = nullptr;
    std::string proxyText_;
    Headers headers_;
    bool decided_ = false;
    bool keepBody_ = false;
    // Set by giveBody() for a failed read as well as by takeBody(); writeError_ counts only while
    // this is true.
    bool writeFailed_ = false;
    TransportError writeError_{TransportErrorCode::cannotWriteToFile};
    std::int64_t written_ = 0;
    std::int64_t expected_ = -1;
    // Refreshed by the header, read and write callbacks, which run inside curl_multi_perform on
    // the thread in run(), so it needs no lock.
    Clock::time_point lastActivity_{};
    Clock::duration idleLimit_{};
    std::optional<Clock::time_point> deadline_;
    // libcurl requires a buffer of this size and writes to it during the transfer, so it lives as
    // long as the easy handle.
    char errorText_[CURL_ERROR_SIZE] = {};
};

// A POST: the reply's body in memory.
Result<Response> sendBody(const Request& request, const BodySource& source) {
    // Declared before the Transfer that points to it, so it is destroyed after it. If the call
    // fails, the bytes received so far are dropped with it.
    std::vector<std::uint8_t> reply;
    Transfer transfer(request, Sink{&reply, -1}, nullptr, &source);
    Result<Response> result = transfer.run();
    if (result) result.value().body = std::move(reply);
    return result;
}

} // namespace

CurlTransport::CurlTransport() { initialiseLibraryOnce(); }
CurlTransport::~CurlTransport() = default;

// The user id in the name gives each user of a shared temporary folder a separate one, as
// download() insists on a private folder.
std::filesystem::path CurlTransport::defaultTemporaryFolder() {
    return foundation::FileLocations::temporary() / ("quorvel-downloads-" + std::to_string(::getuid()));
}

Result<Response> CurlTransport::get(const Request& request) {
    std::vector<std::uint8_t> body;
    Transfer transfer(request, Sink{&body, -1}, nullptr);
    Result<Response> result = transfer.run();
    if (result) result.value().body = std::move(body);
    return result;
}

Result<Response> CurlTransport::post(const Request& request, std::string body) {
    // Points into the by-value parameter, which lives until sendBody() has returned.
    const BodySource source{&body, -1, static_cast<std::int64_t>(body.size())};
    return sendBody(request, source);
}

Result<Response> CurlTransport::upload(const Request& request, int fd, std::int64_t length) {
    // A length of 0 is allowed and sends an empty body. The descriptor is neither rewound nor
    // closed, so that stays with the caller.
    if (fd < 0 || length < 0)
        return TransportError(TransportErrorCode::requestBodyStreamExhausted, "no file to send");
    const BodySource source{nullptr, fd, length};
    return sendBody(request, source);
}

Result<Response> CurlTransport::download(const Request& request, const std::filesystem::path& temporaryFolder,
                                         const ProgressHandler& onProgress) {
    const std::filesystem::path folder = temporaryFolder.empty() ? defaultTemporaryFolder() : temporaryFolder;
    if (!system::ensurePrivateFolder(folder))
        return TransportError(TransportErrorCode::cannotCreateFile,
                              "not a private folder: " + folder.string());
    std::string pattern = (folder / "download-XXXXXX").string();
    // Replaces the XXXXXX in pattern with the name it chose, so the path may be taken from pattern
    // only afterwards. O_CLOEXEC keeps the descriptor out of programs this process starts.
    int fd = ::mkostemp(pattern.data(), O_CLOEXEC); // 0600
    if (fd < 0) return TransportError(TransportErrorCode::cannotCreateFile, std::strerror(errno));
    const std::filesystem::path file(pattern);

    // The lambda's scope destroys the Transfer before the descriptor it writes to is closed.
    Result<Response> result = [&] {
        Transfer transfer(request, Sink{nullptr, fd}, &onProgress);
        return transfer.run();
    }();
    // A delayed write error may surface only at close, so a successful result becomes a failure
    // here; an earlier failure keeps its own error.
    if (::close(fd) != 0 && result)
        result = TransportError(TransportErrorCode::cannotWriteToFile, std::strerror(errno));
    // A failed call leaves no partial file behind, and trouble removing it does not hide the
    // original error.
    if (!result) {
        std::error_code ignored;
        std::filesystem::remove(file, ignored);
        return result;
    }
    // From here the file belongs to the caller, who must move or delete it. It holds the body of
    // an HTTP error answer too, so the status needs checking first.
    result.value().file = file;
    return result;
}

} // namespace platform::net
