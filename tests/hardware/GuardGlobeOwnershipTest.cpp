// Who holds the Globe key's system action: the guard helper's take, give-back, adoption and repair,
// the application's plan for an older receipt and the older bridge's give-back, on the test
// profile's real data directory and its stand-in of the system setting.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "hardware/GlobeRecordsFixture.hpp"
#include "hardware/GuardCollaborators.hpp"
#include "hardware/GuardIdentityFake.hpp"
#include "hardware/guard/protocol/GuardCommandLine.hpp"
#include "hardware/guard/protocol/GuardRole.hpp"
#include "hardware/guard/records/GuardGlobeOwnership.hpp"
#include "platform/foundation/Preferences.hpp"
#include "platform/system/Files.hpp"
#include "settings/SettingsFixture.hpp"

namespace quorvel::test {
namespace {

namespace fs = std::filesystem;
namespace Preferences = platform::foundation::Preferences;
using GlobeKey::GlobeLegacyMigrationPlan;
using platform::foundation::Value;
using Adoption = PersistentGlobeReceiptAdoption;
using Arm = PersistentGlobeArmResult;

// The names under which records stand in the data directory. A `.clearing` name is the same record
// caught in the middle of its removal, so it still counts as a record.
const std::string takeoverReceipt = "resource-guard-globe-receipt-v3.json";
const std::string takeoverReceiptClearing = "resource-guard-globe-receipt-v3.clearing";
const std::string takeoverJournal = "resource-guard-globe-repair-v1.json";
const std::string takeoverJournalClearing = "resource-guard-globe-repair-v1.clearing";
const std::string takeoverMarker = "resource-guard-globe-legacy-retired-v1.json";
const std::string takeoverLegacy = "globe-fn-receipt";
const std::string takeoverLegacyClearing = "globe-fn-receipt.clearing";
const std::string takeoverSession = "5a0c7e2b-91d4-4f63-8b2a-6e1d3c4b5a69";
const std::string takeoverDomain = "com.apple.HIToolbox";
const std::string takeoverBoot = "boot-T";

// The results are compared as text so that a failed expectation prints a name rather than raw
// bytes. The switch has no default, which lets the compiler warn when an enumerator is added and
// not named here.
std::string takeoverText(Adoption a) {
    switch (a) {
    case Adoption::none: return "none";
    case Adoption::adopted: return "adopted";
    case Adoption::recovering: return "recovering";
    case Adoption::protectedLegacy: return "protectedLegacy";
    case Adoption::ownedElsewhere: return "ownedElsewhere";
    case Adoption::blocked: return "blocked";
    }
    return "?";
}

std::string takeoverText(Arm a) {
    switch (a) {
    case Arm::active: return "active";
    case Arm::noMutation: return "noMutation";
    case Arm::ownedElsewhere: return "ownedElsewhere";
    case Arm::blocked: return "blocked";
    }
    return "?";
}

// The payload is part of the text, so comparing two plans also compares the value to restore or
// the reason for blocking: `repair(2)` and `repair(3)` differ.
std::string takeoverText(const GlobeLegacyMigrationPlan& plan) {
    switch (plan.kind) {
    case GlobeLegacyMigrationPlan::Kind::repair: return "repair(" + std::to_string(plan.previous) + ")";
    case GlobeLegacyMigrationPlan::Kind::blocked: return "blocked(" + plan.reason + ")";
    case GlobeLegacyMigrationPlan::Kind::none: return "none";
    }
    return "?";
}

// A process that lives until the test closes its pipe, then is reaped.
class TakeoverChild {
  public:
    TakeoverChild() {
        int fds[2];
        // When the pipe or the fork fails, `pid_` stays -1; the test has to check `pid()` before
        // using it.
        if (::pipe(fds) != 0) return;
        // Empties the stdio buffers first, so the child doesn't start with a copy of output still
        // waiting to be written.
        std::fflush(nullptr);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(fds[1]);
            // The read ends with 0 once every write end is closed. That is why the child first
            // closes its own copy: holding it, the child would wait for itself forever. Only an
            // interrupted read is repeated.
            char c;
            while (::read(fds[0], &c, 1) < 0 && errno == EINTR) {
            }
            ::_exit(0);
        }
        ::close(fds[0]);
        writeEnd_ = fds[1];
    }
    // The order matters: closing the write end is what lets the child exit, so waiting first would
    // hang. The wait then reaps it, and no zombie keeps the pid in use.
    ~TakeoverChild() {
        if (writeEnd_ >= 0) ::close(writeEnd_);
        int status = 0;
        if (pid_ > 0)
            while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
    }
    // A copy would close the same descriptor and wait for the same child a second time.
    TakeoverChild(const TakeoverChild&) = delete;
    TakeoverChild& operator=(const TakeoverChild&) = delete;
    pid_t pid() const { return pid_; }

  private:
    pid_t pid_ = -1;
    int writeEnd_ = -1;
};

// Plays the guard helper, the application or the older bridge inside the test process. The role
// comes from a command line given to `useGuardRole`, and the fake `system` answers for the
// processes named in the records. Each test begins as the helper of `app`.
class GlobeOwnershipTest : public GlobeRecordsTest {
  protected:
    void SetUp() override {
        GlobeRecordsTest::SetUp();
        // The helper's own record, and the applications the records may name.
        system.records[self.pid] = {self.startSeconds, self.startMicroseconds};
        // What the fake knows decides how an owner is judged. `app` and `other` have a start time
        // on record, `unknown` has none and its probe fails with EPERM, so nobody can tell whether
        // it lives, and `dead` has neither entry.
        system.records[app.pid] = {app.startSeconds, app.startMicroseconds};
        system.records[other.pid] = {other.startSeconds, other.startMicroseconds};
        system.probes[other.pid] = 0;
        system.probes[unknown.pid] = EPERM;
        becomeHelperOf(app);
    }
    void TearDown() override {
        // Injected failures are dropped before the base class cleans up, so they can't reach its
        // work.
        recordFaults = {};
        GlobeRecordsTest::TearDown();
    }

    // In either role the owner checks ask `system`.
    void becomeHelperOf(const ResourceGuardProcessIdentity& parent) {
        // The role is set through the same command line a helper is started with: the parent's pid
        // and start time, the session and the boot. Receipts written afterwards name this parent,
        // boot and session as their owner.
        useGuardRole(ResourceGuardCommandLine{parent.pid, takeoverSession, parent.startSeconds,
                                              parent.startMicroseconds, takeoverBoot}
                         .arguments("/opt/Quorvel/quorvel"),
                     system);
    }
    // A command line with no guard arguments makes this process the application.
    void becomeApplication() { useGuardRole(std::vector<std::string>{"/opt/Quorvel/quorvel"}, system); }

    // Records written by the helper of another application, as an earlier helper left them.
    void asHelperOf(const ResourceGuardProcessIdentity& parent, const std::function<void()>& write) {
        // The return is always to the helper of `app`, not to the role held before, so a test
        // acting as the application has to take that role again. A failed ASSERT inside `write`
        // leaves only the lambda, and the role is still put back.
        becomeHelperOf(parent);
        write();
        becomeHelperOf(app);
    }
    void receiptOf(const ResourceGuardProcessIdentity& parent, std::int64_t previous) {
        asHelperOf(parent, [&] { ASSERT_TRUE(GlobeKey::writeReceipt(previous)); });
    }

    // `std::nullopt` removes the key, which is how a user who never chose anything looks. Records
    // write that state as -2.
    static void store(std::optional<Value> value) {
        Preferences::setValue("AppleFnUsageType", std::move(value), takeoverDomain);
        Preferences::synchronize(takeoverDomain);
    }
    static std::optional<std::int64_t> setting() { return GlobeKey::rawValue(); }

    // Gives nothing for every state but a readable receipt, so an empty result also shows that no
    // receipt was written.
    std::optional<std::int64_t> receiptPrevious() {
        const auto state = GlobeKey::canonicalState();
        if (state.kind != GlobeKey::CanonicalState::Kind::receipt) return std::nullopt;
        return state.receipt->previous;
    }
    // Reading the older receipts is refused as App Data protection refuses it.
    void denyLegacyReads() {
        // The hook returns the errno a step should fail with, and 0 lets the step go on. Only
        // opening the two older files for reading is refused; looking them up and removing them
        // still work, and the newer records aren't touched.
        recordFaults = [](GlobeKey::RecordStep step, const fs::path& p) {
            const auto name = p.filename().string();
            const bool legacy = name == takeoverLegacy || name == takeoverLegacyClearing;
            return step == GlobeKey::RecordStep::openForRead && legacy ? EACCES : 0;
        };
    }
    // The version-2 form names its owner in full, with start time and boot, unlike the text form,
    // which holds a value and at most a pid. The session is deliberately not the helper's own: an
    // older receipt comes from another run.
    void legacyV2(const ResourceGuardProcessIdentity& owner, std::int64_t previous,
                  const std::string& bootID = takeoverBoot) const {
        const ResourceGuardOwnershipIdentity identity(owner, bootID, "older-session");
        nlohmann::json owned = identity;
        put(takeoverLegacy, nlohmann::json{{"version", 2}, {"previous", previous}, {"owner", owned}}.dump());
    }

    GuardIdentityFakeSystem system{takeoverBoot};
    // An identity is a pid with the start time in seconds and microseconds, because a pid alone
    // may be reused. This one has the real pid of the test process but an invented start time,
    // which is why the fake needs a record of it.
    const ResourceGuardProcessIdentity self{static_cast<std::int32_t>(::getpid()), 1734000050, 7};
    const ResourceGuardProcessIdentity app{4242, 1734000000, 5};
    const ResourceGuardProcessIdentity other{4300, 1734000100, 0};
    const ResourceGuardProcessIdentity dead{4999, 1734000000, 0};
    const ResourceGuardProcessIdentity unknown{501, 1734000200, 0};
};

// The take writes the user's value into a receipt and sets the setting to 0; the give-back
// restores it only while the setting is still 0. With 2 before, the receipt holds 2, the setting
// goes to 0, and the release brings back 2 and removes the receipt. If the user has picked 3 in
// between, 3 stays and the receipt still goes.
TEST_F(GlobeOwnershipTest, ATakeRecordsTheUsersValueAndTheGiveBackRestoresItUnlessTheUserChoseAgain) {
    struct Case {
        const char* name;
        std::optional<Value> before;
        Arm take;
        std::optional<std::int64_t> recorded;
        std::optional<Value> userAfterTake; // what the user chose while the take was in force
        bool released;
        std::optional<std::int64_t> after;
        std::vector<std::string> left;
    };
    // A stored -2 and a missing setting give the same receipt, so both come back as a missing
    // setting. An unknown value is never overwritten: 7 before the take stops it with nothing
    // recorded, while 9 after it makes the release fail and keep the receipt, the only trace of
    // the user's 2.
    const std::vector<Case> cases = {
        {"no setting", std::nullopt, Arm::active, -2, std::nullopt, true, std::nullopt, {}},
        {"emoji", Value(2), Arm::active, 2, std::nullopt, true, 2, {}},
        {"a stored -2", Value(-2), Arm::active, -2, std::nullopt, true, std::nullopt, {}},
        {"the user picks dictation meanwhile", Value(2), Arm::active, 2, Value(3), true, 3, {}},
        {"the user's value is unknown", Value(2), Arm::active, 2, Value(9), false, 9, {takeoverReceipt}},
        {"already nothing", Value(0), Arm::noMutation, std::nullopt, std::nullopt, true, 0, {}},
        {"a value outside the known set", Value(7), Arm::blocked, std::nullopt, std::nullopt, true, 7, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts without the records of the case before it, since one leftover receipt
        // would change what the take decides.
        fs::remove_all(dir);
        dir = GlobeKey::supportDirectory();
        clearLog();
        store(c.before);
        // A starting value other than -1, so that the reset to -1 after a give-back can be seen.
        settings().setGlobePrevFnUsage(2);

        EXPECT_EQ(takeoverText(GlobeKey::armFromPersistentHelper()), takeoverText(c.take));
        EXPECT_EQ(receiptPrevious(), c.recorded);
        if (c.take == Arm::active) {
            EXPECT_EQ(setting(), 0);
            EXPECT_TRUE(logHas("globe: helper take+verify — ok"));
        } else {
            EXPECT_TRUE(files().empty()) << "nothing is recorded";
        }
        if (c.userAfterTake) store(c.userAfterTake);

        EXPECT_EQ(GlobeKey::release(), c.released);
        EXPECT_EQ(setting(), c.after);
        EXPECT_EQ(files(), c.left);
        // A release with nothing recorded also returns true, so the result alone doesn't show that
        // anything was given back. The reset of the saved value and the log line are expected only
        // after a real take.
        const bool gaveBack = c.take == Arm::active && c.released;
        EXPECT_EQ(settings().globePrevFnUsage(), gaveBack ? -1 : 2);
        EXPECT_EQ(logHas("globe: helper вернул системную роль и долговечно снял v3 receipt"), gaveBack);
    }
}

// Runs the helper's order of work on a record it didn't write: adopt, take, release. The owner
// decides the outcome. A record of `app` or of a dead process may be finished here, one of another
// live instance is left to it, and one whose owner can't be judged blocks.
TEST_F(GlobeOwnershipTest, AnEarlierHelpersRecordIsAdoptedTakenAndGivenBackByWhoOwnsIt) {
    enum class Record { receipt, clearingReceipt, journal };
    struct Case {
        const char* name;
        Record record;
        ResourceGuardProcessIdentity owner;
        Value live;
        Adoption adoption;
        Arm take;
        bool released;
    };
    // `recovering` means that a removal or a repair was cut off halfway. No new take is allowed on
    // top of it, so the take is blocked, but the release completes the old work and succeeds. A
    // plain receipt can be taken up at once, unless the user's 3 is in force: then there is
    // nothing of ours to hold and the take changes nothing.
    const std::vector<Case> cases = {
        {"ours", Record::receipt, app, Value(0), Adoption::adopted, Arm::active, true},
        {"ours, the user chose meanwhile", Record::receipt, app, Value(3), Adoption::adopted, Arm::noMutation,
         true},
        {"ours, being removed", Record::clearingReceipt, app, Value(0), Adoption::recovering, Arm::blocked,
         true},
        {"a dead owner's", Record::receipt, dead, Value(0), Adoption::adopted, Arm::active, true},
        {"a dead owner's, being removed", Record::clearingReceipt, dead, Value(0), Adoption::recovering,
         Arm::blocked, true},
        {"another live instance's", Record::receipt, other, Value(0), Adoption::ownedElsewhere,
         Arm::ownedElsewhere, false},
        {"an owner that can't be told", Record::receipt, unknown, Value(0), Adoption::blocked, Arm::blocked,
         false},
        {"our repair journal", Record::journal, app, Value(0), Adoption::recovering, Arm::blocked, true},
        {"another live instance's repair journal", Record::journal, other, Value(0), Adoption::ownedElsewhere,
         Arm::ownedElsewhere, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir);
        dir = GlobeKey::supportDirectory();
        if (c.record == Record::journal) {
            // The journal's target is 1, the same as the previous value in the receipts below, so
            // one expected value serves every kind of record.
            asHelperOf(c.owner, [] { ASSERT_TRUE(GlobeKey::writeRepairJournal(1, std::nullopt)); });
        } else {
            receiptOf(c.owner, 1);
            // The rename leaves the state of a removal that stopped before the file was deleted.
            if (c.record == Record::clearingReceipt)
                fs::rename(at(takeoverReceipt), at(takeoverReceiptClearing));
        }
        store(c.live);
        const auto before = files();
        // A journal has no receipt to read a transaction from, so an empty one stands in. The
        // value is only used for the dead owner's plain receipt.
        const auto transaction = GlobeKey::canonicalState().receipt.value_or(GlobeKey::Receipt{}).transaction;

        EXPECT_EQ(takeoverText(GlobeKey::adoptReceiptForPersistentHelper()), takeoverText(c.adoption));
        // Only a dead owner's receipt changes hands. Ours already names the right application, and
        // a half-removed one is to be finished, not renewed. The previous value has to survive the
        // rewrite, as the live setting is our 0 and no longer shows it.
        if (c.owner == dead && c.record == Record::receipt) {
            // Rewritten for this helper: its application, a new transaction, the same previous value.
            const auto rewritten = GlobeKey::canonicalState();
            ASSERT_TRUE(rewritten.receipt);
            EXPECT_EQ(rewritten.receipt->owner,
                      ResourceGuardOwnershipIdentity(app, takeoverBoot, takeoverSession));
            EXPECT_NE(rewritten.receipt->transaction, transaction);
            EXPECT_EQ(rewritten.receipt->previous, 1);
        } else {
            // `files()` lists names, so this shows that no record was added, removed or renamed;
            // it says nothing of their contents.
            EXPECT_EQ(files(), before);
        }

        EXPECT_EQ(takeoverText(GlobeKey::armFromPersistentHelper()), takeoverText(c.take));
        EXPECT_EQ(GlobeKey::release(), c.released);
        if (c.released) {
            EXPECT_TRUE(files().empty());
            EXPECT_EQ(setting(), c.live == Value(0) ? 1 : 3) << "our 0 is given back, the user's 3 kept";
        } else {
            EXPECT_EQ(files(), before) << "a record whose owner may live stays";
            EXPECT_EQ(setting(), 0);
        }
    }
}

// The two records disagree here, the receipt naming 2 and the journal 1, so there is no telling
// which value is the user's. Adoption, take, release and repair all have to refuse, and both files
// and the 0 stay for a later decision.
TEST_F(GlobeOwnershipTest, AJournalBesideAReceiptBlocksEverything) {
    ASSERT_TRUE(GlobeKey::writeReceipt(2));
    ASSERT_TRUE(GlobeKey::writeRepairJournal(1, std::nullopt));
    store(Value(0));
    const auto before = files();

    EXPECT_EQ(takeoverText(GlobeKey::adoptReceiptForPersistentHelper()), takeoverText(Adoption::blocked));
    EXPECT_TRUE(logHas("globe: journal + canonical authority одновременно — READY заблокирован"));
    EXPECT_EQ(takeoverText(GlobeKey::armFromPersistentHelper()), takeoverText(Arm::blocked));
    EXPECT_FALSE(GlobeKey::release());
    EXPECT_TRUE(logHas("globe repair: journal + canonical authority одновременно — блокирую"));
    EXPECT_FALSE(GlobeKey::repairLegacyFromPersistentHelper(1));
    EXPECT_EQ(files(), before);
    EXPECT_EQ(setting(), 0);
}

// The answer is true in every doubtful case: a file that can't be parsed or opened may still hold
// the user's value. It is false only when there is no record, or when a marker shows that the
// older receipt has been retired.
TEST_F(GlobeOwnershipTest, AnyRecordThatMayHoldTheSettingCountsAsAGuardReceipt) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        bool has;
        Adoption adoption;
    };
    // An older receipt that can be read blocks adoption until it has been settled, while one that
    // can't be opened gets its own result, `protectedLegacy`. Two older receipts block as well,
    // even though both say 2.
    const std::vector<Case> cases = {
        {"nothing", [] {}, false, Adoption::none},
        {"a receipt", [] { ASSERT_TRUE(GlobeKey::writeReceipt(2)); }, true, Adoption::adopted},
        {"a journal", [] { ASSERT_TRUE(GlobeKey::writeRepairJournal(2, std::nullopt)); }, true,
         Adoption::recovering},
        {"an unreadable journal", [&] { put(takeoverJournalClearing, "garbage"); }, true, Adoption::blocked},
        {"an unreadable receipt", [&] { put(takeoverReceipt, "garbage"); }, true, Adoption::blocked},
        {"an older receipt", [&] { put(takeoverLegacy, "2"); }, true, Adoption::blocked},
        {"an older receipt App Data protects",
         [&] {
             put(takeoverLegacy, "2");
             denyLegacyReads();
         },
         true, Adoption::protectedLegacy},
        {"two older receipts",
         [&] {
             put(takeoverLegacy, "2");
             put(takeoverLegacyClearing, "2");
         },
         true, Adoption::blocked},
        {"a retired older receipt",
         [&] {
             put(takeoverLegacy, "2");
             // The marker is tied to this file by its fingerprint and to the value 2, so it
             // doesn't retire some other receipt found under the same name.
             ASSERT_TRUE(GlobeKey::writeRetirementMarker(fingerprintOf(takeoverLegacy), 2));
         },
         false, Adoption::none},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir);
        dir = GlobeKey::supportDirectory();
        // Without this, the refusal set by one case would carry over into the cases after it.
        recordFaults = {};
        c.arrange();
        EXPECT_EQ(GlobeKey::hasGuardReceipt(), c.has);
        EXPECT_EQ(takeoverText(GlobeKey::adoptReceiptForPersistentHelper()), takeoverText(c.adoption));
    }
}

// A repair puts `target` in place only where the setting is our 0; any other known value is the
// user's and is kept, which still counts as success. With 0 and target 3 the result is 3; with 1
// and target -2 the 1 stays. In both cases the records are gone at the end.
TEST_F(GlobeOwnershipTest, TheRepairRestoresTheTargetKeepsTheUsersChoiceAndRetiresTheOlderReceipt) {
    // The text ends in the kept value, so it fits only the cases where the live setting is 1.
    const std::string overrideLine =
        "globe repair: системная роль уже изменена пользователем на 1; сохраняю этот выбор и завершаю one-shot repair";
    struct Case {
        const char* name;
        std::optional<Value> live;
        std::function<void()> arrange;
        std::int64_t target;
        bool repaired;
        std::optional<std::int64_t> after;
        std::vector<std::string> left;
        std::string line;
    };
    // Failures differ in what they leave. A live 9 is found after the journal was written, so the
    // journal stays and the repair can be resumed. A target of 0, or an older receipt of 2 against
    // a target of -2, is refused earlier and leaves no journal.
    const std::vector<Case> cases = {
        {"no records, the user's 1", Value(1), [] {}, -2, true, 1, {}, overrideLine},
        {"no records, our 0", Value(0), [] {}, 3, true, 3, {}, ""},
        {"no records, a stored -2", Value(-2), [] {}, -2, true, std::nullopt, {}, ""},
        {"no records, a value outside the known set", Value(9), [] {}, 2, false, 9, {takeoverJournal}, ""},
        {"a target that is no previous value", Value(0), [] {}, 0, false, 0, {}, ""},
        {"an older take of 2 in force against -2",
         Value(0),
         [&] { put(takeoverLegacy, "2"); },
         -2,
         false,
         0,
         {takeoverLegacy},
         ""},
        {"an older take of 2 in force",
         Value(0),
         [&] { put(takeoverLegacy, "2\n4242"); },
         2,
         true,
         2,
         {},
         ""},
        {"an older receipt the user overrode",
         Value(1),
         [&] { put(takeoverLegacy, "2"); },
         -2,
         true,
         1,
         {},
         overrideLine},
        {"an older receipt App Data protects",
         Value(0),
         [&] {
             // The receipt says 3 and the target is -2, yet the repair succeeds. Its contents
             // can't be read, so there is no disagreement to find, unlike the readable receipt of
             // 2 above. The setting is removed and the file goes too.
             put(takeoverLegacy, "3");
             denyLegacyReads();
         },
         -2,
         true,
         std::nullopt,
         {},
         ""},
        {"two older receipts",
         Value(0),
         [&] {
             put(takeoverLegacy, "2");
             put(takeoverLegacyClearing, "2");
         },
         2,
         false,
         0,
         {takeoverLegacy, takeoverLegacyClearing},
         "globe: legacy repair blocked: mixed legacy receipts"},
        {"our take of 2 is given back first",
         Value(0),
         [] { ASSERT_TRUE(GlobeKey::writeReceipt(2)); },
         2,
         true,
         2,
         {},
         ""},
        {"an unreadable receipt",
         Value(0),
         [&] { put(takeoverReceipt, "garbage"); },
         2,
         false,
         0,
         {takeoverReceipt},
         "globe: GLOBEFIX blocked by unsupported canonical receipt (schema)"},
        {"an interrupted repair is finished",
         Value(0),
         [] { ASSERT_TRUE(GlobeKey::writeRepairJournal(3, std::nullopt)); },
         3,
         true,
         3,
         {},
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir);
        dir = GlobeKey::supportDirectory();
        recordFaults = {};
        clearLog();
        store(c.live);
        c.arrange();
        EXPECT_EQ(GlobeKey::repairLegacyFromPersistentHelper(c.target), c.repaired);
        EXPECT_EQ(setting(), c.after);
        EXPECT_EQ(files(), c.left) << "no journal, receipt or marker is left behind";
        // An empty `line` means that the case expects no particular message, not that the log is
        // empty.
        if (!c.line.empty()) {
            EXPECT_TRUE(logHas(c.line));
        }
    }
}

// While `other` lives, neither the recovery nor the release may touch its journal, even though the
// journal says exactly what to do: that instance may be in the middle of the same repair.
TEST_F(GlobeOwnershipTest, ARepairJournalIsFinishedOnlyByWhoMayActForItsOwner) {
    asHelperOf(other, [] { ASSERT_TRUE(GlobeKey::writeRepairJournal(2, std::nullopt)); });
    store(Value(0));
    EXPECT_FALSE(GlobeKey::recoverRepairJournal());
    EXPECT_FALSE(GlobeKey::release());
    EXPECT_EQ(files(), std::vector<std::string>{takeoverJournal});
    EXPECT_EQ(setting(), 0);

    // Once that instance has exited, its repair is finished here.
    system.records.erase(other.pid);
    // With its record and its probe both gone, `other` looks to the fake just like `dead`.
    system.probes.erase(other.pid);
    EXPECT_TRUE(GlobeKey::recoverRepairJournal());
    EXPECT_TRUE(files().empty());
    EXPECT_EQ(setting(), 2);

    // Nothing is left to recover or release by now, and a helper would get true from `release`.
    // The application is still refused, so it is the role that decides here.
    becomeApplication();
    EXPECT_FALSE(GlobeKey::recoverRepairJournal());
    EXPECT_FALSE(GlobeKey::release());
    EXPECT_TRUE(logHas("globe: отказал в release вне persistent helper"));
}

TEST_F(GlobeOwnershipTest, ARepairRetiresOnlyTheOlderReceiptItsJournalNames) {
    put(takeoverLegacy, "2");
    // The fingerprint is taken before the file is replaced, so the journal names a receipt that no
    // longer exists, while another stands under its name.
    ASSERT_TRUE(GlobeKey::writeRepairJournal(2, fingerprintOf(takeoverLegacy)));
    // Another older receipt took its place since.
    fs::remove(at(takeoverLegacy));
    put(takeoverLegacy, "3\n4242");
    store(Value(0));

    EXPECT_FALSE(GlobeKey::recoverRepairJournal());
    // Both files stay. Deleting the newcomer would lose its value 3, which the journal knows
    // nothing about.
    EXPECT_EQ(files(), (std::vector<std::string>{takeoverLegacy, takeoverJournal}));
    EXPECT_EQ(platform::system::readFile(at(takeoverLegacy)), "3\n4242");
}

// The receipt is removed last, after the older ones are settled. If it went first, a failure over
// the two older files would leave nothing to resume the give-back from.
TEST_F(GlobeOwnershipTest, AGiveBackKeepsItsReceiptWhileTheOlderReceiptsCannotBeSettled) {
    ASSERT_TRUE(GlobeKey::writeReceipt(2));
    store(Value(0));
    put(takeoverLegacy, "2");
    put(takeoverLegacyClearing, "2");
    EXPECT_FALSE(GlobeKey::release());
    EXPECT_TRUE(logHas("globe: не обновил legacy marker перед clear: mixed legacy receipts"));
    // The receipt still holds 2, so the same call can be repeated once the doubt is gone, as
    // happens next.
    EXPECT_EQ(receiptPrevious(), 2);

    fs::remove(at(takeoverLegacyClearing));
    EXPECT_TRUE(GlobeKey::release()) << "the restored 2 retires the older receipt too";
    EXPECT_TRUE(files().empty());
    EXPECT_EQ(setting(), 2);
}

// Retiring deletes the only copy of an older value, so every condition has to hold: the helper's
// role, an older receipt's file that still matches its fingerprint, and a valid value equal to the
// live setting. Each case after the first breaks one of them.
TEST_F(GlobeOwnershipTest, RetiringAnOlderReceiptNeedsItsExactFileAndAProvenSetting) {
    const std::string refusedLine = "globe: legacy fingerprint/system proof изменился до retire — блокирую";
    struct Case {
        const char* name;
        std::function<GlobeKey::FileFingerprint()> arrange; // the fingerprint handed in
        std::int64_t verified;
        bool retired;
    };
    const std::vector<Case> cases = {
        {"proven", [&] { return fingerprintOf(takeoverLegacy); }, 2, true},
        {"the file changed since",
         [&] {
             // Taken before the append, so it describes the file as it was and no longer matches.
             const auto f = fingerprintOf(takeoverLegacy);
             std::ofstream(at(takeoverLegacy), std::ios::app) << "\n4242";
             return f;
         },
         2, false},
        {"the setting doesn't prove the value", [&] { return fingerprintOf(takeoverLegacy); }, 3, false},
        {"no previous value", [&] { return fingerprintOf(takeoverLegacy); }, 0, false},
        {"a file that is no older receipt",
         [&] {
             // This fingerprint is true to its file, but the file is the current receipt; an exact
             // match must not be enough to delete that one.
             EXPECT_TRUE(GlobeKey::writeReceipt(2));
             return fingerprintOf(takeoverReceipt);
         },
         2, false},
        {"outside the helper",
         [&] {
             becomeApplication();
             return fingerprintOf(takeoverLegacy);
         },
         2, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir);
        dir = GlobeKey::supportDirectory();
        // The last case leaves the application's role behind, and each case has to start as the
        // helper whatever the order of the table.
        becomeHelperOf(app);
        clearLog();
        // The live value is 2 in every case, so 2 is proven and 3 isn't.
        store(Value(2));
        put(takeoverLegacy, "2");
        const auto f = c.arrange();
        // Read after `arrange`, so files that the case itself adds belong to the starting state.
        const auto before = files();
        EXPECT_EQ(GlobeKey::retireLegacy(f, c.verified), c.retired);
        if (c.retired) {
            EXPECT_TRUE(files().empty()) << "the older receipt and then its marker are removed";
        } else {
            EXPECT_TRUE(logHas(refusedLine));
            EXPECT_EQ(files(), before) << "no marker is written, nothing removed";
        }
    }
}

// The application may put the setting back itself, but leaves the records to the helper and tells
// it what to do through the plan. An older receipt of 3 over our 0 gives setting 3 and
// `repair(3)`; the file stays until the helper retires it. A blocked plan leaves the setting as it
// was.
TEST_F(GlobeOwnershipTest, TheApplicationPlansWhatBecomesOfAnOlderReceiptBeforeItsHelperStarts) {
    using Plan = GlobeLegacyMigrationPlan;
    struct Case {
        const char* name;
        std::optional<Value> live;
        std::function<void()> arrange;
        // True when a repair was asked for outright. Then the plan is `repair(-2)` even with
        // nothing found, and the setting is left to the helper.
        bool explicitRepair;
        Plan plan;
        std::optional<std::int64_t> after;
    };
    // If the user has changed the setting since the older take, the plan carries the user's value:
    // with 1 live and 3 recorded it is `repair(1)`, so the helper will confirm the 1 and not bring
    // back the 3. An owner that lives, or can't be judged, blocks the plan.
    const std::vector<Case> cases = {
        {"nothing", Value(2), [] {}, false, Plan::none(), 2},
        {"nothing, explicit repair", Value(2), [] {}, true, Plan::repair(-2), 2},
        {"an older take of 3 in force", Value(0), [&] { put(takeoverLegacy, "3"); }, false, Plan::repair(3),
         3},
        {"an older receipt of -2 in force", Value(0), [&] { put(takeoverLegacy, "-2"); }, false,
         Plan::repair(-2), std::nullopt},
        {"an older receipt the user overrode", Value(1), [&] { put(takeoverLegacy, "3"); }, false,
         Plan::repair(1), 1},
        {"an older receipt beside a value outside the set", Value(9), [&] { put(takeoverLegacy, "3"); },
         false, Plan::blocked("live globe value unsupported"), 9},
        {"an older receipt whose process is gone", Value(0), [&] { put(takeoverLegacy, "2\n2147483646"); },
         false, Plan::repair(2), 2},
        {"a version-2 receipt of a dead owner", Value(0), [&] { legacyV2(dead, 2); }, false, Plan::repair(2),
         2},
        {"a version-2 receipt of a live owner", Value(0), [&] { legacyV2(other, 2); }, false,
         Plan::blocked("legacy exact owner alive"), 0},
        {"a version-2 receipt of an owner that can't be told", Value(0), [&] { legacyV2(unknown, 2); }, false,
         Plan::blocked("legacy owner liveness unknown"), 0},
        {"an older receipt App Data protects", Value(0),
         [&] {
             // The 13 in the expected reason is EACCES, the errno that `denyLegacyReads` injects.
             put(takeoverLegacy, "2");
             denyLegacyReads();
         },
         false, Plan::blocked("legacy App Data errno=13"), 0},
        {"an older receipt App Data protects, explicit repair", Value(0),
         [&] {
             // The same refusal no longer blocks once the repair is explicit, but the setting
             // stays 0, since the recorded 2 can't be read here.
             put(takeoverLegacy, "2");
             denyLegacyReads();
         },
         true, Plan::repair(-2), 0},
        {"two older receipts", Value(0),
         [&] {
             put(takeoverLegacy, "2");
             put(takeoverLegacyClearing, "2");
         },
         false, Plan::blocked("mixed legacy receipts"), 0},
        {"a retired older receipt", Value(2),
         [&] {
             // Retired by a helper of this very application.
             becomeHelperOf(self);
             put(takeoverLegacy, "2");
             ASSERT_TRUE(GlobeKey::writeRetirementMarker(fingerprintOf(takeoverLegacy), 2));
             becomeApplication();
         },
         false, Plan::none(), 2},
        {"an unreadable receipt", Value(0), [&] { put(takeoverReceipt, "garbage"); }, false,
         Plan::blocked("unsupported canonical receipt: schema"), 0},
        {"a receipt is left to the helper", Value(0),
         [&] {
             // The older 3 is not acted on: beside a current receipt the setting stays 0, because
             // that receipt, not the older file, tells what the helper has to give back.
             // `receiptOf` ends in the helper's role, hence the switch back below.
             receiptOf(app, 2);
             put(takeoverLegacy, "3");
             becomeApplication();
         },
         true, Plan::repair(-2), 0},
        {"a journal is left to the helper", Value(0),
         [&] {
             // Unreadable text is enough here: the plan comes out as `none`, so the presence of a
             // journal counts and its contents aren't judged by the application.
             put(takeoverJournal, "garbage");
             put(takeoverLegacy, "3");
         },
         false, Plan::none(), 0},
        {"two journals", Value(0),
         [&] {
             // Two journals are a conflict even for the application. It shows up as errno 22,
             // EINVAL, in the reason.
             put(takeoverJournal, "garbage");
             put(takeoverJournalClearing, "garbage");
         },
         false, Plan::blocked("repair journal lstat errno=22"), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir);
        dir = GlobeKey::supportDirectory();
        recordFaults = {};
        // Some cases end in a helper's role, so the application's role is set again for each one.
        becomeApplication();
        store(c.live);
        c.arrange();
        const auto before = files();
        EXPECT_EQ(takeoverText(GlobeKey::prepareLegacyMigration(c.explicitRepair)), takeoverText(c.plan));
        EXPECT_EQ(setting(), c.after);
        EXPECT_EQ(files(), before) << "the application never writes a record";
    }

    // The reverse of the release outside the helper: this step belongs to the application, and the
    // helper is refused even for an explicit repair.
    becomeHelperOf(app);
    EXPECT_EQ(takeoverText(GlobeKey::prepareLegacyMigration(true)),
              takeoverText(Plan::blocked("helper cannot run GUI preflight")));
}

TEST_F(GlobeOwnershipTest, AnOlderReceiptNamingALiveProcessIsLeftAloneButOurOwnIdIsNotProbed) {
    becomeApplication();
    store(Value(0));
    // The fake has no entry for this pid, so a real process is used. It has to outlive the first
    // plan, and it does: its pipe is closed only when `child` goes out of scope.
    TakeoverChild child;
    ASSERT_GT(child.pid(), 0);
    put(takeoverLegacy, "2\n" + std::to_string(child.pid()));
    EXPECT_EQ(takeoverText(GlobeKey::prepareLegacyMigration(false)),
              takeoverText(GlobeLegacyMigrationPlan::blocked("legacy PID alive")));
    EXPECT_EQ(setting(), 0);

    // Our own pid is of course alive, and a probe would block this plan every time. The text form
    // has no start time to tell us from an earlier process with the same number, so the id is
    // passed over and the 2 is restored.
    put(takeoverLegacy, "2\n" + std::to_string(::getpid()));
    EXPECT_EQ(takeoverText(GlobeKey::prepareLegacyMigration(false)),
              takeoverText(GlobeLegacyMigrationPlan::repair(2)));
    EXPECT_EQ(setting(), 2);
    EXPECT_EQ(files(), std::vector<std::string>{takeoverLegacy}) << "the helper retires it";
}

TEST_F(GlobeOwnershipTest, TheOlderBridgeGivesBackOnlyItsOwnParentsReceipt) {
    // This command line gives the older bridge's role, with `app` as its parent by pid alone.
    useGuardRole(std::vector<std::string>{"/opt/Quorvel/quorvel", "--globe-guard", "4242"}, system);
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::optional<Value> live;
        bool released;
        std::optional<std::int64_t> after;
    };
    // A version-2 receipt has to match the parent's pid, start time and boot, while the session
    // isn't compared. A text receipt has only its pid to check, and one without a pid is accepted.
    // With no receipt the result is false, unlike `release`, which returns true when there is
    // nothing to do.
    const std::vector<Case> cases = {
        {"a version-2 receipt of the parent", [&] { legacyV2(app, 2); }, Value(0), true, 2},
        {"a version-2 receipt of -2", [&] { legacyV2(app, -2); }, Value(0), true, std::nullopt},
        {"a version-2 receipt, the user chose meanwhile", [&] { legacyV2(app, 2); }, Value(3), true, 3},
        {"a version-2 receipt of another parent", [&] { legacyV2(other, 2); }, Value(0), false, 0},
        {"a version-2 receipt of the parent's id started later",
         [&] {
             // One microsecond later, 6 instead of 5, makes it a different process under the same
             // pid, so the receipt isn't the parent's.
             legacyV2({app.pid, app.startSeconds, app.startMicroseconds + 1}, 2);
         },
         Value(0), false, 0},
        {"a version-2 receipt of an earlier boot", [&] { legacyV2(app, 2, "boot-S"); }, Value(0), false, 0},
        {"a text receipt without a process id", [&] { put(takeoverLegacy, "1"); }, Value(0), true, 1},
        {"a text receipt of the parent", [&] { put(takeoverLegacy, "3\n4242"); }, Value(0), true, 3},
        {"a text receipt of another process", [&] { put(takeoverLegacy, "3\n4300"); }, Value(0), false, 0},
        {"a receipt being removed", [&] { put(takeoverLegacyClearing, "1"); }, Value(0), true, 1},
        {"no receipt", [] {}, Value(0), false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir);
        dir = GlobeKey::supportDirectory();
        store(c.live);
        c.arrange();
        const auto before = files();
        EXPECT_EQ(GlobeKey::releaseLegacyV1(app, takeoverBoot), c.released);
        EXPECT_EQ(setting(), c.after);
        // Unlike the application, the bridge removes the receipt itself, also when the user's 3
        // was kept. A refusal leaves both the file and the 0.
        if (c.released) {
            EXPECT_TRUE(files().empty());
        } else {
            EXPECT_EQ(files(), before);
        }
    }
}

TEST_F(GlobeOwnershipTest, TheSharedLockLivesInTheDataDirectory) {
    // Processes exclude one another only if they open the same file, so a change to this name or
    // folder would separate them from those still using the old path.
    EXPECT_EQ(GlobeKey::globeLockURL(), GlobeKey::supportDirectory() / "resource-guard-globe.lock");
}

} // namespace
} // namespace quorvel::test
