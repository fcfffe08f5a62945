/*
 * Pins down the fixed values of the detector's basic types, namely the kind and text of each error
 * made here, the preset configuration and the zero-filled initial state, so that a changed default
 * or wording shows up as a failed comparison.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Murmelix/VadConfig.hpp"
#include "Murmelix/VadError.hpp"
#include "Murmelix/VadState.hpp"

namespace murmelix {
namespace {

TEST(VadTypesTest, EveryErrorKindWithItsDescription) {
    struct Row {
        VadError error;
        VadErrorKind kind;
        std::string description;
    };
    // An empty detail still yields the prefix with its colon and trailing space, so the text is
    // plain concatenation with no special case.
    const Row rows[] = {
        {VadError::modelProcessingFailed("No VAD output"), VadErrorKind::modelProcessingFailed,
         "Model processing failed: No VAD output"},
        {VadError::modelProcessingFailed(""), VadErrorKind::modelProcessingFailed,
         "Model processing failed: "},
        {VadError::notInitialized(), VadErrorKind::notInitialized, "VAD system not initialized"},
        {VadError::modelLoadingFailed(), VadErrorKind::modelLoadingFailed, "Failed to load VAD model"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.description);
        EXPECT_EQ(row.error.kind(), row.kind);
        EXPECT_EQ(row.error.errorDescription(), row.description);
    }
    // message() gives the bare detail; only errorDescription() puts the prefix before it.
    EXPECT_EQ(VadError::modelProcessingFailed("No VAD output").message(), "No VAD output");
}

TEST(VadTypesTest, PresetAndInitialState) {
    const VadConfig& preset = VadConfig::defaultConfig();
    EXPECT_EQ(preset.defaultThreshold, 0.85f);
    EXPECT_FALSE(preset.debugMode);
    EXPECT_EQ(preset.computeUnits, platform::ml::ComputeUnits::cpuAndNeuralEngine);

    const VadState initial = VadState::initial();
    // Comparing whole vectors checks the length as well as the zeros.
    EXPECT_EQ(initial.hiddenState, std::vector<float>(128, 0.0f));
    EXPECT_EQ(initial.cellState, std::vector<float>(128, 0.0f));
    EXPECT_EQ(initial.context, std::vector<float>(64, 0.0f));
}

} // namespace
} // namespace murmelix
