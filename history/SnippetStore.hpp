#pragma once
// The autoreplace snippets: ordered (trigger, expansion) pairs that expand by themselves at a word
// boundary. A trigger matches in whatever layout and letter case it was typed: lookups go through a
// canonical index (lower-cased, then in the English layout) rebuilt on every change of the list.
//
// Stored under "snippetsOrdered" as an array of two-string arrays; the older unordered dictionary
// "snippets" is read once, when the ordered list has never been written.
//
// Main queue.

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "layout/EngineServices.hpp"
#include "settings/PairListStore.hpp"

namespace platform::foundation {
class UserDefaults;
}

namespace quorvel {

class SnippetStore final : public PairListStore, public SnippetSource {
  public:
    static constexpr std::string_view key = "snippetsOrdered";
    static constexpr std::string_view legacyKey = "snippets";

    // The application's instance over the standard user defaults, held by the process context.
    static SnippetStore& shared();
    // Loads the stored list, migrating the legacy dictionary when there is none, and builds the index.
    explicit SnippetStore(platform::foundation::UserDefaults& d);
    SnippetStore(const SnippetStore&) = delete;
    SnippetStore& operator=(const SnippetStore&) = delete;

    std::vector<StringPair> pairs() const override;
    // Trims spaces and tabs (not line breaks) off each trigger and drops the empty ones; a trigger
    // whose canonical form an earlier one has keeps the earlier one's place and text and gives it its
    // expansion. Persists and re-indexes.
    void setAll(const std::vector<StringPair>& pairs) override;

    // The expansion of the trigger with the typed word's canonical form (whole word only), or none.
    std::optional<std::string> expansion(const std::string& typed) override;

    // The text lower-cased, then with each key of the Russian layout read as the English one
    // (canonically composed, so that equal texts have equal forms).
    static std::string canonical(const std::string& text);

  private:
    void persist();
    void rebuildIndex();

    platform::foundation::UserDefaults& d;
    std::vector<StringPair> orderedPairs;
    std::unordered_map<std::string, std::string> byCanonical;
};

} // namespace quorvel
