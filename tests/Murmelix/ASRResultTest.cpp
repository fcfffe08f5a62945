/*
 * Checks the arithmetic on sample counts, then what a transcription result computes, copies and
 * writes as JSON. Two builders supply the results: one with only the required fields, one with
 * every optional field filled. They return a new object on each call, so a test can change its
 * copy and compare it with a fresh one. The JSON tests go in both directions, through the
 * order-keeping and the plain form, and then damage a valid document or result in one place at a
 * time to see that the error names the spot.
 */
#include "Murmelix/ASRResult.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "Murmelix/ASRConstants.hpp"

namespace murmelix {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// A frame covers 1280 samples and a started frame counts as a whole one. So 1280 gives 1 and 1281
// gives 2; 240000 is 187.5 frames and gives 188, the same as the exact 240640, and one sample more
// gives 189.
TEST(ASRConstantsTest, EncoderFramesCoverTheSamples) {
    const struct {
        std::int64_t samples;
        std::int64_t frames;
    } cases[] = {{0, 0},     {1, 1},        {1280, 1},     {1281, 2},
                 {10240, 8}, {240000, 188}, {240640, 188}, {240641, 189}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.samples);
        EXPECT_EQ(ASRConstants::calculateEncoderFrames(c.samples), c.frames);
    }
}

// The rate of 11025 shows the cut: three tenths of it is 3307.5, and the result is 3307, not 3308.
TEST(ASRConstantsTest, MinimumSamplesAreThreeTenthsOfASecondTruncated) {
    const struct {
        std::int64_t rate;
        std::int64_t samples;
    } cases[] = {{16000, 4800}, {44100, 13230}, {48000, 14400}, {8000, 2400}, {11025, 3307}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        EXPECT_EQ(ASRConstants::minimumRequiredSamples(c.rate), c.samples);
    }
}

// Start and end are neighbouring doubles, so swapping them in a call would compile without
// complaint.
TokenTiming timing(std::string token, std::int64_t id, double start, double end, float confidence) {
    TokenTiming t;
    t.token = std::move(token);
    t.tokenId = id;
    t.startTime = start;
    t.endTime = end;
    t.confidence = confidence;
    return t;
}

// Leaves the optional fields unset. The exact-text test below depends on these values, so a change
// here has to be made there too.
ASRResult minimalResult() {
    ASRResult result;
    result.text = "Hello world";
    result.confidence = 0.87f;
    result.duration = 2.5;
    result.processingTime = 0.125;
    return result;
}

// Adds the optional fields to the minimal result. The detected and applied terms differ on purpose
// in length, so mixing up the two lists would be noticed.
ASRResult fullResult() {
    ASRResult result = minimalResult();
    result.tokenTimings =
        std::vector<TokenTiming>{timing(" Hello", 1, 0.08, 0.4, 0.9f), timing(" world", 2, 0.4, 0.72, 0.75f)};
    result.performanceMetrics = ASRPerformanceMetrics{0.01, 0.05, 0.02, 0.125, 20.0f, 312.5f, 12.5f};
    result.ctcDetectedTerms = std::vector<std::string>{"Quorvel", "Murmelix"};
    result.ctcAppliedTerms = std::vector<std::string>{"Quorvel"};
    return result;
}

// 30 seconds of audio handled in 1.5 gives 20, and 1 second handled in 4 gives 0.25, so a figure
// above 1 means faster than real time.
TEST(ASRResultTest, RtfxDividesDurationByProcessingTimeUnguarded) {
    const struct {
        double duration;
        double processingTime;
        float rtfx;
    } cases[] = {{30.0, 1.5, 20.0f}, {1.0, 4.0, 0.25f}, {0.0, 2.0, 0.0f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.duration);
        ASRResult result = minimalResult();
        result.duration = c.duration;
        result.processingTime = c.processingTime;
        EXPECT_FLOAT_EQ(result.rtfx(), c.rtfx);
    }
    // Division by zero is left to floating-point rules: 2.5 / 0 is infinity and 0 / 0 is not a
    // number. Code that shows or compares the figure must expect both.
    ASRResult instant = minimalResult();
    instant.processingTime = 0;
    EXPECT_TRUE(std::isinf(instant.rtfx()));
    instant.duration = 0;
    EXPECT_TRUE(std::isnan(instant.rtfx()));
}

TEST(ASRResultTest, RescoringReplacesTextAndTermsAndKeepsTheRest) {
    const ASRResult original = fullResult();
    // The original has both term lists filled, so an empty argument here proves that the old list
    // is cleared and not carried over.
    const struct {
        std::optional<std::vector<std::string>> detected;
        std::optional<std::vector<std::string>> applied;
    } cases[] = {
        {std::vector<std::string>{"Quorvel"}, std::nullopt},
        {std::nullopt, std::vector<std::string>{"Murmelix"}},
        {std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        const ASRResult rescored = original.withRescoring("Hello Quorvel", c.detected, c.applied);
        EXPECT_EQ(rescored.text, "Hello Quorvel");
        EXPECT_EQ(rescored.ctcDetectedTerms, c.detected);
        EXPECT_EQ(rescored.ctcAppliedTerms, c.applied);
        EXPECT_EQ(rescored.confidence, original.confidence);
        EXPECT_EQ(rescored.duration, original.duration);
        EXPECT_EQ(rescored.processingTime, original.processingTime);
        EXPECT_EQ(rescored.tokenTimings, original.tokenTimings);
        EXPECT_EQ(rescored.performanceMetrics, original.performanceMetrics);
    }
    // Compared with a newly built result to show that rescoring returns a changed copy and leaves
    // its source alone.
    EXPECT_EQ(original, fullResult());
}

TEST(ASRResultTest, MinimalResultWritesExactlyTheFourRequiredKeysInOrder) {
    // The order-keeping form is needed for the text comparison, as plain nlohmann::json sorts its
    // keys. Unset optional fields must be left out entirely, not written as null. The 0.87 must
    // also print short, though the float behind it widens to about 0.870000005.
    const ordered_json written = minimalResult();
    EXPECT_EQ(written.dump(),
              R"({"text":"Hello world","confidence":0.87,"duration":2.5,"processingTime":0.125})");
    EXPECT_EQ(written.get<ASRResult>(), minimalResult());

    const json plain = minimalResult();
    EXPECT_EQ(plain.size(), 4u);
    EXPECT_EQ(plain.get<ASRResult>(), minimalResult());
    EXPECT_EQ(json::parse(written.dump()).get<ASRResult>(), minimalResult());
}

TEST(ASRResultTest, FullResultKeepsItsKeyOrderAndRoundTrips) {
    const ordered_json written = fullResult();
    std::vector<std::string> keys;
    // Collected by iterating, because comparing two JSON objects for equality wouldn't reveal
    // their order in the plain form.
    for (const auto& item : written.items()) keys.push_back(item.key());
    EXPECT_EQ(keys,
              (std::vector<std::string>{"text", "confidence", "duration", "processingTime", "tokenTimings",
                                        "performanceMetrics", "ctcDetectedTerms", "ctcAppliedTerms"}));
    EXPECT_EQ(written.at("tokenTimings").at(0).dump(),
              R"({"token":" Hello","tokenId":1,"startTime":0.08,"endTime":0.4,"confidence":0.9})");
    EXPECT_EQ(written.at("performanceMetrics").dump(),
              R"({"preprocessorTime":0.01,"encoderTime":0.05,"decoderTime":0.02,"totalProcessingTime":0.125,)"
              R"("rtfx":20.0,"peakMemoryMB":312.5,"gpuUtilization":12.5})");

    EXPECT_EQ(ordered_json::parse(written.dump()).get<ASRResult>(), fullResult());
    // Parsing into the plain form sorts the keys, so this also shows that reading doesn't depend
    // on their order.
    EXPECT_EQ(json::parse(written.dump()).get<ASRResult>(), fullResult());
    const json plain = fullResult();
    EXPECT_EQ(plain.get<ASRResult>(), fullResult());
}

TEST(ASRResultTest, ReadingIgnoresUnknownKeysAndTakesNullOptionalsAsAbsent) {
    // Three optional fields are null and ctcDetectedTerms is missing altogether; both must read as
    // unset. Confidence and duration are given as whole numbers, which the floating-point fields
    // have to accept.
    const json read = json::parse(R"({"text":"hi","confidence":1,"duration":3,"processingTime":0.5,
        "tokenTimings":null,"performanceMetrics":null,"ctcAppliedTerms":null,"language":"en"})");
    ASRResult expected;
    expected.text = "hi";
    expected.confidence = 1.0f;
    expected.duration = 3.0;
    expected.processingTime = 0.5;
    EXPECT_EQ(read.get<ASRResult>(), expected);
}

TEST(ASRResultTest, MissingRequiredKeyOrWrongTypeFailsTheReadNamingTheKey) {
    const std::string valid = ordered_json(fullResult()).dump();
    // Each row makes one change. 1e300 is a valid double but too large for a float, and 2 to the
    // power 63 is one above the largest signed 64-bit id. A tokenId of 1.5 must be refused, where
    // nlohmann::json's own conversion would cut it to 1. Where a whole object is replaced by
    // another type, the message is searched for "object" in place of a key.
    const struct {
        const char* pointer;             // the value to change, as a JSON pointer
        std::optional<json> replacement; // none: the key is removed
        const char* named;
    } cases[] = {
        {"/text", std::nullopt, "text"},
        {"/confidence", std::nullopt, "confidence"},
        {"/duration", std::nullopt, "duration"},
        {"/processingTime", std::nullopt, "processingTime"},
        {"/text", json(42), "text"},
        {"/text", json(nullptr), "text"},
        {"/confidence", json("0.9"), "confidence"},
        {"/confidence", json(true), "confidence"},
        {"/confidence", json(1e300), "confidence"},
        {"/duration", json::array(), "duration"},
        {"/processingTime", json(false), "processingTime"},
        {"/tokenTimings", json::object(), "tokenTimings"},
        {"/tokenTimings/0", json(3), "object"},
        {"/tokenTimings/1/token", std::nullopt, "token"},
        {"/tokenTimings/1/tokenId", std::nullopt, "tokenId"},
        {"/tokenTimings/1/startTime", std::nullopt, "startTime"},
        {"/tokenTimings/1/endTime", std::nullopt, "endTime"},
        {"/tokenTimings/1/confidence", std::nullopt, "confidence"},
        {"/tokenTimings/0/tokenId", json(1.5), "tokenId"},
        {"/tokenTimings/0/tokenId", json("1"), "tokenId"},
        {"/tokenTimings/0/tokenId", json(true), "tokenId"},
        {"/tokenTimings/0/tokenId", json(std::uint64_t{1} << 63), "tokenId"},
        {"/tokenTimings/0/token", json(7), "token"},
        {"/tokenTimings/0/startTime", json("0"), "startTime"},
        {"/performanceMetrics", json("fast"), "object"},
        {"/performanceMetrics/rtfx", std::nullopt, "rtfx"},
        {"/performanceMetrics/decoderTime", json(true), "decoderTime"},
        {"/performanceMetrics/gpuUtilization", json("12%"), "gpuUtilization"},
        {"/ctcDetectedTerms", json("Quorvel"), "ctcDetectedTerms"},
        {"/ctcAppliedTerms/0", json(1), "ctcAppliedTerms"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pointer);
        // Parsed anew for every row, so a change made by one row can't be the reason that a later
        // one fails.
        json document = json::parse(valid);
        const json::json_pointer at(c.pointer);
        if (c.replacement) {
            document[at] = *c.replacement;
        } else {
            // A JSON pointer can't remove its own target, so the key is erased from the parent.
            // Erasing by name works on objects only, which means that a removal row must point to
            // a key and not to an array element.
            document[at.parent_pointer()].erase(at.back());
        }
        try {
            (void)document.get<ASRResult>();
            ADD_FAILURE() << "read succeeded: " << document.dump();
        } catch (const json::exception& e) {
            // Failing isn't enough: the text has to lead the reader to the bad value.
            EXPECT_NE(std::string(e.what()).find(c.named), std::string::npos) << e.what();
        }
        // The same through the order-keeping form.
        EXPECT_THROW((void)ordered_json::parse(document.dump()).get<ASRResult>(), json::exception);
    }
}

// nlohmann::json prints a number that isn't finite as null, which the reader rejects for a
// required field. The conversion therefore has to throw, or a result could be saved that can't be
// loaded again.
TEST(ASRResultTest, NumberThatIsNotFiniteFailsTheWriteNamingTheKey) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* key;
        ASRResult result;
    };
    std::vector<Case> cases;
    // Reset to the full result before each change, so every case holds a single bad number. They
    // cover top-level fields, one token and the metrics, including an optional figure.
    ASRResult r = fullResult();
    r.confidence = nan;
    cases.push_back({"confidence", r});
    r = fullResult();
    r.duration = inf;
    cases.push_back({"duration", r});
    r = fullResult();
    r.tokenTimings->at(1).endTime = -inf;
    cases.push_back({"endTime", r});
    r = fullResult();
    r.performanceMetrics->rtfx = inf;
    cases.push_back({"rtfx", r});
    r = fullResult();
    r.performanceMetrics->gpuUtilization = nan;
    cases.push_back({"gpuUtilization", r});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        try {
            // The conversion itself is expected to throw, before any text is produced, so it has
            // to stand inside the try block.
            const ordered_json written = c.result;
            ADD_FAILURE() << "written: " << written.dump();
        } catch (const json::exception& e) {
            EXPECT_NE(std::string(e.what()).find(c.key), std::string::npos) << e.what();
        }
        EXPECT_THROW((void)json(c.result), json::exception);
    }
}

} // namespace
} // namespace murmelix
