/*
 * Tracks typed text as a word in progress that a boundary turns into the last completed word,
 * which is also appended to the session list. While that list is not empty, its last entry repeats
 * the last word and its tail, so edits to one are made to the other as well. Backspace walks the
 * same path in reverse: current word, then tail, then the completed word reopened. Conversions are
 * queried first and recorded afterwards with the matching apply method, or the memory and the
 * screen drift apart. Idle time is measured on the wall clock, spaces on system uptime; the two
 * must not be mixed.
 */
#include "layout/KeystrokeBuffer.hpp"

#include <algorithm>

#include "platform/dispatch/Dispatch.hpp"
#include "platform/text/Text.hpp"
#include "settings/Log.hpp"

namespace quorvel {

namespace text = platform::text;
namespace Clock = platform::dispatch::Clock;

namespace {

int count(const std::string& s) { return static_cast<int>(text::characterCount(s)); }

void dropLastCharacter(std::string& s) {
    std::size_t n = text::characterCount(s);
    s = n > 1 ? text::prefixCharacters(s, n - 1) : std::string();
}

bool hasLineBreak(const std::string& tail) { return tail.find_first_of("\n\r") != std::string::npos; }

bool startsWithTwoSpaces(const std::string& s) { return s.rfind("  ", 0) == 0; }

} // namespace

KeystrokeBuffer::KeystrokeBuffer() : lastActivity(Clock::secondsSince1970()) {}

void KeystrokeBuffer::forgetSpaces() {
    lastTailDoubleSpaceGap.reset();
    lastTailFirstSpaceAt.reset();
}

// Leaves the current word and both word gaps alone; callers that drop the word reset its gap
// themselves.
void KeystrokeBuffer::forgetContext() {
    lastWord.clear();
    lastTail.clear();
    forgetSpaces();
    sessionWords.clear();
}

void KeystrokeBuffer::append(const std::string& text) {
    // Keeps the longest pause: gaps of 0.1, 0.4 and 0.2 s leave 0.4. The old lastActivity is
    // needed here, so it is updated last.
    double now = Clock::secondsSince1970();
    // The pause before a word's first character is not a pause inside the word.
    if (!currentWord.empty()) currentWordGap = std::max(currentWordGap, now - lastActivity);
    currentWord += text;
    lastActivity = now;
}

void KeystrokeBuffer::backspace() {
    lastActivity = Clock::secondsSince1970();
    if (!currentWord.empty()) {
        dropLastCharacter(currentWord);
        if (currentWord.empty()) {
            // Erasing the word leaves the caret where the context can no longer be trusted.
            forgetContext();
            currentWordGap = 0;
        }
        return;
    }
    if (!lastTail.empty()) {
        dropLastCharacter(lastTail);
        if (!sessionWords.empty()) sessionWords.back().tail = lastTail;
        // Cutting two spaces to one drops the timing, so a space typed again after that is not
        // measured as a pair. Cutting three to two keeps it.
        if (!startsWithTwoSpaces(lastTail)) forgetSpaces();
        return;
    }
    if (!lastWord.empty()) {
        // Back at the end of the previous word: it is being typed again.
        currentWord = lastWord;
        currentWordGap = lastWordGap;
        // The reopened word leaves the list and the one before it becomes the last word. With "go
        // to" completed and no tail left, the current word becomes "t" and the last word "go".
        if (!sessionWords.empty()) sessionWords.pop_back();
        lastWord = sessionWords.empty() ? std::string() : sessionWords.back().word;
        lastTail = sessionWords.empty() ? std::string() : sessionWords.back().tail;
        forgetSpaces();
        dropLastCharacter(currentWord);
        if (currentWord.empty()) {
            forgetContext();
            currentWordGap = 0;
        }
        return;
    }
    // Nothing remembered is left to erase, so the caret is moving into text the buffer does not
    // know.
    clear("backspace()", __LINE__);
}

void KeystrokeBuffer::boundary(const std::string& separator, double time) {
    lastActivity = Clock::secondsSince1970();
    if (!currentWord.empty()) {
        // Copied into the list before the move below empties currentWord.
        sessionWords.push_back({currentWord, separator});
        lastWord = std::move(currentWord);
        currentWord.clear();
        lastTail = separator;
        lastTailFirstSpaceAt = separator == " " ? std::optional<double>(time) : std::nullopt;
        lastTailDoubleSpaceGap.reset();
        lastWordGap = currentWordGap;
        currentWordGap = 0;
        return;
    }
    // A separator with no word before it is not a tail; an empty one (a boundary that typed
    // nothing) only ends the word.
    if (lastWord.empty() || separator.empty()) return;
    std::string old = lastTail;
    lastTail += separator;
    // A second space right after a single one gives the gap: presses at 10.0 and 10.25 store 0.25.
    // A different separator, such as a Tab after a space, drops the timing.
    if (old == " " && separator == " " && lastTailFirstSpaceAt) {
        lastTailDoubleSpaceGap = time - *lastTailFirstSpaceAt;
    } else if (startsWithTwoSpaces(old) && lastTailDoubleSpaceGap) {
        // A later separator keeps the measured pair.
    } else if (old.empty() && separator == " ") {
        lastTailFirstSpaceAt = time;
        lastTailDoubleSpaceGap.reset();
    } else {
        forgetSpaces();
    }
    if (!sessionWords.empty()) sessionWords.back().tail += separator;
}

void KeystrokeBuffer::clear(const std::string& caller, int line) {
    // Logged before the reset because it reports the old lengths; the text itself is not written.
    if (!currentWord.empty() || !lastWord.empty())
        qvLog("буфер очищен из {}:{} — было «{} симв. + завершённое {}»", caller, line, count(currentWord),
              count(lastWord));
    currentWord.clear();
    forgetContext();
    currentWordGap = 0;
    lastWordGap = 0;
}

void KeystrokeBuffer::softContextReset() { forgetContext(); }

// The last word and its tail stay, so it can still be converted alone, but groups and context
// words start afresh.
void KeystrokeBuffer::invalidateGroupHistory() { sessionWords.clear(); }

// Takes the whole session or nothing; a group over the limit is refused, not shortened. "ghbdtn "
// followed by "vbh" gives a deleteCount of 7 + 3 = 10.
std::optional<KeystrokeBuffer::Group> KeystrokeBuffer::groupForConversion() const {
    if (Clock::secondsSince1970() - lastActivity > groupMaxIdle) return std::nullopt;
    Group g;
    g.words = sessionWords;
    if (!currentWord.empty()) g.words.push_back({currentWord, ""});
    if (g.words.size() < 2) return std::nullopt;
    for (auto& w : g.words) {
        // Combining marks and emoji sequences cannot be retyped key by key.
        if (text::toUtf32(w.word).size() != text::characterCount(w.word)) return std::nullopt;
        if (w.tail.find_first_of("\n\t") != std::string::npos) return std::nullopt;
        g.deleteCount += count(w.word) + count(w.tail);
    }
    if (g.deleteCount < 1 || g.deleteCount > groupMaxChars) return std::nullopt;
    return g;
}

std::optional<KeystrokeBuffer::Item> KeystrokeBuffer::wordForConversion(bool completedOnly) const {
    if (completedOnly) {
        if (lastWord.empty()) return std::nullopt;
        // Text after the completed word must be erased to reach it and then retyped: "ghbdtn", a
        // space and "v" give 8 characters to erase and " v" as the tail.
        return Item{lastWord, count(lastWord) + count(lastTail) + count(currentWord), lastTail + currentWord};
    }
    if (!currentWord.empty()) return Item{currentWord, count(currentWord), ""};
    if (!lastWord.empty()) return Item{lastWord, count(lastWord) + count(lastTail), lastTail};
    return std::nullopt;
}

// Chooses its target in the same order as wordForConversion(false), so the result lands on the
// word that was handed out.
void KeystrokeBuffer::applyConversion(const std::string& converted) {
    if (!currentWord.empty()) {
        currentWord = converted;
        return;
    }
    applyCompletedConversion(converted);
}

void KeystrokeBuffer::applyCompletedConversion(const std::string& converted) {
    if (lastWord.empty()) return;
    lastWord = converted;
    if (!sessionWords.empty()) sessionWords.back().word = converted;
}

void KeystrokeBuffer::applyCompletedTail(const std::string& tail) {
    if (lastWord.empty()) return;
    lastTail = tail;
    if (!sessionWords.empty()) sessionWords.back().tail = tail;
    // The stored times belonged to the old tail.
    forgetSpaces();
}

void KeystrokeBuffer::commitSnippet(const std::string& typed, const std::string& separator) {
    // Replaces whatever was being typed. The boundary then completes it as an ordinary word, with
    // uptime as its time base.
    currentWord = typed;
    boundary(separator, Clock::uptime());
}

int KeystrokeBuffer::sessionIndex(bool forCurrent) const {
    // The word before the one in question: with three completed words, index 2 when a fourth is
    // being typed, index 1 when the third itself is meant. Negative when there is none.
    return static_cast<int>(sessionWords.size()) - (forCurrent ? 1 : 2);
}

std::optional<std::string> KeystrokeBuffer::contextWord(bool forCurrent) const {
    int i = sessionIndex(forCurrent);
    if (i < 0) return std::nullopt;
    auto& e = sessionWords[static_cast<std::size_t>(i)];
    // The tail lies between this word and the next, so a line break in it means the word stands on
    // an earlier line.
    if (hasLineBreak(e.tail)) return std::nullopt;
    return e.word;
}

std::optional<std::string> KeystrokeBuffer::earlierContextWord(bool forCurrent) const {
    int i = sessionIndex(forCurrent);
    if (i < 1) return std::nullopt;
    auto& e = sessionWords[static_cast<std::size_t>(i)];
    auto& before = sessionWords[static_cast<std::size_t>(i - 1)];
    // Both tails count: a break after either word separates the earlier one from the word in
    // question.
    if (hasLineBreak(e.tail) || hasLineBreak(before.tail)) return std::nullopt;
    return before.word;
}

} // namespace quorvel
