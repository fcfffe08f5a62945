/*
 * Reads, writes and removes the Globe records: the version-3 receipt, the repair journal, the
 * retirement marker and the receipts of older formats. A write fills a temporary file, flushes it,
 * renames it into place and flushes the directory; a read is enclosed by two fingerprints, so a
 * file that changes meanwhile is refused. Receipt and journal are removed in two stages, a rename
 * to a clearing name and an unlink. canonicalState leaves the receipt it read open in
 * RecordsState, and clearCanonicalReceipt needs that descriptor. Writes and removals are refused
 * outside a helper, and a doubtful read gives a blocking state instead of an absent one.
 */
#include "hardware/guard/records/GuardGlobeRecords.hpp"
#include "hardware/guard/records/GuardRecordFields.hpp"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "hardware/guard/protocol/GuardPolicies.hpp"
#include "hardware/guard/protocol/GuardRole.hpp"
#include "platform/context/ProcessContext.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/foundation/IntegerText.hpp"
#include "platform/foundation/UUID.hpp"
#include "platform/text/Text.hpp"
#include "settings/Log.hpp"

namespace quorvel::GlobeKey {

namespace {

namespace fs = std::filesystem;

// Gives the step hook its say before a system call: a non-zero answer is handled like that call's
// errno, and 0 lets the step go ahead.
int recordsFault(RecordStep step, const fs::path& url) {
    return RecordsState::shared().faultBefore(step, url);
}

// Closes on every path unless released.
class RecordsDescriptor {
  public:
    explicit RecordsDescriptor(int fd) : fd_(fd) {}
    ~RecordsDescriptor() { close(); }
    RecordsDescriptor(const RecordsDescriptor&) = delete;
    RecordsDescriptor& operator=(const RecordsDescriptor&) = delete;
    int get() const { return fd_; }
    // Hands the descriptor to the caller, who must close it; the destructor then finds -1 and does
    // nothing.
    int release() { return std::exchange(fd_, -1); }
    // The errno of a failed close, else 0.
    int close() {
        if (fd_ < 0) return 0;
        // The member becomes -1 before the result is known, so a failed close is not repeated. By
        // then the number may belong to another open file.
        const int rc = ::close(std::exchange(fd_, -1));
        return rc == 0 ? 0 : errno;
    }

  private:
    int fd_;
};

// A regular file is opened without ever blocking (a FIFO swapped in can't stall us).
constexpr int recordsReadFlags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;

// Some failures set no errno, such as a write that returns 0. The fallback keeps the code from
// being 0, which would read as success.
int recordsErrnoOr(int fallback) { return errno != 0 ? errno : fallback; }

fs::path recordsURL(std::string_view name) { return supportDirectory() / std::string(name); }

std::string recordsFileName(const fs::path& url) { return url.filename().string(); }

bool recordsOwnerValid(const ResourceGuardOwnershipIdentity& owner) {
    return GuardRecordFields::isValidProcess(owner.process) && !GuardRecordFields::isBlank(owner.bootID) &&
           !GuardRecordFields::isBlank(owner.session);
}

// An ordered object keeps its fields in the order they are set here, so equal owners give equal
// text.
nlohmann::ordered_json recordsOwnerJSON(const ResourceGuardOwnershipIdentity& owner) {
    nlohmann::ordered_json j;
    j["process"] = GuardRecordFields::processJSON(owner.process);
    j["bootID"] = owner.bootID;
    j["session"] = owner.session;
    return j;
}

// Compact JSON, no white space; none when it can't be encoded (a string that isn't UTF-8).
template <class Record> std::optional<std::vector<std::uint8_t>> recordsEncode(const Record& record) {
    try {
        const nlohmann::ordered_json j = record;
        const std::string text = j.dump();
        return std::vector<std::uint8_t>(text.begin(), text.end());
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// A parse error or an exception from the record's from_json ends as none. Whether the values make
// sense is a separate question, which callers put to isSemanticallyValid before they use the
// record.
template <class Record> std::optional<Record> recordsDecode(const std::vector<std::uint8_t>& bytes) {
    try {
        return nlohmann::json::parse(bytes.begin(), bytes.end()).get<Record>();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// A UUID that can't be made gives none, and both callers then refuse to write.
std::optional<std::string> recordsLowerUUID() {
    try {
        std::string text = platform::foundation::UUID().uuidString();
        for (auto& c : text)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return text;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// What a rename does not change: the name and the status-change time are left out.
bool recordsSameFileAfterRename(const FileFingerprint& now, const FileFingerprint& proven) {
    return now.device == proven.device && now.inode == proven.inode && now.size == proven.size &&
           now.mode == proven.mode && now.modifiedSeconds == proven.modifiedSeconds &&
           now.modifiedNanoseconds == proven.modifiedNanoseconds;
}

// An inode number is unique only within its file system, so the device has to match as well.
bool recordsSameInode(const struct stat& st, const FileFingerprint& f) {
    return std::uint64_t(st.st_dev) == f.device && std::uint64_t(st.st_ino) == f.inode;
}

// A rename that never replaces what is at `to`: a file that appeared there would otherwise be
// removed without its identity ever being proven. 0 or the errno.
int recordsRenameNoReplace(const fs::path& from, const fs::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    // These two codes can mean that the flag isn't supported. Others, such as EEXIST for an
    // occupied name, are the real answer and go back to the caller.
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // A file system without the flag: look, then rename.
    struct stat st {};
    // lstat doesn't follow links, so even a symbolic link that leads nowhere counts as something
    // at the target.
    if (::lstat(to.c_str(), &st) == 0) return EEXIST;
    if (errno != ENOENT) return errno;
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

// With replace, the rename puts the new record over an older one in a single step; with
// keepExisting, an occupied name fails with EEXIST and the older record stays.
enum class RecordsTarget { replace, keepExisting };

// The data is flushed before the rename, or a crash could leave the record's name on an empty or
// partial file. True means the directory flush succeeded too. False can also come after the
// rename, so a caller must not conclude from it that the record is unchanged.
bool recordsDurableWrite(const std::vector<std::uint8_t>& data, const fs::path& url, RecordsTarget target) {
    if (!PersistentResourceGuard::isHelperProcess()) {
        qvLog("globe: отказал в записи receipt вне helper");
        return false;
    }
    const auto uuid = recordsLowerUUID();
    if (!uuid) {
        logIO("create", url, EIO);
        return false;
    }
    // The temporary file sits beside its target because a rename can't cross file systems. A
    // record NAME is first written as .NAME.UUID.tmp.
    const fs::path temporary = url.parent_path() / ("." + recordsFileName(url) + "." + *uuid + ".tmp");
    // O_EXCL makes the open fail if the name is taken, so what is written to is a file created
    // here.
    RecordsDescriptor fd(
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.get() < 0) {
        logIO("create", temporary, errno);
        return false;
    }
    int error = 0;
    // The umask may have narrowed the mode; the record is exactly 0600.
    if (::fchmod(fd.get(), 0600) != 0) error = recordsErrnoOr(EIO);
    // A write may take only part of the data: of 300 bytes the first call may store 200, and the
    // next then starts at offset 200 with 100 to go. A call interrupted by a signal is simply
    // repeated.
    for (std::size_t done = 0; error == 0 && done < data.size();) {
        // Cleared so that a write returning 0 is reported as EIO and not under the code of some
        // earlier failure.
        errno = 0;
        const ssize_t n = ::write(fd.get(), data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error = recordsErrnoOr(EIO);
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    // The flush runs after a failed write too, but the first error is the one kept for the log.
    if (::fsync(fd.get()) != 0 && error == 0) error = recordsErrnoOr(EIO);
    // Closing can be the moment at which a delayed write error comes out, so its result decides as
    // well.
    if (const int closeError = fd.close(); closeError != 0 && error == 0) error = closeError;
    if (error != 0) {
        ::unlink(temporary.c_str());
        logIO("write/fsync", temporary, error);
        return false;
    }
    // Until this rename readers see the older record or none; after it they see the complete new
    // one.
    const int renameError = target == RecordsTarget::replace
                                ? (::rename(temporary.c_str(), url.c_str()) == 0 ? 0 : errno)
                                : recordsRenameNoReplace(temporary, url);
    if (renameError != 0) {
        ::unlink(temporary.c_str());
        logIO("rename", url, renameError);
        return false;
    }
    // The rename is a change to the directory, and flushing the file doesn't cover it. If this
    // fails, the new record stays in place although the answer is false.
    if (!flushReceiptDirectory()) {
        qvLog("globe: rename {} есть, но fsync каталога не доказан", qvLogValue(recordsFileName(url)));
        return false;
    }
    return true;
}

// Removals belong to the helper, like writes.
bool recordsMayRemove() {
    if (PersistentResourceGuard::isHelperProcess()) return true;
    qvLog("globe: отказал в удалении записи вне helper");
    return false;
}

// Which of a record's two files exist; the first errno other than ENOENT stops the look.
struct RecordsPair {
    std::vector<fs::path> existing;
    int error = 0;
    fs::path failedAt;
};

// lstat sees the names themselves, so a symbolic link counts as existing too and is turned down
// later, when its fingerprint is taken.
RecordsPair recordsLstatPair(const fs::path& main, const fs::path& clearing) {
    RecordsPair out;
    for (const auto* file : {&main, &clearing}) {
        struct stat st {};
        if (::lstat(file->c_str(), &st) == 0) {
            out.existing.push_back(*file);
        } else if (errno != ENOENT) {
            // The list may be incomplete from here on, which is why callers look at the error
            // before they count the files.
            out.error = errno;
            out.failedAt = *file;
            return out;
        }
    }
    return out;
}

// One record kind's file read whole, or why not.
struct RecordsRead {
    // refused means that something is there or couldn't be ruled out. It must not be treated like
    // absent, which lets a new record be written.
    enum class Kind { absent, refused, read };
    Kind kind = Kind::absent;
    std::string reason;
    fs::path file;
    Snapshot snapshot;
};

// The log words and refusal reasons in which receipt and journal differ; the reading itself is the
// same for both.
struct RecordsReadTexts {
    std::string_view lstatOperation;
    std::string_view readOperation;
    std::string_view mixedLine;
    std::string_view mixedReason;
};

// The main and the clearing file are two stages of one record, so no more than one of them may
// exist. The result carries the path that was found, which tells the caller how far a removal had
// got.
RecordsRead recordsReadKind(const fs::path& main, const fs::path& clearing, const RecordsReadTexts& texts) {
    RecordsRead out;
    const auto pair = recordsLstatPair(main, clearing);
    if (pair.error != 0) {
        logIO(texts.lstatOperation, pair.failedAt, pair.error);
        out.kind = RecordsRead::Kind::refused;
        out.reason = "lstat";
        return out;
    }
    if (pair.existing.empty()) return out;
    // With both files present nothing shows which one holds, so neither is read.
    if (pair.existing.size() == 2) {
        qvLog(texts.mixedLine);
        out.kind = RecordsRead::Kind::refused;
        out.reason = std::string(texts.mixedReason);
        return out;
    }
    out.file = pair.existing.front();
    // No earlier fingerprint exists to compare with; readSnapshot still checks the file against
    // itself before and after reading.
    auto snapshot = readSnapshot(out.file, std::nullopt);
    if (!snapshot.succeeded()) {
        logIO(texts.readOperation, out.file, snapshot.error());
        out.kind = RecordsRead::Kind::refused;
        out.reason = "read errno=" + std::to_string(snapshot.error());
        return out;
    }
    out.kind = RecordsRead::Kind::read;
    out.snapshot = snapshot.value();
    return out;
}

// Descriptor and fingerprint are dropped under one lock, so a reader can't find one without the
// other. It does nothing harmful when no receipt is held: the descriptor is then below 0 and isn't
// closed.
void recordsReleaseHeldReceipt() {
    auto& state = RecordsState::shared();
    std::lock_guard lock(state.receiptHandleLock);
    if (state.heldReceiptFD >= 0) ::close(state.heldReceiptFD);
    state.heldReceiptFD = -1;
    state.heldReceiptFingerprint.reset();
}

// The text form is the previous value, optionally followed by a second line with the owner's pid.
// The text "2" gives 2 without a pid, and "2", a line break and "412" give 2 with pid 412. One
// more break after the pid makes the whole text unsupported.
LegacyValue recordsLegacyText(const std::vector<std::uint8_t>& bytes) {
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (!platform::text::isValidUtf8(text)) return LegacyValue::unsupported();
    const auto firstBreak = text.find('\n');
    // Without a line break the position is npos, and substr then takes the whole text as the first
    // line.
    const auto firstLine = text.substr(0, firstBreak);
    const auto previous =
        platform::foundation::parseInt64(platform::text::trimmedWhitespaceAndNewlines(firstLine));
    if (!previous || !isRecordablePrevious(*previous)) return LegacyValue::unsupported();
    if (firstBreak == std::string_view::npos) return LegacyValue::text(*previous, std::nullopt);
    const auto secondLine = text.substr(firstBreak + 1);
    if (secondLine.find('\n') != std::string_view::npos) return LegacyValue::unsupported();
    const auto pid =
        platform::foundation::parseInt64(platform::text::trimmedWhitespaceAndNewlines(secondLine));
    // Pids 0 and 1 can't be an application's, and the upper bound keeps the cast to 32 bits from
    // changing the number.
    if (!pid || *pid < 2 || *pid > std::numeric_limits<std::int32_t>::max())
        return LegacyValue::unsupported();
    return LegacyValue::text(*previous, static_cast<std::int32_t>(*pid));
}

ResourceGuardOwnerLiveness recordsLivenessOf(CurrentReceiptAuthority authority) {
    switch (authority) {
    case CurrentReceiptAuthority::staleOwner: return ResourceGuardOwnerLiveness::deadOrReused;
    case CurrentReceiptAuthority::liveOwner: return ResourceGuardOwnerLiveness::alive;
    // Ours has no liveness of its own here: markerMatches passes that fact to the policy as a
    // separate argument.
    case CurrentReceiptAuthority::ours:
    case CurrentReceiptAuthority::unknownOwner: break;
    }
    return ResourceGuardOwnerLiveness::unknown;
}

// The owner and helper every record carries; none outside a helper or when either is unknown.
struct RecordsAuthors {
    ResourceGuardOwnershipIdentity owner;
    ResourceGuardProcessIdentity helper;
    std::string transaction;
};

std::optional<RecordsAuthors> recordsAuthors(std::int64_t previous) {
    // An unrecordable value is stopped here, before any record is built around it.
    if (!PersistentResourceGuard::isHelperProcess() || !isRecordablePrevious(previous)) return std::nullopt;
    auto owner = PersistentResourceGuard::globeReceiptOwner();
    auto helper = PersistentResourceGuard::globeHelperIdentity();
    auto transaction = recordsLowerUUID();
    if (!owner || !helper || !transaction) return std::nullopt;
    // The transaction is new for each record, so two receipts with the same value and owner still
    // differ. writeReceipt relies on this when it compares what it reads back with what it wrote.
    return RecordsAuthors{std::move(*owner), *helper, std::move(*transaction)};
}

} // namespace

// MARK: JSON

void to_json(nlohmann::ordered_json& j, const FileFingerprint& f) {
    j = nlohmann::ordered_json::object();
    j["name"] = f.name;
    j["device"] = f.device;
    j["inode"] = f.inode;
    j["size"] = f.size;
    j["mode"] = f.mode;
    j["modifiedSeconds"] = f.modifiedSeconds;
    j["modifiedNanoseconds"] = f.modifiedNanoseconds;
    j["changedSeconds"] = f.changedSeconds;
    j["changedNanoseconds"] = f.changedNanoseconds;
}

void from_json(const nlohmann::json& j, FileFingerprint& f) {
    constexpr auto u64 = std::numeric_limits<std::uint64_t>::max();
    // Filled apart and assigned at the end, as in the other from_json functions: a field that
    // throws halfway leaves the caller's object as it was.
    FileFingerprint decoded;
    decoded.name = GuardRecordFields::string(j, "name");
    decoded.device = GuardRecordFields::unsignedInteger(j, "device", u64);
    decoded.inode = GuardRecordFields::unsignedInteger(j, "inode", u64);
    decoded.size = GuardRecordFields::signedInteger(j, "size");
    // The limit passed to the reader is the 32-bit maximum, so the cast loses nothing.
    decoded.mode = static_cast<std::uint32_t>(
        GuardRecordFields::unsignedInteger(j, "mode", std::numeric_limits<std::uint32_t>::max()));
    decoded.modifiedSeconds = GuardRecordFields::signedInteger(j, "modifiedSeconds");
    decoded.modifiedNanoseconds = GuardRecordFields::signedInteger(j, "modifiedNanoseconds");
    decoded.changedSeconds = GuardRecordFields::signedInteger(j, "changedSeconds");
    decoded.changedNanoseconds = GuardRecordFields::signedInteger(j, "changedNanoseconds");
    f = std::move(decoded);
}

std::string_view rawValue(ReceiptPhase phase) {
    switch (phase) {
    case ReceiptPhase::active: return "active";
    }
    return "active";
}

// Only version 3 in its one phase passes. A record that decodes but fails here is reported as
// unsupported, which blocks further steps and keeps the file.
bool Receipt::isSemanticallyValid() const {
    return version == 3 && isRecordablePrevious(previous) && recordsOwnerValid(owner) &&
           GuardRecordFields::isValidProcess(helper) && !GuardRecordFields::isBlank(transaction) &&
           phase == ReceiptPhase::active;
}

void to_json(nlohmann::ordered_json& j, const Receipt& r) {
    j = nlohmann::ordered_json::object();
    j["version"] = r.version;
    j["previous"] = r.previous;
    j["owner"] = recordsOwnerJSON(r.owner);
    j["helper"] = GuardRecordFields::processJSON(r.helper);
    j["transaction"] = r.transaction;
    j["phase"] = std::string(rawValue(r.phase));
}

void from_json(const nlohmann::json& j, Receipt& r) {
    Receipt decoded;
    decoded.version = GuardRecordFields::signedInteger(j, "version");
    decoded.previous = GuardRecordFields::signedInteger(j, "previous");
    decoded.owner = GuardRecordFields::field(j, "owner").get<ResourceGuardOwnershipIdentity>();
    decoded.helper = GuardRecordFields::field(j, "helper").get<ResourceGuardProcessIdentity>();
    decoded.transaction = GuardRecordFields::string(j, "transaction");
    const auto phase = fromRaw<ReceiptPhase>(GuardRecordFields::string(j, "phase"));
    // An unknown phase makes the whole receipt undecodable. Treating it as active could hide a
    // state this program doesn't understand.
    if (!phase) throw std::invalid_argument("phase");
    decoded.phase = *phase;
    r = std::move(decoded);
}

// The time must be a real positive number, which rules out NaN, infinity and a zero default.
bool RepairJournal::isSemanticallyValid() const {
    return version == 1 && isRecordablePrevious(previous) && recordsOwnerValid(owner) &&
           GuardRecordFields::isValidProcess(helper) && !GuardRecordFields::isBlank(transaction) &&
           std::isfinite(createdAt) && createdAt > 0;
}

void to_json(nlohmann::ordered_json& j, const RepairJournal& r) {
    j = nlohmann::ordered_json::object();
    j["version"] = r.version;
    j["previous"] = r.previous;
    // Left out altogether when the repair has no older file to retire.
    if (r.legacyFingerprint) j["legacyFingerprint"] = *r.legacyFingerprint;
    j["owner"] = recordsOwnerJSON(r.owner);
    j["helper"] = GuardRecordFields::processJSON(r.helper);
    j["transaction"] = r.transaction;
    j["createdAt"] = r.createdAt;
}

void from_json(const nlohmann::json& j, RepairJournal& r) {
    RepairJournal decoded;
    decoded.version = GuardRecordFields::signedInteger(j, "version");
    decoded.previous = GuardRecordFields::signedInteger(j, "previous");
    // A missing field and an explicit null both mean that no older file is named; anything else
    // must decode as a fingerprint or the journal is refused.
    if (j.is_object() && j.contains("legacyFingerprint") && !j.at("legacyFingerprint").is_null())
        decoded.legacyFingerprint = j.at("legacyFingerprint").get<FileFingerprint>();
    decoded.owner = GuardRecordFields::field(j, "owner").get<ResourceGuardOwnershipIdentity>();
    decoded.helper = GuardRecordFields::field(j, "helper").get<ResourceGuardProcessIdentity>();
    decoded.transaction = GuardRecordFields::string(j, "transaction");
    decoded.createdAt = GuardRecordFields::number(j, "createdAt");
    r = std::move(decoded);
}

// A marker speaks for exactly one file, so an empty or longer list is refused. The conditions on
// that file follow what fingerprint() can produce, and a marker that fails them covers nothing.
bool LegacyRetirementMarker::isSemanticallyValid() const {
    if (version != 1 || fingerprints.size() != 1) return false;
    const auto& f = fingerprints.front();
    const bool legacyName =
        f.name == RecordNames::legacyReceipt || f.name == RecordNames::legacyReceiptClearing;
    // Type and permission bits together fit into 16 bits. A regular file with mode 0600 has
    // st_mode 0100600 in octal, 0x8180, and passes; a directory with 040755 fails the type test.
    const bool regular = f.mode <= 0xFFFF && (f.mode & S_IFMT) == S_IFREG;
    return legacyName && f.size >= 1 && f.size <= recordMaximumBytes && regular && f.inode != 0 &&
           isRecordablePrevious(verifiedPrevious) && recordsOwnerValid(owner) &&
           GuardRecordFields::isValidProcess(helper) && !GuardRecordFields::isBlank(transaction) &&
           std::isfinite(completedAt) && completedAt > 0;
}

void to_json(nlohmann::ordered_json& j, const LegacyRetirementMarker& m) {
    j = nlohmann::ordered_json::object();
    j["version"] = m.version;
    j["fingerprints"] = nlohmann::ordered_json::array();
    for (const auto& f : m.fingerprints) j["fingerprints"].push_back(f);
    j["verifiedPrevious"] = m.verifiedPrevious;
    j["owner"] = recordsOwnerJSON(m.owner);
    j["helper"] = GuardRecordFields::processJSON(m.helper);
    j["transaction"] = m.transaction;
    j["completedAt"] = m.completedAt;
}

void from_json(const nlohmann::json& j, LegacyRetirementMarker& m) {
    LegacyRetirementMarker decoded;
    decoded.version = GuardRecordFields::signedInteger(j, "version");
    const auto& fingerprints = GuardRecordFields::field(j, "fingerprints");
    // Looping over a JSON value that isn't an array could still yield elements, so the type is
    // checked first.
    if (!fingerprints.is_array()) throw std::invalid_argument("fingerprints");
    for (const auto& f : fingerprints) decoded.fingerprints.push_back(f.get<FileFingerprint>());
    decoded.verifiedPrevious = GuardRecordFields::signedInteger(j, "verifiedPrevious");
    decoded.owner = GuardRecordFields::field(j, "owner").get<ResourceGuardOwnershipIdentity>();
    decoded.helper = GuardRecordFields::field(j, "helper").get<ResourceGuardProcessIdentity>();
    decoded.transaction = GuardRecordFields::string(j, "transaction");
    decoded.completedAt = GuardRecordFields::number(j, "completedAt");
    m = std::move(decoded);
}

// This older format is held to its own version number and carries no helper, transaction or phase
// to check.
bool LegacyV2Receipt::isSemanticallyValid() const {
    return version == 2 && isRecordablePrevious(previous) && recordsOwnerValid(owner);
}

void from_json(const nlohmann::json& j, LegacyV2Receipt& r) {
    LegacyV2Receipt decoded;
    decoded.version = GuardRecordFields::signedInteger(j, "version");
    decoded.previous = GuardRecordFields::signedInteger(j, "previous");
    decoded.owner = GuardRecordFields::field(j, "owner").get<ResourceGuardOwnershipIdentity>();
    r = std::move(decoded);
}

// MARK: File steps

POSIXResult<FileFingerprint> fingerprint(const fs::path& url) {
    // lstat describes the path itself, so a symbolic link shows up as a link and fails the test
    // for a regular file.
    struct stat st {};
    if (::lstat(url.c_str(), &st) != 0) return POSIXResult<FileFingerprint>::failure(errno);
    // A second hard link would be another way to reach and change the same contents. An empty or
    // oversized file is refused as well. All of this gives EINVAL, not ENOENT, so callers don't
    // mistake such a file for a missing one.
    if (!S_ISREG(st.st_mode) || st.st_nlink != 1 || st.st_size < 1 || st.st_size > recordMaximumBytes)
        return POSIXResult<FileFingerprint>::failure(EINVAL);
    FileFingerprint f;
    f.name = recordsFileName(url);
    f.device = static_cast<std::uint64_t>(st.st_dev);
    f.inode = static_cast<std::uint64_t>(st.st_ino);
    f.size = static_cast<std::int64_t>(st.st_size);
    f.mode = static_cast<std::uint32_t>(st.st_mode);
    f.modifiedSeconds = static_cast<std::int64_t>(st.st_mtim.tv_sec);
    f.modifiedNanoseconds = static_cast<std::int64_t>(st.st_mtim.tv_nsec);
    // The status-change time also moves when the contents are rewritten and the modification time
    // is set back, so it shows changes the other fields can miss.
    f.changedSeconds = static_cast<std::int64_t>(st.st_ctim.tv_sec);
    f.changedNanoseconds = static_cast<std::int64_t>(st.st_ctim.tv_nsec);
    return POSIXResult<FileFingerprint>::success(std::move(f));
}

POSIXResult<Snapshot> readSnapshot(const fs::path& url, const std::optional<FileFingerprint>& expected) {
    using Result = POSIXResult<Snapshot>;
    // The file is identified three times: by path before the open, by descriptor after it, and by
    // path again after the read. A mismatch gives ESTALE, so a successful snapshot pairs the bytes
    // with the fingerprint they were read under.
    const auto first = fingerprint(url);
    if (!first.succeeded()) return Result::failure(first.error());
    // A caller that has already decided something about the file passes its fingerprint, and a
    // replacement made since then is turned away before the open.
    if (expected && *expected != first.value()) return Result::failure(ESTALE);

    if (const int fault = recordsFault(RecordStep::openForRead, url)) return Result::failure(fault);
    RecordsDescriptor fd(::open(url.c_str(), recordsReadFlags));
    if (fd.get() < 0) return Result::failure(errno);
    struct stat st {};
    // The path could have been pointed at another file between the lstat and the open; asking the
    // descriptor shows which file was really opened.
    if (::fstat(fd.get(), &st) != 0 || !recordsSameInode(st, first.value())) return Result::failure(ESTALE);

    // fingerprint() has already limited the size to between 1 and recordMaximumBytes, so a huge
    // file can't force a huge allocation.
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(first.value().size));
    if (const int fault = recordsFault(RecordStep::read, url)) return Result::failure(fault);
    for (std::size_t done = 0; done < bytes.size();) {
        errno = 0;
        const ssize_t n = ::read(fd.get(), bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // A read of 0 bytes before the expected size means the file has shrunk. errno was cleared,
        // so this comes out as EIO and no partial record is returned.
        if (n <= 0) return Result::failure(recordsErrnoOr(EIO));
        done += static_cast<std::size_t>(n);
    }
    fd.close();

    // Rewriting the same file in place keeps its inode, so the check on the descriptor wouldn't
    // notice it. Its size or times give it away here.
    const auto second = fingerprint(url);
    if (!second.succeeded() || second.value() != first.value()) return Result::failure(ESTALE);
    return Result::success(Snapshot{std::move(bytes), first.value()});
}

// The replacing form: a dead owner's receipt or an earlier marker is exchanged in one rename, with
// no moment at which neither version exists.
bool durableWrite(const std::vector<std::uint8_t>& data, const fs::path& url) {
    return recordsDurableWrite(data, url, RecordsTarget::replace);
}

// Renames and unlinks are changes to the directory, and this flush is what makes them outlast a
// crash. Callers take a failure as a step that isn't proven, even though the change may already be
// visible.
bool flushReceiptDirectory() {
    const auto directory = supportDirectory();
    RecordsDescriptor fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) {
        logIO("open-dir", directory, errno);
        return false;
    }
    int error = recordsFault(RecordStep::directorySync, directory);
    if (error == 0 && ::fsync(fd.get()) != 0) error = recordsErrnoOr(EIO);
    if (error != 0) {
        fd.close();
        logIO("fsync-dir", directory, error);
        return false;
    }
    // A failed close also counts as an unproven flush.
    return fd.close() == 0;
}

// Just the file name goes into the log line, not the folder it is in.
void logIO(std::string_view operation, const fs::path& url, std::int32_t error) {
    qvLog("globe: {} {} не выполнено: errno={} {}", operation, qvLogValue(recordsFileName(url)), error,
          qvLogValue(std::strerror(error)));
}

// MARK: Readers

CanonicalState canonicalState() {
    // Besides its answer this has a lasting effect: a valid receipt stays open in RecordsState,
    // replacing the one held before, and an absent one drops the held descriptor. A refused read
    // leaves an earlier descriptor as it was.
    const auto main = recordsURL(RecordNames::receipt);
    const auto read = recordsReadKind(
        main, recordsURL(RecordNames::receiptClearing),
        {"lstat", "read", "globe: одновременно существуют active и clearing v3 receipt — блокирую",
         "mixed canonical receipts"});
    if (read.kind == RecordsRead::Kind::absent) {
        recordsReleaseHeldReceipt();
        return CanonicalState::absent();
    }
    if (read.kind == RecordsRead::Kind::refused) return CanonicalState::unsupported(read.reason);

    const auto receipt = recordsDecode<Receipt>(read.snapshot.bytes);
    // Both tests end as unsupported, not absent, so a damaged receipt blocks a new take and isn't
    // overwritten.
    if (!receipt || !receipt->isSemanticallyValid()) {
        qvLog("globe: v3 receipt имеет неизвестный/повреждённый формат — блокирую");
        return CanonicalState::unsupported("schema");
    }
    // Held open, so that the removal can prove it removes this very file.
    RecordsDescriptor held(::open(read.file.c_str(), recordsReadFlags));
    if (held.get() < 0) {
        logIO("hold-open", read.file, errno);
        return CanonicalState::unsupported("identity");
    }
    struct stat st {};
    // When fstat succeeds but the file is another one, errno stays 0 and the failure is logged as
    // ESTALE.
    errno = 0;
    if (::fstat(held.get(), &st) == 0 && recordsSameInode(st, read.snapshot.fingerprint)) {
        auto& state = RecordsState::shared();
        std::lock_guard lock(state.receiptHandleLock);
        // The descriptor of an earlier read is closed before it is replaced; otherwise each call
        // would leave one more open.
        if (state.heldReceiptFD >= 0) ::close(state.heldReceiptFD);
        state.heldReceiptFD = held.release();
        state.heldReceiptFingerprint = read.snapshot.fingerprint;
        return CanonicalState::ofReceipt(*receipt, read.file, read.snapshot.fingerprint);
    }
    const int error = recordsErrnoOr(ESTALE);
    held.close();
    logIO("hold-identity", read.file, error);
    return CanonicalState::unsupported("identity");
}

RepairJournalState repairJournalState() {
    // No descriptor is held for a journal. The caller gets its path and fingerprint and passes
    // both to clearRepairJournal, which proves the file from them.
    const auto read = recordsReadKind(
        recordsURL(RecordNames::repairJournal), recordsURL(RecordNames::repairJournalClearing),
        {"repair-journal-lstat", "repair-journal-read",
         "globe: active+clearing repair journal одновременно — блокирую", "mixed repair journals"});
    if (read.kind == RecordsRead::Kind::absent) return RepairJournalState::absent();
    if (read.kind == RecordsRead::Kind::refused) return RepairJournalState::unsupported(read.reason);
    const auto journal = recordsDecode<RepairJournal>(read.snapshot.bytes);
    if (!journal || !journal->isSemanticallyValid()) return RepairJournalState::unsupported("schema");
    return RepairJournalState::ofJournal(*journal, read.file, read.snapshot.fingerprint);
}

// Works on the names alone, so it can answer for a journal whose contents can't be read. Main and
// clearing file together are an error here too, reported as EINVAL.
POSIXResult<bool> repairJournalPathPresence() {
    const auto pair = recordsLstatPair(recordsURL(RecordNames::repairJournal),
                                       recordsURL(RecordNames::repairJournalClearing));
    if (pair.error != 0) return POSIXResult<bool>::failure(pair.error);
    if (pair.existing.size() == 2) return POSIXResult<bool>::failure(EINVAL);
    return POSIXResult<bool>::success(pair.existing.size() == 1);
}

LegacyValue decodeLegacy(const std::vector<std::uint8_t>& bytes) {
    // The stricter form is tried first. The text "2" is valid JSON but neither object nor array,
    // and "2", a line break and "412" don't parse as JSON at all; both therefore end up in the
    // text reader.
    if (const auto v2 = recordsDecode<LegacyV2Receipt>(bytes); v2 && v2->isSemanticallyValid())
        return LegacyValue::v2(*v2);
    // JSON that isn't a valid version-2 receipt is never read as text; a bare number is not JSON here.
    try {
        const auto parsed = nlohmann::json::parse(bytes.begin(), bytes.end());
        if (parsed.is_object() || parsed.is_array()) return LegacyValue::unsupported();
    } catch (const std::exception&) {
    }
    return recordsLegacyText(bytes);
}

// Looks for both older names, asks the marker about the file it finds and reads the contents only
// if that file isn't retired yet. Each doubt gives blocked, so that the migration doesn't go on
// from a guess.
LegacySnapshot legacySnapshot() {
    std::optional<std::pair<fs::path, FileFingerprint>> found;
    for (const auto name : {RecordNames::legacyReceipt, RecordNames::legacyReceiptClearing}) {
        const auto file = recordsURL(name);
        const auto f = fingerprint(file);
        // Only a missing file is passed over. An empty file or one with a second hard link comes
        // back as EINVAL and blocks.
        if (!f.succeeded() && f.error() == ENOENT) continue;
        if (!f.succeeded()) {
            logIO("legacy-lstat", file, f.error());
            return LegacySnapshot::blocked("legacy lstat errno=" + std::to_string(f.error()));
        }
        // Two older receipts may name different values, and nothing here ranks one above the
        // other.
        if (found) {
            qvLog("globe: несколько legacy receipt одновременно — блокирую миграцию");
            return LegacySnapshot::blocked("mixed legacy receipts");
        }
        found.emplace(file, f.value());
    }
    if (!found) return LegacySnapshot::absent();
    const auto& [file, f] = *found;
    // Asked before the read, so a protected file that has already been retired isn't reported as
    // denied again.
    if (markerMatches(f)) return LegacySnapshot::retired(f);

    // Passing the fingerprint ties the contents to the file the marker was just asked about; a
    // replacement in between ends as blocked.
    const auto snapshot = readSnapshot(file, f);
    if (snapshot.succeeded()) {
        auto value = decodeLegacy(snapshot.value().bytes);
        if (value.kind == LegacyValue::Kind::unsupported) {
            qvLog("globe: legacy receipt читается, но формат неизвестен — не retire");
            return LegacySnapshot::blocked("unsupported legacy contents");
        }
        return LegacySnapshot::readable(std::move(value), f);
    }
    const int error = snapshot.error();
    // The file is known but its contents are out of reach. The fingerprint goes along with the
    // answer, so that a repair can still name the file in its journal.
    if (error == EPERM || error == EACCES) {
        qvLog("globe: legacy receipt защищён App Data (errno={}); нужен GLOBEFIX", error);
        return LegacySnapshot::denied(f, error);
    }
    logIO("legacy-read", file, error);
    return LegacySnapshot::blocked("legacy read errno=" + std::to_string(error));
}

// A helper and the application ask differently. A helper first checks whether it may restore for
// this owner and otherwise goes by the owner's liveness. In the application a record is ours only
// if the owner is this very process.
CurrentReceiptAuthority currentReceiptAuthority(const ResourceGuardOwnershipIdentity& owner) {
    const bool helper = PersistentResourceGuard::isHelperProcess();
    if (helper && PersistentResourceGuard::helperMayRestoreGlobe(owner)) return CurrentReceiptAuthority::ours;
    const auto liveness =
        PersistentResourceGuard::exactOwnerLiveness(owner, PersistentResourceGuard::ownerCheckSystem());
    // Starting from unknown means that any liveness not matched below blocks and doesn't grant a
    // right to act.
    CurrentReceiptAuthority mapped = CurrentReceiptAuthority::unknownOwner;
    if (liveness == ResourceGuardOwnerLiveness::alive) mapped = CurrentReceiptAuthority::liveOwner;
    if (liveness == ResourceGuardOwnerLiveness::deadOrReused) mapped = CurrentReceiptAuthority::staleOwner;
    if (helper) return mapped;
    // The pid alone isn't enough: if an earlier process with pid 412 left the record and this one
    // now runs as 412, the liveness check says reused and the record stays stale.
    if (owner.process.pid == static_cast<std::int32_t>(::getpid()) &&
        liveness == ResourceGuardOwnerLiveness::alive)
        return CurrentReceiptAuthority::ours;
    return mapped;
}

// A marker counts only for the exact file it names, so any later change to that file puts the
// older receipt back in force. A marker that is missing, unreadable or invalid gives false, which
// means not retired.
bool markerMatches(const FileFingerprint& f) {
    const auto snapshot = readSnapshot(recordsURL(RecordNames::retirementMarker), std::nullopt);
    if (!snapshot.succeeded()) return false;
    const auto marker = recordsDecode<LegacyRetirementMarker>(snapshot.value().bytes);
    if (!marker || !marker->isSemanticallyValid()) return false;
    if (marker->fingerprints != std::vector<FileFingerprint>{f}) return false;
    const auto authority = currentReceiptAuthority(marker->owner);
    // The first argument is true because the exact match was established just above; the owner's
    // standing is what is left for the policy to judge.
    return ResourceGuardLegacyRetirementPolicy::accepts(true, authority == CurrentReceiptAuthority::ours,
                                                        recordsLivenessOf(authority));
}

std::optional<FileFingerprint> heldReceiptFingerprint() {
    auto& state = RecordsState::shared();
    std::lock_guard lock(state.receiptHandleLock);
    // The descriptor decides: without one there is no held file, and the answer is none.
    return state.heldReceiptFD >= 0 ? state.heldReceiptFingerprint : std::nullopt;
}

// MARK: Writers and removals

bool writeReceipt(std::int64_t previous) {
    const auto refuse = [] {
        qvLog("globe: не сформировал helper-owned v3 receipt");
        return false;
    };
    auto authors = recordsAuthors(previous);
    if (!authors) return refuse();
    // A removal under way is finished first: a new main file beside it would block every reader.
    struct stat st {};
    const auto clearing = recordsURL(RecordNames::receiptClearing);
    // Any failure of the look other than a missing file refuses as well, since a clearing file
    // then can't be ruled out.
    if (::lstat(clearing.c_str(), &st) == 0 || errno != ENOENT) return refuse();

    const Receipt receipt{
        3, previous, authors->owner, authors->helper, authors->transaction, ReceiptPhase::active};
    const auto bytes = receipt.isSemanticallyValid() ? recordsEncode(receipt) : std::nullopt;
    if (!bytes) return refuse();
    if (!durableWrite(*bytes, recordsURL(RecordNames::receipt))) return false;
    // Success means that the receipt read from disk equals the one built here, transaction
    // included. The same call leaves the new file open in RecordsState, where its later removal
    // expects it.
    const auto state = canonicalState();
    return state.kind == CanonicalState::Kind::receipt && state.receipt == receipt;
}

// Proves the receipt through its open descriptor, renames it to the clearing name, proves it again
// and unlinks it, with a flush after each change. If a crash follows the rename, the next call
// finds the clearing file and goes on from there.
bool clearCanonicalReceipt() {
    if (!recordsMayRemove()) return false;
    const auto state = canonicalState();
    // An earlier call may have unlinked the file and then failed to flush, so the removal is made
    // durable before success is reported.
    if (state.kind == CanonicalState::Kind::absent) return flushReceiptDirectory();
    if (state.kind != CanonicalState::Kind::receipt) return false;
    const auto& proven = *state.fingerprint;
    {
        auto& handle = RecordsState::shared();
        std::lock_guard lock(handle.receiptHandleLock);
        // The lock wasn't held since canonicalState returned, so the held receipt could have been
        // exchanged; it must still be the one just read.
        if (handle.heldReceiptFD < 0 || handle.heldReceiptFingerprint != proven) return false;
        struct stat st {};
        // While the descriptor is open its inode can't be given to another file, so equal device
        // and inode numbers really mean the same file.
        if (::fstat(handle.heldReceiptFD, &st) != 0 || !recordsSameInode(st, proven)) {
            qvLog("globe: открытый receipt сменил identity — блокирую unlink");
            return false;
        }
    }
    const auto main = recordsURL(RecordNames::receipt);
    const auto clearing = recordsURL(RecordNames::receiptClearing);
    if (state.url == main) {
        if (const int error = recordsRenameNoReplace(main, clearing)) {
            logIO("receipt→clearing", main, error);
            return false;
        }
        // The clearing name is made durable before anything is deleted, so a restart recognises a
        // removal under way.
        if (!flushReceiptDirectory()) return false;
    }
    const auto now = fingerprint(clearing);
    // Full equality would fail after the rename, since the fingerprint includes the name. The
    // looser comparison still ties this path to the receipt that was read.
    if (!now.succeeded() || !recordsSameFileAfterRename(now.value(), proven)) {
        qvLog("globe: clearing receipt identity не совпала — блокирую unlink");
        return false;
    }
    if (::unlink(clearing.c_str()) != 0 && errno != ENOENT) {
        logIO("unlink", clearing, errno);
        return false;
    }
    if (!flushReceiptDirectory()) return false;
    // Held until the removal is complete, so a failure in the steps before doesn't drop the
    // descriptor.
    recordsReleaseHeldReceipt();
    return true;
}

// True means the journal is durable, and only then may the caller start changing the setting.
// Without a fingerprint the repair concerns the setting alone.
bool writeRepairJournal(std::int64_t previous, const std::optional<FileFingerprint>& legacyFingerprint) {
    const auto authors = recordsAuthors(previous);
    if (!authors) return false;
    const RepairJournal journal{1,
                                previous,
                                legacyFingerprint,
                                authors->owner,
                                authors->helper,
                                authors->transaction,
                                platform::dispatch::Clock::secondsSince1970()};
    const auto bytes = journal.isSemanticallyValid() ? recordsEncode(journal) : std::nullopt;
    if (!bytes) return false;
    // An existing journal, or one that can't be read, is never overwritten; neither is one that
    // appears between this look and the rename.
    if (repairJournalState().kind != RepairJournalState::Kind::absent) return false;
    // Unlike a receipt, a journal isn't meant to be superseded: the one already there describes a
    // repair that must be finished first.
    return recordsDurableWrite(*bytes, recordsURL(RecordNames::repairJournal), RecordsTarget::keepExisting);
}

// Follows the same two stages as the receipt, but the proof rests on the fingerprint the caller
// got from repairJournalState, not on an open descriptor. A source other than the main file skips
// the rename and takes up the removal at the clearing file.
bool clearRepairJournal(const fs::path& source, const FileFingerprint& f) {
    if (!recordsMayRemove()) return false;
    const auto main = recordsURL(RecordNames::repairJournal);
    const auto clearing = recordsURL(RecordNames::repairJournalClearing);
    if (source == main) {
        if (const int error = recordsRenameNoReplace(main, clearing)) {
            logIO("repair-journal→clearing", main, error);
            return false;
        }
        if (!flushReceiptDirectory()) return false;
    }
    const auto now = fingerprint(clearing);
    // The contents behind the clearing name must be the journal that was carried out; a different
    // one may describe a repair still to be done.
    if (!now.succeeded() || !recordsSameFileAfterRename(now.value(), f)) {
        qvLog("globe: repair journal identity сменилась — блокирую unlink");
        return false;
    }
    if (::unlink(clearing.c_str()) != 0 && errno != ENOENT) {
        logIO("repair-journal-unlink", clearing, errno);
        return false;
    }
    return flushReceiptDirectory();
}

// Replaces any earlier marker, so one older file is covered at a time. The caller must already
// have proven both the fingerprint and the setting; here they are only recorded, together with
// this helper's identity.
bool writeRetirementMarker(const FileFingerprint& f, std::int64_t verifiedPrevious) {
    const auto authors = recordsAuthors(verifiedPrevious);
    if (!authors) return false;
    const LegacyRetirementMarker marker{1,
                                        {f},
                                        verifiedPrevious,
                                        authors->owner,
                                        authors->helper,
                                        authors->transaction,
                                        platform::dispatch::Clock::secondsSince1970()};
    const auto bytes = marker.isSemanticallyValid() ? recordsEncode(marker) : std::nullopt;
    if (!bytes) return false;
    return durableWrite(*bytes, recordsURL(RecordNames::retirementMarker));
}

// Looks at both older names again and removes the marker only when neither file exists, because a
// remaining one may depend on it.
bool removeRetirementMarkerIfLegacyGone() {
    if (!recordsMayRemove()) return false;
    bool legacyLeft = false;
    for (const auto name : {RecordNames::legacyReceipt, RecordNames::legacyReceiptClearing}) {
        const auto file = recordsURL(name);
        const auto f = fingerprint(file);
        if (f.succeeded()) {
            legacyLeft = true;
        } else if (f.error() != ENOENT) {
            // A name that can't be examined may still hold an older receipt, so the marker stays
            // and the cleanup counts as failed.
            logIO("legacy-post-unlink-lstat", file, f.error());
            return false;
        }
    }
    // A remaining file is not a failure: the marker simply stays to cover it.
    if (legacyLeft) return true;
    const auto marker = recordsURL(RecordNames::retirementMarker);
    if (::unlink(marker.c_str()) != 0 && errno != ENOENT) {
        logIO("unlink-marker", marker, errno);
        return false;
    }
    return flushReceiptDirectory();
}

RecordsState::RecordsState(RecordStepHook beforeStep) : beforeStep_(std::move(beforeStep)) {}

RecordsState::~RecordsState() {
    // The state owns the held descriptor, so one that no removal has used up is closed here.
    if (heldReceiptFD >= 0) ::close(heldReceiptFD);
}

RecordsState& RecordsState::shared() { return platform::ProcessContext::current().get<RecordsState>(); }

// An empty hook means no faults, and the steps run as usual.
int RecordsState::faultBefore(RecordStep step, const fs::path& url) const {
    return beforeStep_ ? beforeStep_(step, url) : 0;
}

} // namespace quorvel::GlobeKey

namespace quorvel {
template <> std::optional<GlobeKey::ReceiptPhase> fromRaw<GlobeKey::ReceiptPhase>(std::string_view raw) {
    if (raw == "active") return GlobeKey::ReceiptPhase::active;
    // None instead of a default phase, so that reading a receipt with an unknown phase fails.
    return std::nullopt;
}
} // namespace quorvel
