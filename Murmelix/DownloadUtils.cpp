/*
 * Carries out the hub requests: it builds them with timeout, proxies and token, sends them through
 * one shared transport, and turns failures into the package's errors. The session is filled at
 * first use and lives in the process context together with the listing time limit and the flag for
 * the token warning. Requests start from authorisedRequest, whose token rule depends on the
 * configured hub address. Small files and listings come back in memory, while larger downloads go
 * to a temporary file that the caller takes over.
 */
#include "Murmelix/DownloadUtils.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <stdexcept>

#include "Murmelix/ModelRegistry.hpp"
#include "platform/context/ProcessContext.hpp"
#include "platform/foundation/DomainError.hpp"
#include "platform/net/CurlTransport.hpp"
#include "platform/text/Text.hpp"

namespace murmelix::DownloadUtils {

namespace {

using platform::foundation::URL;
namespace net = platform::net;

// State shared by all threads of the process context. The once flag guards the filling of the
// session, and the two atomics can be read and set without the mutex.
struct SessionState {
    std::once_flag made;
    Session session;
    std::mutex transportMutex; // useTransport against the first use
    std::atomic<bool> tokenWithheldWarned{false};
    std::atomic<double> listingTimeLimit{60.0};
};

SessionState& sessionState() { return platform::ProcessContext::current().get<SessionState>(); }

// Without registry settings the session has no proxies of its own. An entry missing for one scheme
// stays missing, and a disabled one is passed on with its flag.
std::optional<net::ProxySettings> sessionProxies() {
    auto settings = ModelRegistry::configureProxySettings();
    if (!settings) return std::nullopt;
    auto convert = [](const std::optional<ModelRegistry::ProxyEntry>& entry) -> std::optional<net::Proxy> {
        if (!entry) return std::nullopt;
        return net::Proxy{entry->enabled, entry->host, entry->port};
    };
    return net::ProxySettings{convert(settings->https), convert(settings->http)};
}

// Judges the host by its text alone, without a name lookup, so a name that merely resolves to this
// machine does not count.
bool isLoopbackHost(const std::string& host) {
    const std::string lower = platform::text::lowercased(host);
    if (lower == "localhost" || lower == "::1") return true;
    in_addr v4{};
    if (::inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (::inet_pton(AF_INET6, host.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
    return false;
}

// The token goes only where the hub the package was configured with answers, and only where it
// cannot be read on the way.
bool tokenMayGoTo(const URL& url) {
    // The base address is read at each call, and one that does not parse withholds the token.
    auto hub = URL::fromString(ModelRegistry::baseURL());
    if (!hub || !net::sameOrigin(url, *hub)) return false;
    if (platform::text::lowercased(url.scheme()) == "https") return true;
    auto host = url.host();
    return host && isLoopbackHost(*host);
}

std::string formatSeconds(double seconds) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.1f", seconds);
    return buffer;
}

// "60", or "0.5" for a limit below a second.
std::string formatWholeSeconds(double seconds) {
    // "%g" drops trailing zeros, so 60.0 prints as "60".
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%g", seconds);
    return buffer;
}

[[noreturn]] void throwTransportError(const net::TransportError& error) { throw error.toDomainError(); }

// A download's answer must be HTTP; any other leaves no file behind.
net::Response httpDownload(net::Response response) {
    if (!response.isHTTP()) {
        // The error_code overload keeps a failed removal from throwing, so the caller still sees
        // invalidResponse.
        std::error_code ignored;
        std::filesystem::remove(response.file, ignored);
        throw HuggingFaceDownloadError::invalidResponse();
    }
    return response;
}

} // namespace

const Session& sharedSession() {
    SessionState& state = sessionState();
    // A transport set by useTransport before the first use is kept, and only the proxies are
    // filled in. If the setup throws, the flag stays unset and the next call tries again.
    std::call_once(state.made, [&state] {
        std::lock_guard lock(state.transportMutex);
        state.session.proxies = sessionProxies();
        if (!state.session.transport) state.session.transport = std::make_shared<net::CurlTransport>();
    });
    return state.session;
}

// Does not trigger the one-time setup, so the proxies are still read at the first real use.
void useTransport(std::shared_ptr<net::Transport> transport) {
    SessionState& state = sessionState();
    std::lock_guard lock(state.transportMutex);
    state.session.transport = std::move(transport);
}

net::Request authorisedRequest(const URL& url) {
    net::Request request(url);
    request.timeout = DownloadConfig::defaultConfig().timeout;
    request.proxies = sharedSession().proxies;
    if (auto token = huggingFaceToken()) {
        // A token that may not go to this address does not stop the request, which is sent without
        // the header. The exchange lets just one thread log the warning, once for the life of the
        // state.
        if (tokenMayGoTo(url)) {
            request.headers.emplace_back("Authorization", "Bearer " + *token);
        } else if (!sessionState().tokenWithheldWarned.exchange(true)) {
            logger().warning("Not sending the Hugging Face token to " +
                             logValue(url.host().value_or(url.scheme())) +
                             ": it goes only to the configured hub, over https or to a loopback address");
        }
    }
    return request;
}

net::Response fetchWithAuth(const URL& url) {
    const std::string operation = "fetchWithAuth(" + url.absoluteString() + ")";
    // Checked before the request is built, so offline mode touches neither the session nor the
    // token.
    if (enforceOffline()) throw OfflineError::networkDisabled(operation);
    auto result = sharedSession().transport->get(authorisedRequest(url));
    if (!result) throwTransportError(result.error());
    return std::move(result).value();
}

// Each attempt either returns the body or leaves its error in `failure`, which is logged before a
// wait or rethrown after the last attempt. Bad arguments are refused even in offline mode.
std::vector<std::uint8_t> fetchHuggingFaceFile(const URL& url, const std::string& description,
                                               int maxAttempts, double minBackoff,
                                               const platform::dispatch::CancellationToken& cancellation) {
    if (maxAttempts < 1)
        throw std::invalid_argument("fetchHuggingFaceFile: maxAttempts must be at least 1, not " +
                                    std::to_string(maxAttempts));
    if (!std::isfinite(minBackoff) || minBackoff < 0)
        throw std::invalid_argument(
            "fetchHuggingFaceFile: minBackoff must be a finite, non-negative number of seconds");
    const std::string operation = "fetchHuggingFaceFile(" + description + ")";
    if (enforceOffline()) throw OfflineError::networkDisabled(operation);

    // Built once, so all attempts share the same token and proxies.
    net::Request request = authorisedRequest(url);
    request.cancellation = cancellation;
    net::Transport& transport = *sharedSession().transport;
    for (int attempt = 1;; ++attempt) {
        std::exception_ptr failure;
        auto result = transport.get(request);
        if (!result) {
            failure = std::make_exception_ptr(result.error().toDomainError());
            // A cancelled transfer ends the loop at once, whatever attempts are left.
            if (result.error().code() == net::TransportErrorCode::cancelled) std::rethrow_exception(failure);
        } else if (!result.value().isHTTP()) {
            failure = std::make_exception_ptr(HuggingFaceDownloadError::invalidResponse());
        } else {
            const int status = *result.value().statusCode;
            // Both branches for a failed status are retried, so a 404 also uses up all attempts.
            // The status only decides which error comes out at the end.
            if (status == 429 || status == 503)
                failure = std::make_exception_ptr(
                    HuggingFaceDownloadError::rateLimited(status, "HTTP " + std::to_string(status)));
            else if (status >= 200 && status <= 299)
                return std::move(result).value().body;
            else
                failure = std::make_exception_ptr(HuggingFaceDownloadError::invalidResponse());
        }
        // Stands before the wait, so the last failure is thrown without delay: three attempts have
        // two waits.
        if (attempt >= maxAttempts) std::rethrow_exception(failure);
        // With a minBackoff of 0.5 the waits are 0.5, 1 and 2 seconds.
        const double delay = minBackoff * std::pow(2.0, attempt - 1);
        logger().warning("Download attempt " + std::to_string(attempt) + " for " + logValue(description) +
                         " failed: " + logValue(describeError(failure)) + ". Retrying in " +
                         formatSeconds(delay) + "s.");
        // Gives the same error code as a transfer cancelled midway, so callers handle one case.
        if (platform::dispatch::sleepFor(delay, cancellation) == platform::dispatch::WaitResult::cancelled)
            throwTransportError(
                net::TransportError(net::TransportErrorCode::cancelled, "cancelled during back-off"));
    }
}

net::Response downloadWithProgress(const net::Request& request, const net::ProgressHandler& onProgress) {
    auto result = sharedSession().transport->download(request, {}, onProgress);
    if (!result) throwTransportError(result.error());
    return httpDownload(std::move(result).value());
}

double listingTimeLimit() { return sessionState().listingTimeLimit.load(); }

void setListingTimeLimit(double seconds) {
    // The finite test is needed for NaN, which the comparison with zero would let through.
    if (!std::isfinite(seconds) || seconds <= 0)
        throw std::invalid_argument("setListingTimeLimit: the limit must be a positive number of seconds");
    sessionState().listingTimeLimit.store(seconds);
}

// Limits size and time first, then judges the transport error, the status, the size and the
// content in that order, and parses only what passes them all.
std::vector<HubListing::Entry> fetchListing(const URL& url, const std::string& shownPath,
                                            const std::string& rateLimitMessage) {
    const std::string shown = shownPath.empty() ? std::string("the top folder") : logValue(shownPath);
    net::Request request = authorisedRequest(url);
    // Lets the transport stop an oversized answer instead of holding all of it in memory.
    request.maxBodyBytes = static_cast<std::int64_t>(HubListing::ListingWalk::maxListingBytes);
    // Copied into the request, so a later setListingTimeLimit does not affect a listing under way.
    request.timeLimit = listingTimeLimit();
    const auto started = std::chrono::steady_clock::now();
    auto result = sharedSession().transport->get(request);
    if (!result) {
        const net::TransportError& error = result.error();
        if (error.code() == net::TransportErrorCode::dataLengthExceedsMaximum)
            throw HuggingFaceDownloadError::invalidResponse(
                logValue(shownPath), "The listing of " + shown + " is larger than 16 MiB.");
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
        // The idle timeout and the overall limit share one error code, and the elapsed time
        // separates them. With a limit of 60 s, a timeout after 20 s is passed on as a transport
        // error, while one after 60 s or more names the limit.
        if (error.code() == net::TransportErrorCode::timedOut && took.count() >= request.timeLimit)
            throw HuggingFaceDownloadError::invalidResponse(
                logValue(shownPath), "The listing of " + shown + " did not complete within " +
                                         formatWholeSeconds(request.timeLimit) + " s.");
        throwTransportError(error);
    }
    const net::Response& response = result.value();
    // An answer without a status skips these checks and is judged by its body alone.
    if (response.statusCode) {
        const int status = *response.statusCode;
        if (status == 429 || status == 503)
            throw HuggingFaceDownloadError::rateLimited(status, rateLimitMessage);
        if (status < 200 || status > 299)
            throw HuggingFaceDownloadError::invalidResponse(
                logValue(shownPath),
                "The listing of " + shown + " was answered with HTTP " + std::to_string(status) + ".");
    }
    // Holds the limit even when the transport did not apply maxBodyBytes. The size in the message
    // is plain text, so it must be changed along with maxListingBytes.
    if (response.body.size() > HubListing::ListingWalk::maxListingBytes)
        throw HuggingFaceDownloadError::invalidResponse(logValue(shownPath), "The listing of " + shown +
                                                                                 " is larger than 16 MiB.");
    const std::string_view body(reinterpret_cast<const char*>(response.body.data()), response.body.size());
    // Runs before the parser so that an HTML page is reported as one and not as malformed JSON.
    validateJSONResponse(body, shownPath);
    return HubListing::parse(body);
}

bool failedForAFullDisk(const net::TransportError& error) {
    // The detail must equal the system's text in full; with any added words the failure counts as
    // an ordinary transport error.
    if (error.code() != net::TransportErrorCode::cannotWriteToFile) return false;
    // The transport keeps the system's words for why the write failed.
    for (const int cause : {ENOSPC, EDQUOT, EFBIG})
        if (error.detail() == std::strerror(cause)) return true;
    return false;
}

std::string diskFullMessage() {
    return "The disk is full: the download could not be written into the temporary folder " +
           logValue(net::CurlTransport::defaultTemporaryFolder().string()) + ".";
}

net::Response downloadListedFile(net::Request request, std::int64_t listedSize, const std::string& listedPath,
                                 const net::ProgressHandler& onProgress) {
    constexpr std::int64_t errorPageRoom = 64 * 1024;
    // A file listed at 1,000 bytes gets a cap of 65,536, and one listed at 1,000,000 keeps its own
    // size. A negative size leaves the request's cap as it came.
    if (listedSize >= 0) request.maxBodyBytes = std::max(listedSize, errorPageRoom);
    auto result = sharedSession().transport->download(request, {}, onProgress);
    if (!result) {
        // Both special cases are wrapped in downloadFailed with the listed path, while other
        // transport errors go on unchanged.
        if (result.error().code() == net::TransportErrorCode::dataLengthExceedsMaximum)
            throw HuggingFaceDownloadError::downloadFailed(
                listedPath,
                std::make_exception_ptr(std::runtime_error("more bytes arrive than the listing gives (" +
                                                           std::to_string(listedSize) + ")")));
        if (failedForAFullDisk(result.error()))
            throw HuggingFaceDownloadError::downloadFailed(
                listedPath, std::make_exception_ptr(std::runtime_error(diskFullMessage())));
        throwTransportError(result.error());
    }
    // The status is still unchecked here, and a small file may have arrived longer than listed, so
    // the caller must judge both before using the file.
    return httpDownload(std::move(result).value());
}

} // namespace murmelix::DownloadUtils
