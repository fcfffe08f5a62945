#pragma once
// The general pasteboard: a change count and items, each holding data under one or more types.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform::ui {

inline constexpr const char* kPasteboardTypeString = "public.utf8-plain-text";
inline constexpr const char* kPasteboardTypeHTML = "public.html";
inline constexpr const char* kPasteboardTypeRTF = "public.rtf";
inline constexpr const char* kPasteboardTypePNG = "public.png";
inline constexpr const char* kPasteboardTypeFileURL = "public.file-url";
inline constexpr const char* kPasteboardTypeTransient = "org.nspasteboard.TransientType";

using Bytes = std::vector<std::uint8_t>;

struct PasteboardItem {
    // (type, data) in the order written; data of a promised type that cannot be read is none.
    std::vector<std::pair<std::string, std::optional<Bytes>>> entries;

    std::vector<std::string> types() const;
    std::optional<Bytes> data(const std::string& type) const;
    static PasteboardItem withString(const std::string& text,
                                     const std::string& type = kPasteboardTypeString);
};

class Pasteboard {
  public:
    static Pasteboard& general();

    std::int64_t changeCount() const;
    std::vector<PasteboardItem> items() const;
    // The types of every item, in order, each once.
    std::vector<std::string> types() const;
    // The first item's text under the type (plain text by default); none when no item holds it.
    std::optional<std::string> string(const std::string& type = kPasteboardTypeString) const;
    std::optional<std::string> htmlString() const { return string(kPasteboardTypeHTML); }

    // Each changes the count by one and returns the new count.
    std::int64_t clearContents();
    bool writeItems(const std::vector<PasteboardItem>& items);
    bool setString(const std::string& text, const std::string& type = kPasteboardTypeString);
};

} // namespace platform::ui
