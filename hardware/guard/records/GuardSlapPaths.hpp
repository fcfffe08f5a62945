#pragma once
// Where the accelerometer's receipts and lock live: the helper writes them, and the client looks for
// them before a quit that would otherwise start no helper.

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

namespace quorvel {

struct PersistentGuardReceiptPathScan {
    std::vector<std::filesystem::path> paths; // in scan order, each once
    bool complete = false;                    // false when the data directory was not listed

    friend bool operator==(const PersistentGuardReceiptPathScan&,
                           const PersistentGuardReceiptPathScan&) = default;
};

namespace PersistentGuardPaths {
inline constexpr std::string_view slapReceiptName = "resource-guard-spu-receipt-v3.json";
inline constexpr std::string_view slapReceiptPrefix = "resource-guard-spu-receipt";
inline constexpr std::string_view slapReceiptTemplate = ".resource-guard-spu.XXXXXX";
inline constexpr std::string_view slapLockName = "resource-guard-spu.lock";
inline constexpr std::int64_t slapReceiptMaximumBytes = 16'384;

// All of them directly in the data directory.
std::filesystem::path slapReceipt();
std::filesystem::path slapLock();
std::vector<std::filesystem::path> legacySlapReceipts();
// The current receipt, then the legacy ones.
std::vector<std::filesystem::path> knownSlapReceipts();
// The current and legacy paths, then every "resource-guard-spu-receipt*.json" the listing finds.
PersistentGuardReceiptPathScan slapReceiptScan();
} // namespace PersistentGuardPaths

} // namespace quorvel
