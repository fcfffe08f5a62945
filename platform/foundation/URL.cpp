/*
 * Checks, builds and takes apart URLs kept as plain text. Nothing is split at construction:
 * scheme, path, host and port are cut out of the stored string on every call, relying on the
 * scheme colon that both factories ensure. Host and port share the helpers that isolate the
 * authority, drop the user information and find where the host ends. Path and host are cut while
 * still percent-encoded and decoded last, so an escaped delimiter cannot move a boundary.
 */
#include "platform/foundation/URL.hpp"

#include <algorithm>
#include <cctype>

namespace platform::foundation {

namespace {

bool isUnreserved(unsigned char c) { return std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~'; }
bool isSubDelim(unsigned char c) {
    return c == '!' || c == '$' || c == '&' || c == '\'' || c == '(' || c == ')' || c == '*' || c == '+' ||
           c == ',' || c == ';' || c == '=';
}
// The characters that may stand in a URL as they are (RFC 3986, with the percent sign of escapes).
bool allowedInURL(unsigned char c) {
    return isUnreserved(c) || isSubDelim(c) || c == ':' || c == '/' || c == '?' || c == '#' || c == '[' ||
           c == ']' || c == '@' || c == '%';
}

// Works byte by byte, so a space becomes "%20" and a two-byte UTF-8 character two escapes. Neither
// set used with it admits '%', so text already encoded is encoded again: "%20" turns into "%2520".
std::string encode(std::string_view text, bool (*allowed)(unsigned char)) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (allowed(c)) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// '&', '=' and '+' pass as they are, which suits a whole query; inside a single value they would
// still read as separators.
bool queryAllowed(unsigned char c) {
    return isUnreserved(c) || isSubDelim(c) || c == ':' || c == '@' || c == '/' || c == '?';
}
// Unlike the query set this leaves out '?', which would end the path: "a?b" becomes "a%3Fb".
bool pathAllowed(unsigned char c) {
    return isUnreserved(c) || isSubDelim(c) || c == ':' || c == '@' || c == '/';
}

// The part after "//" up to the path, query or fragment; none when the URL has no authority.
std::optional<std::string_view> authorityOf(std::string_view text) {
    std::string_view rest = text.substr(text.find(':') + 1);
    if (!rest.starts_with("//")) return std::nullopt;
    rest.remove_prefix(2);
    return rest.substr(0, rest.find_first_of("/?#"));
}

// host[:port] of an authority, without the user information.
std::string_view hostAndPortOf(std::string_view authority) {
    // The last '@' counts, so "u:p@q@h" still gives "h".
    if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    return authority;
}

// Where the host ends: after the closing bracket of an IPv6 literal, else at the first colon.
std::size_t hostEnd(std::string_view hostAndPort) {
    if (hostAndPort.starts_with('[')) {
        auto close = hostAndPort.find(']');
        // "[::1]:80" gives 5, leaving ":80" for the port. Without a closing bracket everything is
        // host, which host() then refuses.
        return close == std::string_view::npos ? hostAndPort.size() : close + 1;
    }
    // min turns npos, when there is no colon, into the full length.
    return std::min(hostAndPort.find(':'), hostAndPort.size());
}

} // namespace

std::optional<URL> URL::fromString(std::string_view text) {
    if (text.empty()) return std::nullopt;
    auto colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    if (!std::isalpha(static_cast<unsigned char>(text[0]))) return std::nullopt;
    for (std::size_t i = 1; i < colon; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
    }
    // Only the character set is checked, not the structure: a '%' passes without two hex digits
    // after it.
    for (unsigned char c : text)
        if (!allowedInURL(c)) return std::nullopt;
    return URL(std::string(text));
}

URL URL::fileURL(const std::filesystem::path& path) {
    return URL("file://" + percentEncodeForPath(std::filesystem::absolute(path).string()));
}

std::string URL::scheme() const {
    auto colon = text_.find(':');
    std::string s = text_.substr(0, colon);
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::filesystem::path URL::path() const {
    std::string_view rest(text_);
    rest.remove_prefix(rest.find(':') + 1);
    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        auto slash = rest.find('/');
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    }
    // Cut before decoding, so that "%3F" in a file name stays part of the path.
    if (auto q = rest.find_first_of("?#"); q != std::string_view::npos) rest = rest.substr(0, q);
    return percentDecode(rest);
}

std::optional<std::string> URL::host() const {
    auto authority = authorityOf(text_);
    if (!authority) return std::nullopt;
    std::string_view hostAndPort = hostAndPortOf(*authority);
    std::string_view host = hostAndPort.substr(0, hostEnd(hostAndPort));
    if (host.starts_with('[')) {
        if (!host.ends_with(']')) return std::nullopt;
        host = host.substr(1, host.size() - 2);
    }
    if (host.empty()) return std::nullopt;
    return percentDecode(host);
}

std::optional<int> URL::port() const {
    auto authority = authorityOf(text_);
    if (!authority) return std::nullopt;
    std::string_view hostAndPort = hostAndPortOf(*authority);
    std::string_view rest = hostAndPort.substr(hostEnd(hostAndPort));
    if (!rest.starts_with(':')) return std::nullopt;
    rest.remove_prefix(1);
    if (rest.empty()) return std::nullopt;
    int port = 0;
    for (char c : rest) {
        if (c < '0' || c > '9') return std::nullopt;
        port = port * 10 + (c - '0');
        // Tested after each digit, so port never exceeds 655359 and cannot overflow however long
        // the text is.
        if (port > 65535) return std::nullopt;
    }
    return port;
}

std::string percentEncodeForQuery(std::string_view text) { return encode(text, queryAllowed); }
std::string percentEncodeForPath(std::string_view text) { return encode(text, pathAllowed); }

std::string percentDecode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Both digits must lie inside the text. A '%' without them is copied as it stands, so
        // "100%" is unchanged; '+' is not turned into a space.
        if (text[i] == '%' && i + 2 < text.size() + 0 &&
            std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
            // With the loop's own step this passes the whole escape. Output is not decoded again:
            // "%2541" gives "%41".
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

} // namespace platform::foundation
