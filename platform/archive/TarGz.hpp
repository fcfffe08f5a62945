#pragma once
// Unpacking a gzip-compressed tar archive into a folder, in place of running the system's tar: no
// owners restored, and nothing may land outside the folder (absolute names, ".." members, links
// that point or lead out of it are refused). The answer keeps tar's exit statuses, so a caller that
// logs "tar=N" keeps its meaning: 0 for success, 2 for an archive that cannot be read, is cut
// short, or holds a refused member.

#include <filesystem>
#include <string>

namespace platform::archive {

struct UnpackResult {
    int status = 0;     // 0 success, 2 failure
    std::string reason; // empty on success; what went wrong, for the log
    bool ok() const { return status == 0; }
};

// Unpacks every member of `archive` into `folder`, which must exist. Stops at the first member
// that cannot be written or is refused; what was written before it stays.
UnpackResult unpackTarGz(const std::filesystem::path& archive, const std::filesystem::path& folder);

} // namespace platform::archive
