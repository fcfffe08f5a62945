#pragma once
// Tests of the Globe key's records: a fresh data directory of the test profile, the small file steps
// the tests use on it, and the faults the records' own file steps meet (`recordFaults`, none unless a
// test sets them).

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "hardware/guard/records/GuardGlobeRecords.hpp"
#include "hardware/keys/GlobeKey.hpp"
#include "platform/context/ProcessContext.hpp"
#include "platform/system/Files.hpp"
#include "settings/SettingsFixture.hpp"

namespace quorvel::test {

class GlobeRecordsTest : public SettingsTest {
  protected:
    void SetUp() override {
        SettingsTest::SetUp();
        std::filesystem::remove_all(GlobeKey::supportDirectory());
        dir = GlobeKey::supportDirectory();
        auto& context = platform::ProcessContext::current();
        context.drop<GlobeKey::RecordsState>();
        context.get<GlobeKey::RecordsState>([this] {
            return new GlobeKey::RecordsState(
                [this](GlobeKey::RecordStep step, const std::filesystem::path& p) {
                    return recordFaults ? recordFaults(step, p) : 0;
                });
        });
    }

    std::filesystem::path at(const std::string& name) const { return dir / name; }
    void put(const std::string& name, const std::string& text) const {
        std::ofstream out(at(name), std::ios::binary | std::ios::trunc);
        out << text;
    }
    std::string contents(const std::string& name) const {
        return platform::system::readFile(at(name)).value_or("<missing>");
    }
    // The directory's entries, sorted.
    std::vector<std::string> files() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    static bool logHas(const std::string& line) {
        const auto lines = logged();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    GlobeKey::FileFingerprint fingerprintOf(const std::string& name) const {
        const auto f = GlobeKey::fingerprint(at(name));
        EXPECT_TRUE(f.succeeded()) << name << " errno=" << f.error();
        return f.succeeded() ? f.value() : GlobeKey::FileFingerprint{};
    }

    std::filesystem::path dir;
    GlobeKey::RecordStepHook recordFaults;
};

} // namespace quorvel::test
