#pragma once
// Decides, for one word, whether it was typed in the wrong keyboard layout: a fixed cascade of rules
// that keep the word unless they can prove the layout wrong, ending in a comparison of trigram scores.

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "layout/ExtraWords.hpp"

namespace quorvel {

class ExceptionStore;
class LayoutData;

// The detector's verdict: retype the word in the named direction, or keep it.
struct SwapDecision {
    bool shouldConvert = false;
    bool toCyrillic = false;

    static SwapDecision keep() { return {}; }
    static SwapDecision convert(bool toCyrillic) { return {true, toCyrillic}; }
    bool operator==(const SwapDecision& o) const {
        return shouldConvert == o.shouldConvert && (!shouldConvert || toCyrillic == o.toCyrillic);
    }
};

// The script of the previous word.
enum class ContextHint { none, cyrillic, latin };
namespace ContextHints {
ContextHint of(const std::optional<std::string>& prev);
}

namespace HyphenTokenShape {
std::optional<std::string> linguisticCore(const std::string& token,
                                          bool (*isLayoutLetter)(const std::string&));
}

namespace LayoutDetector {

inline constexpr double margin = 2.0;
inline constexpr double shortEnSwapFloor = -10.0;
inline constexpr double liveImpossible = -13.0;
inline constexpr double liveMargin = 6.0;

// `data` none: the shared language data.
SwapDecision decide(const std::string& word, const ExceptionStore& exceptions,
                    const std::optional<std::string>& prev, const std::optional<std::string>& earlier,
                    bool afterCaretJump, const LayoutData* data = nullptr);
SwapDecision liveDecide(const std::string& word, const ExceptionStore* exceptions = nullptr,
                        const LayoutData* data = nullptr);
SwapDecision mixedRescue(const std::string& word, const LayoutData* data = nullptr);
bool isExceptionOrPrefix(const std::string& word, bool cyrillic, const ExceptionStore* exceptions = nullptr);

// The word tests.
bool isLayoutLetter(const std::string& c);
std::string letterCore(const std::string& word);
bool isEmoticon(const std::string& word);
bool isNumericToken(const std::optional<std::string>& s);
bool isJCUKENSwap(const std::string& a, const std::string& b);
bool isTechTokenFromCyrillic(const std::string& a, const std::string& b);
bool isImpossibleRussianSpelling(const std::string& word);
std::optional<std::vector<std::string>> deElongated(const std::string& word);
bool hasValidSourceBeforeTrailingPunctuation(const std::string& word,
                                             const std::set<std::string>& forcedSource,
                                             const LayoutData* data = nullptr);

} // namespace LayoutDetector

} // namespace quorvel
