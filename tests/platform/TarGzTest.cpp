/*
 * Builds small archives member by member, unpacks them into a folder and looks at the result on
 * disk. Good archives must give their files, links and modes; a member that would land or point
 * outside must stop the unpacking; unreadable input must fail with a reason. The archive and the
 * target folder sit side by side in one scratch folder, so listing the scratch folder shows
 * whether anything escaped. Status 0 with an empty reason means success, and the failures tested
 * here give status 2.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include "platform/archive/TarGz.hpp"
#include "support/CaseNames.hpp"
#include "support/MlFixture.hpp"
#include "support/PlatformFixture.hpp"
#include "support/TarWriter.hpp"

namespace platform::archive {
namespace {

namespace fs = std::filesystem;

using Member = quorvel::test::TarMember;
using Kind = Member::Kind;

// "$S" in a name or target stands for the scratch folder, so absolute names can point somewhere
// the test can look at afterwards.
std::string expand(std::string text, const fs::path& scratch) {
    // Each pass searches again from the start of the text, so the scratch path must not itself
    // contain "$S", or the loop would not end.
    for (auto at = text.find("$S"); at != std::string::npos; at = text.find("$S"))
        text.replace(at, 2, scratch.string());
    return text;
}

// A pax archive of exactly these members, through gzip unless `gzip` is false.
void writeArchive(const fs::path& path, std::vector<Member> members, const fs::path& scratch,
                  bool gzip = true) {
    // The members arrive by value, so expanding them leaves the caller's table as it was. A link's
    // target travels in the data field, which is why both fields are expanded.
    for (Member& m : members) {
        m.name = expand(m.name, scratch);
        m.data = expand(m.data, scratch);
    }
    quorvel::test::writeTarGz(path, members, gzip);
}

std::string contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::set<std::string> namesIn(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : quorvel::test::folderEntries(folder)) names.insert(entry.filename().string());
    return names;
}

// Bytes that do not compress, so cutting the archive in half cuts a member's data.
std::string noise(std::size_t size) {
    std::string out(size, '\0');
    // A fixed start value gives the same bytes on every run. It must not be zero: shifts and
    // exclusive-ors of zero stay zero, and the output would compress to almost nothing.
    std::uint32_t x = 88172645u;
    for (auto& c : out) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        c = static_cast<char>(x);
    }
    return out;
}

// The scratch folder is declared first because the two paths after it are built from it, and
// members are initialised in the order of declaration. Only the target folder is created here;
// each test puts its own archive in place, or none.
class TarGzTest : public quorvel::test::PlatformTest {
  protected:
    quorvel::test::TemporaryFolder scratch;
    fs::path archive = scratch.path() / "a.tar.gz";
    fs::path folder = scratch.path() / "out";
    void SetUp() override {
        PlatformTest::SetUp();
        fs::create_directory(folder);
    }
};

TEST_F(TarGzTest, UnpacksFoldersFilesAndLinksInsideTheFolder) {
    // The length is given because the text starts with a zero byte and would otherwise end there.
    // Thirteen counts twelve written bytes and the literal's closing zero.
    const std::string binary("\0\1\2 binary\n\xff", 13);
    const std::vector<Member> members = {
        {Kind::folder, "./"},
        {Kind::file, "./top.txt", "top\n"},
        {Kind::folder, "sub/"},
        {Kind::folder, "sub/deeper/", "", 0755},
        {Kind::file, "sub/deeper/file.bin", binary},
        {Kind::file, "implied/parents/note.txt", "made without their folders\n"},
        {Kind::file, "run.sh", "#!/bin/sh\n", 0777},
        {Kind::symlink, "sub/back", "../top.txt"},
        {Kind::hardlink, "sub/same", "./top.txt"},
    };
    writeArchive(archive, members, scratch.path());
    // The mask can only be read by setting another, so it is put back at once. It is needed below
    // to work out the mode of run.sh.
    const mode_t mask = ::umask(022);
    ::umask(mask);

    // Twice: a second unpacking over the first replaces what is there, as tar does.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const UnpackResult result = unpackTarGz(archive, folder);
        ASSERT_TRUE(result.ok()) << result.reason;
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.reason, "");
        EXPECT_EQ(contents(folder / "top.txt"), "top\n");
        EXPECT_EQ(contents(folder / "sub/deeper/file.bin"), binary);
        EXPECT_EQ(contents(folder / "implied/parents/note.txt"), "made without their folders\n");
        EXPECT_EQ(fs::read_symlink(folder / "sub/back"), "../top.txt");
        EXPECT_EQ(contents(folder / "sub/back"), "top\n");
        // Asks whether both names lead to the same file; a copy with equal contents would not
        // pass.
        EXPECT_TRUE(fs::equivalent(folder / "sub/same", folder / "top.txt"));
        struct stat st {};
        ASSERT_EQ(::stat((folder / "run.sh").c_str(), &st), 0);
        // The archive's mode passes through the process's mask: 0777 under a mask of 022 comes out
        // as 0755.
        EXPECT_EQ(st.st_mode & 07777, 0777 & ~mask);
        EXPECT_EQ(st.st_mtime, 1700000000);
        EXPECT_EQ(namesIn(scratch.path()), (std::set<std::string>{"a.tar.gz", "out"}));
    }
}

// One archive that must be refused, the member that causes it, and the top-level names that may
// already be in the folder by then.
struct RefusedCase {
    std::string name;
    std::vector<Member> members;
    std::string refusedMember;                // named in the reason
    std::vector<std::string> keptBefore = {}; // written before the refusal, inside the folder
};

class TarGzRefusal : public TarGzTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(TarGzRefusal, StopsAtTheMemberAndWritesNothingOutside) {
    const RefusedCase& c = GetParam();
    writeArchive(archive, c.members, scratch.path());
    const UnpackResult result = unpackTarGz(archive, folder);
    EXPECT_EQ(result.status, 2);
    // The reason gives the name as the archive held it, so "$S" is expanded here just as it was
    // when the archive was written.
    EXPECT_NE(result.reason.find("refused member " + expand(c.refusedMember, scratch.path())),
              std::string::npos)
        << result.reason;
    // Nothing beside the folder, and nothing from the refused member on inside it.
    EXPECT_EQ(namesIn(scratch.path()), (std::set<std::string>{"a.tar.gz", "out"}));
    EXPECT_EQ(namesIn(folder), std::set<std::string>(c.keptBefore.begin(), c.keptBefore.end()));
}

// What counts is where a path ends up. "a/../../evil" goes down one folder and up two, so it ends
// beside the target folder. From sub, "../../etc" also leaves it, while the "../top.txt" in the
// test of good archives stays inside. With the absolute symlink the link itself is refused, so the
// member that would be written through it is not reached.
INSTANTIATE_TEST_SUITE_P(
    Members, TarGzRefusal,
    ::testing::Values(
        RefusedCase{"parent step",
                    {{Kind::file, "first.txt", "1"}, {Kind::file, "../evil", "x"}},
                    "../evil",
                    {"first.txt"}},
        RefusedCase{"parent step inside a name", {{Kind::file, "a/../../evil", "x"}}, "a/../../evil"},
        RefusedCase{"absolute name", {{Kind::file, "$S/abs", "x"}}, "$S/abs"},
        RefusedCase{"symlink climbing out", {{Kind::symlink, "up", "../../etc"}}, "up"},
        RefusedCase{"symlink climbing out from a subfolder",
                    {{Kind::folder, "sub/"}, {Kind::symlink, "sub/up", "../../etc"}},
                    "sub/up",
                    {"sub"}},
        RefusedCase{"symlink to an absolute folder then a member through it",
                    {{Kind::symlink, "link", "$S"}, {Kind::file, "link/x", "x"}},
                    "link"},
        RefusedCase{"hard link out of the folder", {{Kind::hardlink, "hl", "../a.tar.gz"}}, "hl"},
        RefusedCase{"hard link to an absolute path", {{Kind::hardlink, "hl", "$S/a.tar.gz"}}, "hl"},
        RefusedCase{"named pipe", {{Kind::fifo, "pipe"}}, "pipe"}),
    quorvel::test::NamedCase{});

// One way for the archive path to hold something that cannot be unpacked; the function gets the
// path to fill and the scratch folder for expanding names.
struct UnreadableCase {
    std::string name;
    // Puts whatever the case needs at `path`; nothing for a missing file.
    std::function<void(const fs::path& path, const fs::path& scratch)> make;
};

class TarGzUnreadable : public TarGzTest, public ::testing::WithParamInterface<UnreadableCase> {};

TEST_P(TarGzUnreadable, FailsWithAReason) {
    GetParam().make(archive, scratch.path());
    const UnpackResult result = unpackTarGz(archive, folder);
    EXPECT_EQ(result.status, 2);
    EXPECT_FALSE(result.ok());
    EXPECT_FALSE(result.reason.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Files, TarGzUnreadable,
    ::testing::Values(
        UnreadableCase{"truncated",
                       [](const fs::path& path, const fs::path& scratch) {
                           // 256 KiB of noise stays about that size through gzip, so half of the
                           // archive ends well inside this member's data and not in its header.
                           writeArchive(path, {{Kind::file, "big.bin", noise(256 * 1024)}}, scratch);
                           fs::resize_file(path, fs::file_size(path) / 2);
                       }},
        UnreadableCase{"an HTML page",
                       [](const fs::path& path, const fs::path&) {
                           std::ofstream(path) << "<!DOCTYPE html><html><body>Not found</body></html>\n";
                       }},
        UnreadableCase{"a tar without gzip",
                       [](const fs::path& path, const fs::path& scratch) {
                           writeArchive(path, {{Kind::file, "a.txt", "a"}}, scratch, false);
                       }},
        UnreadableCase{"gzip of something else",
                       [](const fs::path& path, const fs::path&) {
                           // The leading :: picks libarchive's type, since the enclosing namespace
                           // has the same name.
                           struct ::archive* a = archive_write_new();
                           archive_write_add_filter_gzip(a);
                           // The raw format writes the body alone, with no tar headers. The gzip
                           // layer is therefore valid and the failure has to come from what is
                           // inside it.
                           archive_write_set_format_raw(a);
                           archive_write_open_filename(a, path.c_str());
                           struct ::archive_entry* e = archive_entry_new();
                           archive_entry_set_filetype(e, AE_IFREG);
                           const std::string page(2000, 'h');
                           archive_write_header(a, e);
                           archive_write_data(a, page.data(), page.size());
                           archive_entry_free(e);
                           archive_write_free(a);
                       }},
        UnreadableCase{"missing", [](const fs::path&, const fs::path&) {}},
        UnreadableCase{"empty", [](const fs::path& path, const fs::path&) { std::ofstream{path}; }}),
    quorvel::test::NamedCase{});

TEST_F(TarGzTest, AMissingFolderIsAFailure) {
    writeArchive(archive, {{Kind::file, "a.txt", "a"}}, scratch.path());
    const UnpackResult result = unpackTarGz(archive, scratch.path() / "absent");
    EXPECT_EQ(result.status, 2);
    EXPECT_FALSE(result.reason.empty());
    // The unpacker must not make the target folder itself, even though it makes parent folders for
    // members inside one.
    EXPECT_FALSE(fs::exists(scratch.path() / "absent"));
}

} // namespace
} // namespace platform::archive
