#pragma once
// HTTP transfers as the program's URL sessions make them: a GET into memory, a download streamed
// into a temporary file that the caller then moves into place, or a POST whose body comes from
// memory or is streamed from an open file. Redirects of a GET or download are followed by the
// transport itself, hop by hop, so it can say where the body came from and keep the Authorization
// header away from hosts it was not meant for. Failures are values (TransportError), never thrown.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "platform/dispatch/CancellationToken.hpp"
#include "platform/foundation/URL.hpp"

namespace platform::foundation {
class DomainError;
}

namespace platform::net {

using Headers = std::vector<std::pair<std::string, std::string>>;

// The value of the first header of that name, compared without regard to case.
std::optional<std::string> headerValue(const Headers& headers, std::string_view name);

// One scheme's proxy, as the package's proxy settings give it.
struct Proxy {
    bool enabled = true;
    std::string host;
    int port = 0;
    bool operator==(const Proxy&) const = default;
};

// Proxies by the scheme of the address fetched. A scheme without an enabled entry goes direct.
struct ProxySettings {
    std::optional<Proxy> https;
    std::optional<Proxy> http;
    bool operator==(const ProxySettings&) const = default;
};

// What failed, with the URL loading system's codes (NSURLErrorDomain).
enum class TransportErrorCode : int {
    unknown = -1,
    cancelled = -999,
    badURL = -1000,
    timedOut = -1001,
    unsupportedURL = -1002,
    cannotFindHost = -1003,
    cannotConnectToHost = -1004,
    networkConnectionLost = -1005, // also: the body ended before its announced length
    dataLengthExceedsMaximum = -1103,
    tooManyRedirects = -1007,
    badServerResponse = -1011,
    requestBodyStreamExhausted = -1021, // the body's source ended (or failed) before its length
    secureConnectionFailed = -1200,
    cannotCreateFile = -3000,
    cannotWriteToFile = -3003,
};

class TransportError {
  public:
    static constexpr std::string_view domain = "NSURLErrorDomain";

    TransportError(TransportErrorCode code, std::string detail = {})
        : code_(code), detail_(std::move(detail)) {}
    TransportErrorCode code() const { return code_; }
    // A fixed sentence for the code; the detail (what the library said) is for logs and tests.
    std::string localizedDescription() const;
    const std::string& detail() const { return detail_; }
    // The same as the system's error value, for callers that keep "any error".
    foundation::DomainError toDomainError() const;
    // The HTTP status of the answer whose body was being read when the transfer failed (a body
    // over the request's bound); none when no answer had come.
    std::optional<int> statusCode() const { return status_; }
    TransportError& withStatusCode(int status) {
        status_ = status;
        return *this;
    }

  private:
    TransportErrorCode code_;
    std::string detail_;
    std::optional<int> status_;
};

// A value or the error that kept it from being made.
template <class T> class Result {
  public:
    Result(T value) : state_(std::move(value)) {}
    Result(TransportError error) : state_(std::move(error)) {}

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }
    T& value() & { return std::get<0>(state_); }
    const T& value() const& { return std::get<0>(state_); }
    T&& value() && { return std::get<0>(std::move(state_)); }
    const TransportError& error() const { return std::get<1>(state_); }

  private:
    std::variant<T, TransportError> state_;
};

struct Request {
    explicit Request(foundation::URL target) : url(std::move(target)) {}

    foundation::URL url; // http or https
    Headers headers;
    // The longest wait for the connection or for more data, as the system's request timeout.
    double timeout = 60.0;
    // The longest the whole answer may take, redirects included; 0: no limit. The idle timeout
    // alone lets a peer that sends a byte now and then hold a request for good.
    double timeLimit = 0;
    // More body bytes than this end the transfer with dataLengthExceedsMaximum as soon as they
    // arrive; none: no limit.
    std::optional<std::int64_t> maxBodyBytes;
    int maxRedirects = 10;
    // None: the library's own proxy handling (the proxy environment variables).
    std::optional<ProxySettings> proxies;
    // Asked for each redirect target while the request still carries "Authorization": whether the
    // header goes along. Unset: only to the same scheme, host and port as `url`. Once dropped it
    // stays dropped for the rest of the chain.
    std::function<bool(const foundation::URL& target)> authorizationFollows;
    // Each request starts with a token of its own; share one to cancel several.
    dispatch::CancellationToken cancellation;
};

struct Response {
    explicit Response(foundation::URL finalURL) : url(std::move(finalURL)) {}

    foundation::URL url; // where the body came from, after redirects
    // None: the answer was not an HTTP response.
    std::optional<int> statusCode;
    Headers headers;                // of the final response
    std::vector<std::uint8_t> body; // get(), post() and upload()
    // download() only: a file of the temporary folder, the caller's to move or remove.
    std::filesystem::path file;
    int redirects = 0;
    // Whether "Authorization" went with the request that produced this response.
    bool sentAuthorization = false;

    bool isHTTP() const { return statusCode.has_value(); }
    std::optional<std::string> header(std::string_view name) const { return headerValue(headers, name); }
};

// Bytes written so far and bytes expected (-1 when unknown); may be called on the transfer's thread.
using ProgressHandler = std::function<void(std::int64_t written, std::int64_t expected)>;

class Transport {
  public:
    virtual ~Transport() = default;

    // The body in memory: listings and small files.
    virtual Result<Response> get(const Request& request) = 0;
    // The body of the final response streamed into a new file (0600) of `temporaryFolder` (made
    // 0700 when missing, refused unless it is a folder of ours closed to others; empty: a private
    // folder of the transport's own). On failure no file is left behind. The status is not judged.
    virtual Result<Response> download(const Request& request, const std::filesystem::path& temporaryFolder,
                                      const ProgressHandler& onProgress) = 0;

    // A POST of `body`; the reply's body in memory. A redirect is never followed (the body would
    // have to go again, to a place the caller did not name): its response is the answer. The
    // status is not judged. Transports that cannot send bodies answer unsupportedURL.
    virtual Result<Response> post(const Request& request, std::string body);
    // The same with the body read from `fd` (from its current offset, `length` bytes, a chunk at a
    // time: never the whole file in memory). Fewer bytes than `length` fail with
    // requestBodyStreamExhausted; the descriptor stays the caller's.
    virtual Result<Response> upload(const Request& request, int fd, std::int64_t length);
};

// Same scheme, host and port (the scheme's default port when none is written), without regard to case.
bool sameOrigin(const foundation::URL& a, const foundation::URL& b);

} // namespace platform::net
