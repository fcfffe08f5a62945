// The product's guard helper: the program itself, started by the guard client with the helper's
// command line. Once it has greeted, its resident memory is what an idle helper costs the machine.
// Shadow memory makes the figure meaningless in a sanitised build, where the test skips itself.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "hardware/GuardCollaborators.hpp"
#include "hardware/guard/client/GuardClient.hpp"
#include "hardware/keys/GlobeKey.hpp"
#include "platform/sim/SystemState.hpp"
#include "settings/SettingsFixture.hpp"

namespace quorvel::test {

namespace {

constexpr long guardResidentLimitKB = 20 * 1024;

// "VmRSS:" of a process in kilobytes; none when it can't be read.
std::optional<long> guardResidentKilobytes(int pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    return std::nullopt;
}

} // namespace

class GuardHelperResidentTest : public SettingsTest {};

TEST_F(GuardHelperResidentTest, AnIdleHelperOfTheProgramStaysWithinItsMemory) {
    if (QUORVEL_TEST_SANITISED) GTEST_SKIP() << "shadow memory makes the figure meaningless";
    namespace Guard = PersistentResourceGuard;
    std::filesystem::remove_all(GlobeKey::supportDirectory());
    (void)platform::sim::SystemState::shared(); // made and exported before the helper starts
    Guard::ClientCollaborators collaborators;
    collaborators.executable = []() -> std::optional<std::filesystem::path> { return QUORVEL_PROGRAM; };
    useGuardClient(std::move(collaborators));

    ASSERT_TRUE(Guard::start()) << "the helper greets with \"ready\"";
    int pid = 0;
    {
        auto& client = Guard::state();
        std::lock_guard lock(client.lock);
        ASSERT_TRUE(client.connection);
        pid = client.connection->helperIdentity.pid;
    }
    const auto resident = guardResidentKilobytes(pid);
    Guard::finishNormally();
    ASSERT_TRUE(resident);
    RecordProperty("resident_kB", std::to_string(*resident));
    EXPECT_LE(*resident, guardResidentLimitKB) << "an idle helper holds " << *resident << " kB";
}

} // namespace quorvel::test
