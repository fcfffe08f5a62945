/*
 * Turns decoded token ids into text, timings and a confidence, and removes from one id sequence
 * what repeats the end of the previous one. Text and timings look ids up in one vocabulary handle
 * per call and replace word-boundary markers the same way, but only the joined text is trimmed, so
 * a timing's token can keep its leading space. Timings subtract an emission delay from the encoder
 * frames before converting them to seconds. Duplicate removal goes from a repeated punctuation
 * token to an exact overlap at the boundary, and only then to a looser search near it.
 */
#include "Murmelix/AsrManager.hpp"

#include <algorithm>
#include <charconv>
#include <limits>
#include <numeric>
#include <string_view>
#include <utility>

#include "Murmelix/ASRConstants.hpp"
#include "Murmelix/SequenceMatcher.hpp"
#include "platform/foundation/ProcessInfo.hpp"
#include "platform/text/Text.hpp"

namespace murmelix {

namespace {

constexpr std::string_view emissionDelayVariable = "TDT_EMISSION_DELAY_FRAMES";
constexpr std::int64_t defaultEmissionDelayFrames = 1;
// The bounded duplicate search looks this far back into the previous ids.
constexpr std::size_t duplicateSearchLength = 15;

// A decimal integer with an optional sign and nothing else; none otherwise, also when it does not
// fit in 64 bits.
std::optional<std::int64_t> parseDecimalInteger(std::string_view text) {
    bool negative = false;
    // The sign is taken off by hand because std::from_chars accepts a minus but not a plus.
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // Rejects a lone sign, blanks and "1.5", and also "+-5", whose remaining "-5" from_chars would
    // accept.
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    // Parsed with its sign so that the most negative value fits.
    const std::string signedDigits = std::string(negative ? "-" : "").append(text);
    std::int64_t value = 0;
    const auto [end, error] =
        std::from_chars(signedDigits.data(), signedDigits.data() + signedDigits.size(), value);
    if (error != std::errc() || end != signedDigits.data() + signedDigits.size()) return std::nullopt;
    return value;
}

// Read on every call so that a change to the environment takes effect at once.
std::int64_t emissionDelayFrames() {
    const auto raw = platform::foundation::ProcessInfo::environment(std::string(emissionDelayVariable));
    if (!raw) return defaultEmissionDelayFrames;
    // Malformed text counts as unset. A negative number is accepted and moves the timings later.
    return parseDecimalInteger(*raw).value_or(defaultEmissionDelayFrames);
}

// timestamp - delay, held at the ends of the 64-bit range instead of overflowing.
std::int64_t delayedFrame(int timestamp, std::int64_t delay) {
    std::int64_t frame = 0;
    // The delay's sign tells which end was passed: subtracting a negative delay can only overflow
    // upwards, a positive one only downwards.
    if (__builtin_sub_overflow(static_cast<std::int64_t>(timestamp), delay, &frame)) {
        return delay < 0 ? std::numeric_limits<std::int64_t>::max()
                         : std::numeric_limits<std::int64_t>::min();
    }
    return frame;
}

// Frames before the start of the audio become 0 s: a token at frame 0 with a delay of 1 would
// otherwise start at -1 frame.
double frameSeconds(std::int64_t frame) {
    return frame < 0 ? 0.0 : static_cast<double>(frame) * ASRConstants::secondsPerEncoderFrame;
}

// Appends the piece with every word-boundary marker made a space.
void appendSpaced(std::string& out, std::string_view piece) {
    const std::string_view marker = ASRConstants::sentencePieceWordBoundary;
    // Each round drops the part already copied, so the next search covers only the rest; a piece
    // without a marker goes straight to the final append.
    for (std::size_t at = piece.find(marker); at != std::string_view::npos; at = piece.find(marker)) {
        out.append(piece.substr(0, at));
        out.push_back(' ');
        piece.remove_prefix(at + marker.size());
    }
    out.append(piece);
}

// A space separator or a tab; line breaks are not trimmed.
bool isHorizontalSpace(char32_t c) {
    // ASCII is settled here, without the Unicode lookups.
    if (c < 0x80) return c == ' ' || c == '\t';
    return platform::text::isWhitespace(c) && !platform::text::isNewline(c);
}

void trimHorizontalSpace(std::string& text) {
    std::size_t end = text.size();
    while (end > 0) {
        std::size_t start = end - 1;
        // Steps back over UTF-8 continuation bytes (10xxxxxx) to the lead byte, at most four bytes
        // in all, so that the last character is decoded whole.
        while (start > 0 && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
            --start;
        std::size_t next = start;
        const char32_t c = platform::text::decodeScalar(text, next);
        // A decode that does not finish exactly at the end means malformed bytes, and trimming
        // stops there instead of cutting into them.
        if (next != end || !isHorizontalSpace(c)) break;
        end = start;
    }
    // The tail goes first, so a text of nothing but spaces is already empty when the front is
    // scanned.
    text.erase(end);
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t next = begin;
        if (!isHorizontalSpace(platform::text::decodeScalar(text, next))) break;
        begin = next;
    }
    text.erase(0, begin);
}

} // namespace

std::string AsrManager::convertTokensToText(std::span<const int> tokens) const {
    // Holding the shared pointer keeps this vocabulary alive through the loop even if another one
    // is set meanwhile.
    const auto vocabulary = this->vocabulary();
    std::string text;
    if (tokens.empty()) return text;
    text.reserve(tokens.size() * 6);
    for (int token : tokens) {
        const auto piece = vocabulary->find(token);
        // Ids without a piece add nothing to the text, whereas createTokenTimings gives them a
        // placeholder name.
        if (piece == vocabulary->end() || piece->second.empty()) continue;
        appendSpaced(text, piece->second);
    }
    trimHorizontalSpace(text);
    return text;
}

std::vector<TokenTiming> AsrManager::createTokenTimings(std::span<const int> tokens,
                                                        std::span<const int> timestamps,
                                                        std::span<const float> confidences,
                                                        std::span<const int> tokenDurations) const {
    std::vector<TokenTiming> timings;
    if (tokens.empty() || timestamps.size() != tokens.size() || confidences.size() != tokens.size()) {
        return timings;
    }
    const bool hasDurations = !tokenDurations.empty();
    // A shorter duration list cuts the result: 5 tokens with 3 durations give 3 timings, for the
    // first 3 tokens as passed in, before sorting.
    const std::size_t count = hasDurations ? std::min(tokens.size(), tokenDurations.size()) : tokens.size();

    // Tokens at the same frame keep their emission order.
    std::vector<std::size_t> order(count);
    // Indices are sorted instead of the values, so that ids, timestamps, confidences and durations
    // stay paired.
    std::iota(order.begin(), order.end(), std::size_t{0});
    const auto earlier = [&](std::size_t a, std::size_t b) { return timestamps[a] < timestamps[b]; };
    // The decoder's timestamps are already in order; the stable sort's buffer is only paid otherwise.
    if (!std::is_sorted(order.begin(), order.end(), earlier))
        std::stable_sort(order.begin(), order.end(), earlier);

    const auto vocabulary = this->vocabulary();
    const std::int64_t delay = emissionDelayFrames();
    constexpr double frame = ASRConstants::secondsPerEncoderFrame;
    timings.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t at = order[i];
        const double start = frameSeconds(delayedFrame(timestamps[at], delay));
        // The end comes from the token's own duration if positive, else from the next token's
        // start, else from one frame. With delay 1, no durations and tokens at frames 10 and 14,
        // the first runs from frame 9 to 13 and the second from 13 to 14.
        double end = 0;
        if (hasDurations && tokenDurations[at] > 0) {
            // Not limited by the next token: a duration of 3 at frame 10 overlaps a token at frame
            // 11.
            end = start + tokenDurations[at] * frame;
        } else if (i + 1 < count) {
            // Tokens at the same frame have equal starts, so the minimum of one frame keeps the
            // earlier one from having no length.
            end = std::max(start + frame, frameSeconds(delayedFrame(timestamps[order[i + 1]], delay)));
        } else {
            end = start + frame;
        }
        end = std::max(end, start + 0.001);

        const int id = tokens[at];
        TokenTiming timing;
        // A known id with an empty piece keeps an empty token; only an unknown id gets the
        // placeholder.
        if (const auto piece = vocabulary->find(id); piece != vocabulary->end()) {
            appendSpaced(timing.token, piece->second);
        } else {
            timing.token = "token_" + std::to_string(id);
        }
        timing.tokenId = id;
        timing.startTime = start;
        timing.endTime = end;
        timing.confidence = confidences[at];
        timings.push_back(std::move(timing));
    }
    return timings;
}

bool AsrManager::isBlankTranscript(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        // decodeScalar moves the position on, which is why the loop has no increment.
        const char32_t c = platform::text::decodeScalar(text, at);
        if (!platform::text::isWhitespace(c) && !platform::text::isNewline(c)) return false;
    }
    return true;
}

float AsrManager::calculateConfidence(std::size_t tokenCount, bool isEmpty,
                                      std::span<const float> tokenConfidences) const {
    // Tested first, so that an empty transcript without confidences does not log the warning.
    if (isEmpty) return ASRConstants::minConfidence;
    // The test for no confidences also covers a token count of 0, which would otherwise match and
    // divide by zero.
    if (tokenConfidences.empty() || tokenConfidences.size() != tokenCount) {
        logger_.warning("Expected token confidences but got none - this should not happen");
        return 0.5f;
    }
    float sum = 0;
    for (float confidence : tokenConfidences) sum += confidence;
    const float mean = sum / static_cast<float>(tokenCount);
    return std::max(std::min(mean, ASRConstants::maxConfidence), ASRConstants::minConfidence);
}

AsrManager::DeduplicationResult AsrManager::removeDuplicateTokenSequence(std::span<const int> previous,
                                                                         std::span<const int> current,
                                                                         std::size_t maxOverlap) const {
    std::size_t removed = 0;
    // A single repeated id is dropped here only if it is punctuation, since a repeated word piece
    // may be real speech. Previous ending in P and current P 8 9, with P such a token, leaves 8 9
    // for the searches below.
    if (!previous.empty() && !current.empty() && previous.back() == current.front() &&
        ASRConstants::isPunctuationToken(current.front())) {
        current = current.subspan(1);
        removed = 1;
    }
    const auto equal = [](int left, int right) { return left == right; };
    // Counts from the sequence after the punctuation step and adds that step back, so removedCount
    // plus the size of deduped equals the original length of current.
    const auto rest = [&](std::size_t dropped) {
        return DeduplicationResult{
            std::vector<int>(current.begin() + static_cast<std::ptrdiff_t>(dropped), current.end()),
            removed + dropped};
    };

    // With previous 1 2 3 4 and current 3 4 5, an overlap of 2 leaves 5 and a removed count of 2.
    if (const auto overlap = SequenceMatcher::findSuffixPrefixMatch(previous, current, maxOverlap, equal)) {
        logger_.debug("Found exact suffix-prefix overlap of length " + std::to_string(overlap->length));
        return rest(overlap->length);
    }

    // A negative setting is raised to 0 before the cast below, where -1 would become a huge
    // unsigned distance.
    const int boundarySearch = config_.tdtConfig.boundarySearchFrames;
    const auto match = SequenceMatcher::findBoundedSubstringMatch(
        previous, current, std::min(previous.size(), duplicateSearchLength),
        static_cast<std::size_t>(std::max(boundarySearch, 0)), equal);
    if (match) {
        logger_.debug("Found duplicate sequence length=" + std::to_string(match->length) +
                      " at currStart=" + std::to_string(match->rightStartIndex) +
                      " (boundarySearch=" + std::to_string(boundarySearch) + ")");
        // Ids before the match go too, as they lie ahead of the repeated run: a match at index 1
        // of length 3 drops 4 ids.
        return rest(match->rightStartIndex + match->length);
    }
    // Without a match the ids stay, but a punctuation token dropped above is still counted.
    return rest(0);
}

} // namespace murmelix
