#pragma once
// The framework's own texts, in Russian and English, as a framework ships its localisations: its
// windows and the descriptions of its errors. They are put into words on the main thread, in the
// language the host application names at that moment (its interface language), so a language
// changed while the program runs shows in the next window. Work off the main thread keeps a
// message (the text and its values) and hands it to the main thread.

#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

namespace platform::updater {

enum class UpdraftText {
    // The windows of a check the user asked for.
    foundTitle, // %@: the update's version
    foundBody,  // %@: the installed version
    install,
    later,
    noneTitle,
    noneBody, // %@: the installed version
    ok,
    failedTitle,
    // The descriptions of the errors.
    noUpdate,
    noUpdateForThisComputer,
    feedAddressRefused,
    feedFileUnreadable,
    feedNotLoaded, // %@: the transfer's description
    feedRedirected,
    feedStatus, // %@: the HTTP status
    feedMalformed,
    itemTooLarge,
    itemMalformed,
    archiveAddressRefused,
    downloadFolder,
    archiveUnreadable,
    archiveNotCopied,
    archiveNotDownloaded, // %@: the transfer's description
    archiveStatus,        // %@: the HTTP status
    archiveNotSaved,
    checksumMismatch,
    signatureMismatch,
    installedNotFound,
    stagingFolder,
    unpackFailed,
    notOneProgram,
    foreignProgram,
    otherVersion,
    installedGone,
    exchangeFailed, // %@: the system's reason
};

// A text and the values of its placeholders, in order.
struct UpdraftMessage {
    UpdraftText text;
    std::vector<std::string> arguments = {};
};

// The host's language ("ru", "en", "en-US", …); Russian when it begins with "ru", else English.
// Without one, the user's first preferred language. Held by the process context.
void setLanguageSource(std::function<std::string()> source);

// The text in the language of the moment, its "%@" placeholders filled in order. Main thread.
std::string updraftText(UpdraftText text, std::initializer_list<std::string> arguments = {});
std::string updraftText(const UpdraftMessage& message);

} // namespace platform::updater
