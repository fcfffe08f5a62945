#include "layout/TranslateDirection.hpp"

#include "layout/Keymap.hpp"

namespace quorvel::TranslateDirection {

LanguagePair of(std::string_view text) {
    if (hasCyrillic(text)) return {"ru", "en"};
    return {"en", "ru"};
}

} // namespace quorvel::TranslateDirection
