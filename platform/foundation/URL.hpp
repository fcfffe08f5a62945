#pragma once
// URLs as the program makes them from strings: a scheme and the rest, checked for the characters a
// URL may hold.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace platform::foundation {

class URL {
  public:
    // None when the string is not a URL (no scheme, spaces or other characters a URL cannot hold).
    static std::optional<URL> fromString(std::string_view text);
    static URL fileURL(const std::filesystem::path& path);

    const std::string& absoluteString() const { return text_; }
    std::string scheme() const;
    bool isFileURL() const { return scheme() == "file"; }
    // The decoded path of a file URL.
    std::filesystem::path path() const;
    // The host of the authority ("//user:password@host:port"), brackets of an IPv6 literal removed;
    // none without an authority or with an empty host.
    std::optional<std::string> host() const;
    // The port written in the authority; none when there is none, or it is not a number up to 65535.
    std::optional<int> port() const;

  private:
    explicit URL(std::string text) : text_(std::move(text)) {}
    std::string text_;
};

// Percent-encodes every byte outside the set of characters allowed in a URL query.
std::string percentEncodeForQuery(std::string_view text);
std::string percentEncodeForPath(std::string_view text);
std::string percentDecode(std::string_view text);

} // namespace platform::foundation
