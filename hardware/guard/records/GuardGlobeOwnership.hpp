#pragma once
// Every change of ownership of the Globe key's system action: the guard helper adopts what an earlier
// helper left, takes the setting, gives it back and runs the explicit repair; the application plans,
// before its helper starts, what to do with a receipt of the older helper generation; the older
// generation's bridge helper restores the setting when its parent exits. Each decision reads the
// records and the live setting again, and whatever cannot be proven is refused with the records
// left as they are. A choice the user made meanwhile always wins over a remembered value.

#include <cstdint>
#include <string>

#include "hardware/guard/protocol/GuardIdentity.hpp"
#include "hardware/guard/protocol/GuardPolicies.hpp"
#include "hardware/guard/records/GuardGlobeRecords.hpp"

namespace quorvel::GlobeKey {

// The shared Globe lock file in the data directory, taken by the guard helpers and, while it plans
// the migration, by the application.
inline constexpr std::string_view globeLockName = "resource-guard-globe.lock";
std::filesystem::path globeLockURL();

// What the application does with an older receipt before its helper starts.
struct GlobeLegacyMigrationPlan {
    enum class Kind { repair, blocked, none };
    Kind kind = Kind::none;
    std::int64_t previous = 0; // repair
    std::string reason;        // blocked

    static GlobeLegacyMigrationPlan repair(std::int64_t previousValue) {
        return {Kind::repair, previousValue, {}};
    }
    static GlobeLegacyMigrationPlan blocked(std::string why) { return {Kind::blocked, 0, std::move(why)}; }
    static GlobeLegacyMigrationPlan none() { return {}; }
    friend bool operator==(const GlobeLegacyMigrationPlan&, const GlobeLegacyMigrationPlan&) = default;
};

// The guard helper's operations (each refuses outside a helper).
PersistentGlobeReceiptAdoption adoptReceiptForPersistentHelper();
PersistentGlobeArmResult armFromPersistentHelper();
// True when the setting is the user's again and no Globe record that could hold it remains.
bool release();
// A journal, a canonical receipt or an older receipt exists or cannot be read.
bool hasGuardReceipt();
bool repairLegacyFromPersistentHelper(std::int64_t previous);
bool recoverRepairJournal();
bool retireLegacy(const FileFingerprint& fingerprint, std::int64_t verifiedPrevious);
bool refreshLegacyMarkerIfNeeded(std::int64_t verifiedPrevious);

// The application, before its helper starts; the caller holds the shared Globe lock file.
GlobeLegacyMigrationPlan prepareLegacyMigration(bool explicitRepair);

// The older generation's bridge helper, after its watched parent exited.
bool releaseLegacyV1(const ResourceGuardProcessIdentity& watchedParent, const std::string& bootID);

} // namespace quorvel::GlobeKey
