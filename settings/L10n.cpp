/*
 * Finds the text for a key in the interface language and builds the few titles that contain
 * numbers. A lookup goes from t() to an index over the static table, then asks current() for the
 * language, which reads the setting each time; only the index is kept between calls. tf() passes
 * the found text on to format(), which fills its placeholders.
 */
#include "settings/L10n.hpp"

#include <mutex>
#include <unordered_map>

#include "platform/foundation/ProcessInfo.hpp"
#include "settings/AppSettings.hpp"
#include "settings/L10nTable.hpp"

namespace quorvel {

std::string_view rawValue(Lang lang) { return lang == Lang::ru ? "ru" : "en"; }

// Only the exact codes parse; "auto", an empty string or "RU" give none.
template <> std::optional<Lang> fromRaw<Lang>(std::string_view raw) {
    if (raw == "ru") return Lang::ru;
    if (raw == "en") return Lang::en;
    return std::nullopt;
}

namespace {

// The index holds views of the keys and pointers to the rows, not copies, so the table must
// outlive it. It is built on the first lookup and is read-only afterwards.
const std::unordered_map<std::string_view, const L10nEntry*>& strings() {
    static const auto table = [] {
        std::unordered_map<std::string_view, const L10nEntry*> m;
        auto entries = l10nTable();
        m.reserve(entries.size());
        // emplace keeps the entry already present, so of two rows with the same key the earlier
        // one wins.
        for (const auto& e : entries) m.emplace(e.key, &e);
        return m;
    }();
    return table;
}

// The search resumes after the inserted text, so a replacement that contained the searched text
// would not be replaced again. The searched text must not be empty, as an empty one matches at
// every position and the loop would not end.
void replaceAll(std::string& s, std::string_view from, std::string_view to) {
    for (auto at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
}

std::string argText(const L10n::Arg& a) {
    if (auto* s = std::get_if<std::string>(&a)) return *s;
    // The variant has just two alternatives, so whatever is not a string is an integer and
    // std::get cannot throw here.
    return std::to_string(std::get<std::int64_t>(a));
}

} // namespace

Lang L10n::current() {
    std::string setting = AppSettings::shared().language();
    if (setting == "ru") return Lang::ru;
    if (setting == "en") return Lang::en;
    auto preferred = platform::foundation::ProcessInfo::preferredLanguages();
    std::string first = preferred.empty() ? "en" : preferred.front();
    // A prefix test, because the system's codes can carry a region: "ru-RU" gives Russian, "de-DE"
    // gives English. An empty list has already become "en".
    return first.starts_with("ru") ? Lang::ru : Lang::en;
}

std::string L10n::t(std::string_view key) {
    auto& table = strings();
    auto it = table.find(key);
    // An unknown key comes back as its own text, so a mistyped key shows up in the interface
    // instead of failing.
    if (it == table.end()) return std::string(key);
    const L10nEntry& e = *it->second;
    const char* text = current() == Lang::ru ? e.ru : e.en;
    // A row may leave a text null; a null Russian text falls through to the English one, and a row
    // with neither shows its key.
    if (text) return text;
    if (e.en) return e.en;
    return std::string(key);
}

// Replaces only the unit letters and leaves the number as it is: "142 MB" becomes "142 МБ" in
// Russian.
std::string L10n::size(std::string_view text) {
    std::string s(text);
    if (current() != Lang::ru) return s;
    replaceAll(s, "MB", "МБ");
    replaceAll(s, "GB", "ГБ");
    return s;
}

std::string L10n::warmDurTitle(std::int64_t seconds) {
    bool ru = current() == Lang::ru;
    // Whole minutes only, the rest is dropped: 60 gives "1 min" and 90 gives "1 min" too.
    if (seconds >= 60) return std::to_string(seconds / 60) + (ru ? " мин" : " min");
    return std::to_string(seconds) + (ru ? " с" : "s");
}

std::string L10n::retentionTitle(std::int64_t minutes) {
    switch (minutes) {
    // Zero has to be caught here: it is divisible by 1440 and would otherwise read "0 d" below.
    case 0: return t("ret.never");
    case 30: return t("ret.30m");
    case 60: return t("ret.1h");
    case 120: return t("ret.2h");
    case 240: return t("ret.4h");
    case 480: return t("ret.8h");
    case 10080: return t("ret.7d");
    case 43200: return t("ret.30d");
    default: break;
    }
    bool ru = current() == Lang::ru;
    // Days are tried before hours, since every multiple of 1440 is also one of 60. So 4320 gives
    // "3 d", 180 gives "3 h" and 90 gives "90 min".
    if (minutes % 1440 == 0) return std::to_string(minutes / 1440) + (ru ? " дн." : " d");
    if (minutes % 60 == 0) return std::to_string(minutes / 60) + (ru ? " ч" : " h");
    return std::to_string(minutes) + (ru ? " мин" : " min");
}

// Scans the text byte by byte and copies arguments straight to the output, so a "%@" inside an
// argument is not expanded. "%d%%" with 40 gives "40%". Looking for single bytes is fine in UTF-8,
// where '%' never occurs inside a longer character.
std::string L10n::format(std::string_view text, std::initializer_list<Arg> args) {
    std::string out;
    out.reserve(text.size() + 16);
    auto next = args.begin();
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A percent sign at the very end has no letter after it and is copied as it stands.
        if (text[i] != '%' || i + 1 >= text.size()) {
            out += text[i];
            continue;
        }
        char spec = text[i + 1];
        if (spec == '%') {
            out += '%';
            ++i;
        } else if (spec == '@' || spec == 'd') {
            // Both placeholders accept either argument type. When the arguments run out the
            // placeholder vanishes from the output, and surplus arguments are ignored.
            if (next != args.end()) out += argText(*next++);
            ++i;
        } else {
            // Only the sign is written; the character after it is handled by the next round, so
            // "%x" comes out unchanged.
            out += '%';
        }
    }
    return out;
}

std::string L10n::tf(std::string_view key, std::initializer_list<Arg> args) { return format(t(key), args); }

} // namespace quorvel
