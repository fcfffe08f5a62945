#pragma once
// The rules of the feedback form's file side: which files may go, their content types and limits,
// the verdict on a chosen file, how a size is shown, the declaration sent with the message, the
// upload token of the reply and the upload request itself.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/foundation/URL.hpp"
#include "platform/net/Transport.hpp"
#include "ui/feedback/FeedbackRecords.hpp"

namespace quorvel::FeedbackAttachmentPolicy {

inline constexpr std::int64_t imageMaxBytes = 10'485'760; // 10 MiB
inline constexpr std::int64_t videoMaxBytes = 26'214'400; // 25 MiB

// The longest upload token that may go into a header.
inline constexpr std::size_t maxTokenLength = 512;

// The verdict on a chosen file.
struct Verdict {
    enum class Kind { ok, tooLarge, unsupported, empty };
    Kind kind = Kind::unsupported;
    std::string type;       // ok: the content type
    std::int64_t limit = 0; // tooLarge: the limit the file exceeds

    static Verdict ok(std::string type) { return {Kind::ok, std::move(type), 0}; }
    static Verdict tooLarge(std::int64_t limit) { return {Kind::tooLarge, {}, limit}; }
    static Verdict unsupported() { return {Kind::unsupported, {}, 0}; }
    static Verdict empty() { return {Kind::empty, {}, 0}; }

    bool operator==(const Verdict&) const = default;
};

// By the file-name extension (without the dot), in any case; none for any other.
std::optional<std::string> contentType(std::string_view forExtension);
bool isImage(std::string_view type);
std::int64_t limit(std::string_view type);
// The type is judged first, then emptiness (an unreadable size is 0), then the limit.
Verdict verdict(std::string_view fileExtension, std::int64_t size);

// "1 KB" below a megabyte (never 0 KB), else "1.2 MB" with one decimal and a point, whatever the
// locale.
std::string humanSize(std::int64_t bytes, std::string_view mbWord = "МБ", std::string_view kbWord = "КБ");

// {"type": ..., "size": ...}: what the message says of its file.
nlohmann::json declaration(std::string_view type, std::int64_t size);

// The token of a reply {"upload": {"token": "..."}}: 1 to 512 printable ASCII characters, since it
// goes into a header. Any other shape, or bytes that are not JSON, give none. Never throws.
std::optional<std::string> uploadToken(const std::vector<std::uint8_t>& fromResponse);
// Whether a token may go into the upload's header (the rule above).
bool isUsableToken(std::string_view token);

// The feedback service's addresses, made once per process; none when the configured base address
// is not an https one or exactly the loopback "http://127.0.0.1:PORT".
std::optional<platform::foundation::URL> endpoint();
std::optional<platform::foundation::URL> uploadEndpoint();
// The check itself, for a base address given as text ("https://host", no trailing path needed).
std::optional<platform::foundation::URL> serviceURL(std::string_view base, std::string_view path);
// The base address in force: the bundle's "QuorvelFeedbackURL", else the build's.
std::string configuredBase();

// Upload requests are answered with a short status; nothing larger is read.
inline constexpr std::int64_t maxReplyBytes = 64 * 1024;
inline constexpr double uploadTimeout = 120.0;

// The upload's POST: the type and the token in headers, 120 s, no redirects. The body (the file's
// bytes) goes with it separately.
platform::net::Request uploadRequest(const std::string& token, const std::string& type,
                                     const platform::foundation::URL& url);
// The same to uploadEndpoint(); none without one.
std::optional<platform::net::Request> uploadRequest(const std::string& token, const std::string& type);

} // namespace quorvel::FeedbackAttachmentPolicy
