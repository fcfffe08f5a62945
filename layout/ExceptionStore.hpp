#pragma once
// The user's exceptions to automatic correction: words to leave alone, the chosen sides of ambiguous
// pairs, words learnt from undone corrections, and per-application modes and forced layouts. Persisted
// in the user defaults; main thread only.

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace platform::foundation {
class UserDefaults;
}

namespace quorvel {

class ExceptionStore {
  public:
    enum class AddOutcome { added, alreadyThere, alreadyBuiltin, rejected };
    using WordSet = std::set<std::string>;
    using Table = std::map<std::string, std::string>;

    static ExceptionStore& shared();
    // Reads the store and runs its one-time steps.
    explicit ExceptionStore(platform::foundation::UserDefaults& defaults);
    // Reads the store again from the user defaults, in place: what holds on to it keeps it.
    void reload();

    // Read directly by the detector and the engine; an assignment does not save.
    WordSet ignored, forceSwap, learned;
    Table appModes, appLayouts;

    AddOutcome addIgnored(const std::string& word);
    void removeIgnored(const std::string& word);
    void setIgnored(const std::vector<std::string>& words);
    std::vector<std::string> ignoredSorted() const;
    void addForceSwap(const std::string& word);
    void removeForceSwap(const std::string& word);
    void addLearned(const std::string& word);
    void removeLearned(const std::string& word);
    void setLearned(const std::vector<std::string>& words);
    void clearLearned();
    std::vector<std::string> learnedSorted() const;

    std::string appMode(const std::string& bundleID) const;
    void setAppMode(const std::string& bundleID, const std::string& mode);
    std::string appLayout(const std::string& bundleID) const;
    void setAppLayout(const std::string& bundleID, const std::string& layout);
    void removeApp(const std::string& bundleID);

    struct SeedPair {
        std::string bid;
        std::string mode;
    };
    // Each identifier is seeded once in the life of the settings; true when anything changed.
    bool seedDefaultApps(const std::vector<SeedPair>& pairs);

    // The word has no white space or line break, so the word-by-word engine can meet it.
    static bool isReachable(const std::string& word);

    const std::set<std::string>& seededApps() const { return seededApps_; }

    static constexpr const char* ignoredKey = "ignoredWords";
    static constexpr const char* forceKey = "forceSwapWords";
    static constexpr const char* appModesKey = "appExceptionModes";
    static constexpr const char* appLayoutsKey = "appForcedLayouts";
    static constexpr const char* learnedKey = "learnedWords";
    static constexpr const char* seededAppsKey = "seededDefaultApps";

  private:
    void save();
    void writeSet(const char* key, const WordSet& set);
    void writeTable(const char* key, const Table& table);

    platform::foundation::UserDefaults& d_;
    std::set<std::string> seededApps_;
};

} // namespace quorvel
