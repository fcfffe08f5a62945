/*
 * Keeps an ordered snippet list in memory and mirrors it to user defaults. The constructor fills
 * the list from there, and later edits, the merge from the autoreplace list included, go through
 * setAll, which replaces both copies together.
 */
#include "history/TextSnippetStore.hpp"

#include <string>
#include <unordered_set>
#include <utility>

#include "history/SnippetStore.hpp"
#include "platform/context/ProcessContext.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/foundation/UserDefaults.hpp"
#include "platform/text/Text.hpp"

namespace quorvel {

TextSnippetStore& TextSnippetStore::shared() {
    return platform::ProcessContext::current().get<TextSnippetStore>(
        [] { return new TextSnippetStore(platform::foundation::UserDefaults::standard()); });
}

TextSnippetStore::TextSnippetStore(platform::foundation::UserDefaults& defaults) : d(defaults) {
    // Assigned directly instead of through setAll, so loading writes nothing back to the defaults.
    if (auto stored = PairListStorage::pairsFrom(d.object(key), key)) orderedPairs = std::move(*stored);
}

std::vector<StringPair> TextSnippetStore::pairs() const {
    QV_ASSERT_MAIN();
    return orderedPairs;
}

void TextSnippetStore::setAll(const std::vector<StringPair>& incoming) {
    QV_ASSERT_MAIN();
    std::vector<StringPair> kept;
    kept.reserve(incoming.size());
    // Only a pair with both halves empty is dropped: ("", "text") and ("name", "") stay.
    for (const auto& pair : incoming)
        if (!pair.first.empty() || !pair.second.empty()) kept.push_back(pair);
    orderedPairs = std::move(kept);
    d.set(key, PairListStorage::valueOf(orderedPairs));
}

bool TextSnippetStore::isEmpty() const {
    QV_ASSERT_MAIN();
    return orderedPairs.empty();
}

void TextSnippetStore::copyFromAutoreplace() {
    QV_ASSERT_MAIN();
    std::vector<StringPair> source;
    for (auto& pair : SnippetStore::shared().pairs())
        if (!pair.first.empty() || !pair.second.empty()) source.push_back(std::move(pair));
    // With nothing to copy, the defaults aren't rewritten.
    if (source.empty()) return;

    // Names as written, compared as texts: only their composition may differ.
    std::unordered_set<std::string> names;
    for (const auto& pair : orderedPairs) names.insert(platform::text::nfc(pair.first));
    std::vector<StringPair> result = orderedPairs;
    // insert reports true only for a new name: with "a" present, incoming "a", "b", "b" appends
    // just the first "b". An empty trigger counts as a name too.
    for (auto& pair : source)
        if (names.insert(platform::text::nfc(pair.first)).second) result.push_back(std::move(pair));
    setAll(result);
}

} // namespace quorvel
