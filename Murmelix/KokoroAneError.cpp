/*
 * Builds errors whose message is fixed at the moment of creation. A factory per case fills a
 * Details record with just the values its message needs and hands it to the private constructor,
 * which turns kind and details into text for the base class and then keeps the details for the
 * accessors. Fields a case doesn't use stay empty or zero, so a reader must look at the kind
 * before trusting a number.
 */
#include "Murmelix/KokoroAneError.hpp"

#include <utility>

#include <fmt/format.h>

#include "Murmelix/KokoroAneConstants.hpp"

namespace murmelix {

namespace {

// The localized description of another error: a package error's description, any standard
// exception's what().
std::string kokoroUnderlyingDescription(const std::exception_ptr& underlying) {
    // Rethrowing a null exception_ptr is undefined, so a missing cause becomes an empty text and
    // the message simply ends after "failed: ".
    if (!underlying) return {};
    try {
        // An exception_ptr can't be inspected directly; throwing it again and catching by type is
        // the way to reach its text.
        std::rethrow_exception(underlying);
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        // Something thrown that doesn't derive from std::exception carries no text to read.
        return "unknown error";
    }
}

// Reads just the fields that the matching factory sets, so a new case needs its enumerator, its
// factory and its message here to agree.
std::string describeKokoroAneError(KokoroAneErrorKind kind, const KokoroAneError::Details& d) {
    using K = KokoroAneErrorKind;
    // With no default label, the compiler can warn when an enumerator has no message.
    switch (kind) {
    case K::modelNotLoaded: return "KokoroAne model '" + d.text + "' not loaded. Call initialize() first.";
    case K::downloadFailed: return "KokoroAne download failed: " + d.text;
    case K::vocabMissing: return "KokoroAne vocab.json not found at " + d.location.string() + ".";
    case K::vocabParseFailed:
        return "KokoroAne vocab.json at " + d.location.string() + " is malformed: " + d.text;
    case K::voicePackMissing: return "KokoroAne voice pack not found at " + d.location.string() + ".";
    case K::invalidVoicePack: return "KokoroAne voice pack is invalid: " + d.text;
    case K::phonemeSequenceTooLong:
        // The limit comes from the shared constant, not from the details: a length of 600 gives
        // "has 600 characters (max 510)".
        return fmt::format("KokoroAne phoneme sequence has {} characters (max {}).", d.length,
                           KokoroAneConstants::maxPhonemeLength);
    case K::inputProcessingFailed: return "KokoroAne input processing failed: " + d.text;
    case K::acousticFramesExceedCap:
        // Both numbers come from the caller: have 2400 and cap 2000 read "T_a=2400 frames >
        // MAX_FRAMES=2000".
        return fmt::format("KokoroAne PostAlbert produced T_a={} frames > MAX_FRAMES={}. Chunk the input.",
                           d.have, d.cap);
    case K::predictionFailed:
        return "KokoroAne stage '" + d.text + "' failed: " + kokoroUnderlyingDescription(d.underlying);
    case K::unexpectedOutputShape:
        return "KokoroAne stage '" + d.text + "' returned unexpected shape (expected " + d.expected +
               ", got " + d.got + ").";
    case K::audioConversionFailed: return "KokoroAne audio conversion failed: " + d.text;
    }
    // Reached only for a kind outside the enumerators, which no factory passes.
    return d.text;
}

} // namespace

// The base class is initialised before the member, so the message is composed from details while
// they are still whole; only then are they moved into details_.
KokoroAneError::KokoroAneError(KokoroAneErrorKind kind, Details details)
    : KindedError(kind, describeKokoroAneError(kind, details)), details_(std::move(details)) {}

KokoroAneError KokoroAneError::modelNotLoaded(const std::string& name) {
    KokoroAneError::Details d;
    d.text = name;
    return KokoroAneError(KokoroAneErrorKind::modelNotLoaded, std::move(d));
}
KokoroAneError KokoroAneError::downloadFailed(const std::string& text) {
    KokoroAneError::Details d;
    d.text = text;
    return KokoroAneError(KokoroAneErrorKind::downloadFailed, std::move(d));
}
KokoroAneError KokoroAneError::vocabMissing(const std::filesystem::path& location) {
    KokoroAneError::Details d;
    d.location = location;
    return KokoroAneError(KokoroAneErrorKind::vocabMissing, std::move(d));
}
KokoroAneError KokoroAneError::vocabParseFailed(const std::filesystem::path& location,
                                                const std::string& reason) {
    KokoroAneError::Details d;
    d.text = reason;
    d.location = location;
    return KokoroAneError(KokoroAneErrorKind::vocabParseFailed, std::move(d));
}
KokoroAneError KokoroAneError::voicePackMissing(const std::filesystem::path& location) {
    KokoroAneError::Details d;
    d.location = location;
    return KokoroAneError(KokoroAneErrorKind::voicePackMissing, std::move(d));
}
KokoroAneError KokoroAneError::invalidVoicePack(const std::string& text) {
    KokoroAneError::Details d;
    d.text = text;
    return KokoroAneError(KokoroAneErrorKind::invalidVoicePack, std::move(d));
}
KokoroAneError KokoroAneError::phonemeSequenceTooLong(std::int64_t length) {
    KokoroAneError::Details d;
    d.length = length;
    return KokoroAneError(KokoroAneErrorKind::phonemeSequenceTooLong, std::move(d));
}
KokoroAneError KokoroAneError::inputProcessingFailed(const std::string& text) {
    KokoroAneError::Details d;
    d.text = text;
    return KokoroAneError(KokoroAneErrorKind::inputProcessingFailed, std::move(d));
}
// Compares nothing itself: the caller has to establish that have exceeds cap, as the message
// states it as fact.
KokoroAneError KokoroAneError::acousticFramesExceedCap(std::int64_t have, std::int64_t cap) {
    KokoroAneError::Details d;
    d.have = have;
    d.cap = cap;
    return KokoroAneError(KokoroAneErrorKind::acousticFramesExceedCap, std::move(d));
}
// The exception_ptr shares ownership of the original error, so it can still be rethrown from
// underlying() after the handler that caught it has ended.
KokoroAneError KokoroAneError::predictionFailed(const std::string& stage, std::exception_ptr underlying) {
    KokoroAneError::Details d;
    d.text = stage;
    d.underlying = std::move(underlying);
    return KokoroAneError(KokoroAneErrorKind::predictionFailed, std::move(d));
}
// Expected and got are shapes already rendered as text by the caller; they are joined into the
// message unchanged.
KokoroAneError KokoroAneError::unexpectedOutputShape(const std::string& stage, const std::string& expected,
                                                     const std::string& got) {
    KokoroAneError::Details d;
    d.text = stage;
    d.expected = expected;
    d.got = got;
    return KokoroAneError(KokoroAneErrorKind::unexpectedOutputShape, std::move(d));
}
KokoroAneError KokoroAneError::audioConversionFailed(const std::string& text) {
    KokoroAneError::Details d;
    d.text = text;
    return KokoroAneError(KokoroAneErrorKind::audioConversionFailed, std::move(d));
}

} // namespace murmelix
