#pragma once
// Gzip tar archives made in a test: members of any name and kind, however odd ("../evil", "/abs",
// links out of the folder), or a whole folder as it is on disk.

#include <filesystem>
#include <string>
#include <vector>

namespace quorvel::test {

struct TarMember {
    enum class Kind { file, folder, symlink, hardlink, fifo };
    Kind kind = Kind::file;
    std::string name;      // as stored
    std::string data = {}; // a file's content, or a link's target
    int mode = 0644;
};

// A pax archive of exactly these members, through gzip unless `gzip` is false. Throws
// std::runtime_error when libarchive refuses.
void writeTarGz(const std::filesystem::path& path, const std::vector<TarMember>& members, bool gzip = true);

// The folders and regular files below `folder`, named relative to it ("Encoder.mlmodelc/model.mil"),
// parents before children, in name order.
std::vector<TarMember> folderMembers(const std::filesystem::path& folder);

} // namespace quorvel::test
