#pragma once
// The engine's memory of what was just typed in the focused field: the word being typed, the last
// completed word with the separators after it, and the completed words since the last reset. It
// mirrors the text on screen; it converts nothing and types nothing. Main thread only.

#include <optional>
#include <string>
#include <vector>

namespace quorvel {

class KeystrokeBuffer {
  public:
    struct SessionWord {
        std::string word;
        std::string tail;
        bool operator==(const SessionWord&) const = default;
    };
    struct Group {
        std::vector<SessionWord> words;
        int deleteCount = 0;
    };
    // The word to convert, the characters to erase for it, and what to retype after it.
    struct Item {
        std::string word;
        int deleteCount = 0;
        std::string tail;
        bool operator==(const Item&) const = default;
    };

    KeystrokeBuffer();

    void append(const std::string& text);
    void backspace();
    // `time`: seconds of system uptime (the key event's time). An empty separator ends the word
    // without recording anything after it (the key typed nothing into the field).
    void boundary(const std::string& separator, double time);
    // The caller's function name and source line label the log line.
    void clear(const std::string& caller, int line);
    void softContextReset();
    void invalidateGroupHistory();

    std::optional<Group> groupForConversion() const;
    std::optional<Item> wordForConversion(bool completedOnly) const;
    void applyConversion(const std::string& converted);
    void applyCompletedConversion(const std::string& converted);
    void applyCompletedTail(const std::string& tail);
    // A typed snippet: its text becomes the completed word and the separator typed after it its
    // tail (empty when the text ends with that separator itself).
    void commitSnippet(const std::string& typed, const std::string& separator);

    std::optional<std::string> contextWord(bool forCurrent) const;
    std::optional<std::string> earlierContextWord(bool forCurrent) const;

    std::string currentWord;
    std::string lastWord;
    // One separator per boundary that typed one: "\n" for Return, "\t" for Tab, " " for Space.
    std::string lastTail;
    std::optional<double> lastTailDoubleSpaceGap;
    std::optional<double> lastTailFirstSpaceAt;
    std::vector<SessionWord> sessionWords;
    int groupMaxChars = 200;
    // Wall clock, seconds since 1970.
    double lastActivity;
    double groupMaxIdle = 8.0;
    // Longest pause between two keystrokes of the word, in seconds.
    double currentWordGap = 0;
    double lastWordGap = 0;

  private:
    void forgetContext();
    void forgetSpaces();
    int sessionIndex(bool forCurrent) const;
};

} // namespace quorvel
