#pragma once
// Uniform type identifiers the panels filter by, and the small part of the system's type tree the
// program needs: which type a file extension names, and which types a type conforms to.

#include <optional>
#include <string>
#include <string_view>

namespace platform::ui {

namespace ContentType {
// Application bundles (folders named "….app").
inline constexpr const char* application = "com.apple.application";
inline constexpr const char* plainText = "public.plain-text";
inline constexpr const char* mpeg4Audio = "public.mpeg-4-audio";
inline constexpr const char* audio = "public.audio";
inline constexpr const char* movie = "public.movie";
inline constexpr const char* audiovisualContent = "public.audiovisual-content";
inline constexpr const char* png = "public.png";
inline constexpr const char* jpeg = "public.jpeg";
inline constexpr const char* mpeg4Movie = "public.mpeg-4";
inline constexpr const char* quickTimeMovie = "com.apple.quicktime-movie";
inline constexpr const char* data = "public.data";
} // namespace ContentType

// The type a file extension (without the dot, any case) names; none for an extension not known.
std::optional<std::string> contentTypeForExtension(std::string_view ext);

// Whether `type` is `to` or one of its descendants (every type conforms to data).
bool conformsTo(std::string_view type, std::string_view to);

} // namespace platform::ui
