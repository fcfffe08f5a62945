/*
 * Supplies the parts of the transport interface that need no network: header lookup, origin
 * comparison, refusals for request kinds a transport does not implement, and the text and
 * conversion of errors. Header names, schemes and hosts pass through one lowercasing helper, so
 * lookup and origin checks ignore case in the same way. Nothing here keeps state between calls.
 */
#include "platform/net/Transport.hpp"

#include <algorithm>
#include <cctype>

#include "platform/foundation/DomainError.hpp"

namespace platform::net {

namespace {

// Taking each byte as unsigned char matters: std::tolower is undefined for negative values other
// than EOF, which a plain char above 0x7F can give.
std::string lowered(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

int effectivePort(const foundation::URL& url) {
    if (auto port = url.port()) return *port;
    std::string scheme = lowered(url.scheme());
    if (scheme == "https") return 443;
    if (scheme == "http") return 80;
    return -1;
}

} // namespace

std::optional<std::string> headerValue(const Headers& headers, std::string_view name) {
    const std::string wanted = lowered(name);
    // With duplicate names the earliest entry wins. A header present with an empty value returns
    // an empty string, distinct from nullopt.
    for (const auto& [key, value] : headers)
        if (lowered(key) == wanted) return value;
    return std::nullopt;
}

bool sameOrigin(const foundation::URL& a, const foundation::URL& b) {
    auto hostA = a.host(), hostB = b.host();
    // A URL without a host matches nothing, not even itself.
    if (!hostA || !hostB) return false;
    return lowered(a.scheme()) == lowered(b.scheme()) && lowered(*hostA) == lowered(*hostB) &&
           effectivePort(a) == effectivePort(b);
}

Result<Response> Transport::post(const Request& request, std::string) {
    return TransportError(TransportErrorCode::unsupportedURL,
                          "no POST through this transport: " + request.url.absoluteString());
}

// The descriptor is not touched here, so its offset stays where the caller left it.
Result<Response> Transport::upload(const Request& request, int, std::int64_t) {
    return TransportError(TransportErrorCode::unsupportedURL,
                          "no upload through this transport: " + request.url.absoluteString());
}

std::string TransportError::localizedDescription() const {
    switch (code_) {
    case TransportErrorCode::cancelled: return "cancelled";
    case TransportErrorCode::badURL: return "bad URL";
    case TransportErrorCode::timedOut: return "The request timed out.";
    case TransportErrorCode::unsupportedURL: return "unsupported URL";
    case TransportErrorCode::cannotFindHost:
        return "A server with the specified hostname could not be found.";
    case TransportErrorCode::cannotConnectToHost: return "Could not connect to the server.";
    case TransportErrorCode::networkConnectionLost: return "The network connection was lost.";
    case TransportErrorCode::tooManyRedirects: return "too many HTTP redirects";
    case TransportErrorCode::badServerResponse: return "The server returned an invalid response.";
    case TransportErrorCode::requestBodyStreamExhausted: return "The request body stream was exhausted.";
    case TransportErrorCode::dataLengthExceedsMaximum: return "The resource exceeds the maximum size.";
    case TransportErrorCode::secureConnectionFailed:
        return "An SSL error has occurred and a secure connection to the server cannot be made.";
    case TransportErrorCode::cannotCreateFile: return "The file could not be created.";
    case TransportErrorCode::cannotWriteToFile: return "The file could not be written.";
    // Leaves the switch for the general sentence below, which also serves a value outside the
    // enumerators.
    case TransportErrorCode::unknown: break;
    }
    return "An unknown error occurred.";
}

// Only domain, number and fixed sentence carry over, such as -1001 for timedOut; detail and HTTP
// status are dropped.
foundation::DomainError TransportError::toDomainError() const {
    return foundation::DomainError::withDescription(std::string(domain), static_cast<int>(code_),
                                                    localizedDescription());
}

} // namespace platform::net
