#pragma once
// The tone set installed into a store of the test's own and loaded as the application loads v3,
// with a recogniser of the application's configuration (the test may change it first).

#include <memory>
#include <optional>

#include "Murmelix/ASRConfig.hpp"
#include "Murmelix/AsrManager.hpp"
#include "Murmelix/AsrModels.hpp"
#include "Murmelix/DownloadUtils.hpp"
#include "platform/sim/ToneModels.hpp"
#include "support/MlFixture.hpp"
#include "support/PlatformFixture.hpp"

namespace quorvel::test {

class ToneRecogniserTest : public PlatformTest {
  protected:
    void SetUp() override {
        PlatformTest::SetUp();
        murmelix::DownloadUtils::setEnforceOffline(true);
        registration_.emplace();
        murmelix::ASRConfig config = murmelix::ASRConfig::defaultConfig();
        configure(config);
        manager_ = std::make_unique<murmelix::AsrManager>(
            config, murmelix::AsrModels::load(platform::sim::installToneModels(store_.path()), nullptr,
                                              murmelix::AsrModelVersion::v3,
                                              murmelix::ParakeetEncoderPrecision::int8));
    }
    void TearDown() override {
        manager_.reset();
        registration_.reset();
        PlatformTest::TearDown();
    }
    virtual void configure(murmelix::ASRConfig&) {}

    murmelix::AsrManager& recogniser() { return *manager_; }

    TemporaryFolder store_;

  private:
    std::optional<platform::sim::ToneModelRegistration> registration_;
    std::unique_ptr<murmelix::AsrManager> manager_;
};

} // namespace quorvel::test
