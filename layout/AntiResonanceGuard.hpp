#pragma once
// Refuses automatic conversions while the same text keeps flipping between the layouts, or while
// conversions follow each other too fast.

#include <functional>
#include <string>
#include <vector>

namespace quorvel {

class AntiResonanceGuard {
  public:
    // A null clock reads the system uptime.
    explicit AntiResonanceGuard(double window = 0.7, int maxFlips = 6, double freezeFor = 2.5,
                                std::function<double()> clock = {});

    // Asked just before the engine replaces `word` by `produced`; true means go ahead.
    bool allow(const std::string& word, const std::string& produced);
    bool isFrozen() const;
    // Forgets the recent conversions; a freeze stays.
    void resetHistory();

    struct Record {
        std::string produced;
        double at = 0;
    };

    double window;
    int maxFlips;
    double freezeFor;
    std::vector<Record> recent;
    double frozenUntil = 0;
    bool didLogFreeze = false;
    std::function<double()> clock;
};

} // namespace quorvel
