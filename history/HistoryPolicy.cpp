#include "history/HistoryPolicy.hpp"

#include <algorithm>
#include <cstring>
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

// How often a byte turns up in lower-cased English and Russian text, roughly (0: seldom): the
// letters by their frequency, a Russian letter by the second byte of its UTF-8, the lead bytes of
// Cyrillic and the space above all.
unsigned policyByteCommonness(unsigned char byte) {
    static const std::array<unsigned char, 256> table = [] {
        std::array<unsigned char, 256> t{};
        const std::string_view latin = "etaoinshrdlcumwfgypbvkjxqz";
        for (std::size_t i = 0; i < latin.size(); ++i)
            t[static_cast<unsigned char>(latin[i])] = static_cast<unsigned char>(80 - i);
        const std::string_view cyrillic = "оеаинтсрвлкмдпуяыьгзбчйхжшюцщэфъё";
        for (std::size_t i = 0, rank = 0; i + 1 < cyrillic.size(); i += 2, ++rank) {
            auto& slot = t[static_cast<unsigned char>(cyrillic[i + 1])];
            slot = std::max<unsigned char>(slot, static_cast<unsigned char>(80 - rank));
        }
        for (char c = '0'; c <= '9'; ++c) t[static_cast<unsigned char>(c)] = 40;
        for (const char c : std::string_view(".,-:")) t[static_cast<unsigned char>(c)] = 50;
        t[' '] = t[0xD0] = t[0xD1] = 200;
        return t;
    }();
    return table[byte];
}

// Lower case, then one normal form on both sides, so canonically equivalent sequences compare equal.
std::string policySearchForm(std::string_view s) {
    return platform::text::nfc(platform::text::lowercased(s));
}

} // namespace

// The limits' names differ from the header's so they do not shadow the namespace's constants.
std::vector<bool> keptWithinCaps(const std::vector<HistoryEntry>& entries, std::int64_t dictationLimit,
                                 std::int64_t clipboardLimit, std::int64_t importedLimit) {
    std::int64_t budget[4] = {};
    budget[static_cast<int>(HistoryKind::dictation)] = dictationLimit;
    budget[static_cast<int>(HistoryKind::clipboard)] = clipboardLimit;
    budget[static_cast<int>(HistoryKind::imported)] = importedLimit;
    budget[static_cast<int>(HistoryKind::call)] = importedLimit;

    // Newest first, so the newest of each kind take the budget.
    std::vector<bool> keep(entries.size());
    for (std::size_t i = entries.size(); i-- > 0;) {
        std::int64_t& left = budget[static_cast<int>(entries[i].resolvedKind())];
        if (left >= 1) {
            --left;
            keep[i] = true;
        }
    }
    return keep;
}

Capped capped(const std::vector<HistoryEntry>& entries, std::int64_t dictationLimit,
              std::int64_t clipboardLimit, std::int64_t importedLimit) {
    const auto keep = keptWithinCaps(entries, dictationLimit, clipboardLimit, importedLimit);
    const auto keptCount = static_cast<std::size_t>(std::count(keep.begin(), keep.end(), true));
    // Both sides keep the input order.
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

std::size_t SearchForm::heapBytes() const {
    // A string's own buffer holds 15 bytes; past that it has capacity + 1 on the heap.
    const auto heap = [](const std::string& s) { return s.capacity() > 15 ? s.capacity() + 1 : 0; };
    return heap(text) + (app ? heap(*app) : 0);
}

SearchForm searchForm(const HistoryEntry& entry) {
    SearchForm form{policySearchForm(entry.text), std::nullopt};
    if (entry.app) form.app = policySearchForm(*entry.app);
    form.text.shrink_to_fit();
    return form;
}

bool matches(const HistoryEntry& entry, const std::string& query) { return Matcher(query)(entry); }

Matcher::Matcher(const std::string& query) {
    const std::string_view trimmed = policyTrimmedSpacesAndTabs(query);
    everything_ = trimmed.empty();
    needle_ = policySearchForm(trimmed);
    asciiNeedle_ = policyIsAscii(needle_);
    for (std::size_t i = 1; i < needle_.size(); ++i)
        if (policyByteCommonness(static_cast<unsigned char>(needle_[i])) <
            policyByteCommonness(static_cast<unsigned char>(needle_[rareAt_])))
            rareAt_ = i;
}

bool Matcher::operator()(const HistoryEntry& entry) const {
    if (everything_) return true;
    return contains(entry.text) || (entry.app && contains(*entry.app));
}

bool Matcher::operator()(const SearchForm& form) const {
    if (everything_) return true;
    return holds(form.text) || (form.app && holds(*form.app));
}

// Found by the needle's least common byte first (memchr runs far ahead between its rare hits), then
// the whole needle compared where it would start; a find that stops at each first byte stops at
// every lead byte of a Cyrillic text.
bool Matcher::holds(std::string_view form) const {
    const std::size_t size = needle_.size();
    if (form.size() < size) return false;
    const char rare = needle_[rareAt_];
    const char* scan = form.data() + rareAt_;
    const char* const end = form.data() + form.size() - (size - rareAt_) + 1;
    while (scan < end) {
        const auto* hit =
            static_cast<const char*>(std::memchr(scan, rare, static_cast<std::size_t>(end - scan)));
        if (!hit) return false;
        if (std::memcmp(hit - rareAt_, needle_.data(), size) == 0) return true;
        scan = hit + 1;
    }
    return false;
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
