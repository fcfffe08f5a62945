#include "history/SnippetStore.hpp"

#include <algorithm>
#include <utility>

#include "layout/Keymap.hpp"
#include "platform/context/ProcessContext.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/foundation/UserDefaults.hpp"
#include "platform/text/Text.hpp"
#include "settings/Log.hpp"

namespace quorvel {

namespace snippetstore {

namespace text = platform::text;
using platform::foundation::Value;

namespace {

bool snippetStoreIsAscii(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// White space that is not a line break is exactly the space separators (Zs) and tab.
bool snippetStoreIsTrimmed(char32_t c) { return text::isWhitespace(c) && !text::isNewline(c); }

std::string snippetStoreTrimmed(std::string_view s) {
    std::size_t begin = s.size(), end = 0;
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t at = i;
        if (!snippetStoreIsTrimmed(text::decodeScalar(s, i))) {
            if (begin == s.size()) begin = at;
            end = i;
        }
    }
    return begin < end ? std::string(s.substr(begin, end - begin)) : std::string();
}

// The canonical form into `out`, with `lowered` as the scratch of the case step. Lower-cased first:
// the Russian capitals Х, Ъ, Ж, Э, Б, Ю and Ё sit on the keys of { } : " < > ~, and only their
// lower-case letters give the key's own character. Typed words are mostly ASCII once converted, and
// those are already composed.
void snippetStoreCanonical(std::string_view typed, std::string& lowered, std::string& out) {
    text::lowercased(typed, lowered);
    Keymap::convert(lowered, false, Keymap::liveTable(false), out);
    if (!snippetStoreIsAscii(out)) out = text::nfc(out);
}

// The legacy dictionary as pairs in trigger order; none unless every value is a string. It is only
// ever migrated, never written, so a damaged one is left for the user's older version as it is.
std::optional<std::vector<StringPair>> snippetStoreLegacyPairs(const std::optional<Value>& stored) {
    if (!stored) return std::nullopt;
    const bool allStrings = stored->is_object() && std::all_of(stored->begin(), stored->end(),
                                                               [](const Value& v) { return v.is_string(); });
    if (!allStrings) {
        qvLog("список «{}»: не словарь строк — не переношу", SnippetStore::legacyKey);
        return std::nullopt;
    }
    struct Keyed {
        std::string order; // composed: its UTF-8 bytes sort as its scalars do
        StringPair pair;
    };
    std::vector<Keyed> keyed;
    for (const auto& [trigger, expansion] : stored->items()) {
        keyed.push_back({text::nfc(trigger), {trigger, expansion.get<std::string>()}});
    }
    std::sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
        return a.order != b.order ? a.order < b.order : a.pair.first < b.pair.first;
    });
    std::vector<StringPair> out;
    out.reserve(keyed.size());
    for (auto& k : keyed) out.push_back(std::move(k.pair));
    return out;
}

} // namespace
} // namespace snippetstore

SnippetStore& SnippetStore::shared() {
    return platform::ProcessContext::current().get<SnippetStore>(
        [] { return new SnippetStore(platform::foundation::UserDefaults::standard()); });
}

SnippetStore::SnippetStore(platform::foundation::UserDefaults& defaults) : d(defaults) {
    if (auto stored = PairListStorage::pairsFrom(d.object(key), key)) {
        orderedPairs = std::move(*stored);
    } else if (auto legacy = snippetstore::snippetStoreLegacyPairs(d.object(legacyKey))) {
        // Written once: from now on the ordered list is what is read, and the legacy value stays.
        orderedPairs = std::move(*legacy);
        persist();
    }
    rebuildIndex();
}

std::vector<StringPair> SnippetStore::pairs() const {
    QV_ASSERT_MAIN();
    return orderedPairs;
}

void SnippetStore::setAll(const std::vector<StringPair>& incoming) {
    QV_ASSERT_MAIN();
    std::vector<StringPair> merged;
    std::unordered_map<std::string, std::size_t> positionOf;
    for (const auto& [trigger, expansion] : incoming) {
        std::string trimmed = snippetstore::snippetStoreTrimmed(trigger);
        if (trimmed.empty()) continue;
        auto [it, fresh] = positionOf.try_emplace(canonical(trimmed), merged.size());
        if (fresh)
            merged.emplace_back(std::move(trimmed), expansion);
        else
            merged[it->second].second = expansion;
    }
    orderedPairs = std::move(merged);
    persist();
    rebuildIndex();
}

std::optional<std::string> SnippetStore::expansion(const std::string& typed) {
    QV_ASSERT_MAIN();
    if (typed.empty() || byCanonical.empty()) return std::nullopt;
    // Asked at every word boundary: the scratch buffers keep the lookup from allocating.
    platform::text::ScratchString lowered, form;
    snippetstore::snippetStoreCanonical(typed, *lowered, *form);
    auto it = byCanonical.find(*form);
    if (it == byCanonical.end()) return std::nullopt;
    return it->second;
}

std::string SnippetStore::canonical(const std::string& s) {
    std::string lowered, out;
    snippetstore::snippetStoreCanonical(s, lowered, out);
    return out;
}

void SnippetStore::persist() { d.set(key, PairListStorage::valueOf(orderedPairs)); }

void SnippetStore::rebuildIndex() {
    byCanonical.clear();
    // A loaded or migrated list is not merged: of two equal triggers the later one wins.
    for (const auto& [trigger, expansion] : orderedPairs) {
        std::string form = canonical(trigger);
        if (form.empty()) continue;
        byCanonical.insert_or_assign(std::move(form), expansion);
    }
}

} // namespace quorvel
