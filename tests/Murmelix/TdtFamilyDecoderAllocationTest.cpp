// The token-and-duration decoder in steady state: once a window has been decoded on a state and a
// hypothesis, decoding a further window on them allocates nothing, and gives the same tokens. Run
// on the tone set, whose decoding both emits and runs blanks.
//
// Allocations are counted on the test's own thread only (the recogniser's background jobs may run
// meanwhile): with AddressSanitizer through its allocator's hooks, which see malloc as well as new,
// otherwise by replacing the global operator new.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "Murmelix/ASRConfig.hpp"
#include "Murmelix/AsrModels.hpp"
#include "Murmelix/DecodeRequest.hpp"
#include "Murmelix/DownloadUtils.hpp"
#include "Murmelix/Language.hpp"
#include "Murmelix/TdtDecoderState.hpp"
#include "Murmelix/TdtFamilyDecoder.hpp"
#include "Murmelix/TdtHypothesis.hpp"
#include "platform/ml/FeatureProvider.hpp"
#include "platform/ml/MultiArray.hpp"
#include "platform/sim/ToneModels.hpp"
#include "platform/sim/ToneSpeaker.hpp"
#include "support/CaseNames.hpp"
#include "support/MlFixture.hpp"
#include "support/PlatformFixture.hpp"

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer runtime's hook registration (its header is not always installed).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*mallocHook)(const volatile void*,
                                                                            std::size_t),
                                                         void (*freeHook)(const volatile void*));
#endif

namespace decode_allocation {

thread_local bool counting = false;
thread_local long counted = 0;

void noteAllocation() {
    if (counting) ++counted;
}

#if defined(__SANITIZE_ADDRESS__)
void onMalloc(const volatile void*, std::size_t) { noteAllocation(); }
void onFree(const volatile void*) {}
// The hooks stay for the life of the program; they count nothing unless a test arms them.
const bool hooksInstalled = __sanitizer_install_malloc_and_free_hooks(onMalloc, onFree) != 0;
#endif

// Allocations made on this thread while it lives.
class AllocationCount {
  public:
    AllocationCount() {
        counted = 0;
        counting = true;
    }
    ~AllocationCount() { counting = false; }
    AllocationCount(const AllocationCount&) = delete;
    AllocationCount& operator=(const AllocationCount&) = delete;

    long stop() {
        counting = false;
        return counted;
    }
};

} // namespace decode_allocation

#if !defined(__SANITIZE_ADDRESS__)
// Every form the library's containers use, so that what one form allocates another releases.
void* operator new(std::size_t size) {
    decode_allocation::noteAllocation();
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return ::operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    decode_allocation::noteAllocation();
    return std::malloc(size ? size : 1);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
    return ::operator new(size, tag);
}
// The replacement new takes its memory from malloc, so free is the matching release.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
#pragma GCC diagnostic pop
#endif

namespace {

using murmelix::DecodeRequest;
using murmelix::TdtDecoderState;
using murmelix::TdtHypothesis;

struct DecodeAllocationCase {
    std::string name;
    std::optional<murmelix::Language> language;
    // The window decoded as this many chunks on one state, the last one flushing.
    int chunks;
};

class DecodeAllocationTest : public quorvel::test::PlatformTest,
                             public ::testing::WithParamInterface<DecodeAllocationCase> {
  protected:
    void SetUp() override {
        PlatformTest::SetUp();
#if defined(__SANITIZE_ADDRESS__)
        ASSERT_TRUE(decode_allocation::hooksInstalled);
#endif
        murmelix::DownloadUtils::setEnforceOffline(true);
        registration_.emplace();
        models_.emplace(murmelix::AsrModels::load(platform::sim::installToneModels(store_.path()), nullptr,
                                                  murmelix::AsrModelVersion::v3,
                                                  murmelix::ParakeetEncoderPrecision::int8));
        decoder_ = murmelix::TdtFamilyDecoder::make(
            murmelix::AsrModelVersion::v3, murmelix::ASRConfig::defaultConfig(), murmelix::AppLogger("TDT"));

        // One window of spoken tones through the preprocessor and the encoder.
        const platform::sim::SpokenText spoken =
            platform::sim::ToneSpeaker().speak("decode me twice, please");
        std::vector<float> window(240000, 0.0f);
        std::copy(spoken.samples.begin(), spoken.samples.end(), window.begin());
        auto audio = platform::ml::MultiArray::make({1, 240000}, platform::ml::MultiArrayDataType::float32);
        std::copy(window.begin(), window.end(), static_cast<float*>(audio->dataPointer()));
        auto length = platform::ml::MultiArray::make({1}, platform::ml::MultiArrayDataType::int32);
        length->setValue(std::int64_t{0}, static_cast<double>(spoken.samples.size()));
        const platform::ml::DictionaryFeatureProvider input(
            {{"audio_signal", platform::ml::FeatureValue::fromMultiArray(audio)},
             {"audio_length", platform::ml::FeatureValue::fromMultiArray(length)}});
        const auto mel = models_->preprocessor->prediction(input);
        const auto encoded = models_->encoder->prediction(*mel);
        encoder_ = encoded->featureValue("encoder")->multiArrayValue();
        frames_ =
            static_cast<std::int64_t>(encoded->featureValue("encoder_length")->multiArrayValue()->value(0));
    }
    void TearDown() override {
        decoder_.reset();
        models_.reset();
        registration_.reset();
        PlatformTest::TearDown();
    }

    // The window from a fresh state, chunk after chunk; the tokens of every chunk in order.
    void decodeWindow(TdtDecoderState& state, TdtHypothesis& hypothesis, std::vector<int>& tokens) {
        const DecodeAllocationCase& c = GetParam();
        state.reset();
        tokens.clear();
        const std::int64_t total = encoder_->shape()[2];
        for (int i = 0; i < c.chunks; ++i) {
            const std::int64_t end = frames_ * (i + 1) / c.chunks;
            DecodeRequest request;
            request.actualAudioFrames = end;
            request.isLastChunk = i + 1 == c.chunks;
            request.language = c.language;
            decoder_->decodeInto(encoder_, total, *models_->decoder, *models_->joint, state,
                                 models_->vocabulary.get(), request, hypothesis);
            tokens.insert(tokens.end(), hypothesis.ySequence.begin(), hypothesis.ySequence.end());
        }
    }

    quorvel::test::TemporaryFolder store_;
    std::optional<platform::sim::ToneModelRegistration> registration_;
    std::optional<murmelix::AsrModels> models_;
    std::shared_ptr<const murmelix::TdtFamilyDecoder> decoder_;
    std::shared_ptr<platform::ml::MultiArray> encoder_;
    std::int64_t frames_ = 0;
};

TEST_P(DecodeAllocationTest, AFurtherWindowAllocatesNothingAndDecodesTheSame) {
    TdtDecoderState state(2);
    TdtHypothesis hypothesis;
    std::vector<int> warmTokens;
    std::vector<int> tokens;
    warmTokens.reserve(1024);
    tokens.reserve(1024);
    decodeWindow(state, hypothesis, warmTokens);
    ASSERT_GE(warmTokens.size(), 20u); // the window emits, so emitting steps are counted too

    decode_allocation::AllocationCount count;
    decodeWindow(state, hypothesis, tokens);
    const long allocations = count.stop();

    EXPECT_EQ(allocations, 0);
    EXPECT_EQ(tokens, warmTokens);
}

INSTANTIATE_TEST_SUITE_P(
    Windows, DecodeAllocationTest,
    ::testing::Values(DecodeAllocationCase{"OneChunk", std::nullopt, 1},
                      DecodeAllocationCase{"ThreeChunksCarryingTheState", std::nullopt, 3},
                      DecodeAllocationCase{"WithALanguageHint", murmelix::Language::russian, 1}),
    quorvel::test::NamedCase());

} // namespace
