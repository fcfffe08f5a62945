#pragma once
// One folder of the hub's listing as the downloads read it, and the check every listed path passes
// before it names a request or a file: the listing is outside input, and the hub's address can be
// set to any host.

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace murmelix::HubListing {

struct Entry {
    enum class Type { file, directory };
    std::string path; // from the repository root, "/"-separated
    Type type = Type::file;
    std::int64_t size = -1;            // -1: the listing gives none
    std::optional<std::string> sha256; // lower-case hex, when the listing carries one ("lfs" → "oid")
};

// Parses a listing body (already checked not to be an HTML page). A parse failure throws the JSON
// parser's error; a top level that is not an array of objects throws invalidResponse. Entries
// without a text "path" or "type", and types other than "file" and "directory", are left out.
std::vector<Entry> parse(std::string_view body);

// Why a listed path may not be used: an empty, "." or ".." component, a leading "/", a backslash, a
// NUL or a bidirectional control (U+202A to U+202E, U+2066 to U+2069, which make a name read
// otherwise than it is). None when it is a plain relative path.
std::optional<std::string> pathProblem(std::string_view path);

// Throws downloadFailed naming the path when pathProblem finds one.
void checkPath(std::string_view path);

// Whether a listed path lies strictly below the folder whose listing named it (any path but the
// root's own, "", below the root). A folder's listing names only what lies below it.
bool isBelow(std::string_view path, std::string_view folder);

// The folders one download lists, held to what a real repository needs: each folder entry lies
// strictly below the folder whose listing names it, no folder is listed twice, none lies more
// than maxDepth levels below the first folder listed, and the download sends at most maxRequests
// listing requests. Each answer is well-formed on its own, so only the walk can tell a hub that
// sends the download round without end. A refusal throws invalidResponse naming the folder;
// listing comes before any transfer, so nothing is in place by then.
class ListingWalk {
  public:
    static constexpr int maxDepth = 32; // real model bundles lie 3 or 4 levels deep
    static constexpr int maxRequests = 10'000;
    static constexpr int maxEntries = 10'000; // files one download places
    static constexpr std::size_t maxListingBytes = 16 * 1024 * 1024;

    // A folder entry of the listing of `folder`, before anything else looks at it.
    static void checkFolderEntry(std::string_view entry, std::string_view folder);
    // Before `folder` is listed, `depth` levels below the first folder listed (0 for that one).
    void enter(std::string_view folder, int depth);
    // Before each listing request of the download, also those outside the walk.
    void countRequest(std::string_view folder);
    // Before each listed file the download takes.
    void countEntry(std::string_view path);

  private:
    std::set<std::string, std::less<>> listed_;
    int requests_ = 0;
    int entries_ = 0;
};

} // namespace murmelix::HubListing

namespace murmelix::HubListing {

// Which listed folders a repository download enters and which files it keeps.
struct RepoFilter {
    std::optional<std::string> subFolder;
    std::vector<std::string> bundlePrefixes; // one per needed name: [subFolder + "/"] + name + "/"

    bool entersFolder(std::string_view path) const;
    bool keepsFile(std::string_view path) const;
};

} // namespace murmelix::HubListing
