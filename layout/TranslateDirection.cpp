/*
 * One Cyrillic letter is enough to choose Russian to English, so "ok да" goes from ru to en.
 */
#include "layout/TranslateDirection.hpp"
#include "platform/text/Text.hpp"

#include "layout/Keymap.hpp"

namespace quorvel::TranslateDirection {

LanguagePair of(std::string_view text) {
    if (platform::text::hasCyrillic(text)) return {"ru", "en"};
    return {"en", "ru"};
}

} // namespace quorvel::TranslateDirection
