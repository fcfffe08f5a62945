/*
 * Lists the font files that text and icons are drawn with, reports which of them are absent, and
 * supplies the fontconfig rules that go with them. The list is the single source: missingFiles
 * walks it and returns copies of its entries, and describeMissing turns one such entry into a
 * message naming the package to install.
 */
#include "platform/ui/FontConfiguration.hpp"

#include <system_error>

namespace platform::ui::FontConfiguration {

const std::vector<FontFile>& files() {
    // Built on the first call and kept for the life of the process, so the returned reference
    // stays valid.
    static const std::vector<FontFile> all = {
        {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", textFamily, "fonts-dejavu-core"},
        {"/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf", textFamily, "fonts-dejavu-core"},
        {"/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf", monospacedFamily, "fonts-dejavu-core"},
        {"/usr/share/fonts/truetype/dejavu/DejaVuSansMono-Bold.ttf", monospacedFamily, "fonts-dejavu-core"},
        {"/usr/share/fonts/truetype/noto/NotoColorEmoji.ttf", emojiFamily, "fonts-noto-color-emoji"},
        {"/usr/share/fonts/truetype/material-design-icons-iconfont/MaterialIcons-Regular.ttf", iconFamily,
         "fonts-material-design-icons-iconfont"},
    };
    return all;
}

std::vector<FontFile> missingFiles(const std::filesystem::path& root) {
    std::vector<FontFile> missing;
    for (const FontFile& file : files()) {
        // An absolute right-hand path would replace root altogether, hence relative_path: under
        // root "/srv/x" the check looks at "/srv/x/usr/share/...". With the error code a failed
        // lookup does not throw; the file just counts as missing.
        std::error_code ec;
        if (!std::filesystem::is_regular_file(root / std::filesystem::path(file.path).relative_path(), ec))
            missing.push_back(file);
    }
    return missing;
}

std::string describeMissing(const FontFile& file) {
    return std::string("the font file ") + file.path + " is missing (Debian package " + file.package + ")";
}

// The two match rules depend on their order: the first stores the asked size over the strike's
// size, the second scales the matrix by that factor and divides the size by it. For 32 pixels from
// a 109-pixel strike the factor is about 0.29; at exactly 1.0 the second rule is skipped.
const char* rules() {
    // Colour bitmap fonts are scalable but have no outlines: each strike is scaled to the pixel size
    // asked for, as the system's configuration does; without it an emoji keeps its 109-pixel strike.
    return R"(<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">
<fontconfig>
  <match target="font">
    <test name="outline" compare="eq"><bool>false</bool></test>
    <edit name="pixelsizefixupfactor" mode="assign">
      <divide><name target="pattern">pixelsize</name><name target="font">pixelsize</name></divide>
    </edit>
  </match>
  <match target="font">
    <test name="outline" compare="eq"><bool>false</bool></test>
    <test name="pixelsizefixupfactor" compare="not_eq"><double>1.0</double></test>
    <edit name="matrix" mode="assign">
      <times>
        <name>matrix</name>
        <matrix><name>pixelsizefixupfactor</name><double>0</double>
                <double>0</double><name>pixelsizefixupfactor</name></matrix>
      </times>
    </edit>
    <edit name="size" mode="assign"><divide><name>size</name><name>pixelsizefixupfactor</name></divide></edit>
  </match>
  <alias binding="same"><family>emoji</family><prefer><family>Noto Color Emoji</family></prefer></alias>
</fontconfig>
)";
}

} // namespace platform::ui::FontConfiguration
