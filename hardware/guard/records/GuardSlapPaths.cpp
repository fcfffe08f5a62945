/*
 * Builds the receipt and lock paths under GlobeKey::supportDirectory() and scans that directory
 * for further receipts. slapReceiptScan() starts from the fixed list of known paths and adds what
 * the listing finds.
 */
#include "hardware/guard/records/GuardSlapPaths.hpp"

#include <set>
#include <string>
#include <system_error>

#include "hardware/keys/GlobeKey.hpp"

namespace quorvel {

namespace fs = std::filesystem;

namespace PersistentGuardPaths {

fs::path slapReceipt() { return GlobeKey::supportDirectory() / std::string(slapReceiptName); }

fs::path slapLock() { return GlobeKey::supportDirectory() / std::string(slapLockName); }

std::vector<fs::path> legacySlapReceipts() {
    const auto directory = GlobeKey::supportDirectory();
    return {directory / "resource-guard-spu-receipt-v2.json", directory / "resource-guard-spu-receipt.json",
            directory / "slap-spu-receipt.json"};
}

std::vector<fs::path> knownSlapReceipts() {
    std::vector<fs::path> paths{slapReceipt()};
    for (auto& legacy : legacySlapReceipts()) paths.push_back(std::move(legacy));
    return paths;
}

PersistentGuardReceiptPathScan slapReceiptScan() {
    auto known = knownSlapReceipts();
    const auto directory = GlobeKey::supportDirectory();
    std::vector<fs::path> discovered;
    std::error_code ec;
    // The error_code forms keep the listing from throwing. A failed increment ends the loop and
    // leaves its error in ec for the check below.
    for (fs::directory_iterator it(directory, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.empty() || name.front() == '.') continue;
        if (name.starts_with(slapReceiptPrefix) && it->path().extension() == ".json")
            discovered.push_back(directory / name);
    }
    // On failure, names already discovered are dropped and just the known paths go back, marked
    // incomplete.
    if (ec) return {std::move(known), false};

    PersistentGuardReceiptPathScan scan;
    scan.complete = true;
    std::set<std::string> seen;
    // Known paths go first and so keep their place; a v3 receipt found again by the listing fails
    // the insert and is skipped.
    for (auto* list : {&known, &discovered})
        for (auto& path : *list)
            if (seen.insert(path.lexically_normal().string()).second) scan.paths.push_back(std::move(path));
    return scan;
}

} // namespace PersistentGuardPaths

} // namespace quorvel
