/*
 * Stands in for the Globe key, the accelerometer and the receipt permissions with canned answers.
 * Overrides that return something pass their call text and their answer field through record,
 * which appends the text to calls and returns the field as it stands at that moment, so a test can
 * change an answer between two calls. The defaults describe a run where the operations succeed and
 * no Globe receipt is reported.
 */
#pragma once
// A guard backend for tests: every requirement answers from a settable value and is recorded, with
// its arguments, in the order it was called ("deviceIdentity 7").

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "hardware/guard/helper/GuardBackend.hpp"

namespace quorvel::test {

class ScriptedGuardBackend : public PersistentResourceGuardBackend {
  public:
    PersistentGlobeArmResult armAnswer = PersistentGlobeArmResult::active;
    bool restoreAnswer = true;
    bool repairAnswer = true;
    bool globeReceiptAnswer = false;
    PersistentGlobeReceiptAdoption adoptionAnswer = PersistentGlobeReceiptAdoption::none;
    std::optional<std::uint32_t> driverAnswer = 7;
    std::optional<std::uint64_t> deviceAnswer = 0x1000'0000'0000'002aULL;
    // The cursor carries the same device number as deviceAnswer. Nothing links the two, so a test
    // that changes one and wants them to agree has to change the other as well.
    std::optional<SlapSPUEventCounterCursor> idleAnswer =
        SlapSPUEventCounterCursor{0x1000'0000'0000'002aULL, {SlapSPUEventCounter::Source::afterWake, 40}};
    bool activateAnswer = true;
    bool growthAnswer = true;
    bool shutDownAnswer = true;
    bool writeAllowed = true;
    bool removalAllowed = true;
    bool scanAllowed = true;

    std::vector<std::string> calls;

    // The calls that reached the accelerometer, without the permission questions and the Globe key.
    std::vector<std::string> deviceCalls() const {
        // Filters by text alone: a new override counts as a device call unless its recorded text
        // starts with "allow" or contains "Globe".
        std::vector<std::string> device;
        for (const auto& call : calls)
            if (!call.starts_with("allow") && call.find("Globe") == std::string::npos) device.push_back(call);
        return device;
    }

    PersistentGlobeArmResult armGlobe() override { return record("armGlobe", armAnswer); }
    bool restoreGlobe() override { return record("restoreGlobe", restoreAnswer); }
    bool repairLegacyGlobe(std::int64_t previous) override {
        return record("repairLegacyGlobe " + std::to_string(previous), repairAnswer);
    }
    bool hasGlobeReceipt() override { return record("hasGlobeReceipt", globeReceiptAnswer); }
    PersistentGlobeReceiptAdoption adoptGlobeReceipt() override {
        return record("adoptGlobeReceipt", adoptionAnswer);
    }

    std::optional<std::uint32_t> copyAccelerometerDriver() override {
        return record("copyAccelerometerDriver", driverAnswer);
    }
    std::optional<std::uint64_t> deviceIdentity(std::uint32_t driver) override {
        return record("deviceIdentity " + std::to_string(driver), deviceAnswer);
    }
    std::optional<SlapSPUEventCounterCursor> proveIdle(std::uint32_t driver) override {
        return record("proveIdle " + std::to_string(driver), idleAnswer);
    }
    bool activate(std::uint32_t driver) override {
        return record("activate " + std::to_string(driver), activateAnswer);
    }
    bool waitForGrowth(std::uint32_t driver, const SlapSPUEventCounterCursor& after) override {
        // Of the cursor only the counter value is recorded: driver 7 with the default cursor gives
        // "waitForGrowth 7 40". A different device number or source does not show in calls.
        return record("waitForGrowth " + std::to_string(driver) + " " + std::to_string(after.counter.value),
                      growthAnswer);
    }
    bool shutDownAndProve(std::uint32_t driver) override {
        return record("shutDownAndProve " + std::to_string(driver), shutDownAnswer);
    }
    void releaseDriver(std::uint32_t driver) override {
        // There is no result to script, so this writes to calls directly instead of through
        // record.
        calls.push_back("releaseDriver " + std::to_string(driver));
    }

    bool allowReceiptWrite() override { return record("allowReceiptWrite", writeAllowed); }
    bool allowReceiptRemoval() override { return record("allowReceiptRemoval", removalAllowed); }
    bool allowReceiptDirectoryScan() override { return record("allowReceiptDirectoryScan", scanAllowed); }

  private:
    // Returns a copy, so whatever the caller does with the answer leaves the scripted field
    // unchanged for the next call.
    template <class Answer> Answer record(std::string call, const Answer& answer) {
        calls.push_back(std::move(call));
        return answer;
    }
};

} // namespace quorvel::test
