// The accelerometer receipts in the test profile's real data directory: their form, the scan, the
// durable write and removal, and the guard helper's recovery decision over what it finds, with the
// device side scripted.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "hardware/ScriptedGuardBackend.hpp"
#include "hardware/guard/helper/GuardServer.hpp"
#include "hardware/guard/protocol/GuardUtilities.hpp"
#include "hardware/keys/GlobeKey.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/system/Files.hpp"
#include "settings/SettingsFixture.hpp"

namespace quorvel::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Tests what a guard helper does with the receipt files it finds in its data directory. The
// fixture builds a server over a real directory and a scripted backend; a test puts files there,
// calls the server and checks the files, the lease and the recorded device calls. Receipts go from
// encoding and decoding through the scan and the classification to the recovery decision, which
// ends the lease, leaves it blocked or makes it ready for clean-up. The backend is shared with the
// server, so a test can change its answers after the server exists. Tables call reset() for each
// case, so cases don't see each other's files or calls.
const std::string slapCurrent = "resource-guard-spu-receipt-v3.json";
const std::string slapV2 = "resource-guard-spu-receipt-v2.json";
const std::string slapV1 = "resource-guard-spu-receipt.json";
const std::string slapOldest = "slap-spu-receipt.json";
const std::string slapCopy = "resource-guard-spu-receipt-copy.json";
const std::string slapSession = "5b0c2f7e-91d4-4a3b-8e6f-0d1c2b3a4f59";
const std::string slapEarlierBoot = "0f9e8d7c-6b5a-4938-2716-050403020100";
// This is 2^60 + 42. Doubles of this size are 256 apart, so a trip through one would give 2^60 and
// fail the comparisons.
const std::uint64_t slapDevice = 0x1000'0000'0000'002aULL;
const std::uint64_t slapOtherDevice = 99;
// The server gets this as its parent, so a receipt it writes names pid 4242, while the hand-built
// ones name 4141.
const ResourceGuardProcessIdentity slapParent{4242, 1'765'000'000, 250'000};
// Stands for the current boot session id in the tables' file contents.
const std::string slapThisBoot = "@boot";

// Also gives the expected value for the helper entry that the server writes, so the key names must
// stay those of the real encoding.
json slapProcessJSON(std::int64_t pid, std::uint64_t seconds, std::uint64_t microseconds) {
    return {{"pid", pid}, {"startSeconds", seconds}, {"startMicroseconds", microseconds}};
}

// An earlier helper's current receipt, built by hand.
json slapReceiptJSON(const std::string& boot, std::uint64_t device) {
    // Every field is valid here, so a test that changes one of them knows what caused the refusal.
    // The fraction .25 is exact in binary and keeps its text when dumped, which slapWithText
    // relies on.
    return {{"version", 3},
            {"bootID", boot},
            {"deviceRegistryID", device},
            {"helper", slapProcessJSON(5150, 1'765'000'100, 12)},
            {"parent", slapProcessJSON(4141, 1'765'000'050, 7)},
            {"session", "2e4d6f80-1a3c-4e5f-8a9b-0c1d2e3f4a5b"},
            {"createdAt", 1'765'000'200.25}};
}

// The older form has flat pids and neither a boot id nor a device id, so it can't tell which boot
// or device it belongs to. The extra "device" key shows that unknown keys don't stop it from being
// recognized.
json slapLegacyJSON() {
    return {{"version", 2},
            {"helperPID", 5150},
            {"parentPID", 4141},
            {"session", "older"},
            {"createdAt", 1'765'000'000.5},
            {"device", "ignored"}};
}

// The text must contain `from`: if it doesn't, find gives npos and replace throws out_of_range, so
// a stale table entry fails instead of testing unchanged text.
std::string slapWithText(std::string text, const std::string& from, const std::string& to) {
    text.replace(text.find(from), from.size(), to);
    return text;
}

// Takes the JSON by value, so one base receipt can serve many table rows without a change in one
// row reaching the next.
std::string slapChanged(json j, const std::function<void(json&)>& change) {
    change(j);
    return j.dump();
}

// Holds one server, its scripted backend and the directory they work in. The base fixture is set
// up first and torn down last, so the work on the directory falls between the two.
class SlapReceiptsTest : public SettingsTest {
  protected:
    void SetUp() override {
        SettingsTest::SetUp();
        // The helper identity and the boot id are the real ones of this process and this system. A
        // receipt with `boot` therefore counts as this boot's, and one with slapEarlierBoot
        // doesn't.
        self = *persistentGuardProcessIdentity(static_cast<std::int32_t>(::getpid()));
        boot = *persistentGuardBootSessionID();
        reset();
    }
    // The server goes before its directory does. The away() path lies beside the data directory,
    // not inside it, so it has to be removed separately.
    void TearDown() override {
        server.reset();
        fs::remove_all(away());
        SettingsTest::TearDown();
    }

    // An empty data directory and a new helper with a fresh scripted device side.
    void reset() {
        // The old server is destroyed before the files under it are deleted and before the new one
        // is made on the same directory.
        server.reset();
        dir = GlobeKey::supportDirectory();
        fs::remove_all(away());
        fs::remove_all(dir);
        // Asked for again after the removal, because put() opens files directly and needs the
        // directory to exist; an ofstream doesn't create folders.
        dir = GlobeKey::supportDirectory();
        // A new backend also means an empty call list, so a table case can compare deviceCalls()
        // with its full expected list.
        backend = std::make_shared<ScriptedGuardBackend>();
        backend->deviceAnswer = slapDevice;
        // These four values are what a receipt written by this server must carry: the parent, the
        // helper, the boot and the session.
        server = std::make_unique<PersistentGuardServer>(slapParent, self, boot, slapSession, backend);
    }

    // A recovery lease as the helper makes it at start: the lock held, the clean-up pending.
    std::shared_ptr<PersistentSPULease> recoveryLease() {
        // The lock file is created inside the data directory, so put the receipts in place first
        // if the directory is about to be made unlistable.
        const auto lock = persistentGuardAcquireLock(dir / "resource-guard-spu.lock");
        EXPECT_EQ(lock.kind, PersistentGuardLockAcquisition::Kind::acquired);
        // The lease takes over the descriptor. Finishing it sets lockFD to -1 and frees the lock,
        // so a test must not close the descriptor itself.
        auto lease = std::make_shared<PersistentSPULease>(lock.fd);
        lease->cleanupPending = true;
        // The server and the test share the lease, so the test can still inspect it after the
        // server has dropped its own pointer.
        server->slapLease = lease;
        server->startupRecoveryBlocked = true;
        return lease;
    }

    // Tries to take the lock through a second open of the file. That is refused even within this
    // process while a lease holds it, so the probe needs no child process.
    bool lockIsFree() const {
        const auto lock = persistentGuardAcquireLock(dir / "resource-guard-spu.lock");
        if (lock.kind != PersistentGuardLockAcquisition::Kind::acquired) return false;
        ::close(lock.fd);
        // The probe's own descriptor is closed by now; left open, it would hold the lock and make
        // the next check fail.
        return true;
    }

    // Only joins the path, so it also works for names that don't exist or that stand for folders
    // and links.
    fs::path at(const std::string& name) const { return dir / name; }
    // Appends to the directory's own name, so "data" becomes "data.away" next to it and a rename
    // stays within the same parent folder.
    fs::path away() const { return dir.string() + ".away"; }
    // Fills in the real boot id, so that tables can be written before it is known. The search
    // starts from the beginning after each replacement, and ends because the id doesn't contain
    // the placeholder. An existing file is overwritten.
    void put(const std::string& name, std::string text) const {
        for (auto pos = text.find(slapThisBoot); pos != std::string::npos; pos = text.find(slapThisBoot))
            text.replace(pos, slapThisBoot.size(), boot);
        std::ofstream out(at(name), std::ios::binary | std::ios::trunc);
        out << text;
    }
    // A file that can't be read gives a marker instead of an error, so a receipt that vanished
    // shows up as a plain difference in a before and after comparison.
    std::string contents(const std::string& name) const {
        return platform::system::readFile(at(name)).value_or("<missing>");
    }
    // Directory iteration has no defined order, so the names are sorted to make them comparable
    // with a fixed list.
    std::vector<std::string> files() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    // Leaves out only the lock file, which recoveryLease() creates. Another stray name, such as a
    // temporary file, stays in the list and makes the test fail.
    std::vector<std::string> receiptNames() const {
        auto names = files();
        std::erase(names, "resource-guard-spu.lock");
        return names;
    }
    // Keeps the order given, because the scan results are compared as ordered lists.
    std::vector<fs::path> paths(const std::vector<std::string>& names) const {
        std::vector<fs::path> result;
        for (const auto& name : names) result.push_back(at(name));
        return result;
    }
    // Keeps the order of classification and doesn't sort, so a test can check that it follows the
    // scan.
    std::vector<std::string> names(const std::vector<PersistentSPUReceiptFile>& classified) const {
        std::vector<std::string> result;
        for (const auto& file : classified) result.push_back(file.url.filename().string());
        return result;
    }

    // The data directory replaced by a plain file, so that it can't be listed.
    void makeDirectoryUnlistable() {
        // The move keeps the receipts for a later check under away(), and a lock already held
        // stays held because it belongs to the open descriptor, not to the path.
        fs::rename(dir, away());
        std::ofstream(dir) << "not a folder";
    }

    // Compared with the helper entry of written receipts, to tell this helper's receipt from the
    // hand-built ones of pid 5150.
    ResourceGuardProcessIdentity self;
    std::string boot;
    fs::path dir;
    // The same object the server uses: flags such as writeAllowed take effect on its next call,
    // and the calls it makes are recorded here.
    std::shared_ptr<ScriptedGuardBackend> backend;
    std::unique_ptr<PersistentGuardServer> server;
};

// Fixes the exact text on disk, since receipts are also read by helpers other than the one that
// wrote them. Reading is looser: any key order and unknown keys are accepted.
TEST_F(SlapReceiptsTest, AReceiptIsWrittenCompactlyInKeyOrderAndReadBackInAnyOrder) {
    // The device id is the largest 64-bit value, 2^64 - 1, which a signed integer or a double
    // would not carry through.
    const PersistentSPUReceipt receipt{3,
                                       "boot-1",
                                       18'446'744'073'709'551'615ULL,
                                       {5150, 1'765'000'100, 12},
                                       {4242, 1'765'000'000, 250'000},
                                       "sess",
                                       1'765'000'200.25};
    // An ordered_json keeps the order in which keys are added. A plain json sorts them by name and
    // would put bootID first, hiding the order that is tested here.
    const nlohmann::ordered_json encoded = receipt;
    EXPECT_EQ(encoded.dump(), R"({"version":3,"bootID":"boot-1","deviceRegistryID":18446744073709551615,)"
                              R"("helper":{"pid":5150,"startSeconds":1765000100,"startMicroseconds":12},)"
                              R"("parent":{"pid":4242,"startSeconds":1765000000,"startMicroseconds":250000},)"
                              R"("session":"sess","createdAt":1765000200.25})");

    const auto shuffled =
        json::parse(R"({"createdAt":1765000200.25,"session":"sess","extra":true,)"
                    R"("parent":{"startMicroseconds":250000,"pid":4242,"startSeconds":1765000000},)"
                    R"("deviceRegistryID":18446744073709551615,"bootID":"boot-1","version":3,)"
                    R"("helper":{"startSeconds":1765000100,"startMicroseconds":12,"pid":5150}})");
    // The "extra" key is dropped without an error, and the result is equal field by field to the
    // receipt that was encoded above.
    EXPECT_EQ(shuffled.get<PersistentSPUReceipt>(), receipt);

    // One above the largest integer a double holds exactly.
    const auto odd = json::parse(slapChanged(
        slapReceiptJSON("b", 0), [](json& j) { j["deviceRegistryID"] = 9'007'199'254'740'993ULL; }));
    // A double would round this to 9007199254740992, so equality shows that the id is read as an
    // integer throughout.
    EXPECT_EQ(odd.get<PersistentSPUReceipt>().deviceRegistryID, 9'007'199'254'740'993ULL);
}

TEST_F(SlapReceiptsTest, AReceiptWithAMissingKeyOrAValueOfAnotherTypeIsNotDecoded) {
    // Each row spoils one thing in a good receipt. The library's own number conversion would
    // accept two of them: -42 would wrap to 18446744073709551574 and 42.0 would become 42.
    // Decoding therefore has to check the stored number type first.
    const std::vector<std::pair<const char*, std::function<void(json&)>>> cases = {
        {"no version", [](json& j) { j.erase("version"); }},
        {"no bootID", [](json& j) { j.erase("bootID"); }},
        {"no deviceRegistryID", [](json& j) { j.erase("deviceRegistryID"); }},
        {"no helper", [](json& j) { j.erase("helper"); }},
        {"no parent", [](json& j) { j.erase("parent"); }},
        {"no session", [](json& j) { j.erase("session"); }},
        {"no createdAt", [](json& j) { j.erase("createdAt"); }},
        {"version as text", [](json& j) { j["version"] = "3"; }},
        {"deviceRegistryID negative", [](json& j) { j["deviceRegistryID"] = -42; }},
        {"deviceRegistryID as a fraction", [](json& j) { j["deviceRegistryID"] = 42.0; }},
        {"deviceRegistryID as text", [](json& j) { j["deviceRegistryID"] = "42"; }},
        {"createdAt as text", [](json& j) { j["createdAt"] = "1765000200"; }},
        {"helper without pid", [](json& j) { j["helper"].erase("pid"); }},
        {"parent as a number", [](json& j) { j["parent"] = 4141; }},
    };
    for (const auto& [name, change] : cases) {
        SCOPED_TRACE(name);
        // Goes through text and back, so the values have the types that a parser gives them, as
        // they would when read from a file.
        const auto j = json::parse(slapChanged(slapReceiptJSON("b", slapDevice), change));
        // Any exception will do; callers only need to know that the receipt was not decoded.
        EXPECT_ANY_THROW(j.get<PersistentSPUReceipt>());
    }
    // Beyond 64 bits the number is no longer an integer.
    const auto huge = json::parse(R"({"version":3,"bootID":"b","deviceRegistryID":18446744073709551616,)"
                                  R"("helper":{"pid":5,"startSeconds":1,"startMicroseconds":0},)"
                                  R"("parent":{"pid":5,"startSeconds":1,"startMicroseconds":0},)"
                                  R"("session":"s","createdAt":1})");
    // This number is 2^64, which the parser stores as a double. The other fields are well formed,
    // so the device id alone causes the refusal.
    EXPECT_ANY_THROW(huge.get<PersistentSPUReceipt>());
}

// Classification only describes a file; whether its receipt is acceptable is decided later. That
// is why a current receipt with device id 0 still counts as decoded here.
TEST_F(SlapReceiptsTest, EachFileIsClassifiedByWhatItHolds) {
    struct Case {
        const char* name;
        std::function<void()> make;
        std::optional<std::int64_t> declaredVersion;
        // Not simply "is a JSON object": the table expects true for an array and also for an empty
        // file, an oversized one, a folder and a link, but false for a bare number and for text
        // that doesn't parse.
        bool envelope;
        bool legacy;
        bool receipt;
    };
    // The version is cut to a whole number, so 2.7 is declared as 2, but without the other legacy
    // fields that isn't a recognized legacy receipt. The oversized file and the link's target hold
    // a good receipt, so only the size and the link itself keep it from being read.
    const std::vector<Case> cases = {
        {"a current receipt", [&] { put(slapCurrent, slapReceiptJSON("b", slapDevice).dump()); }, 3, true,
         false, true},
        {"a current receipt that is not valid", [&] { put(slapCurrent, slapReceiptJSON("b", 0).dump()); }, 3,
         true, false, true},
        {"a legacy receipt", [&] { put(slapCurrent, slapLegacyJSON().dump()); }, 2, true, true, false},
        {"a fractional version", [&] { put(slapCurrent, R"({"version":2.7})"); }, 2, true, false, false},
        {"a version as text", [&] { put(slapCurrent, R"({"version":"3"})"); }, std::nullopt, true, false,
         false},
        {"an array", [&] { put(slapCurrent, "[3]"); }, std::nullopt, true, false, false},
        {"a bare number", [&] { put(slapCurrent, "3"); }, std::nullopt, false, false, false},
        {"not JSON", [&] { put(slapCurrent, "version=3"); }, std::nullopt, false, false, false},
        {"empty", [&] { put(slapCurrent, ""); }, std::nullopt, true, false, false},
        {"larger than 16384 bytes",
         [&] { put(slapCurrent, slapReceiptJSON("b", slapDevice).dump() + std::string(16'384, ' ')); },
         std::nullopt, true, false, false},
        {"a folder", [&] { fs::create_directory(at(slapCurrent)); }, std::nullopt, true, false, false},
        {"a symbolic link",
         [&] {
             put("elsewhere.txt", slapReceiptJSON("b", slapDevice).dump());
             fs::create_symlink(at("elsewhere.txt"), at(slapCurrent));
         },
         std::nullopt, true, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        c.make();
        const auto classified = server->receiptFiles(server->receiptPathScan());
        // The known paths that have no file yield no entry, so just the one made by this case is
        // left. The link's target isn't counted, as "elsewhere.txt" is no receipt name.
        ASSERT_EQ(classified.size(), 1u);
        EXPECT_EQ(classified[0].url, at(slapCurrent));
        EXPECT_EQ(classified[0].declaredVersion, c.declaredVersion);
        EXPECT_EQ(classified[0].isJSONEnvelope, c.envelope);
        EXPECT_EQ(classified[0].isRecognizedLegacy, c.legacy);
        EXPECT_EQ(classified[0].receipt.has_value(), c.receipt);
    }
}

TEST_F(SlapReceiptsTest, TheScanListsTheKnownPathsFirstThenEveryOtherReceiptNameOnce) {
    put(slapCurrent, slapReceiptJSON("b", slapDevice).dump());
    put(slapV2, slapLegacyJSON().dump());
    put(slapCopy, slapLegacyJSON().dump());
    // Near misses of the receipt name: a leading dot, something after ".json", no ".json" at all,
    // another name, and the lock file. None of them may be taken for a receipt.
    for (const auto& ignored :
         {".resource-guard-spu-receipt-hidden.json", "resource-guard-spu-receipt-v3.json.part",
          "resource-guard-spu-receipt", "other.json", "resource-guard-spu.lock"})
        put(ignored, "{}");

    const auto scan = PersistentGuardPaths::slapReceiptScan();
    EXPECT_TRUE(scan.complete);
    // The four known paths are listed even where no file exists, as for slapV1 and slapOldest
    // here. slapV2 is both a known path and a matching name on disk, yet it comes up only once.
    EXPECT_EQ(scan.paths, paths({slapCurrent, slapV2, slapV1, slapOldest, slapCopy}));
    EXPECT_EQ(server->receiptPathScan(), scan);
    EXPECT_EQ(PersistentGuardPaths::legacySlapReceipts(), paths({slapV2, slapV1, slapOldest}));
    // Classifying the scan drops the two paths without a file and keeps the order of the rest.
    EXPECT_EQ(names(server->receiptFiles(scan)), (std::vector<std::string>{slapCurrent, slapV2, slapCopy}));
}

// The answer depends on the name alone: the content "x" is no receipt in any form and still
// counts. The lock file and other.json don't.
TEST_F(SlapReceiptsTest, AnyReceiptNameThatExistsCountsAsAReceiptOnDisk) {
    EXPECT_FALSE(server->hasAnyReceipt());
    for (const auto& name : {slapCurrent, slapV2, slapV1, slapOldest, slapCopy}) {
        SCOPED_TRACE(name);
        reset();
        put("resource-guard-spu.lock", "");
        put("other.json", "{}");
        EXPECT_FALSE(server->hasAnyReceipt());
        put(name, "x");
        EXPECT_TRUE(server->hasAnyReceipt());
    }
    reset();
    // A check that follows links would find no target and report that nothing is there, so the
    // entry itself has to be looked at.
    fs::create_symlink(at("nowhere"), at(slapCurrent));
    EXPECT_TRUE(server->hasAnyReceipt()) << "a dangling link is still an entry";
}

// An incomplete scan may have missed a receipt, so it must not be treated as an empty directory.
// The only receipt here is under a name that just a listing would find.
TEST_F(SlapReceiptsTest, AScanThatCannotListTheDirectoryKeepsEveryReceiptInPlace) {
    struct Case {
        const char* name;
        std::function<void()> make;
    };
    // The first case fails on the real file system, the second through the backend's answer. The
    // server has to react the same way to both.
    const std::vector<Case> cases = {
        {"the directory is a file", [&] { makeDirectoryUnlistable(); }},
        {"listing not allowed", [&] { backend->scanAllowed = false; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        // With a complete scan, a receipt of an earlier boot would be deleted and recovery would
        // end. The incomplete listing is thus what stops it here.
        put(slapCopy, slapReceiptJSON(slapEarlierBoot, slapDevice).dump());
        // Taken before c.make(), because the lock file can no longer be created once the directory
        // has become a plain file.
        const auto lease = recoveryLease();
        c.make();

        const auto scan = server->receiptPathScan();
        EXPECT_FALSE(scan.complete);
        // Only the fixed known paths are left. slapCopy is missing, which is why `complete` must
        // be false.
        EXPECT_EQ(scan.paths, paths({slapCurrent, slapV2, slapV1, slapOldest}));
        // Answers yes although none of the four known paths has a file, since an unseen receipt
        // can't be ruled out.
        EXPECT_TRUE(server->hasAnyReceipt());
        EXPECT_FALSE(server->removeAllReceipts());
        server->prepareReceiptRecovery(lease);
        EXPECT_EQ(server->slapLease, lease);
        EXPECT_GE(lease->lockFD, 0);
        EXPECT_FALSE(lease->identityReceiptReady);
        EXPECT_TRUE(backend->deviceCalls().empty());
        // Only the first case can compare with the direct scan. In the second the directory itself
        // can still be listed, so a scan that doesn't ask the backend has no reason to be
        // incomplete.
        if (backend->scanAllowed) {
            EXPECT_EQ(PersistentGuardPaths::slapReceiptScan(), scan);
            EXPECT_TRUE(fs::exists(away() / slapCopy));
        } else {
            EXPECT_TRUE(fs::exists(at(slapCopy)));
        }
    }
}

TEST_F(SlapReceiptsTest, AWrittenReceiptIsPrivateCompleteAndLeavesNoTemporaryFile) {
    PersistentSPUReceipt receipt{3, boot, slapDevice, self, slapParent, slapSession, 1'765'000'300.5};
    // With an empty mask the system takes no permissions away, so mode 0600 below must come from
    // the writing code. The mask belongs to the whole process and is put back before an assertion
    // can leave the test.
    const auto mask = ::umask(0);
    const bool written = server->writeReceipt(receipt);
    ::umask(mask);
    ASSERT_TRUE(written);
    // A temporary file left after the write would appear here as a second name.
    EXPECT_EQ(files(), std::vector<std::string>{slapCurrent});
    EXPECT_EQ(platform::system::fileMode(at(slapCurrent)), mode_t(0600));
    const nlohmann::ordered_json expected = receipt;
    EXPECT_EQ(contents(slapCurrent), expected.dump());

    // A second write must replace the existing receipt, not fail on it or add a file next to it.
    receipt.deviceRegistryID = slapOtherDevice;
    ASSERT_TRUE(server->writeReceipt(receipt));
    EXPECT_EQ(json::parse(contents(slapCurrent))["deviceRegistryID"], slapOtherDevice);
    EXPECT_EQ(files(), std::vector<std::string>{slapCurrent});
}

TEST_F(SlapReceiptsTest, AReceiptWriteThatIsRefusedOrFailsLeavesNothingBehind) {
    const PersistentSPUReceipt receipt{3, boot, slapDevice, self, slapParent, slapSession, 1'765'000'300.5};
    backend->writeAllowed = false;
    EXPECT_FALSE(server->writeReceipt(receipt));
    EXPECT_TRUE(files().empty());

    backend->writeAllowed = true;
    // A plain file can't be renamed over a directory, so the write gets as far as its last step
    // and fails there. The single name below shows that the temporary file was cleaned up.
    fs::create_directories(at(slapCurrent) / "inside");
    EXPECT_FALSE(server->writeReceipt(receipt)) << "the rename can't replace a folder";
    EXPECT_EQ(files(), std::vector<std::string>{slapCurrent});

    fs::remove_all(at(slapCurrent));
    PersistentSPUReceipt unencodable = receipt;
    // These bytes are not valid UTF-8, and dumping them throws in the JSON library. The caller
    // must get false, not an exception.
    unencodable.session = "\xff\xfe";
    EXPECT_FALSE(server->writeReceipt(unencodable));
    EXPECT_TRUE(files().empty());
}

TEST_F(SlapReceiptsTest, RemovalTakesEveryReceiptAndReportsAnyThatStays) {
    for (const auto& name : {slapCurrent, slapV2, slapV1, slapOldest, slapCopy}) put(name, "{}");
    put("other.json", "{}");
    put("resource-guard-spu.lock", "");

    // With removal refused, all seven files stay: five receipts, other.json and the lock.
    backend->removalAllowed = false;
    EXPECT_FALSE(server->removeAllReceipts());
    EXPECT_EQ(files().size(), 7u);

    backend->removalAllowed = true;
    // A folder with something in it can't be removed by a plain unlink or rmdir, so this entry
    // fails while the ones around it can go.
    fs::create_directory(at("resource-guard-spu-receipt-stuck.json"));
    put("resource-guard-spu-receipt-stuck.json/inside", "");
    EXPECT_FALSE(server->removeAllReceipts());
    // The result is false, yet removal didn't stop at the first failure. Neither other.json nor
    // the lock file is touched, as they are not receipts.
    EXPECT_EQ(files(), (std::vector<std::string>{"other.json", "resource-guard-spu-receipt-stuck.json",
                                                 "resource-guard-spu.lock"}))
        << "the other receipts are removed all the same";

    fs::remove_all(at("resource-guard-spu-receipt-stuck.json"));
    put(slapV2, "{}");
    EXPECT_TRUE(server->removeAllReceipts());
    EXPECT_EQ(files(), (std::vector<std::string>{"other.json", "resource-guard-spu.lock"}));
    // An empty set counts as success, so removal can be repeated without harm.
    EXPECT_TRUE(server->removeAllReceipts()) << "nothing to remove";
}

// A file that can't be understood might describe a device still in need of clean-up, so recovery
// must neither delete it nor touch the device.
TEST_F(SlapReceiptsTest, AFileThatIsNotUnderstoodBlocksRecoveryAndIsLeftAlone) {
    // Belongs to this boot and names the scripted device, so it would be accepted as it stands and
    // only the change in a row makes it unusable.
    const auto ours = slapReceiptJSON(slapThisBoot, slapDevice);
    const auto legacy = slapLegacyJSON();
    const auto change = [](const json& j, std::function<void(json&)> f) { return slapChanged(j, f); };
    struct Case {
        const char* name;
        std::string file;
        std::string content;
    };
    // The limits sit at the edge: pid 1 is refused, and so are 1000000 microseconds, one above the
    // largest valid 999999. The 1e400 row has to edit the text, because a JSON value can't hold
    // it: as a double it would be infinite, and that is dumped as null.
    const std::vector<Case> cases = {
        {"deviceRegistryID 0", slapCurrent, change(ours, [](json& j) { j["deviceRegistryID"] = 0; })},
        {"createdAt 0", slapCurrent, change(ours, [](json& j) { j["createdAt"] = 0; })},
        {"createdAt negative", slapCurrent, change(ours, [](json& j) { j["createdAt"] = -1.5; })},
        {"createdAt beyond a double", slapCurrent, slapWithText(ours.dump(), "1765000200.25", "1e400")},
        {"helper pid 1", slapCurrent, change(ours, [](json& j) { j["helper"]["pid"] = 1; })},
        {"parent started at 0", slapCurrent, change(ours, [](json& j) { j["parent"]["startSeconds"] = 0; })},
        {"helper microseconds 1000000", slapCurrent,
         change(ours, [](json& j) { j["helper"]["startMicroseconds"] = 1'000'000; })},
        {"bootID blank", slapCurrent, change(ours, [](json& j) { j["bootID"] = " \n\t"; })},
        {"session blank", slapCurrent, change(ours, [](json& j) { j["session"] = "\n"; })},
        {"version 3 without a session", slapCurrent, change(ours, [](json& j) { j.erase("session"); })},
        {"deviceRegistryID as a fraction", slapCurrent,
         change(ours, [](json& j) { j["deviceRegistryID"] = 42.0; })},
        {"version 4", slapCurrent, change(ours, [](json& j) { j["version"] = 4; })},
        {"legacy version 1", slapV2, change(legacy, [](json& j) { j["version"] = 1; })},
        {"legacy helperPID 1", slapV1, change(legacy, [](json& j) { j["helperPID"] = 1; })},
        {"legacy without parentPID", slapOldest, change(legacy, [](json& j) { j.erase("parentPID"); })},
        {"legacy session empty", slapV2, change(legacy, [](json& j) { j["session"] = ""; })},
        {"legacy createdAt 0", slapV2, change(legacy, [](json& j) { j["createdAt"] = 0; })},
        {"legacy pids as text", slapV2, change(legacy, [](json& j) { j["helperPID"] = "5150"; })},
        {"no version", slapCurrent, change(ours, [](json& j) { j.erase("version"); })},
        {"an array", slapCurrent, "[" + ours.dump() + "]"},
        {"not JSON", slapV1, "helper=5150"},
        {"empty", slapOldest, ""},
        {"larger than 16384 bytes", slapCurrent, ours.dump() + std::string(16'400, ' ')},
        {"a copy in no known form", slapCopy, change(legacy, [](json& j) { j["version"] = 1; })},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        // Rows that use slapV1 overwrite this file. In the others it stands beside the bad one and
        // shows that a good receipt doesn't outweigh one that isn't understood.
        put(slapV1, legacy.dump()); // understood on its own
        put(c.file, c.content);
        // Read after put() has filled in the boot id, so it holds the bytes really on disk.
        const auto before = contents(c.file);
        const auto lease = recoveryLease();

        server->prepareReceiptRecovery(lease);
        EXPECT_EQ(server->slapLease, lease);
        EXPECT_GE(lease->lockFD, 0);
        EXPECT_FALSE(lease->identityReceiptReady);
        EXPECT_FALSE(lease->deviceID.has_value());
        EXPECT_TRUE(server->startupRecoveryBlocked);
        // An empty list means the decision fell before the driver was even looked up.
        EXPECT_TRUE(backend->deviceCalls().empty());
        EXPECT_EQ(contents(c.file), before);
    }
}

TEST_F(SlapReceiptsTest, RecoveryEndsCleansUpOrStaysBlockedByWhatIsOnDisk) {
    // In both `ready` and `notReady` the lease keeps its driver and device; they differ in whether
    // a receipt for this device is on disk.
    enum class Outcome { finished, blocked, ready, notReady };
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> files;
        std::function<void(ScriptedGuardBackend&, PersistentSPULease&)> script;
        Outcome outcome;
        std::vector<std::string> deviceCalls;
        // True where a receipt of this helper is expected under slapCurrent afterwards, possibly
        // over an older one.
        bool writesOurs = false;
    };
    const auto ours = [](std::uint64_t device) { return slapReceiptJSON(slapThisBoot, device).dump(); };
    const auto earlier = [](std::uint64_t device) { return slapReceiptJSON(slapEarlierBoot, device).dump(); };
    const std::string legacy = slapLegacyJSON().dump();
    const auto none = [](ScriptedGuardBackend&, PersistentSPULease&) {};
    // 7 is the driver handle that the backend hands out. The second list ends with its release, as
    // expected whenever a driver was obtained but recovery then stays blocked.
    const std::vector<std::string> found = {"copyAccelerometerDriver", "deviceIdentity 7"};
    const std::vector<std::string> released = {"copyAccelerometerDriver", "deviceIdentity 7",
                                               "releaseDriver 7"};

    // Receipts of earlier boots are deleted without asking the device. A receipt of this boot must
    // match the device found: 99 against slapDevice blocks. A legacy receipt names no device, so
    // the one found is taken and a receipt of ours is written. One matching receipt of this boot
    // needs no new one, but together with an earlier boot's it does. A driver already in the lease
    // is used without fetching another.
    const std::vector<Case> cases = {
        {"nothing on disk", {}, none, Outcome::finished, {}},
        {"an earlier boot only", {{slapCurrent, earlier(slapDevice)}}, none, Outcome::finished, {}},
        {"earlier boots in two files",
         {{slapCurrent, earlier(slapDevice)}, {slapCopy, earlier(slapOtherDevice)}},
         none,
         Outcome::finished,
         {}},
        {"an earlier boot, removal refused",
         {{slapCurrent, earlier(slapDevice)}},
         [](ScriptedGuardBackend& b, PersistentSPULease&) { b.removalAllowed = false; },
         Outcome::blocked,
         {}},
        {"this boot, another device",
         {{slapCurrent, ours(slapOtherDevice)}},
         none,
         Outcome::blocked,
         released},
        {"this boot, two devices",
         {{slapCurrent, ours(slapDevice)}, {slapCopy, ours(slapOtherDevice)}},
         none,
         Outcome::blocked,
         released},
        {"a legacy receipt alone", {{slapV2, legacy}}, none, Outcome::ready, found, true},
        {"the oldest names together",
         {{slapV1, legacy}, {slapOldest, legacy}},
         none,
         Outcome::ready,
         found,
         true},
        {"this boot, this device", {{slapCurrent, ours(slapDevice)}}, none, Outcome::ready, found},
        {"this boot and an earlier one",
         {{slapCurrent, ours(slapDevice)}, {slapCopy, earlier(slapOtherDevice)}},
         none,
         Outcome::ready,
         found,
         true},
        {"the lease's own driver",
         {{slapCurrent, ours(slapDevice)}},
         [](ScriptedGuardBackend&, PersistentSPULease& lease) { lease.driver = 9; },
         Outcome::ready,
         {"deviceIdentity 9"}},
        {"no driver",
         {{slapV2, legacy}},
         [](ScriptedGuardBackend& b, PersistentSPULease&) { b.driverAnswer.reset(); },
         Outcome::blocked,
         {"copyAccelerometerDriver"}},
        {"the driver's identity unreadable",
         {{slapV2, legacy}},
         [](ScriptedGuardBackend& b, PersistentSPULease&) { b.deviceAnswer.reset(); },
         Outcome::blocked,
         released},
        {"the new receipt refused",
         {{slapV2, legacy}},
         [](ScriptedGuardBackend& b, PersistentSPULease&) { b.writeAllowed = false; },
         Outcome::notReady,
         found},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        for (const auto& [name, content] : c.files) put(name, content);
        // Taken before recovery and before the lock exists, so it lists just the case's own
        // receipts.
        std::vector<std::pair<std::string, std::string>> before;
        for (const auto& name : receiptNames()) before.emplace_back(name, contents(name));
        const auto lease = recoveryLease();
        // Runs after the lease is made, because one script puts a driver into it, and before the
        // recovery it is meant to influence.
        c.script(*backend, *lease);

        server->prepareReceiptRecovery(lease);
        EXPECT_EQ(backend->deviceCalls(), c.deviceCalls);
        switch (c.outcome) {
        case Outcome::finished:
            EXPECT_EQ(server->slapLease, nullptr);
            // The lease object is still alive here through the test's pointer; its descriptor is
            // closed all the same, so the lock doesn't wait for the last owner.
            EXPECT_EQ(lease->lockFD, -1);
            EXPECT_TRUE(lockIsFree());
            EXPECT_FALSE(server->startupRecoveryBlocked);
            EXPECT_TRUE(receiptNames().empty());
            break;
        case Outcome::blocked:
            EXPECT_EQ(server->slapLease, lease);
            EXPECT_FALSE(lockIsFree());
            // A blocked lease gives its driver back but keeps the lock, which keeps other helpers
            // out while the receipts are unresolved.
            EXPECT_FALSE(lease->driver.has_value());
            EXPECT_FALSE(lease->identityReceiptReady);
            EXPECT_TRUE(server->startupRecoveryBlocked);
            for (const auto& [name, content] : before) EXPECT_EQ(contents(name), content) << name;
            break;
        case Outcome::ready:
        case Outcome::notReady:
            EXPECT_EQ(server->slapLease, lease);
            EXPECT_FALSE(lockIsFree());
            EXPECT_TRUE(lease->driver.has_value());
            EXPECT_EQ(lease->deviceID, slapDevice);
            // Being ready only means that clean-up may start; it hasn't been done yet, so the flag
            // must stay set.
            EXPECT_TRUE(lease->cleanupPending);
            EXPECT_EQ(lease->identityReceiptReady, c.outcome == Outcome::ready);
            for (const auto& [name, content] : before) {
                // Only slapCurrent may change, and only where a new receipt is expected. Older
                // files have to survive until the clean-up is finished.
                if (!c.writesOurs || name != slapCurrent) {
                    EXPECT_EQ(contents(name), content) << name;
                }
            }
            if (c.writesOurs) {
                const auto written = json::parse(contents(slapCurrent));
                // The pid and start time are this process's, which proves that the older receipt
                // of pid 5150 was replaced and not kept.
                EXPECT_EQ(written["helper"],
                          slapProcessJSON(self.pid, self.startSeconds, self.startMicroseconds));
                EXPECT_EQ(written["deviceRegistryID"], slapDevice);
                EXPECT_EQ(written["bootID"], boot);
            }
            break;
        }
    }
}

TEST_F(SlapReceiptsTest, ALegacyReceiptAloneGetsAReceiptOfThisHelperForTheDeviceFound) {
    put(slapV2, slapLegacyJSON().dump());
    // The fixed clock makes createdAt predictable, so the whole receipt can be compared and not
    // just parts of it.
    platform::dispatch::Clock::setWallClock(1'765'432'100.75);
    const auto lease = recoveryLease();

    server->prepareReceiptRecovery(lease);
    ASSERT_TRUE(lease->identityReceiptReady);
    EXPECT_EQ(lease->driver, 7u);
    EXPECT_EQ(lease->deviceID, slapDevice);
    EXPECT_TRUE(lease->cleanupPending);
    // Finding the device and writing a receipt doesn't show that it has stopped.
    EXPECT_FALSE(lease->stoppedProven);
    // The legacy file stays beside the new one. "v2" sorts before "v3", hence this order.
    EXPECT_EQ(receiptNames(), (std::vector<std::string>{slapV2, slapCurrent}));
    EXPECT_EQ(contents(slapV2), slapLegacyJSON().dump());
    const auto written = json::parse(contents(slapCurrent)).get<PersistentSPUReceipt>();
    EXPECT_EQ(written,
              (PersistentSPUReceipt{3, boot, slapDevice, self, slapParent, slapSession, 1'765'432'100.75}));
    EXPECT_TRUE(written.isValid());

    // While the legacy file is there, every pass writes a fresh receipt of its own.
    backend->calls.clear();
    const auto first = contents(slapCurrent);
    platform::dispatch::Clock::setWallClock(1'765'432'200.0);
    // Clearing the flag puts the lease back to where a receipt is still needed, while it keeps the
    // driver from the first pass.
    lease->identityReceiptReady = false;
    server->prepareReceiptRecovery(lease);
    EXPECT_TRUE(lease->identityReceiptReady);
    // Driver 7 is still held, so its identity is read again but no second driver is fetched.
    EXPECT_EQ(backend->deviceCalls(), std::vector<std::string>{"deviceIdentity 7"});
    EXPECT_NE(contents(slapCurrent), first) << "a legacy file still needs a fresh receipt of ours";
}

TEST_F(SlapReceiptsTest, FinishingALeaseGivesBackItsDriverAndLockAndReportsWhatIsLeft) {
    // Two leases with different drivers, 5 and 6, let the recorded calls show which one was given
    // back.
    const auto current = recoveryLease();
    current->driver = 5;
    // A receipt still on disk while the older lease is finished; it is removed again before the
    // current one is.
    put(slapCopy, "{}");

    // An older lease that is not the current one.
    auto other = std::make_shared<PersistentSPULease>(-1);
    other->driver = 6;
    // Finishing an older lease releases its own driver, but must not clear the server's current
    // lease or lift the startup block.
    server->finishSlapCleanup(other);
    EXPECT_EQ(server->slapLease, current);
    EXPECT_EQ(backend->deviceCalls(), std::vector<std::string>{"releaseDriver 6"});
    EXPECT_TRUE(server->startupRecoveryBlocked);

    fs::remove(at(slapCopy));
    // With no receipt left and the lease being the current one, finishing it now also drops it
    // from the server, frees the lock and lifts the block.
    server->finishSlapCleanup(current);
    EXPECT_EQ(server->slapLease, nullptr);
    EXPECT_FALSE(current->driver.has_value());
    EXPECT_TRUE(lockIsFree());
    EXPECT_FALSE(server->startupRecoveryBlocked);
    // The list covers both calls: each driver was released exactly once, and finishing the first
    // lease didn't release driver 5.
    EXPECT_EQ(backend->deviceCalls(), (std::vector<std::string>{"releaseDriver 6", "releaseDriver 5"}));
}

} // namespace
} // namespace quorvel::test
