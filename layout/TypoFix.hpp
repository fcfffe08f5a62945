#pragma once
// Corrections of common misspellings in words typed in the right layout: the digit rule for "3ю14",
// a curated table from "typo_rules.json", and a mechanical repair (one swapped pair or one doubled
// letter) accepted only when it gives exactly one known word. Words the user types often that no list
// knows (personal words) are left alone. `load()` runs in the warm-up, everything else on the main
// thread once `ready()` is true.

#include <atomic>
#include <cstddef>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace platform::foundation {
class UserDefaults;
}

namespace quorvel {

class AppSettings;
class ExceptionStore;
class LayoutData;
class UndoLearner;

class TypoFix {
  public:
    static constexpr const char* personalKey = "typoPersonalWords";
    // The personal words from oldest to most recently typed, so that the oldest go first.
    static constexpr const char* personalOrderKey = "typoPersonalOrder";
    static constexpr int personalThreshold = 2;
    // The key of the "Fix typos" setting: switching it off forgets the personal words.
    static constexpr const char* settingKey = "typoFix";
    static constexpr std::size_t defaultPersonalCap = 3000;

    static TypoFix& shared();
    // A null collaborator means the shared one, looked up when first needed.
    TypoFix(platform::foundation::UserDefaults& defaults, const AppSettings* settings,
            const ExceptionStore* exceptions, const UndoLearner* learner, const LayoutData* data,
            std::size_t personalCap = defaultPersonalCap);

    bool ready() const { return ready_.load(std::memory_order_acquire); }
    void setReady(bool value) { ready_.store(value, std::memory_order_release); }

    // Loads the tables and the personal words once; overlapping calls wait for the one that loads.
    void load();
    // Counts a word no list knows while typo fixing is on, unless the program may not write where
    // it was typed.
    void noteTyped(const std::string& word);
    // Drops every personal word, in memory and stored; main thread (a load under way finishes first).
    void forgetPersonalWords();
    bool isPersonal(const std::string& word) const;

    std::optional<std::string> numericSuggestion(const std::string& word) const;
    std::optional<std::string> curatedSuggestion(const std::string& word) const;
    std::optional<std::string> suggest(const std::string& word) const;

    std::size_t personalCap() const { return personalCap_; }
    std::size_t personalCount() const { return personal_.size(); }

    using Rules = std::unordered_map<std::string, std::string>;
    // Decodes the rules file (an object of "ru" and "en" objects of strings); false for anything else.
    static bool parseRules(std::string_view json, Rules& ru, Rules& en);
    static constexpr std::size_t maxRulesFileBytes = 8u << 20;

  private:
    struct Personal {
        int count = 0;
        std::list<std::string>::iterator at;
    };

    const AppSettings& settings() const;
    const ExceptionStore& exceptions() const;
    const UndoLearner& learner() const;
    const LayoutData& data() const;

    const Rules& rulesFor(const std::string& word) const;
    bool knownWord(const std::string& lower) const;
    bool personal(const std::string& lower) const;
    bool isProtected(const std::string& lower) const;
    std::optional<std::string> mechanical(const std::string& lower) const;

    void readPersonal();
    // Empties the personal words and their stored keys, with a log line when there were any.
    void dropPersonal();
    void forget(const std::string& word);
    void touch(const std::string& word, int count);
    std::size_t trimToCap();
    void writePersonal();

    platform::foundation::UserDefaults& d_;
    const AppSettings* settings_;
    const ExceptionStore* exceptions_;
    const UndoLearner* learner_;
    const LayoutData* data_;
    std::size_t personalCap_;

    Rules rulesRu_, rulesEn_;
    std::unordered_map<std::string, Personal> personal_;
    std::list<std::string> order_; // oldest first
    std::atomic<bool> ready_{false};
    std::mutex loadLock_;
};

} // namespace quorvel
