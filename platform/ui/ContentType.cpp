/*
 * Answers type questions by scanning two constant tables. An extension is lowercased and matched
 * exactly to a row, while conformance climbs from a type to its parent until it meets the wanted
 * type or finds no row.
 */
#include "platform/ui/ContentType.hpp"

#include <algorithm>
#include <cctype>

namespace platform::ui {

namespace {

struct ContentTypeExtension {
    std::string_view ext;
    const char* type;
};

constexpr ContentTypeExtension contentTypeExtensions[] = {
    {"txt", ContentType::plainText},      {"m4a", ContentType::mpeg4Audio},
    {"mp3", ContentType::audio},          {"wav", ContentType::audio},
    {"aiff", ContentType::audio},         {"aif", ContentType::audio},
    {"caf", ContentType::audio},          {"flac", ContentType::audio},
    {"aac", ContentType::audio},          {"mp4", ContentType::mpeg4Movie},
    {"mov", ContentType::quickTimeMovie}, {"m4v", ContentType::movie},
    {"avi", ContentType::movie},          {"png", ContentType::png},
    {"jpeg", ContentType::jpeg},          {"jpg", ContentType::jpeg},
};

// Each type's parent in the tree; data is the root.
struct ContentTypeParent {
    std::string_view type;
    const char* parent;
};

// The rows must never form a loop, or conformsTo would not end. A type without a row, such as png,
// conforms only to itself and to data.
constexpr ContentTypeParent contentTypeParents[] = {
    {ContentType::mpeg4Audio, ContentType::audio},
    {ContentType::mpeg4Movie, ContentType::movie},
    {ContentType::quickTimeMovie, ContentType::movie},
    {ContentType::audio, ContentType::audiovisualContent},
    {ContentType::movie, ContentType::audiovisualContent},
};

} // namespace

std::optional<std::string> contentTypeForExtension(std::string_view ext) {
    std::string lower(ext);
    // The lambda takes unsigned char because std::tolower is undefined for most negative values,
    // which bytes above 0x7F can be as plain char.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const auto& row : contentTypeExtensions)
        if (row.ext == lower) return std::string(row.type);
    return std::nullopt;
}

bool conformsTo(std::string_view type, std::string_view to) {
    if (type.empty()) return false;
    // No row leads to data, so the root is answered here, even for a type the table lacks.
    if (to == ContentType::data) return true;
    for (;;) {
        if (type == to) return true;
        const auto* row = std::find_if(std::begin(contentTypeParents), std::end(contentTypeParents),
                                       [&](const ContentTypeParent& p) { return p.type == type; });
        if (row == std::end(contentTypeParents)) return false;
        // mpeg4Movie asked against audiovisualContent moves to movie, then to audiovisualContent,
        // and matches on the third pass.
        type = row->parent;
    }
}

} // namespace platform::ui
