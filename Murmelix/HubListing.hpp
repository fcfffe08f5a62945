#pragma once
// One folder of the hub's listing as the downloads read it, and the check every listed path passes
// before it names a request or a file: the listing is outside input, and the hub's address can be
// set to any host.

#include <cstdint>
#include <optional>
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

// Why a listed path may not be used: an empty, "." or ".." component, a leading "/", a backslash or
// a NUL. None when it is a plain relative path.
std::optional<std::string> pathProblem(std::string_view path);

// Throws downloadFailed naming the path when pathProblem finds one.
void checkPath(std::string_view path);

// Whether a listed path lies strictly below the folder whose listing named it (any path but the
// root's own, "", below the root). A folder's listing names only what lies below it: a download
// enters no other folder, which could list the same folder again without end.
bool isBelow(std::string_view path, std::string_view folder);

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
