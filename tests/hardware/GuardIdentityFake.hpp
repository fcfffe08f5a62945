#pragma once
// A scripted operating system for the guard's identity rules: the processes whose records can be
// read, the kill(pid, 0) answer for the others (absent: ESRCH), and the boot id.

#include <cerrno>
#include <map>
#include <optional>
#include <string>

#include "hardware/guard/protocol/GuardIdentity.hpp"

namespace quorvel::test {

struct GuardIdentityFakeSystem : ResourceGuardIdentitySystem {
    std::map<std::int32_t, StartTime> records;
    std::map<std::int32_t, int> probes;
    std::optional<std::string> boot;

    explicit GuardIdentityFakeSystem(std::optional<std::string> bootID = "boot-A")
        : boot(std::move(bootID)) {}

    std::optional<StartTime> processStartTime(std::int32_t pid) const override {
        const auto it = records.find(pid);
        if (it == records.end()) return std::nullopt;
        return it->second;
    }
    int probeProcess(std::int32_t pid) const override {
        const auto it = probes.find(pid);
        return it == probes.end() ? ESRCH : it->second;
    }
    std::optional<std::string> bootSessionID() const override { return boot; }
};

} // namespace quorvel::test
