#pragma once
// Learns from automatic corrections the user takes back. The engine reports each correction; when
// within 4 s the corrected word is erased and the original retyped, or converted back by hand, the
// original is protected for the current typing context and a strike is counted for it. The third
// strike within a week asks the user (through `onSuggestLearn`) whether the word should become an
// exception. A correction of a word still being typed (a live fix) follows that word until it ends,
// so an undo is always learnt for the whole word. Main thread only.

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>

namespace platform::foundation {
class UserDefaults;
}

namespace quorvel {

class ExceptionStore;

class UndoLearner {
  public:
    struct Candidate {
        // `undone`: a word still being typed was taken back (retyped or converted back by hand);
        // the undo is recorded for the whole word when it ends.
        enum class Stage { fresh, deleting, retyping, undone };
        std::string original;  // as typed, lower case (but see `exactCase`)
        std::string converted; // as corrected, lower case (but see `exactCase`)
        double createdAt = 0;  // seconds since 1970
        Stage stage = Stage::fresh;
        // The corrected word is still being typed: both forms grow with it until it ends.
        bool open = false;
        // A fix of case only: both words kept as they were, compared as they are.
        bool exactCase = false;
    };
    using WordCallback = std::function<void(const std::string& word)>;
    // Seconds since 1970.
    using Now = std::function<double()>;

    static UndoLearner& shared();
    // Reads the declined words and the strikes, dropping counts that already reached the threshold.
    UndoLearner(platform::foundation::UserDefaults& defaults, Now now, ExceptionStore& exceptions);

    // The engine.
    void noteConversion(const std::string& original, const std::string& converted);
    // A correction of the word being typed, which goes on after it.
    void noteLiveConversion(const std::string& original, const std::string& converted);
    // `lastWord`: the completed word before the caret (the buffer's), so that erasing the separators
    // after the corrected word is not taken for erasing the word. True when this key completed an undo.
    bool observe(const std::string& current, const std::string& lastWord = {});
    // The word being typed has ended (a boundary key). True when this completed an undo.
    bool noteWordEnd(const std::string& word);
    bool shouldSuppress(const std::string& current);
    bool isSessionProtected(const std::string& word) const;
    // Whether the word, still being typed, is a protected word or the beginning of one.
    bool isSessionProtectedPrefix(const std::string& word) const;
    // The original word when this manual conversion undid the last correction.
    std::optional<std::string> noteManualConvert(const std::string& from, const std::string& to);
    void protect(const std::string& word);
    void resetContext();

    // The question's outcomes.
    void confirmLearn(const std::string& word);
    void declineLearn(const std::string& word);
    void dismissLearn(const std::string& word);

    // Set by the application: asks the user whether to keep the word as typed from now on, and
    // confirms a learnt word. Without `onSuggestLearn` strikes are counted but nothing is asked.
    WordCallback onSuggestLearn;
    WordCallback onLearned;
    Now nowProvider;

    int _strikeCount(const std::string& word) const;
    const std::optional<Candidate>& candidate() const { return candidate_; }
    bool isPending(const std::string& word) const;

    static constexpr const char* declinedKey = "undoDeclinedWords";
    static constexpr const char* strikeCountKey = "undoStrikeCount";
    static constexpr const char* strikeTimeKey = "undoStrikeTime";
    static constexpr double undoWindow = 4.0;
    static constexpr int strikeThreshold = 3;
    static constexpr double strikeDecay = 604800;

  private:
    bool enabled() const;
    // A word as the candidate compares it.
    std::string fold(const std::string& word) const;
    const Candidate* liveCandidate();
    void candidateFrom(const std::string& original, const std::string& converted, bool open);
    static bool sameWord(const Candidate& c, const std::string& current);
    static bool grow(Candidate& c, const std::string& current);
    void recordRelevantUndo(const std::string& word);
    bool registerStrike(const std::string& word);
    void clearStrikes(const std::string& word);
    void writeStrikes();

    platform::foundation::UserDefaults& d_;
    ExceptionStore& exceptions_;
    std::map<std::string, int> strikeCount_;
    std::map<std::string, double> strikeTime_;
    std::optional<Candidate> candidate_;
    std::set<std::string> sessionProtected_;
    std::set<std::string> declined_;
    std::set<std::string> pending_;
};

} // namespace quorvel
