#pragma once
// The messenger report: a plain-text file the user drops into the chat with the product's bot
// themselves. Nothing here sends anything.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel::FeedbackReport {

// Configuration: the product's bot, opened on its report command.
inline constexpr const char* botURL = "https://t.me/quorvel_bot?start=report";

// The message as it is sent: white space and line breaks cut off at both ends, inner ones kept.
std::string trimmedMessage(std::string_view message);
// The contact as it is sent: spaces and tabs cut off at both ends.
std::string trimmedContact(std::string_view contact);

// The file's text: "Quorvel " + version, an empty line, the trimmed message; the contact's two lines
// when the trimmed contact is not empty; the diagnostics' lines when given. No line feed at the end.
std::string text(const std::string& version, const std::string& message, const std::string& contact,
                 const std::optional<std::string>& diagnostics);

// "Quorvel-" + version + "-" + the local "yyyy-MM-dd-HHmm" + ".txt". A version that could name
// another folder has its slashes replaced.
std::string fileName(const std::string& version, std::chrono::system_clock::time_point now);

// The user's Downloads folder: the XDG download folder when it names an existing folder, else
// ~/Downloads when it exists, else the temporary folder.
std::filesystem::path folder();

// A written report's path, or why it could not be written.
struct WriteOutcome {
    std::optional<std::filesystem::path> path;
    std::string error;
    explicit operator bool() const { return path.has_value(); }
};
// Creates the file new in the folder (0600, never through a link, never over another file: a name
// already taken gets "-2", "-3", … before its ".txt"), writes it whole and flushes it to the disk. A
// failed write leaves no partial file behind.
WriteOutcome write(const std::filesystem::path& folder, const std::string& name, std::string_view text);

} // namespace quorvel::FeedbackReport
