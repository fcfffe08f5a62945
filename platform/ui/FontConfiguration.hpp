#pragma once
// The fonts text is laid out and drawn with, and nothing else: a private fontconfig configuration
// names exactly these files, so a measure and a picture are the same on every machine that has the
// Debian packages. DejaVu Sans and DejaVu Sans Mono for text, Noto Color Emoji for emoji, the
// Material Design icons for symbol images.

#include <filesystem>
#include <string>
#include <vector>

namespace platform::ui::FontConfiguration {

struct FontFile {
    const char* path;    // absolute, as the package installs it
    const char* family;  // the family fontconfig reads from the file
    const char* package; // the Debian package that installs it
};

inline constexpr const char* textFamily = "DejaVu Sans";
inline constexpr const char* monospacedFamily = "DejaVu Sans Mono";
inline constexpr const char* emojiFamily = "Noto Color Emoji";
inline constexpr const char* iconFamily = "Material Icons";

// Every file of the configuration.
const std::vector<FontFile>& files();
// The files that are not regular files under `root` (the machine's own folders by default).
std::vector<FontFile> missingFiles(const std::filesystem::path& root = "/");
// "the font file PATH is missing (Debian package PACKAGE)".
std::string describeMissing(const FontFile& file);
// The configuration's rules beside its files, as fontconfig's XML: colour bitmap fonts (the emoji)
// scaled to the size asked for, and the "emoji" family Pango asks for in emoji runs.
const char* rules();

} // namespace platform::ui::FontConfiguration
