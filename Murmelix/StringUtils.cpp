#include "Murmelix/StringUtils.hpp"

#include "platform/text/Text.hpp"

namespace murmelix::StringUtils {

std::vector<std::string> comparableCharacters(std::string_view text) {
    const platform::text::CharacterViews views(text);
    std::vector<std::string> out;
    out.reserve(views.size());
    for (const std::string_view character : views) {
        // A lone ASCII byte is its own normal form; everything else may have a composed twin.
        if (character.size() == 1 && static_cast<unsigned char>(character[0]) < 0x80) {
            out.emplace_back(character);
        } else {
            out.push_back(platform::text::nfc(character));
        }
    }
    return out;
}

std::int64_t levenshteinDistance(std::string_view a, std::string_view b) {
    const std::vector<std::string> left = comparableCharacters(a);
    const std::vector<std::string> right = comparableCharacters(b);
    return levenshteinDistance(left, right);
}

} // namespace murmelix::StringUtils
