/*
 * Pins the values and texts that callers of the recognition settings and errors get to see.
 * Settings built by hand must come back as given, apart from a worker count that is raised to one,
 * and the presets must hold fixed numbers and stay single shared objects. The error table pairs
 * each error with its kind, full description and payload, then throws it to check the same text
 * through the base class. The tests don't depend on each other's order.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Murmelix/ASRConfig.hpp"
#include "Murmelix/ASRError.hpp"
#include "Murmelix/Error.hpp"
#include "Murmelix/TdtConfig.hpp"

namespace murmelix {
namespace {

TEST(ASRConfigTest, ConcurrencyIsAtLeastOneAndTheRestIsStoredAsGiven) {
    struct Row {
        std::int64_t given;
        std::int64_t held;
    };
    // Zero and negative counts are raised to 1; from 1 upward the count is kept, with 8 showing no
    // upper limit at that size.
    const Row rows[] = {{0, 1}, {-3, 1}, {1, 1}, {2, 2}, {8, 8}};
    TdtConfig tdt;
    tdt.blankId = 1024;
    tdt.durationBins = {0, 2};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.given);
        // The other arguments all differ from the default preset (22050 against 16000, 640 against
        // 1024, each flag reversed), so a parameter that was dropped in favour of its default
        // would show up.
        const ASRConfig config(22050, tdt, 640, row.given, false, 1234, false, true);
        EXPECT_EQ(config.parallelChunkConcurrency, row.held);
        EXPECT_EQ(config.sampleRate, 22050);
        EXPECT_EQ(config.tdtConfig, tdt);
        EXPECT_EQ(config.encoderHiddenSize, 640);
        EXPECT_FALSE(config.streamingEnabled);
        EXPECT_EQ(config.streamingThreshold, 1234);
        EXPECT_FALSE(config.melChunkContext);
        EXPECT_TRUE(config.dualDecodeArbitration);
    }
}

TEST(ASRConfigTest, DefaultPreset) {
    const ASRConfig& preset = ASRConfig::defaultConfig();
    EXPECT_EQ(preset.sampleRate, 16000);
    EXPECT_EQ(preset.tdtConfig, TdtConfig::defaultConfig());
    EXPECT_EQ(preset.encoderHiddenSize, 1024);
    EXPECT_EQ(preset.parallelChunkConcurrency, 4);
    EXPECT_TRUE(preset.streamingEnabled);
    EXPECT_EQ(preset.streamingThreshold, 480000);
    EXPECT_TRUE(preset.melChunkContext);
    EXPECT_FALSE(preset.dualDecodeArbitration);
    // Built once: every caller gets the same object.
    EXPECT_EQ(&ASRConfig::defaultConfig(), &preset);
}

TEST(TdtConfigTest, DefaultPreset) {
    // Held by reference, since the last check compares addresses; a copy would make it fail.
    const TdtConfig& preset = TdtConfig::defaultConfig();
    EXPECT_TRUE(preset.includeTokenDuration);
    EXPECT_EQ(preset.maxSymbolsPerStep, 10);
    EXPECT_EQ(preset.durationBins, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(preset.blankId, 8192);
    EXPECT_EQ(preset.boundarySearchFrames, 20);
    EXPECT_EQ(preset.maxTokensPerChunk, 150);
    EXPECT_EQ(preset.consecutiveBlankLimit, 5);
    EXPECT_EQ(&TdtConfig::defaultConfig(), &preset);
}

TEST(ASRErrorTest, DescriptionsKindsAndPayloads) {
    // The description is the full sentence for people; the payload is what message() returns, and
    // the two carry different parts of the input.
    struct Row {
        ASRError error;
        ASRErrorKind kind;
        std::string description;
        std::string payload;
    };
    // A file error keeps only the path as payload, with the reason found in the description alone.
    // A streaming conversion error keeps no payload even though its description includes the
    // detail. An empty detail still leaves the prefix with its colon and space.
    const Row rows[] = {
        {ASRError::processingFailed("Invalid decoder output"), ASRErrorKind::processingFailed,
         "ASR processing failed: Invalid decoder output", "Invalid decoder output"},
        {ASRError::processingFailed(""), ASRErrorKind::processingFailed, "ASR processing failed: ", ""},
        {ASRError::unsupportedPlatform("Needs a newer system"), ASRErrorKind::unsupportedPlatform,
         "Needs a newer system", "Needs a newer system"},
        {ASRError::streamingConversionFailed("The converter stopped."),
         ASRErrorKind::streamingConversionFailed, "Streaming audio conversion failed: The converter stopped.",
         ""},
        {ASRError::fileAccessFailed("/tmp/a.wav", "The file could not be opened."),
         ASRErrorKind::fileAccessFailed,
         "Failed to access audio file at /tmp/a.wav: The file could not be opened.", "/tmp/a.wav"},
        {ASRError::notInitialized(), ASRErrorKind::notInitialized,
         "AsrManager not initialized. Call initialize() first.", ""},
        {ASRError::invalidAudioData(), ASRErrorKind::invalidAudioData,
         "Invalid audio data provided. Must be at least 300ms of 16kHz audio.", ""},
        {ASRError::modelLoadFailed(), ASRErrorKind::modelLoadFailed, "Failed to load Parakeet CoreML models.",
         ""},
        {ASRError::modelCompilationFailed(), ASRErrorKind::modelCompilationFailed,
         "CoreML model compilation failed after recovery attempts.", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.description);
        EXPECT_EQ(row.error.kind(), row.kind);
        EXPECT_EQ(row.error.description(), row.description);
        EXPECT_EQ(row.error.message(), row.payload);
        // Callers that catch the package's base error see the same text.
        try {
            // Catching by reference keeps the whole error, so what() must give the derived
            // description and not a text of the base class.
            throw row.error;
        } catch (const Error& caught) {
            EXPECT_EQ(std::string(caught.what()), row.description);
        }
    }
}

} // namespace
} // namespace murmelix
