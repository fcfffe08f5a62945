#pragma once
// A speech start or end found by a voice-activity stream, at a sample and, when known, a time.

#include <cstdint>
#include <optional>

namespace murmelix {

struct VadStreamEvent {
    enum class Kind { speechStart, speechEnd };

    Kind kind = Kind::speechStart;
    std::int64_t sampleIndex = 0;
    std::optional<double> time; // seconds

    bool isStart() const { return kind == Kind::speechStart; }
    bool isEnd() const { return kind == Kind::speechEnd; }

    friend bool operator==(const VadStreamEvent&, const VadStreamEvent&) = default;
};

} // namespace murmelix
