#include "history/HistoryPolicy.hpp"

#include <algorithm>
#include <string_view>

#include "platform/text/Text.hpp"

namespace quorvel::HistoryPolicy {

namespace {

// Space separators (Zs) and the tab: White_Space without the line breaks.
bool policyIsSpaceOrTab(char32_t c) {
    return platform::text::isWhitespace(c) && !platform::text::isNewline(c);
}

std::string_view policyTrimmedSpacesAndTabs(std::string_view s) {
    std::size_t start = 0;
    while (start < s.size()) {
        std::size_t next = start;
        if (!policyIsSpaceOrTab(platform::text::decodeScalar(s, next))) break;
        start = next;
    }
    // The end is found walking forward, since UTF-8 is decoded from a scalar's first byte.
    std::size_t end = start;
    for (std::size_t at = start; at < s.size();) {
        const char32_t c = platform::text::decodeScalar(s, at);
        if (!policyIsSpaceOrTab(c)) end = at;
    }
    return s.substr(start, end - start);
}

bool policyIsAscii(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Lower case, then one normal form on both sides, so canonically equivalent sequences compare equal.
std::string policySearchForm(std::string_view s) {
    return platform::text::nfc(platform::text::lowercased(s));
}

} // namespace

// The limits' names differ from the header's so they do not shadow the namespace's constants.
Capped capped(const std::vector<HistoryEntry>& entries, std::int64_t dictationLimit,
              std::int64_t clipboardLimit, std::int64_t importedLimit) {
    std::int64_t budget[4] = {};
    budget[static_cast<int>(HistoryKind::dictation)] = dictationLimit;
    budget[static_cast<int>(HistoryKind::clipboard)] = clipboardLimit;
    budget[static_cast<int>(HistoryKind::imported)] = importedLimit;
    budget[static_cast<int>(HistoryKind::call)] = importedLimit;

    // Newest first, so the newest of each kind take the budget; both sides keep the input order.
    std::vector<bool> keep(entries.size());
    std::size_t keptCount = 0;
    for (std::size_t i = entries.size(); i-- > 0;) {
        std::int64_t& left = budget[static_cast<int>(entries[i].resolvedKind())];
        if (left >= 1) {
            --left;
            keep[i] = true;
            ++keptCount;
        }
    }
    Capped out;
    out.kept.reserve(keptCount);
    out.dropped.reserve(entries.size() - keptCount);
    for (std::size_t i = 0; i < entries.size(); ++i) (keep[i] ? out.kept : out.dropped).push_back(entries[i]);
    return out;
}

std::vector<std::int64_t> retentionMenu(std::int64_t current) {
    std::vector<std::int64_t> menu(retentionChoices.begin(), retentionChoices.end());
    if (current < 1 || std::find(menu.begin(), menu.end(), current) != menu.end()) return menu;
    menu.erase(std::remove(menu.begin(), menu.end(), 0), menu.end());
    menu.push_back(current);
    std::sort(menu.begin(), menu.end());
    menu.push_back(0);
    return menu;
}

const HistoryEntry* lastDictation(const std::vector<HistoryEntry>& entries) {
    for (auto it = entries.rbegin(); it != entries.rend(); ++it)
        if (it->resolvedKind() == HistoryKind::dictation) return &*it;
    return nullptr;
}

std::optional<std::string> lastClipboardText(const std::vector<HistoryEntry>& entries) {
    for (auto it = entries.rbegin(); it != entries.rend(); ++it)
        if (it->isClipboard()) return it->text;
    return std::nullopt;
}

bool matches(const HistoryEntry& entry, const std::string& query) { return Matcher(query)(entry); }

Matcher::Matcher(const std::string& query) {
    const std::string_view trimmed = policyTrimmedSpacesAndTabs(query);
    everything_ = trimmed.empty();
    needle_ = policySearchForm(trimmed);
    asciiNeedle_ = policyIsAscii(needle_);
}

bool Matcher::operator()(const HistoryEntry& entry) const {
    if (everything_) return true;
    return contains(entry.text) || (entry.app && contains(*entry.app));
}

bool Matcher::contains(std::string_view text) const {
    // Plain ASCII is its own search form: compared in place, without a lowered copy. Such a text
    // cannot hold a needle with other characters.
    if (policyIsAscii(text)) {
        if (!asciiNeedle_) return false;
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        return std::search(text.begin(), text.end(), needle_.begin(), needle_.end(),
                           [&](char a, char b) { return lower(a) == b; }) != text.end();
    }
    // Lowered into a buffer kept between entries, normalised only when lowering left it otherwise.
    platform::text::lowercased(text, scratch_);
    if (!platform::text::isNfc(scratch_)) scratch_ = platform::text::nfc(scratch_);
    return scratch_.find(needle_) != std::string::npos;
}

} // namespace quorvel::HistoryPolicy
