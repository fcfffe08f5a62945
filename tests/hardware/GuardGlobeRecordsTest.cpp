// The Globe key's ownership records in the test profile's real data directory, as the guard helper
// (its role set through its argument list) and the application see them.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "hardware/GlobeRecordsFixture.hpp"
#include "hardware/GuardCollaborators.hpp"
#include "hardware/GuardIdentityFake.hpp"
#include "hardware/guard/protocol/GuardCommandLine.hpp"
#include "hardware/guard/protocol/GuardRole.hpp"
#include "hardware/guard/records/GuardGlobeRecords.hpp"
#include "platform/system/Files.hpp"
#include "settings/SettingsFixture.hpp"

namespace quorvel::GlobeKey {
// Readable failures of the states compared below.
static void PrintTo(const CanonicalState& s, std::ostream* os) {
    *os << "canonical kind " << int(s.kind) << " " << s.url << " " << s.reason;
}
// The kind is printed as its enum number because these states are compared whole; without PrintTo,
// gtest would dump raw bytes on a mismatch.
static void PrintTo(const RepairJournalState& s, std::ostream* os) {
    *os << "journal kind " << int(s.kind) << " " << s.url << " " << s.reason;
}
// A pid of -1 in the output means that the value holds no pid.
static void PrintTo(const LegacyValue& v, std::ostream* os) {
    *os << "legacy value kind " << int(v.kind) << " previous " << v.previous << " pid " << v.pid.value_or(-1);
}
static void PrintTo(const LegacySnapshot& s, std::ostream* os) {
    *os << "legacy snapshot kind " << int(s.kind) << " error " << s.error << " " << s.reason;
}
} // namespace quorvel::GlobeKey

namespace quorvel::test {
namespace {

namespace fs = std::filesystem;
using GlobeKey::CanonicalState;
using GlobeKey::FileFingerprint;
using GlobeKey::LegacySnapshot;
using GlobeKey::LegacyValue;
using GlobeKey::RecordStep;
using GlobeKey::RepairJournalState;
using nlohmann::json;

// These names are spelled out rather than taken from the code under test, so renaming a record on
// disk fails here. The receipt, the repair journal and the older receipt each have a twin ending
// in .clearing, the name a file bears while it is being removed.
const std::string ownershipReceipt = "resource-guard-globe-receipt-v3.json";
const std::string ownershipReceiptClearing = "resource-guard-globe-receipt-v3.clearing";
const std::string ownershipJournal = "resource-guard-globe-repair-v1.json";
const std::string ownershipJournalClearing = "resource-guard-globe-repair-v1.clearing";
const std::string ownershipMarker = "resource-guard-globe-legacy-retired-v1.json";
const std::string ownershipLegacy = "globe-fn-receipt";
const std::string ownershipLegacyClearing = "globe-fn-receipt.clearing";
// The same session goes into the helper's command line and into owner(), which is why records
// written by the helper can be compared with owner() for equality.
const std::string ownershipSession = "8d1e4a52-3c0f-4b7e-9a61-2f5b7c9d0e13";

// Copies byte for byte with no check of the encoding, so a case can pass text that is not valid
// UTF-8.
std::vector<std::uint8_t> ownershipBytes(const std::string& text) { return {text.begin(), text.end()}; }

json ownershipProcessJSON(const ResourceGuardProcessIdentity& p) {
    return {{"pid", p.pid}, {"startSeconds", p.startSeconds}, {"startMicroseconds", p.startMicroseconds}};
}

json ownershipOwnerJSON(const ResourceGuardOwnershipIdentity& o) {
    return {{"process", ownershipProcessJSON(o.process)}, {"bootID", o.bootID}, {"session", o.session}};
}

// The fingerprint serialises to ordered JSON. The trip through text turns it into plain json,
// which can be put into the documents built here and compared with parsed files without regard to
// key order.
json ownershipFingerprintJSON(const FileFingerprint& f) {
    nlohmann::ordered_json j = f;
    return json::parse(j.dump());
}

// Runs each test as the helper of an application that is the test process itself, with its real
// start time and boot session. Owner checks therefore succeed against the live system until a test
// swaps in a fake or another role.
class GlobeOwnershipRecordsTest : public GlobeRecordsTest {
  protected:
    // The process identity and boot session have to be read before becomeHelperOf, which builds
    // the role's arguments from them.
    void SetUp() override {
        GlobeRecordsTest::SetUp();
        self = *persistentGuardProcessIdentity(static_cast<std::int32_t>(::getpid()));
        boot = *persistentGuardBootSessionID();
        becomeHelperOf(self, boot);
    }
    // Fault hooks and fake identity systems are usually locals of the test body, or capture them,
    // and those are gone once the body returns. Both are replaced here before the base class tears
    // down, so nothing can call into a dead object.
    void TearDown() override {
        recordFaults = {};
        useIdentitySystem(liveResourceGuardIdentitySystem());
        GlobeRecordsTest::TearDown();
    }

    // The helper of an application (this very process unless told otherwise).
    void becomeHelperOf(const ResourceGuardProcessIdentity& app, const std::string& bootID) {
        // The arguments come from the real command line type, so the role is recognised through
        // the same format the helper is started with. They are kept in roleArguments so that
        // useIdentitySystem can apply the same role again.
        roleArguments = ResourceGuardCommandLine{app.pid, ownershipSession, app.startSeconds,
                                                 app.startMicroseconds, bootID}
                            .arguments("/opt/Quorvel/quorvel");
        useGuardRole(roleArguments, *identity);
    }
    void becomeApplication() {
        // A list holding only the program path carries no helper arguments, and that makes the
        // process the application.
        roleArguments = {"/opt/Quorvel/quorvel"};
        useGuardRole(roleArguments, *identity);
    }
    // The owner checks ask `system` from now on, in the same role.
    void useIdentitySystem(const ResourceGuardIdentitySystem& system) {
        // Only the address is kept, so the system passed in must outlive its use; TearDown points
        // back to the live one.
        identity = &system;
        useGuardRole(roleArguments, *identity);
    }

    // Describes the application the helper serves by default. A test that calls becomeHelperOf
    // with another process must not expect this value as its owner.
    ResourceGuardOwnershipIdentity owner() const { return {self, boot, ownershipSession}; }

    // A receipt that passes every rule. Cases change one thing in it, so a refusal can be put down
    // to that change alone. Owner process and helper are the same process here, which the reader
    // accepts.
    json receiptJSON() const {
        return {{"version", 3},
                {"previous", 2},
                {"owner", ownershipOwnerJSON(owner())},
                {"helper", ownershipProcessJSON(self)},
                {"transaction", "3f2a9c1e-5b7d-4e8f-a0b1-c2d3e4f5a6b7"},
                {"phase", "active"}};
    }
    // A valid journal without the optional legacyFingerprint. Its previous value is negative and
    // its creation time has a fraction, so both are shown to be acceptable.
    json journalJSON() const {
        return {{"version", 1},
                {"previous", -2},
                {"owner", ownershipOwnerJSON(owner())},
                {"helper", ownershipProcessJSON(self)},
                {"transaction", "0b6c2d1e-9f8a-4b7c-8d6e-5f4a3b2c1d0e"},
                {"createdAt", 1734000123.25}};
    }

    // Identity of the test process: pid plus start time, which tells it from a later process given
    // the same pid.
    ResourceGuardProcessIdentity self;
    std::string boot;
    // Arguments of the current role, kept so that the role survives a change of identity system.
    std::vector<std::string> roleArguments;
    // Not owned, and never null: it starts at the live system and is only ever set from a
    // reference.
    const ResourceGuardIdentitySystem* identity = &liveResourceGuardIdentitySystem();
};

TEST_F(GlobeOwnershipRecordsTest, AWrittenReceiptIsProvenHeldAndRemovedThroughItsClearingTwin) {
    ASSERT_TRUE(GlobeKey::writeReceipt(3));
    EXPECT_EQ(files(), std::vector<std::string>{ownershipReceipt}) << "no temporary file is left";
    // The comparison is exact: the owner may read and write, and no group or other bits may be
    // set.
    EXPECT_EQ(platform::system::fileMode(at(ownershipReceipt)), mode_t(0600));

    const auto text = contents(ownershipReceipt);
    // Ordered JSON keeps the keys as they stand in the file; plain json would sort them, and the
    // check of their order below would prove nothing.
    const auto written = nlohmann::ordered_json::parse(text);
    std::vector<std::string> keys;
    for (const auto& item : written.items()) keys.push_back(item.key());
    EXPECT_EQ(keys,
              (std::vector<std::string>{"version", "previous", "owner", "helper", "transaction", "phase"}));
    // No value in a receipt contains a space, so finding none shows that the JSON is written in
    // compact form.
    EXPECT_EQ(text.find(' '), std::string::npos) << text;
    EXPECT_EQ(written["previous"], 3);
    EXPECT_EQ(written["phase"], "active");
    const auto transaction = written["transaction"].get<std::string>();
    // 36 characters is the length of a UUID in text form with its hyphens; the next check requires
    // its letters to be lower case.
    EXPECT_EQ(transaction.size(), 36u);
    EXPECT_TRUE(
        std::none_of(transaction.begin(), transaction.end(), [](char c) { return c >= 'A' && c <= 'Z'; }));

    const auto state = GlobeKey::canonicalState();
    ASSERT_EQ(state.kind, CanonicalState::Kind::receipt) << state.reason;
    EXPECT_EQ(state.url, at(ownershipReceipt));
    EXPECT_EQ(state.receipt->owner, owner());
    EXPECT_EQ(state.receipt->helper, self);
    EXPECT_EQ(state.fingerprint, fingerprintOf(ownershipReceipt));
    // The held fingerprint has to equal the one just read from disk, which ties the helper's claim
    // to this very file and not merely to its name.
    EXPECT_EQ(GlobeKey::heldReceiptFingerprint(), state.fingerprint);

    EXPECT_TRUE(GlobeKey::clearCanonicalReceipt());
    EXPECT_TRUE(files().empty());
    // Once the receipt is removed the claim goes with it, so no fingerprint of a deleted file is
    // left behind.
    EXPECT_EQ(GlobeKey::heldReceiptFingerprint(), std::nullopt);
    EXPECT_EQ(GlobeKey::canonicalState().kind, CanonicalState::Kind::absent);
}

TEST_F(GlobeOwnershipRecordsTest, AReceiptIsReadOnlyWhenEveryRuleHolds) {
    struct Case {
        const char* name;
        std::function<void(json&)> change;
        bool valid;
    };
    // Several cases sit just past a limit. 9223372036854775808 is 2^63, one more than a signed
    // 64-bit integer holds. 4294967298 is 2^32 + 2, which would pass as pid 2 if it were cut to 32
    // bits. 1000000 microseconds is a full second, one past the largest fraction. U+2028 is a line
    // separator, so that boot ID counts as blank. 3.0 is refused although it equals 3, because the
    // version must be an integer.
    const std::vector<Case> cases = {
        {"as written", [](json&) {}, true},
        {"an unknown key", [](json& j) { j["note"] = "later"; }, true},
        {"phase clearing", [](json& j) { j["phase"] = "clearing"; }, false},
        {"previous 0", [](json& j) { j["previous"] = 0; }, false},
        {"previous -1", [](json& j) { j["previous"] = -1; }, false},
        {"version 2", [](json& j) { j["version"] = 2; }, false},
        {"version as a fraction", [](json& j) { j["version"] = 3.0; }, false},
        {"version as text", [](json& j) { j["version"] = "3"; }, false},
        {"previous beyond 64 bits", [](json& j) { j["previous"] = 9223372036854775808ull; }, false},
        {"no transaction", [](json& j) { j.erase("transaction"); }, false},
        {"blank transaction", [](json& j) { j["transaction"] = " \n\t"; }, false},
        {"owner pid 1", [](json& j) { j["owner"]["process"]["pid"] = 1; }, false},
        {"owner started at 0", [](json& j) { j["owner"]["process"]["startSeconds"] = 0; }, false},
        {"owner boot blank", [](json& j) { j["owner"]["bootID"] = "\u2028 "; }, false},
        {"owner session empty", [](json& j) { j["owner"]["session"] = ""; }, false},
        {"helper microseconds 1000000", [](json& j) { j["helper"]["startMicroseconds"] = 1000000; }, false},
        {"helper pid beyond 32 bits", [](json& j) { j["helper"]["pid"] = 4294967298ll; }, false},
        {"an array", [](json& j) { j = json::array({j}); }, false},
    };
    const std::string schemaLine = "globe: v3 receipt имеет неизвестный/повреждённый формат — блокирую";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The log is emptied for each case because the check below compares the whole log, not
        // just one line of it.
        clearLog();
        auto j = receiptJSON();
        c.change(j);
        put(ownershipReceipt, j.dump());
        const auto state = GlobeKey::canonicalState();
        if (c.valid) {
            EXPECT_EQ(state.kind, CanonicalState::Kind::receipt) << state.reason;
        } else {
            EXPECT_EQ(state, CanonicalState::unsupported("schema"));
            // Exactly one line is expected: a refused receipt is reported once, with nothing else
            // beside it.
            EXPECT_EQ(logged(), std::vector<std::string>{schemaLine});
        }
    }
}

TEST_F(GlobeOwnershipRecordsTest, AReceiptFileOfTheWrongShapeIsNeverRead) {
    struct Case {
        const char* name;
        std::function<void()> make;
    };
    // Except for the empty file and the folder, the cases carry this valid text, so the refusal
    // comes from the file's shape and not from its content.
    const std::string valid = receiptJSON().dump();
    // For the size case, 16385 spaces alone exceed the limit of 16384, whatever the length of the
    // receipt. Trailing spaces are valid JSON, so size is the only thing wrong.
    const std::vector<Case> cases = {
        {"empty", [&] { put(ownershipReceipt, ""); }},
        {"a second hard link",
         [&] {
             put(ownershipReceipt, valid);
             fs::create_hard_link(at(ownershipReceipt), at("elsewhere"));
         }},
        {"a symbolic link",
         [&] {
             put("elsewhere", valid);
             fs::create_symlink(at("elsewhere"), at(ownershipReceipt));
         }},
        {"larger than 16384 bytes", [&] { put(ownershipReceipt, valid + std::string(16385, ' ')); }},
        {"a folder", [&] { fs::create_directory(at(ownershipReceipt)); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A case may leave a link or a folder at the receipt's path, so the whole folder is
        // removed and asked for again instead of deleting single files.
        fs::remove_all(dir);
        dir = GlobeKey::supportDirectory();
        clearLog();
        c.make();
        // Taken after the case has set up its files, so that a refused removal can be shown to
        // leave the names as they were, the link's partner included.
        const auto before = files();
        EXPECT_EQ(GlobeKey::canonicalState(), CanonicalState::unsupported("read errno=22"));
        EXPECT_TRUE(logHas("globe: read " + ownershipReceipt + " не выполнено: errno=22 Invalid argument"));
        EXPECT_FALSE(GlobeKey::clearCanonicalReceipt());
        EXPECT_EQ(files(), before) << "nothing is removed";
    }
}

TEST_F(GlobeOwnershipRecordsTest, AReceiptAndItsClearingTwinTogetherBlockWhateverTheyHold) {
    const std::string valid = receiptJSON().dump();
    // The pair blocks when both are valid, when neither is, and when the twin is empty, so the
    // decision rests on both names existing and not on what can be read from them.
    for (const auto& [main, clearing] :
         std::vector<std::pair<std::string, std::string>>{{valid, valid}, {"not json", "{}"}, {valid, ""}}) {
        clearLog();
        put(ownershipReceipt, main);
        put(ownershipReceiptClearing, clearing);
        EXPECT_EQ(GlobeKey::canonicalState(), CanonicalState::unsupported("mixed canonical receipts"));
        EXPECT_TRUE(logHas("globe: одновременно существуют active и clearing v3 receipt — блокирую"));
        EXPECT_FALSE(GlobeKey::clearCanonicalReceipt());
        // Writing is refused as well: a new receipt would overwrite one of two records whose
        // standing is undecided. The contents checked below prove that neither was touched.
        EXPECT_FALSE(GlobeKey::writeReceipt(2));
        EXPECT_EQ(contents(ownershipReceipt), main);
        EXPECT_EQ(contents(ownershipReceiptClearing), clearing);
    }
}

TEST_F(GlobeOwnershipRecordsTest, AnInterruptedRemovalIsStillTheReceiptAndIsFinishedWithoutARename) {
    // This is the state left when a removal stops after the rename but before the unlink: only the
    // clearing name exists.
    put(ownershipReceiptClearing, receiptJSON().dump());
    const auto proven = fingerprintOf(ownershipReceiptClearing);

    const auto state = GlobeKey::canonicalState();
    ASSERT_EQ(state.kind, CanonicalState::Kind::receipt) << state.reason;
    // The state carries the path where the receipt was actually found, so the removal that follows
    // works on the clearing file.
    EXPECT_EQ(state.url, at(ownershipReceiptClearing));
    EXPECT_EQ(state.fingerprint, proven);
    EXPECT_EQ(state.receipt->previous, 2);

    EXPECT_TRUE(GlobeKey::clearCanonicalReceipt());
    EXPECT_TRUE(files().empty());
    // The file already bears its clearing name, so no log line may speak of a rename to it.
    for (const auto& line : logged()) EXPECT_EQ(line.find("receipt→clearing"), std::string::npos) << line;
}

TEST_F(GlobeOwnershipRecordsTest, AFileThatChangesWhileItIsReadIsStale) {
    // What another writer does to the file at one step of the read.
    struct Case {
        const char* name;
        RecordStep step;
        std::function<void(const fs::path&)> meddle;
        bool expectOld; // the read is given the fingerprint taken before the change
    };
    // Sets a fixed time far in the past, so the change shows in the fingerprint even where the
    // file system's clock is too coarse to tell two quick writes apart.
    const auto touch = [](const fs::path& p) {
        const timespec times[2] = {{1000, 1}, {1000, 1}};
        ::utimensat(AT_FDCWD, p.c_str(), times, 0);
    };
    // The first case has no hook, as its change is made before the read starts. The second puts
    // the same kind of content under a different inode, so only the file's identity gives it away.
    // The last two alter the times or the size of a file that is already open.
    const std::vector<Case> cases = {
        {"changed after it was fingerprinted", RecordStep::openForRead, {}, true},
        {"replaced before it is opened", RecordStep::openForRead,
         [&](const fs::path& p) {
             put("other", receiptJSON().dump());
             fs::rename(at("other"), p);
         },
         false},
        {"touched during the read", RecordStep::read, touch, false},
        {"grown during the read", RecordStep::read,
         [](const fs::path& p) { std::ofstream(p, std::ios::app) << " "; }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        put(ownershipReceipt, receiptJSON().dump());
        const auto before = fingerprintOf(ownershipReceipt);
        // The file is touched after its fingerprint was taken, so the fingerprint handed to the
        // read below no longer describes it.
        if (c.expectOld) touch(at(ownershipReceipt));
        // The hook is called at the steps of the record code. Returning 0 lets the step go on,
        // while an errno value would make it fail; here it only serves as the moment to meddle.
        recordFaults = [&](RecordStep step, const fs::path& p) {
            if (step == c.step && c.meddle) c.meddle(p);
            return 0;
        };
        const auto read =
            GlobeKey::readSnapshot(at(ownershipReceipt), c.expectOld ? std::optional(before) : std::nullopt);
        // Every kind of change ends in the same ESTALE, with no partial bytes handed out.
        EXPECT_EQ(read, GlobeKey::POSIXResult<GlobeKey::Snapshot>::failure(ESTALE));
        recordFaults = {};
    }

    // A receipt that changes under the reader is never decoded.
    clearLog();
    put(ownershipReceipt, receiptJSON().dump());
    recordFaults = [&](RecordStep step, const fs::path& p) {
        if (step == RecordStep::read) touch(p);
        return 0;
    };
    // The bytes are valid and only the times move, yet the state is a read failure and not a
    // receipt.
    EXPECT_EQ(GlobeKey::canonicalState(),
              CanonicalState::unsupported("read errno=" + std::to_string(ESTALE)));
    EXPECT_TRUE(logHas("globe: read " + ownershipReceipt + " не выполнено: errno=" + std::to_string(ESTALE) +
                       " " + std::strerror(ESTALE)));
}

TEST_F(GlobeOwnershipRecordsTest, ASnapshotCarriesTheWholeFileAndItsNanosecondTimes) {
    put(ownershipReceipt, "2\n1234");
    // utimensat takes the access time first and the modification time second. The fingerprint must
    // therefore show 1700000001 and 987654321, and mixing the two up would fail below.
    const timespec times[2] = {{1700000000, 123456789}, {1700000001, 987654321}};
    ASSERT_EQ(::utimensat(AT_FDCWD, at(ownershipReceipt).c_str(), times, 0), 0);
    const auto read = GlobeKey::readSnapshot(at(ownershipReceipt), std::nullopt);
    ASSERT_TRUE(read.succeeded()) << read.error();
    EXPECT_EQ(read.value().bytes, ownershipBytes("2\n1234"));
    const auto& f = read.value().fingerprint;
    EXPECT_EQ(f.name, ownershipReceipt);
    // Six bytes: the digit 2, the newline and the four digits of 1234.
    EXPECT_EQ(f.size, 6);
    EXPECT_EQ(f.modifiedSeconds, 1700000001);
    EXPECT_EQ(f.modifiedNanoseconds, 987654321);
    EXPECT_TRUE(S_ISREG(f.mode));
    EXPECT_EQ(GlobeKey::fingerprint(at("missing")), GlobeKey::POSIXResult<FileFingerprint>::failure(ENOENT));
}

TEST_F(GlobeOwnershipRecordsTest, ARepairJournalIsReadOnlyWhenEveryRuleHolds) {
    // This file exists only to supply a real fingerprint to embed in the journal; its content
    // plays no part.
    put("legacy-sample", "2");
    const auto legacy = fingerprintOf("legacy-sample");
    struct Case {
        const char* name;
        std::function<void(json&)> change;
        bool valid;
    };
    // The creation time must be greater than 0: 0 itself is refused, as is -1.5. The optional
    // fingerprint may be left out, but if it is there it has to be complete, so one with only a
    // name spoils the whole journal.
    const std::vector<Case> cases = {
        {"without a legacy fingerprint", [](json&) {}, true},
        {"with a legacy fingerprint",
         [&](json& j) { j["legacyFingerprint"] = ownershipFingerprintJSON(legacy); }, true},
        {"created at 0", [](json& j) { j["createdAt"] = 0; }, false},
        {"created before 1970", [](json& j) { j["createdAt"] = -1.5; }, false},
        {"no creation time", [](json& j) { j.erase("createdAt"); }, false},
        {"version 3", [](json& j) { j["version"] = 3; }, false},
        {"previous 0", [](json& j) { j["previous"] = 0; }, false},
        {"a broken legacy fingerprint",
         [](json& j) {
             j["legacyFingerprint"] = {{"name", "x"}};
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        clearLog();
        auto j = journalJSON();
        c.change(j);
        put(ownershipJournal, j.dump());
        const auto state = GlobeKey::repairJournalState();
        if (c.valid) {
            ASSERT_EQ(state.kind, RepairJournalState::Kind::journal) << state.reason;
            EXPECT_EQ(state.url, at(ownershipJournal));
            // An absent key must come back as no value, not as an empty fingerprint.
            EXPECT_EQ(state.journal->legacyFingerprint.has_value(), j.contains("legacyFingerprint"));
            if (state.journal->legacyFingerprint) {
                EXPECT_EQ(*state.journal->legacyFingerprint, legacy);
            }
        } else {
            EXPECT_EQ(state, RepairJournalState::unsupported("schema"));
            EXPECT_TRUE(logged().empty()) << "a journal's schema failure has no log line";
        }
    }
}

TEST_F(GlobeOwnershipRecordsTest, TheJournalsPathsArePresentAbsentOrContradictory) {
    const std::string valid = journalJSON().dump();
    struct Case {
        std::vector<std::string> present;
        // Has three outcomes: success(false) for neither path, success(true) for either one, and
        // failure(EINVAL) for both. A caller that looked only at the boolean would lose the
        // contradiction.
        GlobeKey::POSIXResult<bool> presence;
        RepairJournalState::Kind state;
    };
    const std::vector<Case> cases = {
        {{}, GlobeKey::POSIXResult<bool>::success(false), RepairJournalState::Kind::absent},
        {{ownershipJournal}, GlobeKey::POSIXResult<bool>::success(true), RepairJournalState::Kind::journal},
        {{ownershipJournalClearing},
         GlobeKey::POSIXResult<bool>::success(true),
         RepairJournalState::Kind::journal},
        {{ownershipJournal, ownershipJournalClearing},
         GlobeKey::POSIXResult<bool>::failure(EINVAL),
         RepairJournalState::Kind::unsupported},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.present.size() == 1 ? c.present.front() : std::to_string(c.present.size()) + " files");
        // Both names are cleared first, since a leftover from the previous case would turn a
        // single file into the contradictory pair. Removing a file that does not exist is not an
        // error here.
        fs::remove(at(ownershipJournal));
        fs::remove(at(ownershipJournalClearing));
        clearLog();
        for (const auto& name : c.present) put(name, valid);
        EXPECT_EQ(GlobeKey::repairJournalPathPresence(), c.presence);
        const auto state = GlobeKey::repairJournalState();
        EXPECT_EQ(state.kind, c.state);
        if (c.present.size() == 2) {
            EXPECT_EQ(state.reason, "mixed repair journals");
            EXPECT_TRUE(logHas("globe: active+clearing repair journal одновременно — блокирую"));
        }
    }
}

TEST_F(GlobeOwnershipRecordsTest, AJournalIsWrittenOnlyWhereNoneIsAndRemovedAfterItsIdentityIsProvenAgain) {
    ASSERT_TRUE(GlobeKey::writeRepairJournal(1, std::nullopt));
    EXPECT_EQ(files(), std::vector<std::string>{ownershipJournal});
    const auto state = GlobeKey::repairJournalState();
    ASSERT_EQ(state.kind, RepairJournalState::Kind::journal) << state.reason;
    EXPECT_EQ(state.journal->previous, 1);
    EXPECT_EQ(state.journal->owner, owner());
    // This comparison allows four units in the last place, which is under a microsecond at
    // present-day values, so it relies on the clock standing still between the write and this
    // line.
    EXPECT_DOUBLE_EQ(state.journal->createdAt, platform::dispatch::Clock::secondsSince1970());
    EXPECT_EQ(json::parse(contents(ownershipJournal)).contains("legacyFingerprint"), false);

    // A journal that exists, or can't be read, is never overwritten.
    const std::string valid = journalJSON().dump();
    // The clearing twin blocks a write just as the main name does, and so does a file that holds
    // no JSON at all.
    for (const auto& [name, text] : std::vector<std::pair<std::string, std::string>>{
             {ownershipJournal, valid}, {ownershipJournalClearing, valid}, {ownershipJournal, "garbage"}}) {
        SCOPED_TRACE(name + " holding " + text);
        // Takes away the journal written at the start of the test; without it the clearing case
        // would begin with both files.
        fs::remove(at(ownershipJournal));
        put(name, text);
        EXPECT_FALSE(GlobeKey::writeRepairJournal(2, std::nullopt));
        EXPECT_EQ(contents(name), text);
        EXPECT_EQ(files(), std::vector<std::string>{name});
        fs::remove(at(name));
    }

    // A journal whose file is no longer the proven one stays.
    put(ownershipJournal, valid);
    const auto proven = fingerprintOf(ownershipJournal);
    // The added space keeps the JSON valid but makes the file one byte longer, so its fingerprint
    // no longer matches the proven one.
    put(ownershipJournal, valid + " ");
    clearLog();
    EXPECT_FALSE(GlobeKey::clearRepairJournal(at(ownershipJournal), proven));
    EXPECT_TRUE(logHas("globe: repair journal identity сменилась — блокирую unlink"));
    // The rename to the clearing name comes before the identity is checked again. The refused
    // removal therefore leaves the file there, with its content kept for recovery.
    EXPECT_EQ(files(), std::vector<std::string>{ownershipJournalClearing});

    const auto recovered = GlobeKey::repairJournalState();
    ASSERT_EQ(recovered.kind, RepairJournalState::Kind::journal);
    // Removal works once it is given the path and fingerprint read from the file as it stands now,
    // which is how a caller recovers after the refusal above.
    EXPECT_TRUE(GlobeKey::clearRepairJournal(recovered.url, *recovered.fingerprint));
    EXPECT_TRUE(files().empty());
}

TEST_F(GlobeOwnershipRecordsTest, OlderReceiptsDecodeOnlyInTheirTwoForms) {
    // Builds the JSON form with a version of choice, so the case with version 3 differs from the
    // accepted one in nothing else.
    const auto v2 = [&](std::int64_t version) {
        return json{{"version", version}, {"previous", 3}, {"owner", ownershipOwnerJSON(owner())}}.dump();
    };
    struct Case {
        std::string text;
        LegacyValue expected;
    };
    // The text form is a previous value on the first line and, optionally, a pid on the second;
    // blanks, a plus sign and carriage returns around them are tolerated. "2\n" fails because the
    // second line is there but empty, and "3\n1" because pid 1 is refused. 2147483648 is 2^31, one
    // more than a signed 32-bit pid holds. The byte 0xff never occurs in valid UTF-8.
    const std::vector<Case> cases = {
        {"2", LegacyValue::text(2, std::nullopt)},
        {"  -2 \n 1234  ", LegacyValue::text(-2, 1234)},
        {"+3\r\n42\r", LegacyValue::text(3, 42)},
        {"2\n", LegacyValue::unsupported()},
        {"3\n1", LegacyValue::unsupported()},
        {"0", LegacyValue::unsupported()},
        {"-1", LegacyValue::unsupported()},
        {"1\n2\n3", LegacyValue::unsupported()},
        {"2\n2147483648", LegacyValue::unsupported()},
        {"two", LegacyValue::unsupported()},
        {"\xff\n2", LegacyValue::unsupported()},
        {"{}", LegacyValue::unsupported()},
        {"[2]", LegacyValue::unsupported()},
        {v2(3), LegacyValue::unsupported()},
        {v2(2), LegacyValue::v2({2, 3, owner()})},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GlobeKey::decodeLegacy(ownershipBytes(c.text)), c.expected) << c.text;
}

TEST_F(GlobeOwnershipRecordsTest, AnOlderReceiptThatCannotBeReadIsDeniedUntilAMarkerRetiresIt) {
    put(ownershipLegacy, "2\n4242");
    const auto f = fingerprintOf(ownershipLegacy);
    int legacyOpens = 0;
    int fault = 0;
    // Faults and counts only the opening of the older receipt. Other steps and files, such as the
    // marker, go through untouched.
    recordFaults = [&](RecordStep step, const fs::path& p) {
        if (step != RecordStep::openForRead || p.filename() != ownershipLegacy) return 0;
        ++legacyOpens;
        return fault;
    };
    struct Case {
        int error;
        LegacySnapshot expected;
        std::string line;
    };
    // EACCES and EPERM mean that access is protected, so the state is denied and still carries the
    // fingerprint. Any other error, such as EIO, blocks instead. With 0 the same file reads
    // normally, which shows that the earlier results came from the fault alone.
    const std::vector<Case> cases = {
        {EACCES, LegacySnapshot::denied(f, EACCES),
         "globe: legacy receipt защищён App Data (errno=13); нужен GLOBEFIX"},
        {EPERM, LegacySnapshot::denied(f, EPERM),
         "globe: legacy receipt защищён App Data (errno=1); нужен GLOBEFIX"},
        {EIO, LegacySnapshot::blocked("legacy read errno=5"),
         "globe: legacy-read " + ownershipLegacy + " не выполнено: errno=5 Input/output error"},
        {0, LegacySnapshot::readable(LegacyValue::text(2, 4242), f), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        clearLog();
        // The hook captures this variable by reference, so assigning it is enough to change what
        // the next open returns.
        fault = c.error;
        EXPECT_EQ(GlobeKey::legacySnapshot(), c.expected);
        if (!c.line.empty()) {
            EXPECT_TRUE(logHas(c.line));
        }
    }

    fault = EACCES;
    // The marker can be written while opening the receipt still fails, because it names the
    // receipt by the fingerprint taken earlier and not by its content.
    ASSERT_TRUE(GlobeKey::writeRetirementMarker(f, 2));
    // Counting starts again here, so the zero checked below covers only the snapshot taken with
    // the marker in place.
    legacyOpens = 0;
    EXPECT_EQ(GlobeKey::legacySnapshot(), LegacySnapshot::retired(f));
    EXPECT_EQ(legacyOpens, 0) << "a retired receipt is not read";
}

TEST_F(GlobeOwnershipRecordsTest, AMarkerCountsOnlyForItsExactReceiptAndAnOwnerOursOrGone) {
    GuardIdentityFakeSystem system("boot-T");
    const ResourceGuardProcessIdentity app{4242, 1734000000, 5}, other{4300, 1734000100, 0};
    system.records[app.pid] = {app.startSeconds, app.startMicroseconds};
    system.records[other.pid] = {other.startSeconds, other.startMicroseconds};
    // Process 4300 has a start record and answers its probe, so it is alive. Process 501 has no
    // record and its probe gives EPERM, so it can neither be identified nor taken for dead.
    system.probes[other.pid] = 0;
    system.probes[501] = EPERM;
    useIdentitySystem(system);
    becomeHelperOf(app, "boot-T");

    put(ownershipLegacy, "1");
    const auto f = fingerprintOf(ownershipLegacy);
    // The session is never the helper's own, yet some of these owners are accepted, so the session
    // plays no part in the decision.
    const auto ownerOf = [](ResourceGuardProcessIdentity p, std::string bootID) {
        return ResourceGuardOwnershipIdentity(p, std::move(bootID), "another-session");
    };
    struct Case {
        const char* name;
        std::function<void(json&)> change;
        bool matches;
    };
    // An owner from boot-S is gone even though its pid and start time match a live process.
    // Likewise, pid 4242 started at 1733000000 is not the process recorded at 1734000000. Setting
    // bit 0x10000 leaves the low 16 bits of the mode unchanged, so cutting the number to 16 bits
    // would hide the difference. Two identical fingerprints fail because exactly one is expected.
    const std::vector<Case> cases = {
        {"our application", [](json&) {}, true},
        {"an application of an earlier boot",
         [&](json& j) { j["owner"] = ownershipOwnerJSON(ownerOf(app, "boot-S")); }, true},
        {"a process id reused since",
         [&](json& j) {
             j["owner"] = ownershipOwnerJSON(ownerOf({4242, 1733000000, 0}, "boot-T"));
         },
         true},
        {"another live application",
         [&](json& j) { j["owner"] = ownershipOwnerJSON(ownerOf(other, "boot-T")); }, false},
        {"an owner that can't be looked at",
         [&](json& j) {
             j["owner"] = ownershipOwnerJSON(ownerOf({501, 1734000200, 0}, "boot-T"));
         },
         false},
        {"two fingerprints", [&](json& j) { j["fingerprints"].push_back(j["fingerprints"][0]); }, false},
        {"another file's name",
         [&](json& j) { j["fingerprints"][0]["name"] = "resource-guard-globe-receipt-v3.json"; }, false},
        {"a mode beyond 16 bits", [&](json& j) { j["fingerprints"][0]["mode"] = f.mode | 0x10000u; }, false},
        {"another inode", [&](json& j) { j["fingerprints"][0]["inode"] = f.inode + 1; }, false},
        {"verified previous 0", [](json& j) { j["verifiedPrevious"] = 0; }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The helper named here is the other live process. The unchanged marker still matches, so
        // a foreign helper is not held against it; only the owner is judged.
        json marker = {{"version", 1},
                       {"fingerprints", json::array({ownershipFingerprintJSON(f)})},
                       {"verifiedPrevious", 1},
                       {"owner", ownershipOwnerJSON(ownerOf(app, "boot-T"))},
                       {"helper", ownershipProcessJSON(other)},
                       {"transaction", "c4d5e6f7-a8b9-4c0d-9e1f-203142536475"},
                       {"completedAt", 1734000300.5}};
        c.change(marker);
        put(ownershipMarker, marker.dump());
        EXPECT_EQ(GlobeKey::markerMatches(f), c.matches);
        // A marker that does not count is passed over: the older receipt is read as if there were
        // none, and the migration is not blocked.
        EXPECT_EQ(GlobeKey::legacySnapshot().kind,
                  c.matches ? LegacySnapshot::Kind::retired : LegacySnapshot::Kind::readable);
    }
}

TEST_F(GlobeOwnershipRecordsTest, TheAuthorityOverARecordFollowsWhoItsOwnerIs) {
    GuardIdentityFakeSystem system("boot-T");
    const ResourceGuardProcessIdentity app{4242, 1734000000, 5}, other{4300, 1734000100, 0};
    system.records[app.pid] = {app.startSeconds, app.startMicroseconds};
    system.records[other.pid] = {other.startSeconds, other.startMicroseconds};
    // The test process is recorded as alive, so its own cases are decided by the role and not by a
    // missing process.
    system.records[self.pid] = {self.startSeconds, self.startMicroseconds};
    system.probes[501] = EPERM;
    useIdentitySystem(system);
    using Authority = GlobeKey::CurrentReceiptAuthority;
    struct Case {
        const char* name;
        bool helper;
        ResourceGuardOwnershipIdentity owner;
        Authority expected;
    };
    // The helper acts for its application, not for itself: a record owned by the helper's own
    // process belongs to a live stranger. As the application, the same process is the owner. Pid
    // 4999 has neither a record nor a probe entry and counts as dead, whereas 501 answers EPERM
    // and stays unknown.
    const std::vector<Case> cases = {
        {"helper: its application, any session", true, {app, "boot-T", "older-session"}, Authority::ours},
        {"helper: its application in an earlier boot",
         true,
         {app, "boot-S", ownershipSession},
         Authority::staleOwner},
        {"helper: an id reused since",
         true,
         {{4242, 1733000000, 5}, "boot-T", ownershipSession},
         Authority::staleOwner},
        {"helper: another live application", true, {other, "boot-T", ownershipSession}, Authority::liveOwner},
        {"helper: this helper's own process", true, {self, "boot-T", ownershipSession}, Authority::liveOwner},
        {"helper: an owner that can't be looked at",
         true,
         {{501, 1734000000, 0}, "boot-T", "s"},
         Authority::unknownOwner},
        {"application: itself", false, {self, "boot-T", "s"}, Authority::ours},
        {"application: another live application", false, {app, "boot-T", "s"}, Authority::liveOwner},
        {"application: a dead one", false, {{4999, 1734000000, 0}, "boot-T", "s"}, Authority::staleOwner},
    };
    for (const auto& c : cases) {
        // The role is set anew for each case, since the cases switch between helper and
        // application.
        SCOPED_TRACE(c.name);
        if (c.helper)
            becomeHelperOf(app, "boot-T");
        else
            becomeApplication();
        EXPECT_EQ(GlobeKey::currentReceiptAuthority(c.owner), c.expected);
    }
    // Without the boot session nobody's liveness can be told.
    system.boot.reset();
    becomeHelperOf(app, "boot-T");
    EXPECT_EQ(GlobeKey::currentReceiptAuthority({other, "boot-T", "s"}), Authority::unknownOwner);
}

TEST_F(GlobeOwnershipRecordsTest, OutsideTheHelperNothingIsWrittenOrRemoved) {
    becomeApplication();
    // The file is needed only for a valid fingerprint. It is deleted again so that the folder can
    // be checked for being empty after the refused writes.
    put(ownershipLegacy, "2");
    const auto f = fingerprintOf(ownershipLegacy);
    fs::remove(at(ownershipLegacy));

    // The refusal sits in the lowest write function too: valid bytes and a proper path do not help
    // outside the helper.
    EXPECT_FALSE(GlobeKey::durableWrite(ownershipBytes(receiptJSON().dump()), at(ownershipReceipt)));
    EXPECT_TRUE(logHas("globe: отказал в записи receipt вне helper"));
    EXPECT_FALSE(GlobeKey::writeReceipt(2));
    EXPECT_TRUE(logHas("globe: не сформировал helper-owned v3 receipt"));
    EXPECT_FALSE(GlobeKey::writeRepairJournal(2, std::nullopt));
    EXPECT_FALSE(GlobeKey::writeRetirementMarker(f, 2));
    EXPECT_TRUE(files().empty());

    put(ownershipReceipt, receiptJSON().dump());
    // With no older receipt left, the helper would be free to remove the marker, so here it is
    // only the role that keeps it.
    put(ownershipMarker, "{}");
    EXPECT_EQ(GlobeKey::canonicalState().kind, CanonicalState::Kind::receipt) << "the application reads";
    EXPECT_FALSE(GlobeKey::clearCanonicalReceipt());
    EXPECT_FALSE(GlobeKey::removeRetirementMarkerIfLegacyGone());
    EXPECT_EQ(files(), (std::vector<std::string>{ownershipMarker, ownershipReceipt}));
}

TEST_F(GlobeOwnershipRecordsTest, AWriteIsReportedFailedUnlessEveryStepIsProven) {
    const auto data = ownershipBytes(receiptJSON().dump());
    struct Case {
        const char* name;
        std::function<void()> arrange;
        fs::path target;
        // A failed write may still leave the target in place, so each case states which files
        // remain.
        std::vector<std::string> present; // afterwards
        std::string line;
    };
    // If the folder's flush fails, the rename has already happened: the new file is there, but the
    // write is reported as failed because the rename might not survive a crash. If the target is a
    // folder, the rename itself fails and the temporary file has to be cleaned up. If the folder
    // is missing, not even the temporary file can be created.
    const std::vector<Case> cases = {
        {"the folder's flush fails",
         [this] {
             recordFaults = [](RecordStep step, const fs::path&) {
                 return step == RecordStep::directorySync ? EIO : 0;
             };
         },
         at(ownershipReceipt),
         {ownershipReceipt},
         "globe: rename " + ownershipReceipt + " есть, но fsync каталога не доказан"},
        {"the target is a folder",
         [&] { fs::create_directory(at(ownershipMarker)); },
         at(ownershipMarker),
         {ownershipMarker},
         "globe: rename " + ownershipMarker + " не выполнено: errno=21 Is a directory"},
        {"the folder is missing", [] {}, at("missing") / ownershipReceipt, {}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir);
        dir = GlobeKey::supportDirectory();
        clearLog();
        c.arrange();
        EXPECT_FALSE(GlobeKey::durableWrite(data, c.target));
        EXPECT_EQ(files(), c.present) << "no temporary file is left";
        if (!c.line.empty()) {
            EXPECT_TRUE(logHas(c.line));
        }
        // The flush fault is lifted here, or it would also fail the cases that follow.
        recordFaults = {};
    }
    // The log was last emptied at the start of the missing-folder case, so these lines belong to
    // it, and that case has to stay last in the table. Its temporary name has a part that varies,
    // so only the start and the end of the line are compared.
    const auto lines = logged();
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(lines.back().starts_with("globe: create ." + ownershipReceipt + ".")) << lines.back();
    EXPECT_TRUE(lines.back().ends_with(".tmp не выполнено: errno=2 No such file or directory"))
        << lines.back();
}

TEST_F(GlobeOwnershipRecordsTest, TheMarkerStaysWhileAnOlderReceiptIsLeft) {
    // An older receipt under its clearing name counts as one that is left, just like the main
    // name.
    put(ownershipLegacyClearing, "3");
    const auto f = fingerprintOf(ownershipLegacyClearing);
    ASSERT_TRUE(GlobeKey::writeRetirementMarker(f, 3));
    const auto marker = json::parse(contents(ownershipMarker));
    EXPECT_EQ(marker["fingerprints"], json::array({ownershipFingerprintJSON(f)}));
    EXPECT_EQ(marker["verifiedPrevious"], 3);
    EXPECT_EQ(GlobeKey::legacySnapshot(), LegacySnapshot::retired(f));

    // True means that nothing went wrong, not that the marker was removed: the older receipt is
    // still there, so the marker stays.
    EXPECT_TRUE(GlobeKey::removeRetirementMarkerIfLegacyGone());
    EXPECT_TRUE(fs::exists(at(ownershipMarker)));

    // Both older receipts at once block the migration.
    put(ownershipLegacy, "3");
    clearLog();
    // The pair is detected in spite of the valid marker, so a marker for one of the files does not
    // settle the case of two.
    EXPECT_EQ(GlobeKey::legacySnapshot(), LegacySnapshot::blocked("mixed legacy receipts"));
    EXPECT_TRUE(logHas("globe: несколько legacy receipt одновременно — блокирую миграцию"));

    fs::remove(at(ownershipLegacy));
    fs::remove(at(ownershipLegacyClearing));
    // With both names gone the marker has nothing left to retire, and the same call now deletes
    // it.
    EXPECT_TRUE(GlobeKey::removeRetirementMarkerIfLegacyGone());
    EXPECT_TRUE(files().empty());
    EXPECT_EQ(GlobeKey::legacySnapshot(), LegacySnapshot::absent());
}

} // namespace
} // namespace quorvel::test
