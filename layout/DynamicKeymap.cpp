/*
 * Builds the character maps between a Latin and a Cyrillic layout by asking each layout what its
 * keys type, and converts text with them. rebuild() picks one layout of each script, buildTables()
 * walks the keys with and without Shift, and the result goes into tables held by the process
 * context, which the accessors and convert() read. While a map is empty, convert() returns the
 * text as it was.
 */
#include "layout/DynamicKeymap.hpp"

#include <cctype>
#include <optional>
#include <vector>

#include "platform/context/ProcessContext.hpp"
#include "platform/text/Text.hpp"

namespace quorvel::DynamicKeymap {

namespace is = platform::inputsources;
namespace text = platform::text;

namespace {

// The tables of the process, held by its context.
Tables& gTables() { return platform::ProcessContext::current().get<Tables>(); }

// An empty result can mean a dead key: the pending accent then sits in `dead`, which the caller
// must pass unchanged to a second call to get the character itself.
std::string translateOnce(const is::KeyLayoutData& layout, std::uint16_t keyCode, bool shift,
                          std::uint32_t kbdType, std::uint32_t& dead) {
    std::u16string out;
    is::keyTranslate(layout, keyCode, is::kKeyActionDown, shift ? 2 : 0, kbdType, 0, dead, 8, out);
    return text::fromUtf16(out);
}

// A dead key gives what the layout produces when it is pressed twice.
std::string translateKey(const is::KeyLayoutData& layout, std::uint16_t keyCode, bool shift,
                         std::uint32_t kbdType) {
    std::uint32_t dead = 0;
    std::string r = translateOnce(layout, keyCode, shift, kbdType, dead);
    if (r.empty()) r = translateOnce(layout, keyCode, shift, kbdType, dead);
    return r;
}

// The single character of a result in canonical form; none for zero or several characters.
std::optional<std::string> single(const std::string& s) {
    if (s.empty() || text::characterCount(s) != 1) return std::nullopt;
    return text::nfc(s);
}

// Every scalar must lie in U+0400 to U+04FF: "ё" (U+0451) passes, a letter followed by a combining
// mark from outside that block does not.
bool isCyrillicChar(const std::string& c) {
    auto scalars = text::toUtf32(c);
    if (scalars.empty()) return false;
    for (char32_t u : scalars)
        if (u < 0x400 || u > 0x4FF) return false;
    return true;
}

bool isLatinChar(const std::string& c) {
    if (c.empty()) return false;
    for (unsigned char ch : c)
        if (!((ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z'))) return false;
    return true;
}

using LayoutTypeFunction = is::LayoutTypeFunction;

} // namespace

const CharMap& enToRu() { return gTables().enToRu; }
const CharMap& ruToEn() { return gTables().ruToEn; }
const KeyCodeMap& latinKeyCodes() { return gTables().latinKeyCodes; }
bool isReady() { return !gTables().enToRu.empty(); }

bool lacksISOSectionKey(std::uint32_t keyboardType) {
    // Asked only when the layouts change, so looked up each time.
    LayoutTypeFunction fn = is::lookUpLayoutTypeFunction();
    if (!fn) return false;
    std::uint32_t type = fn(static_cast<std::int16_t>(keyboardType & 0xFFFF));
    return type == 0x414E5349 || type == 0x4A495320;
}

Tables buildTables(const is::KeyLayoutData& latin, const is::KeyLayoutData& cyrillic, std::uint32_t kbdType) {
    Tables t;
    for (std::uint16_t key = 0; key <= platform::events::Keys::grave; ++key) {
        auto l = single(translateKey(latin, key, false, kbdType));
        // When two keys type the same letter, the lower key code is kept.
        if (l && l->size() == 1 && std::isalpha(static_cast<unsigned char>((*l)[0])) &&
            !t.latinKeyCodes.count(*l))
            t.latinKeyCodes[*l] = key;
    }
    bool noSection = lacksISOSectionKey(kbdType);
    std::optional<std::uint16_t> yoKey;
    for (std::uint16_t key = 0; key <= platform::events::Keys::grave; ++key) {
        if (noSection && key == isoSectionKeyCode) continue;
        for (bool shift : {false, true}) {
            auto l = single(translateKey(latin, key, shift, kbdType));
            auto c = single(translateKey(cyrillic, key, shift, kbdType));
            if (!l || !c || *l == *c) continue;
            // emplace keeps the first pair: the lower key code decides, and on one key the
            // character without Shift comes first. The two directions are filled independently, so
            // they need not be exact inverses.
            t.enToRu.emplace(*l, *c);
            if (t.ruToEn.emplace(*c, *l).second && *c == "ё" && !shift) yoKey = key;
        }
    }
    // Keyboards without the section key: a capital Yo that only the section key gives is typed with
    // Shift on the key of the small one.
    if (noSection && !t.ruToEn.count("Ё") && yoKey) {
        if (translateKey(cyrillic, isoSectionKeyCode, true, kbdType) == "Ё") {
            auto l = single(translateKey(latin, *yoKey, true, kbdType));
            // If the Latin layout gives "~" with Shift on that key, capital Yo maps to "~". Only
            // ruToEn gets the entry; enToRu keeps what the key itself gave.
            if (l && *l != "Ё") t.ruToEn["Ё"] = *l;
        }
    }
    // Typographic quotes stand for the plain ones.
    const std::pair<const char*, std::vector<const char*>> aliases[] = {
        {"'", {"\u2019", "\u2018", "\u00B4", "\u2032"}},
        {"\"", {"\u201C", "\u201D", "\u201F"}},
    };
    // An alias takes the target of its plain quote: if "'" gives "э", U+2019 gives "э" too.
    // emplace leaves alone a quote that the layout itself types.
    for (auto& [base, alts] : aliases) {
        auto it = t.enToRu.find(base);
        if (it == t.enToRu.end()) continue;
        std::string target = it->second;
        for (auto* a : alts) t.enToRu.emplace(a, target);
    }
    return t;
}

void rebuild(const std::string& preferLat, const std::string& preferCyr, std::uint32_t kbdType) {
    auto list = is::createInputSourceList(nullptr, false);
    if (!list || list->empty()) return;
    std::shared_ptr<const is::KeyLayoutData> prefLat, fallLat, prefCyr, fallCyr;
    for (auto& s : *list) {
        if (!s->isSelectCapable().value_or(false)) continue;
        auto data = s->unicodeKeyLayoutData();
        if (!data) continue;
        // Key 0 is the probe: the script of its character without Shift sorts the layout as
        // Cyrillic or Latin, and a layout giving neither is passed over.
        std::string probeText = translateKey(*data, 0, false, kbdType);
        if (probeText.empty()) continue;
        std::string probe = text::characters(probeText).front();
        std::string id = s->inputSourceID().value_or("");
        bool cyr = isCyrillicChar(probe);
        if (!cyr && !isLatinChar(probe)) continue;
        auto& preferred = cyr ? prefCyr : prefLat;
        auto& fallback = cyr ? fallCyr : fallLat;
        const std::string& wanted = cyr ? preferCyr : preferLat;
        // A layout with the wanted ID wins wherever it stands in the list. Otherwise a fallback is
        // used: the last one listed when no ID is wanted, the first one when the wanted ID is not
        // found.
        if (id == wanted) {
            preferred = data;
        } else if (preferred) {
            continue;
        } else if (wanted.empty()) {
            fallback = data;
        } else if (!fallback) {
            fallback = data;
        }
    }
    auto lat = prefLat ? prefLat : fallLat;
    auto cyr = prefCyr ? prefCyr : fallCyr;
    if (!lat || !cyr) return;
    Tables t = buildTables(*lat, *cyr, kbdType);
    gTables().latinKeyCodes = std::move(t.latinKeyCodes);
    // The two character maps are replaced together, and only when some pair was found, so an empty
    // result leaves the previous ones working. The key codes are replaced in either case.
    if (!t.enToRu.empty()) {
        gTables().enToRu = std::move(t.enToRu);
        gTables().ruToEn = std::move(t.ruToEn);
    }
}

std::string convert(const std::string& s, bool toCyrillic) {
    const CharMap& map = toCyrillic ? gTables().enToRu : gTables().ruToEn;
    std::string out;
    out.reserve(s.size() * 2);
    for (auto& c : text::characters(s)) {
        // Looked up in NFC, as the keys are stored: "и" + U+0306 finds the entry of "й". A
        // character without an entry is copied in its original form.
        auto it = map.find(text::nfc(c));
        out += it != map.end() ? it->second : c;
    }
    return out;
}

} // namespace quorvel::DynamicKeymap
