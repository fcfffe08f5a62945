#pragma once
// The Globe key's ownership records: the small durable files in the data directory through which a
// guard helper proves, after any crash of either process, what it changed, for whom and what it has
// to put back. Whatever cannot be proven blocks the change and is logged; only a guard helper writes
// or removes them. A record file is a regular file with one hard link and 1 to 16,384 bytes.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "hardware/guard/protocol/GuardIdentity.hpp"
#include "hardware/keys/GlobeKey.hpp"
#include "settings/SettingsTypes.hpp"

namespace quorvel::GlobeKey {

namespace RecordNames {
inline constexpr std::string_view receipt = "resource-guard-globe-receipt-v3.json";
inline constexpr std::string_view receiptClearing = "resource-guard-globe-receipt-v3.clearing";
inline constexpr std::string_view repairJournal = "resource-guard-globe-repair-v1.json";
inline constexpr std::string_view repairJournalClearing = "resource-guard-globe-repair-v1.clearing";
inline constexpr std::string_view retirementMarker = "resource-guard-globe-legacy-retired-v1.json";
// The older helper generation's receipt: read here, never written.
inline constexpr std::string_view legacyReceipt = "globe-fn-receipt";
inline constexpr std::string_view legacyReceiptClearing = "globe-fn-receipt.clearing";
} // namespace RecordNames

inline constexpr std::int64_t recordMaximumBytes = 16'384;

// A previous value that a record may hold: 1 to 3, or absentMarker.
constexpr bool isRecordablePrevious(std::int64_t previous) {
    return previous == absentMarker || (previous >= 1 && previous <= 3);
}

// The identity of one file at one moment, from lstat (links are not followed). Equal when all nine
// fields are equal. JSON keys are the field names.
struct FileFingerprint {
    std::string name; // last path component
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::uint32_t mode = 0; // type and permission bits
    std::int64_t modifiedSeconds = 0;
    std::int64_t modifiedNanoseconds = 0;
    std::int64_t changedSeconds = 0;
    std::int64_t changedNanoseconds = 0;

    friend bool operator==(const FileFingerprint&, const FileFingerprint&) = default;
};
void to_json(nlohmann::ordered_json& j, const FileFingerprint& fingerprint);
void from_json(const nlohmann::json& j, FileFingerprint& fingerprint);

// The result of a file step: a value, or the errno it failed with.
template <class Value> class POSIXResult {
  public:
    static POSIXResult success(Value value) { return POSIXResult(std::move(value), 0); }
    static POSIXResult failure(std::int32_t error) { return POSIXResult(std::nullopt, error); }

    bool succeeded() const { return value_.has_value(); }
    const Value& value() const { return *value_; }
    std::int32_t error() const { return error_; } // 0 on success

    friend bool operator==(const POSIXResult&, const POSIXResult&) = default;

  private:
    POSIXResult(std::optional<Value> value, std::int32_t error) : value_(std::move(value)), error_(error) {}
    std::optional<Value> value_;
    std::int32_t error_ = 0;
};

// A whole record file and the fingerprint it was proven against.
struct Snapshot {
    std::vector<std::uint8_t> bytes;
    FileFingerprint fingerprint;

    friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

enum class ReceiptPhase { active };
std::string_view rawValue(ReceiptPhase phase);

// The canonical receipt: the helper took the setting and must restore `previous`.
struct Receipt {
    std::int64_t version = 3;
    std::int64_t previous = 0;
    ResourceGuardOwnershipIdentity owner;
    ResourceGuardProcessIdentity helper;
    std::string transaction; // a new lower-case UUID for every write
    ReceiptPhase phase = ReceiptPhase::active;

    bool isSemanticallyValid() const;
    friend bool operator==(const Receipt&, const Receipt&) = default;
};
void to_json(nlohmann::ordered_json& j, const Receipt& receipt);
void from_json(const nlohmann::json& j, Receipt& receipt);

// The repair journal: an explicit repair to `previous` is under way.
struct RepairJournal {
    std::int64_t version = 1;
    std::int64_t previous = 0;
    std::optional<FileFingerprint> legacyFingerprint; // the older receipt the repair retires
    ResourceGuardOwnershipIdentity owner;
    ResourceGuardProcessIdentity helper;
    std::string transaction;
    double createdAt = 0; // seconds since 1970

    bool isSemanticallyValid() const;
    friend bool operator==(const RepairJournal&, const RepairJournal&) = default;
};
void to_json(nlohmann::ordered_json& j, const RepairJournal& journal);
void from_json(const nlohmann::json& j, RepairJournal& journal);

// The retirement marker: this exact older receipt is dealt with.
struct LegacyRetirementMarker {
    std::int64_t version = 1;
    std::vector<FileFingerprint> fingerprints;
    std::int64_t verifiedPrevious = 0; // proven on the live system when the older receipt was retired
    ResourceGuardOwnershipIdentity owner;
    ResourceGuardProcessIdentity helper;
    std::string transaction;
    double completedAt = 0; // seconds since 1970

    bool isSemanticallyValid() const;
    friend bool operator==(const LegacyRetirementMarker&, const LegacyRetirementMarker&) = default;
};
void to_json(nlohmann::ordered_json& j, const LegacyRetirementMarker& marker);
void from_json(const nlohmann::json& j, LegacyRetirementMarker& marker);

// The JSON form of the older generation's receipt; never written here.
struct LegacyV2Receipt {
    std::int64_t version = 2;
    std::int64_t previous = 0;
    ResourceGuardOwnershipIdentity owner;

    bool isSemanticallyValid() const;
    friend bool operator==(const LegacyV2Receipt&, const LegacyV2Receipt&) = default;
};
void from_json(const nlohmann::json& j, LegacyV2Receipt& receipt);

// The decoded older receipt.
struct LegacyValue {
    enum class Kind { v2, text, unsupported };
    Kind kind = Kind::unsupported;
    std::optional<LegacyV2Receipt> receipt; // v2
    std::int64_t previous = 0;              // text
    std::optional<std::int32_t> pid;        // text, when it has a second line

    static LegacyValue v2(LegacyV2Receipt r) { return {Kind::v2, std::move(r), 0, std::nullopt}; }
    static LegacyValue text(std::int64_t previousValue, std::optional<std::int32_t> ownerPid) {
        return {Kind::text, std::nullopt, previousValue, ownerPid};
    }
    static LegacyValue unsupported() { return {}; }
    friend bool operator==(const LegacyValue&, const LegacyValue&) = default;
};

// What the older receipt looks like now.
struct LegacySnapshot {
    enum class Kind {
        retired,  // it exists and the marker covers it
        readable, // `value`, `fingerprint`
        denied,   // it exists, but reading it is refused (EPERM or EACCES in `error`)
        blocked,  // `reason`
        absent,
    };
    Kind kind = Kind::absent;
    std::optional<FileFingerprint> fingerprint;
    LegacyValue value;
    std::int32_t error = 0;
    std::string reason;

    static LegacySnapshot retired(FileFingerprint f) { return {Kind::retired, std::move(f), {}, 0, {}}; }
    static LegacySnapshot readable(LegacyValue v, FileFingerprint f) {
        return {Kind::readable, std::move(f), std::move(v), 0, {}};
    }
    static LegacySnapshot denied(FileFingerprint f, std::int32_t errorNumber) {
        return {Kind::denied, std::move(f), {}, errorNumber, {}};
    }
    static LegacySnapshot blocked(std::string why) {
        return {Kind::blocked, std::nullopt, {}, 0, std::move(why)};
    }
    static LegacySnapshot absent() { return {}; }
    friend bool operator==(const LegacySnapshot&, const LegacySnapshot&) = default;
};

// The canonical receipt as the directory holds it now.
struct CanonicalState {
    enum class Kind { receipt, unsupported, absent };
    Kind kind = Kind::absent;
    std::optional<Receipt> receipt;
    std::filesystem::path url; // the main file or its ".clearing" twin
    std::optional<FileFingerprint> fingerprint;
    std::string reason; // unsupported

    static CanonicalState ofReceipt(Receipt r, std::filesystem::path file, FileFingerprint f) {
        return {Kind::receipt, std::move(r), std::move(file), std::move(f), {}};
    }
    static CanonicalState unsupported(std::string why) {
        return {Kind::unsupported, std::nullopt, {}, std::nullopt, std::move(why)};
    }
    static CanonicalState absent() { return {}; }
    friend bool operator==(const CanonicalState&, const CanonicalState&) = default;
};

struct RepairJournalState {
    enum class Kind { journal, unsupported, absent };
    Kind kind = Kind::absent;
    std::optional<RepairJournal> journal;
    std::filesystem::path url;
    std::optional<FileFingerprint> fingerprint;
    std::string reason;

    static RepairJournalState ofJournal(RepairJournal r, std::filesystem::path file, FileFingerprint f) {
        return {Kind::journal, std::move(r), std::move(file), std::move(f), {}};
    }
    static RepairJournalState unsupported(std::string why) {
        return {Kind::unsupported, std::nullopt, {}, std::nullopt, std::move(why)};
    }
    static RepairJournalState absent() { return {}; }
    friend bool operator==(const RepairJournalState&, const RepairJournalState&) = default;
};

// Who may act on a record with a given owner.
enum class CurrentReceiptAuthority {
    ours,         // this process may act for that owner
    staleOwner,   // the owner died or its process id now names another process
    liveOwner,    // the owner is another live process
    unknownOwner, // the owner's liveness cannot be told
};

// The file steps (Algorithms of the records).
POSIXResult<FileFingerprint> fingerprint(const std::filesystem::path& url);
// Reads a whole record file and proves it unchanged during the read (ESTALE when it changed).
POSIXResult<Snapshot> readSnapshot(const std::filesystem::path& url,
                                   const std::optional<FileFingerprint>& expected);
// Temporary file, synchronised, renamed onto the target, directory synchronised; helper only.
bool durableWrite(const std::vector<std::uint8_t>& data, const std::filesystem::path& url);
bool flushReceiptDirectory();
// "globe: <operation> <file name> не выполнено: errno=<n> <text>".
void logIO(std::string_view operation, const std::filesystem::path& url, std::int32_t error);

// The readers: one state per record kind.
CanonicalState canonicalState(); // also renews the held receipt handle
RepairJournalState repairJournalState();
POSIXResult<bool> repairJournalPathPresence();
LegacyValue decodeLegacy(const std::vector<std::uint8_t>& bytes);
LegacySnapshot legacySnapshot();
CurrentReceiptAuthority currentReceiptAuthority(const ResourceGuardOwnershipIdentity& owner);
bool markerMatches(const FileFingerprint& fingerprint);

// The writers (helper only) and the removals.
bool writeReceipt(std::int64_t previous);
bool clearCanonicalReceipt();
bool writeRepairJournal(std::int64_t previous, const std::optional<FileFingerprint>& legacyFingerprint);
bool clearRepairJournal(const std::filesystem::path& source, const FileFingerprint& fingerprint);
bool writeRetirementMarker(const FileFingerprint& fingerprint, std::int64_t verifiedPrevious);
bool removeRetirementMarkerIfLegacyGone();

// The fingerprint of the canonical receipt that this process holds open, if any.
std::optional<FileFingerprint> heldReceiptFingerprint();

// The file steps that may meet a fault. A hook runs just before the step's system call; a non-zero
// result fails the step with that errno, 0 lets it run.
enum class RecordStep {
    openForRead,   // the open of a snapshot read
    read,          // the reading of a snapshot's bytes
    directorySync, // the fsync of the data directory
};
using RecordStepHook = std::function<int(RecordStep, const std::filesystem::path&)>;

// This process's side of the records, a slot of the process context: the canonical receipt it holds
// open until the receipt is removed (a new process starts without one), and the hook its file steps
// run (none in the product; tests give scripted faults).
class RecordsState {
  public:
    explicit RecordsState(RecordStepHook beforeStep = {});
    ~RecordsState();
    RecordsState(const RecordsState&) = delete;
    RecordsState& operator=(const RecordsState&) = delete;

    static RecordsState& shared();

    // The errno that `step` on `url` fails with, or 0.
    int faultBefore(RecordStep step, const std::filesystem::path& url) const;

    // Read and written only with `receiptHandleLock` held.
    std::mutex receiptHandleLock;
    int heldReceiptFD = -1;
    std::optional<FileFingerprint> heldReceiptFingerprint;

  private:
    const RecordStepHook beforeStep_;
};

} // namespace quorvel::GlobeKey

namespace quorvel {
template <> std::optional<GlobeKey::ReceiptPhase> fromRaw<GlobeKey::ReceiptPhase>(std::string_view raw);
} // namespace quorvel
