/*
 * Gives a test working tone models and a way to compare provider streams. SetUp() registers the
 * models and installs them into store, toneModel() loads one from that folder, and TearDown()
 * drops the registration before the base class cleans up. ProviderFingerprint copies what a
 * provider exposes, so two taken at different moments can be compared with ==.
 */
#pragma once
// The tone LS-EEND set (platform/sim/ToneLseendModels.hpp) installed into a private store and
// registered for a test, and a fingerprint of a feature provider's whole stream for "exactly as
// before" checks.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Murmelix/DiarizerTimelineConfig.hpp"
#include "Murmelix/LSEENDDiarizer.hpp"
#include "Murmelix/LSEENDFeatureProvider.hpp"
#include "Murmelix/LSEENDModel.hpp"
#include "Murmelix/ModelNames.hpp"
#include "platform/sim/ToneLseendModels.hpp"
#include "support/MlFixture.hpp"
#include "support/PlatformFixture.hpp"

namespace murmelix::test {

class LseendToneTest : public quorvel::test::PlatformTest {
  protected:
    void SetUp() override {
        PlatformTest::SetUp();
        // Made here and not in the constructor, so that it begins after the base SetUp() and can
        // end before the base TearDown().
        registration = std::make_unique<platform::sim::ToneLseendModelRegistration>();
        platform::sim::installToneLseendModels(store.path());
    }
    void TearDown() override {
        registration.reset();
        PlatformTest::TearDown();
    }

    std::shared_ptr<LSEENDModel>
    toneModel(ModelNames::LSEEND::Variant variant = ModelNames::LSEEND::defaultVariant,
              ModelNames::LSEEND::StepSize step = ModelNames::LSEEND::defaultStep) {
        // Reads the folder that SetUp() filled, so call it from the test body and not from a
        // fixture constructor.
        return LSEENDModel::loadFromHuggingFace(variant, step, store.path(),
                                                platform::ml::ComputeUnits::cpuOnly);
    }
    // The tool's timeline: pauses under half a second stay inside a turn.
    static DiarizerTimelineConfig turnConfig() {
        DiarizerTimelineConfig config = LSEENDDiarizer::defaultTimelineConfig();
        config.setMinDurationOff(0.5f);
        return config;
    }

    // GoogleTest builds a new fixture for each test, so no folder is shared between tests.
    quorvel::test::TemporaryFolder store;
    std::unique_ptr<platform::sim::ToneLseendModelRegistration> registration;
};

inline std::vector<float> lseendArrayValues(const platform::ml::MultiArray& array) {
    std::vector<float> out;
    for (std::int64_t i = 0; i < array.count(); ++i) out.push_back(array.floatValue(i));
    return out;
}

// Everything the provider's stream holds, by value.
struct ProviderFingerprint {
    // Unread samples only; what the provider has already consumed leaves no trace here.
    std::vector<float> audio;
    std::vector<float> mel;
    std::vector<float> cmnMean;
    std::int64_t cmnCount = 0;
    std::int64_t decoderMaskEnd = 0;
    std::vector<std::vector<float>> state;

    explicit ProviderFingerprint(const LSEENDFeatureProvider& provider)
        : cmnMean(provider.cmnMean()), cmnCount(provider.cmnCount()),
          decoderMaskEnd(provider.decoderMaskEnd()) {
        // Held in a local so that begin() and end() below come from the same queue.
        const StreamingChunkQueue audioQueue = provider.audioQueue();
        const StreamingChunkQueue melQueue = provider.melQueue();
        audio.assign(audioQueue.unread().begin(), audioQueue.unread().end());
        mel.assign(melQueue.unread().begin(), melQueue.unread().end());
        const LSEENDState s = provider.state();
        // The values are copied because a model may write its next state into these same arrays,
        // and a kept pointer would change with them. The fixed order makes state[1] the
        // encRetScale values in each fingerprint. All six pointers must be set.
        for (const auto& array :
             {s.encRetKv, s.encRetScale, s.encConvCache, s.cnnWindow, s.decRetKv, s.decRetScale})
            state.push_back(lseendArrayValues(*array));
    }
    // Floats are compared exactly, with no tolerance, and a NaN makes a fingerprint unequal even
    // to its own copy.
    bool operator==(const ProviderFingerprint&) const = default;
};

} // namespace murmelix::test
