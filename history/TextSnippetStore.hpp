#pragma once
// The named text snippets the picker inserts: ordered (name, text) pairs, stored under
// "textSnippets" as an array of two-string arrays. No index: the picker shows them in order.
//
// Main queue.

#include <string_view>
#include <vector>

#include "settings/PairListStore.hpp"

namespace platform::foundation {
class UserDefaults;
}

namespace quorvel {

class TextSnippetStore final : public PairListStore {
  public:
    static constexpr std::string_view key = "textSnippets";

    // The application's instance over the standard user defaults, held by the process context.
    static TextSnippetStore& shared();
    // Loads the stored list; a value of another shape leaves it empty.
    explicit TextSnippetStore(platform::foundation::UserDefaults& d);
    TextSnippetStore(const TextSnippetStore&) = delete;
    TextSnippetStore& operator=(const TextSnippetStore&) = delete;

    std::vector<StringPair> pairs() const override;
    // Keeps, in order, every pair with a non-empty name or text, as given, and persists.
    void setAll(const std::vector<StringPair>& pairs) override;

    bool isEmpty() const;
    // Appends the autoreplace pairs whose trigger is not yet a name here (exactly as written), each
    // trigger once; the autoreplace list is left as it is.
    void copyFromAutoreplace();

  private:
    platform::foundation::UserDefaults& d;
    std::vector<StringPair> orderedPairs;
};

} // namespace quorvel
