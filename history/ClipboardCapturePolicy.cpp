/*
 * Judges one pasteboard snapshot for the history: verdict runs a fixed series of checks and
 * returns a skip with the first reason that applies, or a store carrying the text. It keeps no
 * state, so the caller hands in its own change counts, the flags and the last stored text. The
 * reasons also turn into strings and back, both ways through the one switch in rawValue.
 */
#include "history/ClipboardCapturePolicy.hpp"

#include <algorithm>

#include "platform/text/Text.hpp"

namespace quorvel {

namespace {
using ClipboardPolicyReason = ClipboardCapturePolicy::Reason;

// fromRaw searches this list, so a reason left out of it would still have a string but could not
// be read back.
constexpr std::array<ClipboardPolicyReason, 7> clipboardPolicyReasons{
    ClipboardPolicyReason::ours,     ClipboardPolicyReason::secureInput, ClipboardPolicyReason::concealed,
    ClipboardPolicyReason::noText,   ClipboardPolicyReason::empty,       ClipboardPolicyReason::tooLong,
    ClipboardPolicyReason::duplicate};

// One listed type among the snapshot's types is enough; a snapshot with no types is not concealed.
bool clipboardPolicyConcealed(const std::vector<std::string>& types) {
    return std::any_of(types.begin(), types.end(), [](const std::string& type) {
        return std::find(ClipboardCapturePolicy::concealedTypes.begin(),
                         ClipboardCapturePolicy::concealedTypes.end(),
                         type) != ClipboardCapturePolicy::concealedTypes.end();
    });
}
} // namespace

std::string_view ClipboardCapturePolicy::rawValue(Reason reason) {
    switch (reason) {
    case Reason::ours: return "ours";
    case Reason::secureInput: return "secureInput";
    case Reason::concealed: return "concealed";
    case Reason::noText: return "noText";
    case Reason::empty: return "empty";
    case Reason::tooLong: return "tooLong";
    case Reason::duplicate: return "duplicate";
    }
    return "ours";
}

template <> std::optional<ClipboardPolicyReason> fromRaw<ClipboardPolicyReason>(std::string_view raw) {
    for (ClipboardPolicyReason reason : clipboardPolicyReasons)
        if (ClipboardCapturePolicy::rawValue(reason) == raw) return reason;
    return std::nullopt;
}

ClipboardCapturePolicy::Verdict
ClipboardCapturePolicy::verdict(const Snapshot& snapshot, const std::set<std::int64_t>& ownChangeCounts,
                                bool inOwnedWindow, bool secureInput,
                                const std::optional<std::string>& lastStored) {
    // ClipboardWatcher passes false for this flag, because its tick already turns back while an
    // owned window is open.
    if (inOwnedWindow) return Verdict::skip(Reason::ours);
    if (ownChangeCounts.contains(snapshot.changeCount)) return Verdict::skip(Reason::ours);
    // Must come before the text check: ClipboardWatcher leaves the text unset under secure input,
    // which would otherwise be reported as noText.
    if (secureInput) return Verdict::skip(Reason::secureInput);
    if (clipboardPolicyConcealed(snapshot.types)) return Verdict::skip(Reason::concealed);
    if (!snapshot.text) return Verdict::skip(Reason::noText);
    const std::string& pasted = *snapshot.text;
    if (platform::text::trimmedWhitespaceAndNewlines(pasted).empty()) return Verdict::skip(Reason::empty);
    // Only the start of a huge text is counted.
    if (platform::text::characterCountUpTo(pasted, maxChars + 1) > maxChars)
        return Verdict::skip(Reason::tooLong);
    // Just one earlier text is compared: copying A, then B, then A again is no duplicate while
    // lastStored is B.
    if (lastStored && platform::text::canonicallyEqual(*lastStored, pasted))
        return Verdict::skip(Reason::duplicate);
    // The trimmed form served only the emptiness check; the text is stored with its outer
    // whitespace intact.
    return Verdict::store(pasted);
}

} // namespace quorvel
