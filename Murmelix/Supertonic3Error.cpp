/*
 * Builds the voice's errors and their messages. Each factory packs its arguments into a Details
 * value and passes it with its kind to the private constructor. The constructor formats the
 * message from those details, gives it to the base class and then keeps the details for the
 * accessors. The message is therefore fixed at construction, and a new kind needs both a factory
 * and a case in the switch.
 */
#include "Murmelix/Supertonic3Error.hpp"

#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "Murmelix/Supertonic3Constants.hpp"

namespace murmelix {

namespace {

// Joins the sizes inside brackets: {1, 50, 256} becomes "[1, 50, 256]", and an empty list becomes
// "[]".
std::string supertonic3DimsText(const std::vector<std::int64_t>& dims) {
    return fmt::format("[{}]", fmt::join(dims, ", "));
}

// Reads only the detail fields that the kind's factory fills; a field left at its default would
// show up in the message as an empty string or 0.
std::string describeSupertonic3Error(Supertonic3ErrorKind kind, const Supertonic3Error::Details& d) {
    using K = Supertonic3ErrorKind;
    // There is no default label, so a compiler that warns about unhandled enumerators can point
    // out a kind that has no message yet.
    switch (kind) {
    case K::modelFileNotFound: return "Supertonic3 model file not found: " + d.text;
    case K::corruptedModel:
        return "Supertonic3 model appears corrupted: " + d.text + " (" + d.underlying + ")";
    case K::downloadFailed: return "Supertonic3 download failed: " + d.text;
    case K::unsupportedLanguage:
        // The list is joined from the shared constant, so a language added there appears here
        // without a change to this text.
        return fmt::format("Supertonic3 unsupported language '{}'. Available: {}", d.text,
                           fmt::join(Supertonic3Constants::availableLanguages, ", "));
    case K::voiceStyleLoadFailed:
        return "Supertonic3 voice style load failed at " + d.text + ": " + d.underlying;
    case K::voiceStyleShapeMismatch:
        // Formats the numeric shapes, unlike invalidTensorShape below, whose expected and got
        // values arrive as finished texts.
        return "Supertonic3 voice style " + d.text + " shape mismatch: expected " +
               supertonic3DimsText(d.expectedDims) + ", got " + supertonic3DimsText(d.gotDims);
    case K::unicodeIndexerLoadFailed: return "Supertonic3 unicode_indexer.json load failed: " + d.text;
    case K::configLoadFailed: return "Supertonic3 tts.json load failed: " + d.text;
    case K::textTooLong:
        // With charCount 130 and maxLength 110 this reads "Supertonic3 input chunk has 130 chars;
        // max chunk length is 110."
        return fmt::format("Supertonic3 input chunk has {} chars; max chunk length is {}.", d.charCount,
                           d.maxLength);
    case K::inferenceFailed: return "Supertonic3 " + d.text + " inference failed: " + d.underlying;
    case K::invalidTensorShape:
        return "Supertonic3 " + d.text + " tensor shape mismatch: expected " + d.expectedText + ", got " +
               d.gotText;
    case K::notInitialized: return "Supertonic3 manager has not been initialized. Call initialize() first.";
    case K::emptyText: return "Supertonic3 received empty text after normalization.";
    }
    // Reached only if kind holds a value outside the enumerators, since every case above returns.
    return d.text;
}

// Covers the kinds described by one or two strings. The shapes and counts keep their defaults, and
// underlying stays empty when the caller has no deeper cause to report.
Supertonic3Error::Details supertonic3Text(const std::string& text, const std::string& underlying = {}) {
    Supertonic3Error::Details d;
    d.text = text;
    d.underlying = underlying;
    return d;
}

} // namespace

// The base class is initialized before details_, so the message is formatted while details is
// still whole; only afterwards are its strings and vectors moved into the member.
Supertonic3Error::Supertonic3Error(Supertonic3ErrorKind kind, Details details)
    : KindedError(kind, describeSupertonic3Error(kind, details)), details_(std::move(details)) {}

Supertonic3Error Supertonic3Error::modelFileNotFound(const std::string& name) {
    return Supertonic3Error(Supertonic3ErrorKind::modelFileNotFound, supertonic3Text(name));
}
Supertonic3Error Supertonic3Error::corruptedModel(const std::string& name, const std::string& underlying) {
    return Supertonic3Error(Supertonic3ErrorKind::corruptedModel, supertonic3Text(name, underlying));
}
Supertonic3Error Supertonic3Error::downloadFailed(const std::string& text) {
    return Supertonic3Error(Supertonic3ErrorKind::downloadFailed, supertonic3Text(text));
}
Supertonic3Error Supertonic3Error::unsupportedLanguage(const std::string& language) {
    return Supertonic3Error(Supertonic3ErrorKind::unsupportedLanguage, supertonic3Text(language));
}
Supertonic3Error Supertonic3Error::voiceStyleLoadFailed(const std::string& path,
                                                        const std::string& underlying) {
    return Supertonic3Error(Supertonic3ErrorKind::voiceStyleLoadFailed, supertonic3Text(path, underlying));
}
Supertonic3Error Supertonic3Error::voiceStyleShapeMismatch(const std::string& component,
                                                           const std::vector<std::int64_t>& expected,
                                                           const std::vector<std::int64_t>& got) {
    // The shapes are stored twice, as numbers and as texts, so that expected() and got() work for
    // this kind as well as expectedDims() and gotDims().
    Details d = supertonic3Text(component);
    d.expectedDims = expected;
    d.gotDims = got;
    d.expectedText = supertonic3DimsText(expected);
    d.gotText = supertonic3DimsText(got);
    return Supertonic3Error(Supertonic3ErrorKind::voiceStyleShapeMismatch, std::move(d));
}
Supertonic3Error Supertonic3Error::unicodeIndexerLoadFailed(const std::string& text) {
    return Supertonic3Error(Supertonic3ErrorKind::unicodeIndexerLoadFailed, supertonic3Text(text));
}
Supertonic3Error Supertonic3Error::configLoadFailed(const std::string& text) {
    return Supertonic3Error(Supertonic3ErrorKind::configLoadFailed, supertonic3Text(text));
}
Supertonic3Error Supertonic3Error::textTooLong(std::int64_t charCount, std::int64_t maxLength) {
    // No text is set, so text() is empty for this kind and the two numbers carry everything the
    // message needs.
    Details d;
    d.charCount = charCount;
    d.maxLength = maxLength;
    return Supertonic3Error(Supertonic3ErrorKind::textTooLong, std::move(d));
}
Supertonic3Error Supertonic3Error::inferenceFailed(const std::string& stage, const std::string& underlying) {
    return Supertonic3Error(Supertonic3ErrorKind::inferenceFailed, supertonic3Text(stage, underlying));
}
Supertonic3Error Supertonic3Error::invalidTensorShape(const std::string& stage, const std::string& expected,
                                                      const std::string& got) {
    Details d = supertonic3Text(stage);
    d.expectedText = expected;
    d.gotText = got;
    return Supertonic3Error(Supertonic3ErrorKind::invalidTensorShape, std::move(d));
}
Supertonic3Error Supertonic3Error::notInitialized() {
    // The message is a fixed sentence, so the details stay at their defaults.
    return Supertonic3Error(Supertonic3ErrorKind::notInitialized, Details{});
}
Supertonic3Error Supertonic3Error::emptyText() {
    return Supertonic3Error(Supertonic3ErrorKind::emptyText, Details{});
}

} // namespace murmelix
