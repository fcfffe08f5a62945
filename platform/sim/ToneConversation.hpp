#pragma once
// A conversation of tone speakers (ToneSpeaker::speakingAs) in one 16 kHz recording, with its
// truth. Each turn's speech, without its edge silence, starts its first tone at the turn's start;
// turns of different speakers that overlap are added up, and 0.3 s of silence follows the last
// tone. Two turns of one speaker that overlap are refused.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace platform::sim {

struct ConversationTurn {
    double startSeconds; // from 0 to ToneConversation::mostStartSeconds
    int speaker;         // from 1 to ToneSpeaker::speakerCount
    std::string text;    // with at least one character that has a tone
};

// A turn that cannot be spoken: `turn` is its position in the list given (from 0), `otherTurn`
// the earlier-starting turn of the same speaker it overlaps, if that is what is wrong. what()
// names both (from 1); detail() says what is wrong without naming them.
class ConversationTurnError : public std::invalid_argument {
  public:
    ConversationTurnError(std::size_t turn, std::optional<std::size_t> otherTurn, const std::string& detail);
    std::size_t turn() const { return turn_; }
    std::optional<std::size_t> otherTurn() const { return otherTurn_; }
    const std::string& detail() const { return detail_; }

  private:
    std::size_t turn_;
    std::optional<std::size_t> otherTurn_;
    std::string detail_;
};

struct ToneSpan {
    std::int64_t startSample; // at 16 kHz
    std::int64_t endSample;   // one past the last
    double startSeconds() const;
    double endSeconds() const;
};

struct TurnTruth {
    std::size_t turn; // its position in the list given
    int speaker;
    double startSeconds; // its first tone's start
    double endSeconds;   // its last tone's end
};

struct ConversationTruth {
    std::vector<TurnTruth> turns;             // by start, turns that start together in the given order
    std::vector<std::vector<ToneSpan>> tones; // per speaker from 1 (index speaker - 1), by start
    double durationSeconds = 0;               // of the whole recording

    // Whether one of the speaker's tones sounds at some time in [fromSeconds, toSeconds).
    bool sounds(int speaker, double fromSeconds, double toSeconds) const;
};

struct SpokenConversation {
    std::vector<float> samples; // 16 kHz mono
    ConversationTruth truth;
};

class ToneConversation {
  public:
    static constexpr double mostStartSeconds = 3600;
    static constexpr std::int64_t tailSamples = 4800; // 0.3 s after the last tone

    // ConversationTurnError for a turn that cannot be spoken (a speaker outside 1 to 4, a start
    // out of range, a text without tones or with a character that has none, overlapping turns of
    // one speaker), std::invalid_argument for no turns or an SNR out of range. With an SNR, white
    // noise as ToneDegradations makes it, against the power of every sample where a tone sounds.
    static SpokenConversation speak(const std::vector<ConversationTurn>& turns,
                                    std::optional<double> noiseSnrDb = std::nullopt);
};

} // namespace platform::sim
