/*
 * Turns a listing body into entries, screens the paths in it, bounds the walk through the folders,
 * and picks the folders and files a download wants. parse does not judge paths, so an entry's path
 * needs checkPath before it is used. A ListingWalk carries the state of one download: the folders
 * already listed and two running counts, each checked before the step it allows. RepoFilter holds
 * no running state and answers from the path text alone.
 */
#include "Murmelix/HubListing.hpp"

#include <stdexcept>

#include <nlohmann/json.hpp>

#include "Murmelix/AppLogger.hpp"
#include "Murmelix/HuggingFaceDownloadError.hpp"
#include "platform/text/Escape.hpp"

namespace murmelix::HubListing {

namespace {

// A checksum that is missing, malformed or of another length gives none instead of an error, so
// the entry itself is still kept by parse.
std::optional<std::string> sha256Of(const nlohmann::json& entry) {
    auto lfs = entry.find("lfs");
    if (lfs == entry.end() || !lfs->is_object()) return std::nullopt;
    auto oid = lfs->find("oid");
    if (oid == lfs->end() || !oid->is_string()) return std::nullopt;
    std::string hex = oid->get<std::string>();
    if (hex.size() != 64) return std::nullopt;
    for (char& c : hex) {
        // Lowering comes before the test, so the test needs only the lower-case range and "AB"
        // comes out as "ab".
        if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
    }
    return hex;
}

} // namespace

std::vector<Entry> parse(std::string_view body) {
    const nlohmann::json json = nlohmann::json::parse(body);
    if (!json.is_array()) throw DownloadUtils::HuggingFaceDownloadError::invalidResponse();
    // The whole array is checked before an entry is built, so one item that is not an object
    // refuses the listing even when it comes last.
    for (const auto& item : json)
        if (!item.is_object()) throw DownloadUtils::HuggingFaceDownloadError::invalidResponse();
    std::vector<Entry> entries;
    entries.reserve(json.size());
    for (const auto& item : json) {
        auto path = item.find("path");
        auto type = item.find("type");
        if (path == item.end() || !path->is_string() || type == item.end() || !type->is_string()) continue;
        Entry entry;
        if (*type == "file")
            entry.type = Entry::Type::file;
        else if (*type == "directory")
            entry.type = Entry::Type::directory;
        else
            continue;
        entry.path = path->get<std::string>();
        auto size = item.find("size");
        if (size != item.end() && size->is_number_integer()) {
            // The parser stores non-negative integers as unsigned. One above INT64_MAX would turn
            // negative in the cast, so it counts as no size given (-1).
            if (size->is_number_unsigned())
                entry.size = size->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)
                                 ? -1
                                 : static_cast<std::int64_t>(size->get<std::uint64_t>());
            else
                entry.size = size->get<std::int64_t>();
        }
        if (entry.type == Entry::Type::file) entry.sha256 = sha256Of(item);
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::optional<std::string> pathProblem(std::string_view path) {
    if (path.empty()) return "an empty path";
    if (path.front() == '/') return "a leading \"/\"";
    if (path.find('\\') != std::string_view::npos) return "a backslash";
    if (path.find('\0') != std::string_view::npos) return "a NUL character";
    // U+202A-U+202E are E2 80 AA-AE in UTF-8, U+2066-U+2069 are E2 81 A6-A9.
    for (std::size_t at = path.find('\xE2'); at != std::string_view::npos && at + 2 < path.size();
         at = path.find('\xE2', at + 1)) {
        // Plain char may be signed, and then a byte such as 0x80 would compare as negative; the
        // casts make the range tests work on byte values.
        const auto second = static_cast<unsigned char>(path[at + 1]);
        const auto third = static_cast<unsigned char>(path[at + 2]);
        if ((second == 0x80 && third >= 0xAA && third <= 0xAE) ||
            (second == 0x81 && third >= 0xA6 && third <= 0xA9))
            return "a bidirectional control character";
    }
    std::size_t start = 0;
    while (true) {
        std::size_t slash = path.find('/', start);
        std::string_view component =
            path.substr(start, slash == std::string_view::npos ? path.npos : slash - start);
        // A trailing slash ends up here too: for "a/" the second round starts at the end of the
        // path and finds an empty component, as "a//b" does in its middle.
        if (component.empty()) return "an empty path component";
        if (component == "." || component == "..") return "a \"" + std::string(component) + "\" component";
        if (slash == std::string_view::npos) return std::nullopt;
        start = slash + 1;
    }
}

void checkPath(std::string_view path) {
    auto problem = pathProblem(path);
    if (!problem) return;
    // Escaped as a log value is, but for the bidirectional controls: whoever shows the message
    // escapes it (logValue writes them as \u{202E}), and escaped twice they would read \\u{202E}.
    const std::string shown =
        platform::text::escapedControls(path, {.named = "\nn\rr\tt", .kept = "", .quoted = "\\"});
    // The reason travels as an invalid_argument inside the download error, so the final message
    // holds both the path and what is wrong with it.
    DownloadUtils::HuggingFaceDownloadError error = DownloadUtils::HuggingFaceDownloadError::downloadFailed(
        shown, std::make_exception_ptr(std::invalid_argument(
                   "The listed path " + shown + " is not a plain relative path (" + *problem + ")")));
    throw error;
}

bool isBelow(std::string_view path, std::string_view folder) {
    if (folder.empty()) return !path.empty();
    // At least one character must follow the slash, and the slash must stand right after the
    // folder's name. Below "a", "a/b" passes, while "a/" is too short and "ab/c" has a "b" where
    // the slash should be.
    return path.size() > folder.size() + 1 && path.starts_with(folder) && path[folder.size()] == '/';
}

namespace {

std::string shownFolder(std::string_view folder) {
    return folder.empty() ? std::string("the top folder") : logValue(folder);
}

[[noreturn]] void refuse(std::string_view folder, const std::string& what) {
    throw DownloadUtils::HuggingFaceDownloadError::invalidResponse(logValue(folder), what);
}

} // namespace

void ListingWalk::checkFolderEntry(std::string_view entry, std::string_view folder) {
    if (isBelow(entry, folder)) return;
    // The error carries the offending entry as its path; the folder whose listing named it appears
    // only in the sentence.
    refuse(entry, "The listing of " + shownFolder(folder) + " names the folder " + shownFolder(entry) +
                      ", which does not lie below it.");
}

void ListingWalk::enter(std::string_view folder, int depth) {
    // The first folder has depth 0, so depth 32 still passes and 33 is refused, before the folder
    // is recorded.
    if (depth > maxDepth)
        refuse(folder, "The folder " + shownFolder(folder) + " lies more than " + std::to_string(maxDepth) +
                           " levels deep.");
    // emplace reports false when the name is already in the set, which stops a listing that leads
    // back to a folder seen before.
    if (!listed_.emplace(folder).second)
        refuse(folder, "The folder " + shownFolder(folder) + " is listed a second time.");
}

void ListingWalk::countRequest(std::string_view folder) {
    // The count rises before the comparison, so request 10,000 goes through and request 10,001
    // throws.
    if (++requests_ > maxRequests)
        refuse(folder, "Listing " + shownFolder(folder) + " would take more than " +
                           std::to_string(maxRequests) + " listing requests.");
}

void ListingWalk::countEntry(std::string_view path) {
    if (++entries_ > maxEntries)
        refuse(path,
               "The listing names more than " + std::to_string(maxEntries) + " files for one download.");
}

} // namespace murmelix::HubListing

namespace murmelix::HubListing {

namespace {

// The prefixes end in a slash, so "m/" matches "m/x" but neither "mx" nor the bare folder name
// "m".
bool underAnyPrefix(std::string_view path, const std::vector<std::string>& prefixes) {
    for (const std::string& prefix : prefixes)
        if (path.starts_with(prefix)) return true;
    return false;
}

} // namespace

bool RepoFilter::entersFolder(std::string_view path) const {
    auto bundleTest = [&] {
        if (underAnyPrefix(path, bundlePrefixes)) return true;
        // A folder above a bundle must be entered to reach it. For the prefix "a/b/", the folder
        // "a" becomes "a/", which the prefix starts with; "a/b" matches the same way, and "a/c"
        // does not.
        const std::string withSlash = std::string(path) + "/";
        for (const std::string& prefix : bundlePrefixes)
            if (std::string_view(prefix).starts_with(withSlash)) return true;
        return false;
    };
    if (!subFolder) return bundlePrefixes.empty() || bundleTest();
    // The bundle test also admits parents of the subfolder: with subfolder "x/y" and prefix
    // "x/y/m/", the folder "x" is entered.
    return path == *subFolder || path.starts_with(*subFolder + "/") || bundleTest();
}

bool RepoFilter::keepsFile(std::string_view path) const {
    if (!subFolder) {
        if (bundlePrefixes.empty()) return true;
        // Without a subfolder, .json and .txt files are kept wherever they are listed, even
        // outside the bundles.
        return underAnyPrefix(path, bundlePrefixes) || path.ends_with(".json") || path.ends_with(".txt");
    }
    if (!path.starts_with(*subFolder + "/")) return false;
    if (path.ends_with(".json") || path.ends_with(".model")) return true;
    // Inside the subfolder an empty prefix list keeps every file. With prefixes, a .txt file is
    // kept only within a bundle, unlike in the case without a subfolder.
    return bundlePrefixes.empty() || underAnyPrefix(path, bundlePrefixes) || path.ends_with(".bin");
}

} // namespace murmelix::HubListing
