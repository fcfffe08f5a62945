#pragma once
// The built-in release notes, newest first, with Russian and English bullets, a beta mark and a
// codename for each minor line of versions.

#include <optional>
#include <string>
#include <vector>

namespace quorvel::Changelog {

struct Release {
    std::string version;         // "2.3.7", or "2.3" for some first releases of a line
    std::vector<std::string> ru; // one string per bullet
    std::vector<std::string> en; // the same bullets, in the same order
    bool beta = false;
};

// Newest first; versions are never repeated.
const std::vector<Release>& releases();

// The codename of the version's minor line ("2.3" for "2.3.7-dev"), or none.
std::optional<std::string> codename(const std::string& version);
// "2.3.7 · Birch", or the version alone when its line has no codename.
std::string versionWithName(const std::string& version);

} // namespace quorvel::Changelog
