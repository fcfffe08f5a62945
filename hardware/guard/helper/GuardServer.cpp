/*
 * Keeps the receipt files that record which device a helper was working with, so that a later
 * helper can finish the cleanup. Files found on disk are classified one by one, and
 * prepareReceiptRecovery decides from the whole set whether the cleanup is already done, must go
 * on with a driver, or can't be judged. New receipts go through a temporary file and count only
 * once their folder is synced. The lease carries the lock, the driver and the progress between
 * these steps, until finishSlapCleanup ends it and works out afresh whether startup stays blocked.
 */
#include "hardware/guard/helper/GuardServer.hpp"
#include "hardware/guard/records/GuardRecordFields.hpp"

#include <cerrno>
#include <cmath>
#include <limits>
#include <set>
#include <stdexcept>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "hardware/keys/GlobeKey.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/system/Files.hpp"
#include "platform/text/Text.hpp"

namespace quorvel {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The integer part of any JSON number, clamped to 64 bits; none for anything else.
std::optional<std::int64_t> spuReceiptIntegerValue(const json& v) {
    // The clamps keep large values from wrapping: 18446744073709551615 becomes 9223372036854775807
    // and not -1. Fractions are cut toward zero, so 3.9 gives 3.
    constexpr auto most = std::numeric_limits<std::int64_t>::max();
    constexpr auto least = std::numeric_limits<std::int64_t>::min();
    if (v.is_number_unsigned()) {
        const auto u = v.get<std::uint64_t>();
        return u > std::uint64_t(most) ? most : std::int64_t(u);
    }
    if (v.is_number_integer()) return v.get<std::int64_t>();
    if (!v.is_number_float()) return std::nullopt;
    const double d = v.get<double>();
    if (!std::isfinite(d)) return std::nullopt;
    // As a double this literal is exactly 2^63, one above the largest 64-bit integer, so whatever
    // gets past both tests fits the cast below.
    if (d >= 9.223372036854775807e18) return most;
    if (d <= -9.223372036854775807e18) return least;
    return std::int64_t(d);
}

bool spuReceiptPositiveFinite(const json& j, const char* key) {
    const auto it = j.find(key);
    if (it == j.end() || !it->is_number()) return false;
    const double d = it->get<double>();
    return std::isfinite(d) && d > 0;
}

// Floats are judged by their integer part: 2.7 counts as 2 and passes, 1.9 counts as 1 and fails.
bool spuReceiptPidAboveOne(const json& j, const char* key) {
    const auto it = j.find(key);
    if (it == j.end()) return false;
    const auto value = spuReceiptIntegerValue(*it);
    return value && *value > 1;
}

// open read-only, fsync, close: all three must succeed.
bool spuReceiptSyncDirectory(const fs::path& directory) {
    const int fd = ::open(directory.c_str(), O_RDONLY | O_CLOEXEC | O_DIRECTORY);
    if (fd < 0) return false;
    const bool synced = ::fsync(fd) == 0;
    const bool closed = ::close(fd) == 0;
    return synced && closed;
}

// A write of zero bytes counts as a failure instead of looping forever.
bool spuReceiptWriteAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data.remove_prefix(std::size_t(n));
    }
    return true;
}

// The whole content of a receipt-sized regular file, never through a link.
std::optional<std::string> spuReceiptContent(const fs::path& url, const struct stat* attributes) {
    if (attributes == nullptr) return std::nullopt;
    const auto limit = PersistentGuardPaths::slapReceiptMaximumBytes;
    if (attributes->st_size < 1 || attributes->st_size > limit) return std::nullopt;
    auto read = platform::system::readOutsideFile(url, std::size_t(limit), platform::system::Links::refuse);
    if (!read.data || read.data->empty()) return std::nullopt;
    return std::move(read.data);
}

// Sorts one file by what can be read from it. Text that isn't a JSON object or array leaves all
// marks unset, and an array sets only the envelope. An object is tested both as a version 2
// receipt and as a current one; a failed decoding just leaves the receipt empty.
PersistentSPUReceiptFile spuReceiptClassify(const fs::path& url, const struct stat* attributes) {
    PersistentSPUReceiptFile file;
    file.url = url;
    const auto content = spuReceiptContent(url, attributes);
    if (!content) {
        // What can't be read can't be ruled out.
        file.isJSONEnvelope = true;
        return file;
    }
    const json parsed = json::parse(*content, nullptr, false);
    if (parsed.is_discarded() || !(parsed.is_object() || parsed.is_array())) return file;
    file.isJSONEnvelope = true;
    if (!parsed.is_object()) return file;
    if (const auto version = parsed.find("version"); version != parsed.end())
        file.declaredVersion = spuReceiptIntegerValue(*version);
    file.isRecognizedLegacy = isRecognizedLegacySPUReceipt(parsed);
    try {
        file.receipt = parsed.get<PersistentSPUReceipt>();
    } catch (const std::exception&) {
        file.receipt.reset();
    }
    return file;
}

// Every file must be understood before anything is touched.
bool spuReceiptUnderstood(const PersistentSPUReceiptFile& file) {
    // A missing version, or one above 3, means a format this code can't judge. Version 3 must also
    // decode and be valid. Version 1 reaches the last line and is refused, because the legacy
    // check accepts only 2.
    if (!file.declaredVersion) return false;
    if (*file.declaredVersion > 3) return false;
    if (*file.declaredVersion == 3) return file.receipt && file.receipt->isValid();
    return file.isRecognizedLegacy;
}

bool spuReceiptIsCurrent(const PersistentSPUReceiptFile& file) {
    return file.declaredVersion == 3 && file.receipt && file.receipt->isValid();
}

// The descriptor becomes -1 as it is closed, so a second call, such as the lease's destructor
// after finishSlapCleanup, does nothing and can't close a number that was reused meanwhile.
void spuLeaseGiveBackLock(std::int32_t& fd) {
    if (fd < 0) return;
    ::flock(fd, LOCK_UN);
    ::close(std::exchange(fd, -1));
}

} // namespace

bool PersistentSPUReceipt::isValid() const {
    return version == 3 && !GuardRecordFields::isBlank(bootID) && deviceRegistryID != 0 &&
           GuardRecordFields::isValidProcess(helper) && GuardRecordFields::isValidProcess(parent) &&
           !GuardRecordFields::isBlank(session) && std::isfinite(createdAt) && createdAt > 0;
}

void to_json(nlohmann::ordered_json& j, const PersistentSPUReceipt& receipt) {
    j = nlohmann::ordered_json::object();
    j["version"] = receipt.version;
    j["bootID"] = receipt.bootID;
    j["deviceRegistryID"] = receipt.deviceRegistryID;
    j["helper"] = GuardRecordFields::processJSON(receipt.helper);
    j["parent"] = GuardRecordFields::processJSON(receipt.parent);
    j["session"] = receipt.session;
    j["createdAt"] = receipt.createdAt;
}

// Decodes into a local value and assigns it at the end, so a throw leaves the caller's receipt
// unchanged. Only the form is checked here; a zero device or a blank session is caught later by
// isValid.
void from_json(const json& j, PersistentSPUReceipt& receipt) {
    if (!j.is_object()) throw std::invalid_argument("receipt is not an object");
    PersistentSPUReceipt decoded;
    decoded.version = GuardRecordFields::signedInteger(j, "version");
    decoded.bootID = GuardRecordFields::string(j, "bootID");
    const auto& device = GuardRecordFields::field(j, "deviceRegistryID");
    if (!device.is_number_unsigned()) throw std::invalid_argument("deviceRegistryID");
    decoded.deviceRegistryID = device.get<std::uint64_t>();
    decoded.helper = GuardRecordFields::field(j, "helper").get<ResourceGuardProcessIdentity>();
    decoded.parent = GuardRecordFields::field(j, "parent").get<ResourceGuardProcessIdentity>();
    decoded.session = GuardRecordFields::string(j, "session");
    const auto& created = GuardRecordFields::field(j, "createdAt");
    if (!created.is_number()) throw std::invalid_argument("createdAt");
    decoded.createdAt = created.get<double>();
    receipt = std::move(decoded);
}

bool isRecognizedLegacySPUReceipt(const json& j) {
    if (!j.is_object()) return false;
    const auto version = j.find("version");
    // Compared as a double, so 2 and 2.0 both count as the legacy version.
    if (version == j.end() || !version->is_number() || version->get<double>() != 2.0) return false;
    const auto session = j.find("session");
    if (session == j.end() || !session->is_string() || session->get_ref<const std::string&>().empty())
        return false;
    return spuReceiptPidAboveOne(j, "helperPID") && spuReceiptPidAboveOne(j, "parentPID") &&
           spuReceiptPositiveFinite(j, "createdAt");
}

PersistentSPULease::~PersistentSPULease() { spuLeaseGiveBackLock(lockFD); }

// The validator is built from the member session, as guardSession has already been moved from. The
// class must therefore declare session before validator.
PersistentGuardServer::PersistentGuardServer(ResourceGuardProcessIdentity parent,
                                             ResourceGuardProcessIdentity helper, std::string verifiedBootID,
                                             std::string guardSession,
                                             std::shared_ptr<PersistentResourceGuardBackend> resourceBackend)
    : parentIdentity(parent), helperIdentity(helper), parentPID(parent.pid),
      bootID(std::move(verifiedBootID)), session(std::move(guardSession)),
      backend(std::move(resourceBackend)), validator(session) {}

PersistentGuardServer::~PersistentGuardServer() {
    if (globeLockFD) {
        ::flock(*globeLockFD, LOCK_UN);
        ::close(*globeLockFD);
    }
}

PersistentGuardReceiptPathScan PersistentGuardServer::receiptPathScan() {
    if (backend->allowReceiptDirectoryScan()) return PersistentGuardPaths::slapReceiptScan();
    return {PersistentGuardPaths::knownSlapReceipts(), false};
}

std::vector<PersistentSPUReceiptFile>
PersistentGuardServer::receiptFiles(const PersistentGuardReceiptPathScan& scan) {
    std::vector<PersistentSPUReceiptFile> files;
    for (const auto& path : scan.paths) {
        struct stat attributes {};
        // ENOENT means that the file went away after the scan, and it is skipped. Any other
        // failure is passed on without attributes, which classifies the file as unreadable and
        // stops the recovery.
        const bool examined = ::lstat(path.c_str(), &attributes) == 0;
        if (!examined && errno == ENOENT) continue;
        files.push_back(spuReceiptClassify(path, examined ? &attributes : nullptr));
    }
    return files;
}

// Answers true when in doubt: an incomplete scan, or an lstat failure other than ENOENT, counts as
// a receipt, so an unknown state isn't taken for an empty one.
bool PersistentGuardServer::hasAnyReceipt() {
    const auto scan = receiptPathScan();
    if (!scan.complete) return true;
    for (const auto& path : scan.paths) {
        struct stat attributes {};
        if (::lstat(path.c_str(), &attributes) == 0 || errno != ENOENT) return true;
    }
    return false;
}

// Renaming a finished temporary file over the receipt's name means that a reader finds either the
// old content or the complete new one. False doesn't prove that nothing changed: if only the
// folder sync fails, the new receipt is already in place.
bool PersistentGuardServer::writeReceipt(const PersistentSPUReceipt& receipt) {
    if (!backend->allowReceiptWrite()) return false;
    std::string text;
    try {
        const nlohmann::ordered_json j = receipt;
        text = j.dump();
    } catch (const std::exception&) {
        return false;
    }

    const auto directory = GlobeKey::supportDirectory();
    std::string name = (directory / std::string(PersistentGuardPaths::slapReceiptTemplate)).string();
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return false;
    const fs::path temporary(name);

    if (::fchmod(fd, 0600) != 0 || !spuReceiptWriteAll(fd, text)) {
        ::close(fd);
        ::unlink(temporary.c_str());
        return false;
    }
    // The bytes are flushed before the file gets its final name; after a power loss that name
    // could otherwise lead to an empty or partial receipt.
    const bool synced = ::fsync(fd) == 0;
    const bool closed = ::close(fd) == 0;
    if (!synced || !closed) {
        ::unlink(temporary.c_str());
        return false;
    }
    if (::rename(temporary.c_str(), PersistentGuardPaths::slapReceipt().c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    // The receipt is in place now, but only proven durable with its folder.
    return spuReceiptSyncDirectory(directory);
}

// Goes on past a file that can't be removed, but then answers false. Success needs no failed
// unlink, a synced folder and a second look that finds nothing, which also catches a receipt added
// meanwhile.
bool PersistentGuardServer::removeAllReceipts() {
    if (!backend->allowReceiptRemoval()) return false;
    const auto scan = receiptPathScan();
    if (!scan.complete) return false;
    bool removed = true;
    for (const auto& path : scan.paths)
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) removed = false;
    if (!removed || !spuReceiptSyncDirectory(GlobeKey::supportDirectory())) return false;
    return !hasAnyReceipt();
}

// Either ends the lease at once, when no cleanup is needed, or sets cleanupPending with a driver
// whose device is known. An incomplete scan, a file that isn't understood, a missing driver or a
// device mismatch returns early with the receipts untouched and the lease still holding its lock.
void PersistentGuardServer::prepareReceiptRecovery(std::shared_ptr<PersistentSPULease> lease) {
    if (!lease) return;
    const auto scan = receiptPathScan();
    if (!scan.complete) return;

    const auto files = receiptFiles(scan);
    if (files.empty()) {
        // The folder is synced first, so that the absence of receipts is durable before the lease
        // is given up.
        if (spuReceiptSyncDirectory(GlobeKey::supportDirectory())) finishSlapCleanup(lease);
        return;
    }
    for (const auto& file : files)
        if (!spuReceiptUnderstood(file)) return;

    const auto ofThisBoot = [&](const PersistentSPUReceiptFile& file) {
        return spuReceiptIsCurrent(file) && file.receipt->bootID == bootID;
    };
    bool allCurrent = true;
    bool anyOfThisBoot = false;
    for (const auto& file : files) {
        allCurrent = allCurrent && spuReceiptIsCurrent(file);
        anyOfThisBoot = anyOfThisBoot || ofThisBoot(file);
    }
    // Receipts of earlier boots only: no device can still be running from them.
    if (allCurrent && !anyOfThisBoot) {
        if (removeAllReceipts()) finishSlapCleanup(lease);
        return;
    }

    if (!lease->driver) {
        lease->driver = backend->copyAccelerometerDriver();
        if (!lease->driver) return;
    }
    const auto driver = *lease->driver;
    // Gives up the driver but not the lease, and clears stoppedProven so that it isn't carried
    // over to a driver copied later.
    const auto dropDriver = [&] {
        backend->releaseDriver(driver);
        lease->driver.reset();
        lease->stoppedProven = false;
    };
    const auto deviceID = backend->deviceIdentity(driver);
    if (!deviceID) return dropDriver();

    std::set<std::uint64_t> namedDevices;
    for (const auto& file : files)
        if (ofThisBoot(file)) namedDevices.insert(file.receipt->deviceRegistryID);
    // Receipts of this boot must all name the device just found. Files naming 7 and 9 make a set
    // of two, which can't equal a set of one. An empty set passes, as when the files are all
    // legacy ones.
    if (!namedDevices.empty() && namedDevices != std::set<std::uint64_t>{*deviceID}) return dropDriver();

    lease->deviceID = deviceID;
    lease->cleanupPending = true;

    // The existing files are enough only when each is of this boot and names this device. A single
    // legacy or earlier-boot file among them leads to a fresh receipt below, with this helper and
    // parent.
    bool allOurs = true;
    for (const auto& file : files)
        allOurs = allOurs && ofThisBoot(file) && file.receipt->deviceRegistryID == *deviceID;
    if (allOurs) {
        lease->identityReceiptReady = true;
        return;
    }
    PersistentSPUReceipt receipt;
    receipt.bootID = bootID;
    receipt.deviceRegistryID = *deviceID;
    receipt.helper = helperIdentity;
    receipt.parent = parentIdentity;
    receipt.session = session;
    receipt.createdAt = platform::dispatch::Clock::secondsSince1970();
    // A failed write leaves cleanupPending set and identityReceiptReady false, so the lease shows
    // that the cleanup is due but its receipt isn't proven.
    lease->identityReceiptReady = writeReceipt(receipt);
}

// The shared pointer is taken by value, which keeps the lease alive when slapLease is reset here.
// The driver is released before the lock, so the next holder of the lock doesn't start while this
// lease still has the driver.
void PersistentGuardServer::finishSlapCleanup(std::shared_ptr<PersistentSPULease> lease) {
    if (!lease) return;
    if (lease->driver) {
        backend->releaseDriver(*lease->driver);
        lease->driver.reset();
    }
    spuLeaseGiveBackLock(lease->lockFD);
    if (slapLease == lease) slapLease.reset();
    startupRecoveryBlocked = hasAnyReceipt();
}

} // namespace quorvel
