/*
 * Moves the Globe key's system action between the user's value and the guard's 0, going by the
 * records on disk and the live setting. A take writes the receipt with the previous value before
 * it writes 0; a give-back restores that value, reads the setting again as proof and only then
 * removes the receipt. An explicit repair works through a journal instead, which a later run can
 * finish after a crash. The order matters, because a record is what the next helper recovers from.
 * prepareLegacyMigration belongs to the application and leaves the record files alone, while the
 * helper's operations refuse to run elsewhere.
 */
#include "hardware/guard/records/GuardGlobeOwnership.hpp"

#include <cerrno>

#include <signal.h>
#include <unistd.h>

#include "hardware/guard/protocol/GuardRole.hpp"
#include "hardware/keys/GlobeKey.hpp"
#include "settings/AppSettings.hpp"
#include "settings/Log.hpp"

namespace quorvel::GlobeKey {

namespace {

namespace fs = std::filesystem;
using Adoption = PersistentGlobeReceiptAdoption;
using ArmResult = PersistentGlobeArmResult;

bool ownershipInHelper() { return PersistentResourceGuard::isHelperProcess(); }

// An absent setting is not 0: an optional without a value compares unequal to it.
bool ownershipReadsZero() { return rawValue() == 0; }

// The setting read now, an absent one as the absent marker.
std::int64_t ownershipLiveValue() { return rawValue().value_or(absentMarker); }

// The setting is exactly what `previous` stands for: absent for the absent marker, else that action.
bool ownershipSettingProves(std::int64_t previous) {
    const auto live = rawValue();
    if (previous == absentMarker) return !live.has_value();
    // The range shuts out 0, so our own take can't pass for a restored value: previous 0 with a
    // live 0 gives false, previous 2 with a live 2 gives true.
    return previous >= 1 && previous <= 3 && live == previous;
}

// The name alone tells the two stages apart, since a removal renames the receipt and leaves its
// contents as they were.
bool ownershipIsClearingFile(const fs::path& url) {
    return url.filename() == fs::path(std::string(RecordNames::receiptClearing));
}

// A fingerprint read back from a journal names the file to remove: only the two older receipt
// names may ever be turned into a path.
bool ownershipIsLegacyName(const std::string& name) {
    return name == RecordNames::legacyReceipt || name == RecordNames::legacyReceiptClearing;
}

// A helper may act on its own record or on one whose owner is dead or had its pid reused. A live
// owner still relies on its record, and an unknown one may be alive, so both are refused.
bool ownershipMayAct(CurrentReceiptAuthority authority) {
    return authority == CurrentReceiptAuthority::ours || authority == CurrentReceiptAuthority::staleOwner;
}

// The previous value an older receipt recorded; none for contents this program can't read.
std::optional<std::int64_t> ownershipLegacyPrevious(const LegacyValue& value) {
    switch (value.kind) {
    case LegacyValue::Kind::v2: return value.receipt->previous;
    case LegacyValue::Kind::text: return value.previous;
    case LegacyValue::Kind::unsupported: break;
    }
    return std::nullopt;
}

// kill(pid, 0) answers for a process that exists, also when it belongs to someone else.
bool ownershipProcessExists(std::int32_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

} // namespace

fs::path globeLockURL() { return supportDirectory() / std::string(globeLockName); }

// Looks for a journal, then a canonical receipt, then an older receipt, and the first one found
// decides the answer. The setting is not touched; the one record written here is a dead owner's
// receipt, taken over under this helper's identity.
PersistentGlobeReceiptAdoption adoptReceiptForPersistentHelper() {
    if (!ownershipInHelper()) return Adoption::blocked;

    const auto journal = repairJournalState();
    if (journal.kind == RepairJournalState::Kind::journal) {
        // Both records name a value to restore and nothing here can tell which one holds, so
        // neither is acted on.
        if (canonicalState().kind != CanonicalState::Kind::absent) {
            qvLog("globe: journal + canonical authority одновременно — READY заблокирован");
            return Adoption::blocked;
        }
        switch (currentReceiptAuthority(journal.journal->owner)) {
        // A journal this helper may act on still isn't a take to adopt: the repair it describes
        // has to be finished first, by release() or recoverRepairJournal().
        case CurrentReceiptAuthority::ours:
        case CurrentReceiptAuthority::staleOwner: return Adoption::recovering;
        case CurrentReceiptAuthority::liveOwner: return Adoption::ownedElsewhere;
        case CurrentReceiptAuthority::unknownOwner: return Adoption::blocked;
        }
        return Adoption::blocked;
    }
    if (journal.kind == RepairJournalState::Kind::unsupported) return Adoption::blocked;

    const auto canonical = canonicalState();
    if (canonical.kind == CanonicalState::Kind::receipt) {
        // A ".clearing" receipt is a give-back under way: only the give-back may finish it.
        const bool clearing = ownershipIsClearingFile(canonical.url);
        switch (currentReceiptAuthority(canonical.receipt->owner)) {
        case CurrentReceiptAuthority::ours: return clearing ? Adoption::recovering : Adoption::adopted;
        case CurrentReceiptAuthority::staleOwner:
            if (clearing) return Adoption::recovering;
            // The recorded value is carried over, not the live one: with a receipt holding 2 and a
            // setting that reads 0, the new receipt holds 2 again. Recording the live 0 would lose
            // the user's action.
            return writeReceipt(canonical.receipt->previous) ? Adoption::adopted : Adoption::blocked;
        case CurrentReceiptAuthority::liveOwner: return Adoption::ownedElsewhere;
        case CurrentReceiptAuthority::unknownOwner: return Adoption::blocked;
        }
        return Adoption::blocked;
    }
    if (canonical.kind == CanonicalState::Kind::unsupported) return Adoption::blocked;

    switch (legacySnapshot().kind) {
    // A retired receipt is still on disk, but its marker says it has been dealt with, so it counts
    // like an absent one.
    case LegacySnapshot::Kind::retired:
    case LegacySnapshot::Kind::absent: return Adoption::none;
    case LegacySnapshot::Kind::denied: return Adoption::protectedLegacy;
    // A readable older receipt goes through the migration and the repair first.
    case LegacySnapshot::Kind::readable:
    case LegacySnapshot::Kind::blocked: return Adoption::blocked;
    }
    return Adoption::blocked;
}

// Takes the setting, or confirms a take that was adopted. With a live 2 and no records, a receipt
// with previous 2 is written, then 0 is applied, and a setting that reads back 0 gives active. The
// receipt comes first: a crash between the two steps then leaves a record of the user's value, not
// a 0 that nobody can undo.
PersistentGlobeArmResult armFromPersistentHelper() {
    if (!ownershipInHelper()) return ArmResult::blocked;

    switch (adoptReceiptForPersistentHelper()) {
    case Adoption::none: {
        const auto live = rawValue();
        // A setting that isn't there is recorded as the marker, so that the give-back removes it
        // again and doesn't invent a number.
        std::int64_t previous = absentMarker;
        if (live) {
            // A 0 is nothing to take: the value to give back would be our own.
            if (*live == 0) return ArmResult::noMutation;
            // A value that can't be recorded couldn't be given back either, so it is left in place
            // and nothing is taken.
            if (!isRecordablePrevious(*live)) return ArmResult::blocked;
            previous = *live;
        }
        if (!writeReceipt(previous)) return ArmResult::blocked;
        writeAndApply(0);
        // The verdict rests on reading the setting again, not on the write having been made.
        const bool taken = ownershipReadsZero();
        qvLog("globe: helper take+verify — {}", taken ? "ok" : "failed");
        if (taken) return ArmResult::active;
        // The receipt stays, so that the give-back restores from it.
        qvLog("globe: take не подтверждён; receipt+flock сохранены для restore retry");
        return ArmResult::blocked;
    }
    case Adoption::adopted: {
        if (ownershipReadsZero()) return ArmResult::active;
        // The user chose another action since the take: that choice stands and the receipt goes.
        const auto live = ownershipLiveValue();
        // The order counts: an older receipt is dealt with first and the canonical one goes last.
        // If either step fails, the chain stops, the answer is blocked and a later call can try
        // again.
        if (isRecordablePrevious(live) && refreshLegacyMarkerIfNeeded(live) && clearCanonicalReceipt())
            return ArmResult::noMutation;
        return ArmResult::blocked;
    }
    case Adoption::ownedElsewhere: return ArmResult::ownedElsewhere;
    case Adoption::recovering:
    case Adoption::protectedLegacy:
    case Adoption::blocked: return ArmResult::blocked;
    }
    return ArmResult::blocked;
}

// Gives the setting back. A pending journal is finished first, then the canonical receipt's value
// is restored if our 0 is still in force, and the receipt is removed last. A failed restore leaves
// the receipt as it was, for the next attempt.
bool release() {
    if (!ownershipInHelper()) {
        qvLog("globe: отказал в release вне persistent helper");
        return false;
    }

    const auto journal = repairJournalState();
    if (journal.kind == RepairJournalState::Kind::unsupported) return false;
    if (journal.kind == RepairJournalState::Kind::journal && !recoverRepairJournal()) return false;

    const auto canonical = canonicalState();
    if (canonical.kind == CanonicalState::Kind::unsupported) return false;
    // No canonical receipt is not yet a success: an older receipt that isn't retired may still
    // stand for a take, and then the answer is false.
    if (canonical.kind == CanonicalState::Kind::absent) return !hasGuardReceipt();

    const auto& receipt = *canonical.receipt;
    if (!ownershipMayAct(currentReceiptAuthority(receipt.owner))) return false;
    // Only our own 0 is replaced; any other value is the user's and is left alone.
    if (ownershipReadsZero()) {
        // The restore must also show in the setting: previous 3 has to read back as 3, and the
        // absent marker needs the setting to be gone.
        if (!applyPrevious(receipt.previous) || !ownershipSettingProves(receipt.previous)) {
            qvLog("globe: restore не подтверждён; v3 receipt+flock сохранены");
            return false;
        }
    }
    // Read anew, because it may be the value just restored or one the user chose. With a receipt
    // holding 1 and a live 3, nothing is written back and 3 is the value that goes into an older
    // receipt's marker.
    const auto live = ownershipLiveValue();
    if (!isRecordablePrevious(live) || !refreshLegacyMarkerIfNeeded(live) || !clearCanonicalReceipt())
        return false;
    // Reached only after the receipt's removal has been flushed, so a give-back that fails earlier
    // leaves this stored value alone.
    AppSettings::shared().setGlobePrevFnUsage(-1);
    qvLog("globe: helper вернул системную роль и долговечно снял v3 receipt");
    return true;
}

// Anything other than a proven absence counts as a receipt, so a record that can't be read answers
// true as well. A retired older receipt is the exception: its file exists, but a marker covers it.
bool hasGuardReceipt() {
    if (repairJournalState().kind != RepairJournalState::Kind::absent) return true;
    if (canonicalState().kind != CanonicalState::Kind::absent) return true;
    switch (legacySnapshot().kind) {
    case LegacySnapshot::Kind::readable:
    case LegacySnapshot::Kind::denied:
    case LegacySnapshot::Kind::blocked: return true;
    case LegacySnapshot::Kind::retired:
    case LegacySnapshot::Kind::absent: return false;
    }
    return true;
}

// Carries out what the journal asks: compares the live setting with the target, applies or keeps a
// value, proves it, retires the older receipt the journal names and clears the journal. No journal
// means nothing to do, which is a success. A refusal before the clearing leaves the journal for
// another run.
bool recoverRepairJournal() {
    if (!ownershipInHelper()) return false;
    const auto state = repairJournalState();
    if (state.kind == RepairJournalState::Kind::absent) return true;
    if (state.kind == RepairJournalState::Kind::unsupported) return false;

    const auto& journal = *state.journal;
    if (canonicalState().kind != CanonicalState::Kind::absent) {
        qvLog("globe repair: journal + canonical authority одновременно — блокирую");
        return false;
    }
    if (!ownershipMayAct(currentReceiptAuthority(journal.owner))) return false;

    const auto live = rawValue();
    const auto resolution = ResourceGuardGlobeRepairPolicy::resolve(live, journal.previous);
    bool userOverride = false;
    switch (resolution.kind()) {
    case ResourceGuardGlobeRepairResolution::Kind::applyTarget:
        if (!applyPrevious(journal.previous)) return false;
        break;
    case ResourceGuardGlobeRepairResolution::Kind::alreadyMatches:
        // A stored -2 stands for the absent setting but can never prove it; it is removed, as a
        // give-back of -2 would.
        if (journal.previous == absentMarker && live && !applyPrevious(absentMarker)) return false;
        break;
    case ResourceGuardGlobeRepairResolution::Kind::blocked: return false;
    case ResourceGuardGlobeRepairResolution::Kind::preserveUserOverride: {
        const auto value = *resolution.userValue();
        qvLog("globe repair: системная роль уже изменена пользователем на {}; сохраняю этот выбор и завершаю "
              "one-shot repair",
              value);
        // The older receipt is retired against the user's value, because retireLegacy compares it
        // with the live setting. If the journal says 1 and the user has chosen 3, passing 1 would
        // fail that proof.
        if (journal.legacyFingerprint && !retireLegacy(*journal.legacyFingerprint, value)) return false;
        userOverride = true;
        break;
    }
    }

    if (!userOverride) {
        // Skipped after a user override, where the setting differs from the target on purpose.
        // Otherwise it is read once more here, so a change made since the decision ends in a
        // refusal.
        if (!ownershipSettingProves(journal.previous)) return false;
        if (const auto& named = journal.legacyFingerprint) {
            const auto legacy = legacySnapshot();
            switch (legacy.kind) {
            // The named file is already gone, as after a run that stopped between its removal and
            // the clearing of the journal.
            case LegacySnapshot::Kind::absent: break;
            case LegacySnapshot::Kind::retired:
            case LegacySnapshot::Kind::readable:
            case LegacySnapshot::Kind::denied:
                // The journal speaks for one exact file. Another file that has since appeared
                // under the same name has a different fingerprint and is not removed on its
                // behalf.
                if (legacy.fingerprint != *named || !retireLegacy(*named, journal.previous)) return false;
                break;
            case LegacySnapshot::Kind::blocked: return false;
            }
        }
    }
    // The journal goes last: a crash before this point leaves it in place, and the next run
    // repeats the steps from the records it finds.
    return clearRepairJournal(state.url, *state.fingerprint);
}

// Takes an older receipt out of force. The marker is written before the unlink, so a crash between
// them leaves a file that is already known to be dealt with. The value passed in must be what the
// setting holds now, which is proven here again.
bool retireLegacy(const FileFingerprint& fingerprintToRetire, std::int64_t verifiedPrevious) {
    const auto refuse = [] {
        qvLog("globe: legacy fingerprint/system proof изменился до retire — блокирую");
        return false;
    };
    if (!ownershipIsLegacyName(fingerprintToRetire.name)) return refuse();
    const auto file = supportDirectory() / fingerprintToRetire.name;

    const auto current = fingerprint(file);
    const bool exact = current.succeeded() && current.value() == fingerprintToRetire;
    if (!ownershipInHelper() || !isRecordablePrevious(verifiedPrevious) ||
        !ResourceGuardLegacyRetirementPolicy::mayWriteMarker(exact, ownershipSettingProves(verifiedPrevious)))
        return refuse();

    if (!writeRetirementMarker(fingerprintToRetire, verifiedPrevious)) return false;

    // The file may have been replaced while the marker was being written, and the proof above
    // speaks only for the earlier one.
    const auto again = fingerprint(file);
    if (!again.succeeded() || again.value() != fingerprintToRetire) {
        qvLog("globe: legacy inode сменился после marker — не удаляю");
        return false;
    }
    if (::unlink(file.c_str()) != 0) {
        const int error = errno;
        if (error == EPERM || error == EACCES) {
            // The file stays; the marker covers it from now on.
            qvLog("globe: legacy receipt App Data не удаляется; exact fingerprint marker активен");
            // Success here depends on the marker being read back and accepted for this exact file.
            return markerMatches(fingerprintToRetire);
        }
        logIO("legacy-unlink", file, error);
        return false;
    }
    // The removal must be on disk before the marker goes. Otherwise a crash could bring the older
    // file back with no marker to cover it.
    if (!flushReceiptDirectory()) return false;
    return removeRetirementMarkerIfLegacyGone();
}

// An already retired receipt goes through retireLegacy too, so that its marker is written anew
// with the current value and this helper's identity. Callers do this while the canonical receipt
// still exists, so a failure leaves them that receipt to retry from.
bool refreshLegacyMarkerIfNeeded(std::int64_t verifiedPrevious) {
    const auto legacy = legacySnapshot();
    switch (legacy.kind) {
    case LegacySnapshot::Kind::retired:
    case LegacySnapshot::Kind::readable:
    case LegacySnapshot::Kind::denied: return retireLegacy(*legacy.fingerprint, verifiedPrevious);
    case LegacySnapshot::Kind::blocked:
        qvLog("globe: не обновил legacy marker перед clear: {}", legacy.reason);
        return false;
    case LegacySnapshot::Kind::absent: return true;
    }
    return false;
}

// Clears the way by finishing an earlier journal and giving back a canonical receipt, then writes
// a journal for the wanted value. A fresh repair and one resumed after a crash thus run through
// the same recoverRepairJournal.
bool repairLegacyFromPersistentHelper(std::int64_t previous) {
    if (!ownershipInHelper() || !isRecordablePrevious(previous)) return false;

    const auto journal = repairJournalState();
    if (journal.kind == RepairJournalState::Kind::unsupported) return false;
    if (journal.kind == RepairJournalState::Kind::journal) {
        if (!recoverRepairJournal()) return false;
        // The finished journal may have had another target or yielded to the user's choice. Only
        // if the setting already matches this call's value is there nothing left to do.
        if (ownershipSettingProves(previous)) return true;
    }

    const auto canonical = canonicalState();
    if (canonical.kind == CanonicalState::Kind::unsupported) {
        qvLog("globe: GLOBEFIX blocked by unsupported canonical receipt ({})", canonical.reason);
        return false;
    }
    // The receipt has to be gone before a journal is written, since the two together block every
    // later step.
    if (canonical.kind == CanonicalState::Kind::receipt && !release()) return false;

    std::optional<FileFingerprint> toRetire;
    const auto legacy = legacySnapshot();
    switch (legacy.kind) {
    case LegacySnapshot::Kind::retired: toRetire = legacy.fingerprint; break;
    case LegacySnapshot::Kind::readable:
        toRetire = legacy.fingerprint;
        // While the older take is in force, its record decides what comes back.
        if (ownershipReadsZero() && ownershipLegacyPrevious(legacy.value) != previous) return false;
        break;
    // The contents can't be read, but the fingerprint is known, and that is what the journal needs
    // to name the file.
    case LegacySnapshot::Kind::denied:
        if (legacy.error != EPERM && legacy.error != EACCES) return false;
        toRetire = legacy.fingerprint;
        break;
    case LegacySnapshot::Kind::blocked:
        qvLog("globe: legacy repair blocked: {}", legacy.reason);
        return false;
    case LegacySnapshot::Kind::absent: break;
    }

    if (!writeRepairJournal(previous, toRetire)) return false;
    return recoverRepairJournal();
}

// Looks at an older receipt only when no canonical receipt or journal exists. The one thing it may
// change is the setting, when the older take still reads 0; the older file itself is left for the
// helper to retire.
GlobeLegacyMigrationPlan prepareLegacyMigration(bool explicitRepair) {
    using Plan = GlobeLegacyMigrationPlan;
    if (ownershipInHelper()) return Plan::blocked("helper cannot run GUI preflight");

    const auto canonical = canonicalState();
    if (canonical.kind == CanonicalState::Kind::unsupported)
        return Plan::blocked("unsupported canonical receipt: " + canonical.reason);
    // Only the presence of the journal is asked for, because its contents are for the helper to
    // read.
    const auto journalPresence = repairJournalPathPresence();
    if (!journalPresence.succeeded())
        return Plan::blocked("repair journal lstat errno=" + std::to_string(journalPresence.error()));

    // A receipt or a journal is the helper's to finish.
    const bool helperRecords = canonical.kind == CanonicalState::Kind::receipt || journalPresence.value();
    if (!helperRecords) {
        const auto legacy = legacySnapshot();
        std::optional<std::int64_t> olderPrevious;
        switch (legacy.kind) {
        case LegacySnapshot::Kind::readable:
            switch (legacy.value.kind) {
            case LegacyValue::Kind::v2: {
                const auto& receipt = *legacy.value.receipt;
                const auto authority = currentReceiptAuthority(receipt.owner);
                if (authority == CurrentReceiptAuthority::liveOwner)
                    return Plan::blocked("legacy exact owner alive");
                if (authority == CurrentReceiptAuthority::unknownOwner)
                    return Plan::blocked("legacy owner liveness unknown");
                olderPrevious = receipt.previous;
                break;
            }
            case LegacyValue::Kind::text: {
                const auto pid = legacy.value.pid;
                // The text form holds a bare number, so another process that merely reuses the pid
                // also blocks the plan. Our own pid is no sign of a live older owner.
                if (pid && *pid != static_cast<std::int32_t>(::getpid()) && ownershipProcessExists(*pid))
                    return Plan::blocked("legacy PID alive");
                olderPrevious = legacy.value.previous;
                break;
            }
            case LegacyValue::Kind::unsupported: return Plan::blocked("unsupported legacy");
            }
            break;
        case LegacySnapshot::Kind::denied:
            // The recorded value is out of reach, so an explicit repair falls back to removing the
            // setting, and only while it reads 0.
            if (explicitRepair && ownershipReadsZero()) return Plan::repair(absentMarker);
            return Plan::blocked("legacy App Data errno=" + std::to_string(legacy.error));
        case LegacySnapshot::Kind::blocked: return Plan::blocked(legacy.reason);
        case LegacySnapshot::Kind::retired:
        case LegacySnapshot::Kind::absent: break;
        }

        if (olderPrevious) {
            if (ownershipReadsZero()) {
                // The older take is still in force: its value comes back before the helper retires it.
                if (applyPrevious(*olderPrevious) && ownershipSettingProves(*olderPrevious))
                    return Plan::repair(*olderPrevious);
                return Plan::blocked("legacy restore not verified");
            }
            const auto live = ownershipLiveValue();
            if (isRecordablePrevious(live)) return Plan::repair(live);
            return Plan::blocked("live globe value unsupported");
        }
    }
    // Also reached when the helper's own records exist. An explicit request is then still passed
    // on, with the absent marker as its target.
    return explicitRepair ? Plan::repair(absentMarker) : Plan::none();
}

// Has no helper check: the right to act comes from the receipt naming the watched parent. The
// setting is restored only if it still reads 0, and the file is removed only if it is still the
// one that was read.
bool releaseLegacyV1(const ResourceGuardProcessIdentity& watchedParent, const std::string& bootID) {
    const auto legacy = legacySnapshot();
    if (legacy.kind != LegacySnapshot::Kind::readable) return false;

    std::int64_t previous = 0;
    switch (legacy.value.kind) {
    case LegacyValue::Kind::v2: {
        const auto& owner = legacy.value.receipt->owner;
        // Pids are handed out afresh after a reboot, so the process identity counts only together
        // with the boot it belongs to.
        if (owner.process != watchedParent || owner.bootID != bootID) return false;
        previous = legacy.value.receipt->previous;
        break;
    }
    case LegacyValue::Kind::text:
        // A text receipt without a pid names nobody and is accepted as it is.
        if (legacy.value.pid && *legacy.value.pid != watchedParent.pid) return false;
        previous = legacy.value.previous;
        break;
    case LegacyValue::Kind::unsupported: return false;
    }

    if (ownershipReadsZero() && !applyPrevious(previous)) return false;
    // A setting that still reads 0 means the receipt is still needed, whatever applyPrevious
    // answered.
    if (ownershipReadsZero()) return false;

    // Restored, or changed by the user: the older receipt has done its job.
    const auto& proven = *legacy.fingerprint;
    const auto file = supportDirectory() / proven.name;
    const auto now = fingerprint(file);
    if (!now.succeeded() || now.value() != proven) return false;
    // A file that is already gone is the wanted outcome, so ENOENT is no failure.
    if (::unlink(file.c_str()) != 0 && errno != ENOENT) return false;
    return flushReceiptDirectory();
}

} // namespace quorvel::GlobeKey
