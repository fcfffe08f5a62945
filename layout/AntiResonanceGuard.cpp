/*
 * Judges each automatic conversion by the ones allowed shortly before it. allow() drops records
 * older than the window, then looks for a flip back to a text just produced and for too many
 * records; either one starts a freeze, during which it answers false. Clearing the history leaves
 * the freeze running.
 */
#include "layout/AntiResonanceGuard.hpp"

#include <algorithm>
#include <charconv>

#include "platform/foundation/ProcessInfo.hpp"
#include "settings/Log.hpp"

namespace quorvel {

AntiResonanceGuard::AntiResonanceGuard(double windowSeconds, int flipLimit, double freezeSeconds,
                                       std::function<double()> now)
    : window(windowSeconds), maxFlips(flipLimit), freezeFor(freezeSeconds),
      clock(now ? std::move(now) : [] { return platform::foundation::ProcessInfo::systemUptime(); }) {
    // At most maxFlips records are kept, and one more just before a freeze clears them.
    recent.reserve(static_cast<std::size_t>(std::max(maxFlips, 0)) + 1);
}

bool AntiResonanceGuard::isFrozen() const { return clock() < frozenUntil; }

void AntiResonanceGuard::resetHistory() { recent.clear(); }

bool AntiResonanceGuard::allow(const std::string& word, const std::string& produced) {
    double now = clock();
    if (now < frozenUntil) return false;
    std::erase_if(recent, [&](const Record& r) { return now - r.at > window; });
    bool flipBack =
        std::any_of(recent.begin(), recent.end(), [&](const Record& r) { return r.produced == word; });
    std::size_t before = recent.size();
    recent.push_back({produced, now});
    // With the default limit of 6, six conversions inside 0.7 s pass and a seventh, finding before
    // == 6, freezes. A flip back freezes at once: after "vs" became "мы", a request to convert
    // "мы" matches a record.
    if (!flipBack && before < static_cast<std::size_t>(std::max(maxFlips, 0))) return true;
    frozenUntil = now + freezeFor;
    recent.clear();
    if (!didLogFreeze) {
        didLogFreeze = true;
        // Shortest form that reads back as the same number: 2.5, 3, 0.3333333333333333.
        char seconds[32];
        auto end = std::to_chars(seconds, seconds + sizeof seconds, freezeFor).ptr;
        qvLog("anti-resonance: обнаружено циклическое переключение — авто заморожено на {}с ({})",
              std::string_view(seconds, static_cast<std::size_t>(end - seconds)),
              flipBack ? "осцилляция" : "шторм");
    }
    return false;
}

} // namespace quorvel
