/*
 * Pins the exact wording and kind of each diarizer error, and that such an error can be caught
 * through the package's base class. Code that shows or compares these texts depends on them, so a
 * changed word has to be changed here too.
 */
#include <gtest/gtest.h>

#include <string>

#include "Murmelix/DiarizerError.hpp"

namespace murmelix {
namespace {

TEST(DiarizerErrorTest, EveryKindWithItsDescription) {
    struct Row {
        DiarizerError error;
        DiarizerErrorKind kind;
        std::string description;
    };
    // Only processingFailed takes a message. An empty one still leaves the prefix with its colon
    // and trailing space.
    const Row rows[] = {
        {DiarizerError::processingFailed("Missing segments output from segmentation model"),
         DiarizerErrorKind::processingFailed,
         "Processing failed: Missing segments output from segmentation model"},
        {DiarizerError::processingFailed(""), DiarizerErrorKind::processingFailed, "Processing failed: "},
        {DiarizerError::notInitialized(), DiarizerErrorKind::notInitialized,
         "Diarization system not initialized. Call initialize() first."},
        {DiarizerError::modelDownloadFailed(), DiarizerErrorKind::modelDownloadFailed,
         "Failed to download required models."},
        {DiarizerError::modelCompilationFailed(), DiarizerErrorKind::modelCompilationFailed,
         "Failed to compile CoreML models."},
        {DiarizerError::embeddingExtractionFailed(), DiarizerErrorKind::embeddingExtractionFailed,
         "Failed to extract speaker embedding from audio."},
        {DiarizerError::invalidAudioData(), DiarizerErrorKind::invalidAudioData,
         "Invalid audio data provided."},
        {DiarizerError::memoryAllocationFailed(), DiarizerErrorKind::memoryAllocationFailed,
         "Failed to allocate ANE-aligned memory."},
        {DiarizerError::invalidArrayBounds(), DiarizerErrorKind::invalidArrayBounds,
         "Array bounds exceeded for zero-copy view."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.description);
        EXPECT_EQ(row.error.kind(), row.kind);
        EXPECT_EQ(row.error.errorDescription(), row.description);
        // The inherited text must agree with the description, so a handler that knows only
        // std::exception reports the same words.
        EXPECT_STREQ(row.error.what(), row.description.c_str());
    }
}

// Catching by reference keeps the dynamic type, which the cast below relies on. The description
// carries the prefix while the message is the bare text as given, line break included.
TEST(DiarizerErrorTest, CaughtAsThePackagesErrorWithItsMessage) {
    try {
        throw DiarizerError::processingFailed("line one\nline two");
    } catch (const Error& error) {
        EXPECT_EQ(error.description(), "Processing failed: line one\nline two");
        auto* diarizer = dynamic_cast<const DiarizerError*>(&error);
        // Fatal, because the next line dereferences the pointer.
        ASSERT_NE(diarizer, nullptr);
        EXPECT_EQ(diarizer->message(), "line one\nline two");
    }
}

} // namespace
} // namespace murmelix
