/*
 * Decides which files may go with a feedback message, and builds the addresses and the request for
 * sending them. A file's extension gives its content type, the type gives the size limit, and
 * verdict() joins the two. The server's reply to a declaration is searched for an upload token,
 * which uploadRequest() then places in a header. Both addresses come from one configured base,
 * checked by serviceURL() and kept in the process context, and are empty when that base is
 * refused.
 */
#include "ui/feedback/FeedbackAttachmentPolicy.hpp"

#include <array>
#include <charconv>

#include "platform/context/ProcessContext.hpp"
#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/JsonLimits.hpp"

#ifndef QUORVEL_FEEDBACK_URL
// Applies when the build sets no address; a non-empty value in the bundle overrides either.
#define QUORVEL_FEEDBACK_URL "https://quorvel.ru"
#endif

namespace quorvel::FeedbackAttachmentPolicy {

namespace {

using platform::foundation::URL;

// Changes A to Z only, so the result does not depend on the locale and other bytes pass unchanged.
std::string asciiLower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Stricter than std::stoi, which would accept a sign, leading spaces or trailing text.
bool allDigits(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

// Made once per process: a reset of the context makes them anew from the bundle then in force.
struct Endpoints {
    std::optional<URL> message;
    std::optional<URL> upload;
    // The base is read once for both addresses, so they cannot point at different servers.
    Endpoints() {
        const std::string base = configuredBase();
        message = serviceURL(base, "/api/feedback");
        upload = serviceURL(base, "/api/feedback/attachment");
    }
};

Endpoints& endpoints() { return platform::ProcessContext::current().get<Endpoints>(); }

} // namespace

// Takes the extension without its dot, in any letter case: "PNG" gives image/png, while ".png"
// gives nothing.
std::optional<std::string> contentType(std::string_view forExtension) {
    const std::string ext = asciiLower(forExtension);
    if (ext == "png") return "image/png";
    if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
    if (ext == "mp4") return "video/mp4";
    if (ext == "mov") return "video/quicktime";
    return std::nullopt;
}

bool isImage(std::string_view type) { return type.starts_with("image/"); }

// Whatever is not an image gets the video limit, so an unknown type has to be turned away first,
// as verdict() does.
std::int64_t limit(std::string_view type) { return isImage(type) ? imageMaxBytes : videoMaxBytes; }

// The type is judged before the size, so an empty file of an unknown type is unsupported, not
// empty. A file of exactly the limit passes.
Verdict verdict(std::string_view fileExtension, std::int64_t size) {
    const auto type = contentType(fileExtension);
    if (!type) return Verdict::unsupported();
    if (size < 1) return Verdict::empty();
    const std::int64_t max = limit(*type);
    if (size > max) return Verdict::tooLarge(max);
    return Verdict::ok(*type);
}

std::string humanSize(std::int64_t bytes, std::string_view mbWord, std::string_view kbWord) {
    if (bytes < 1'048'576) {
        // Kilobytes are cut down, with 1 as the least: 500 bytes show as 1, and 1'048'575 as 1023.
        const std::int64_t kb = bytes >= 1024 ? bytes / 1024 : 1;
        return std::to_string(kb) + " " + std::string(kbWord);
    }
    // to_chars never looks at the locale: the decimal separator stays a point.
    std::array<char, 64> digits{};
    const double mb = static_cast<double>(bytes) / 1'048'576.0;
    const auto [end, ec] =
        std::to_chars(digits.data(), digits.data() + digits.size(), mb, std::chars_format::fixed, 1);
    std::string text = ec == std::errc() ? std::string(digits.data(), end) : std::string("?");
    return text + " " + std::string(mbWord);
}

nlohmann::json declaration(std::string_view type, std::int64_t size) {
    return nlohmann::json{{"type", std::string(type)}, {"size", size}};
}

// Looks for a string at upload.token in the reply. Wrong JSON, another shape, an unusable token or
// an exception all give nullopt, so the caller has a single failure to handle.
std::optional<std::string> uploadToken(const std::vector<std::uint8_t>& fromResponse) {
    try {
        const std::string_view text(reinterpret_cast<const char*>(fromResponse.data()), fromResponse.size());
        // The text is a view into the caller's bytes, parsed without a copy, and maxReplyBytes is
        // passed on as the size limit.
        auto parsed = platform::foundation::parseLimitedJson(text, static_cast<std::size_t>(maxReplyBytes));
        if (!parsed.value || !parsed.value->is_object()) return std::nullopt;
        const auto upload = parsed.value->find("upload");
        if (upload == parsed.value->end() || !upload->is_object()) return std::nullopt;
        const auto token = upload->find("token");
        if (token == upload->end() || !token->is_string()) return std::nullopt;
        const auto& value = token->get_ref<const std::string&>();
        // Checked here because the value later becomes a header of the upload request.
        if (!isUsableToken(value)) return std::nullopt;
        return value;
    } catch (...) {
        return std::nullopt;
    }
}

bool isUsableToken(std::string_view token) {
    // It goes into a header: printable ASCII only, so nothing can end the line or add another.
    if (token.empty() || token.size() > maxTokenLength) return false;
    for (unsigned char c : token)
        if (c < 0x20 || c > 0x7E) return false;
    return true;
}

// Accepts an https base or loopback HTTP with a port, and returns nullopt for the rest.
std::optional<URL> serviceURL(std::string_view base, std::string_view path) {
    std::string text(base);
    if (text.ends_with('/')) text.pop_back();
    const std::string lower = asciiLower(text);
    // Only the https scheme is matched in any letter case; the loopback prefix has to match
    // exactly.
    if (lower.starts_with("https://")) {
        // A host and nothing that would turn the path into something else (a query, a fragment,
        // credentials).
        const std::string_view rest = std::string_view(text).substr(8);
        if (rest.empty() || rest.find_first_of("?#@\\") != std::string_view::npos) return std::nullopt;
    } else {
        // The one plain-HTTP base: this machine's loopback, with its port.
        constexpr std::string_view loopback = "http://127.0.0.1:";
        if (!text.starts_with(loopback)) return std::nullopt;
        const std::string_view port = std::string_view(text).substr(loopback.size());
        // The length is checked before std::stoi, which would throw on a number too big for int.
        // "99999" gets through here and is stopped by the range check below.
        if (!allDigits(port) || port.size() > 5) return std::nullopt;
        const int number = std::stoi(std::string(port));
        if (number < 1 || number > 65535) return std::nullopt;
    }
    auto url = URL::fromString(text + std::string(path));
    // Text that passed the checks above can still fail to parse or lack a host.
    if (!url || !url->host()) return std::nullopt;
    return url;
}

// An empty bundle value counts as missing and gives the built-in address.
std::string configuredBase() {
    if (auto info = platform::foundation::Bundle::main().infoString("QuorvelFeedbackURL");
        info && !info->empty())
        return *info;
    return QUORVEL_FEEDBACK_URL;
}

std::optional<URL> endpoint() { return endpoints().message; }
std::optional<URL> uploadEndpoint() { return endpoints().upload; }

// Prepares address, headers and limits; the file's bytes are not set here.
platform::net::Request uploadRequest(const std::string& token, const std::string& type, const URL& url) {
    platform::net::Request request(url);
    request.headers = {{"Content-Type", type}, {"X-Quorvel-Upload", token}};
    request.timeout = uploadTimeout;
    // No redirect is followed, so the token header goes to the given address only.
    request.maxRedirects = 0;
    request.maxBodyBytes = maxReplyBytes;
    return request;
}

// Gives nullopt when the configured base was refused, so there is no address to send to.
std::optional<platform::net::Request> uploadRequest(const std::string& token, const std::string& type) {
    const auto url = uploadEndpoint();
    if (!url) return std::nullopt;
    return uploadRequest(token, type, *url);
}

} // namespace quorvel::FeedbackAttachmentPolicy
