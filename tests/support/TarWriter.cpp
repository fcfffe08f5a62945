/*
 * Writes tar archives through libarchive and turns a folder on disk into the member list such an
 * archive is made from. writeTarGz stores the members in the order given, without sorting or
 * checking names, so folderMembers sorts its list before handing it over. A libarchive failure in
 * opening, in a member or in closing leaves through one lambda that frees the archive and throws.
 */
#include "support/TarWriter.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

namespace quorvel::test {

namespace fs = std::filesystem;

void writeTarGz(const fs::path& path, const std::vector<TarMember>& members, bool gzip) {
    struct ::archive* a = archive_write_new();
    auto fail = [&](const std::string& what) {
        // The text is copied before the archive is freed, because libarchive's error string
        // belongs to the archive.
        std::string message = what + ": " + (archive_error_string(a) ? archive_error_string(a) : "?");
        archive_write_free(a);
        throw std::runtime_error(message);
    };
    if (gzip) archive_write_add_filter_gzip(a);
    archive_write_set_format_pax_restricted(a);
    if (archive_write_open_filename(a, path.c_str()) != ARCHIVE_OK) fail("open " + path.string());
    for (const TarMember& m : members) {
        struct ::archive_entry* e = archive_entry_new();
        archive_entry_set_pathname(e, m.name.c_str());
        archive_entry_set_perm(e, static_cast<mode_t>(m.mode));
        archive_entry_set_mtime(e, 1700000000, 0);
        switch (m.kind) {
        case TarMember::Kind::file:
            archive_entry_set_filetype(e, AE_IFREG);
            // The tar header carries the size, so it has to be known before the header is written.
            archive_entry_set_size(e, static_cast<la_int64_t>(m.data.size()));
            break;
        case TarMember::Kind::folder: archive_entry_set_filetype(e, AE_IFDIR); break;
        case TarMember::Kind::symlink:
            archive_entry_set_filetype(e, AE_IFLNK);
            archive_entry_set_symlink(e, m.data.c_str());
            break;
        case TarMember::Kind::hardlink:
            archive_entry_set_filetype(e, AE_IFREG);
            archive_entry_set_hardlink(e, m.data.c_str());
            break;
        case TarMember::Kind::fifo: archive_entry_set_filetype(e, AE_IFIFO); break;
        }
        // Data follows only an accepted header, and the byte count must equal the size, so a short
        // write fails too. A warning from the header is also a failure.
        const bool written =
            archive_write_header(a, e) == ARCHIVE_OK &&
            (m.kind != TarMember::Kind::file || m.data.empty() ||
             archive_write_data(a, m.data.data(), m.data.size()) == static_cast<la_ssize_t>(m.data.size()));
        // Freed before the check, since fail throws and frees only the archive.
        archive_entry_free(e);
        if (!written) fail("member " + m.name);
    }
    // Closing writes the end of the archive and flushes what is buffered, so a late write error
    // shows up here.
    if (archive_write_close(a) != ARCHIVE_OK) fail("close");
    archive_write_free(a);
}

std::vector<TarMember> folderMembers(const fs::path& folder) {
    std::vector<TarMember> out;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const std::string name = fs::relative(entry.path(), folder).generic_string();
        if (entry.is_directory()) {
            out.push_back({TarMember::Kind::folder, name, {}, 0755});
        } else if (entry.is_regular_file()) {
            std::ifstream in(entry.path(), std::ios::binary);
            out.push_back(
                {TarMember::Kind::file, name,
                 std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>())});
        }
    }
    // Sorted by name, a folder comes before what it holds.
    std::sort(out.begin(), out.end(), [](const TarMember& x, const TarMember& y) { return x.name < y.name; });
    return out;
}

} // namespace quorvel::test
