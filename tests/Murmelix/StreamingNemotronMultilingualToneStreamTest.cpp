/*
 * Streams synthetic tone speech through the multilingual recogniser and checks that its different
 * decode paths all hear the same words, language and growing partial texts. The fixture lays out
 * sibling model folders that differ in the fused model or the encoder, and stream() plays samples
 * in small pieces into a new manager and gathers what came out into a Heard. The path test then
 * compares one table of utterances against a table of folders, switches and system versions.
 * Environment switches and the system version belong to the process and not to a manager, so the
 * order of the paths matters.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Murmelix/StreamingNemotronMultilingualAsrManager.hpp"
#include "platform/foundation/ProcessInfo.hpp"
#include "platform/sim/ToneMultilingualModels.hpp"
#include "platform/sim/ToneSpeaker.hpp"
#include "support/MlFixture.hpp"
#include "support/PlatformFixture.hpp"
#include "support/ToneLongText.hpp"

namespace murmelix::tone_stream_test {
namespace {

using Manager = StreamingNemotronMultilingualAsrManager;

constexpr std::size_t pieceSamples = 2560; // 160 ms

std::vector<float> spoken(const std::string& text) {
    return platform::sim::ToneSpeaker(platform::sim::ToneTable::multilingual).speak(text).samples;
}

// What is left of one stream after its manager is gone: stream() destroys the manager on return,
// so anything a test wants to compare has to be copied in here first.
struct Heard {
    std::string text;
    std::optional<std::string> language;
    std::vector<std::string> partials;
    std::int64_t skipped = 0;
    std::string fused;      // the fused model loaded, "" for none
    bool stateHeld = false; // a stateful encoder's state, carrying the stream after it
};

// Members are destroyed in reverse order, so the registration goes before the store that holds the
// model folders.
class ToneMultilingualStreamTest : public quorvel::test::PlatformTest {
  protected:
    void SetUp() override {
        PlatformTest::SetUp();
        // Held in an optional so that the models are registered only after the base fixture has
        // been set up, and not already when the test object is constructed.
        registration.emplace();
        latin = platform::sim::installToneMultilingualModels(store.path()).at(0);
        // The same set with another fused model in place of "decoder_joint", or with none: the
        // greedy loop then runs the bare pair.
        for (const char* fused : {"", "decoder_joint_argmax", "decoder_joint_noencproj"}) {
            const std::filesystem::path folder = store.path() / (*fused ? fused : "bare");
            std::filesystem::copy(latin, folder, std::filesystem::copy_options::recursive);
            // The copied set brings its own "decoder_joint". stream() reports that one before the
            // other two, so it has to go before another fused model can show up in the result.
            std::filesystem::remove_all(folder / "decoder_joint.mlmodelc");
            if (*fused) platform::sim::writeToneMultilingualBundle(folder, fused);
        }
        const std::filesystem::path stateful = store.path() / "stateful";
        // This copy keeps its "decoder_joint", which is why the path test expects that fused model
        // for the stateful folder too.
        std::filesystem::copy(latin, stateful, std::filesystem::copy_options::recursive);
        platform::sim::writeToneMultilingualBundle(stateful, platform::sim::toneMultilingualStatefulEncoder);
    }

    // Runs one utterance from a new manager to its final text. The language is set before the
    // models are loaded, and the callback before the first audio, so that no partial is missed.
    Heard stream(const std::filesystem::path& folder, const std::vector<float>& samples,
                 const char* language) {
        Manager manager;
        manager.setLanguage(language);
        manager.loadModels(folder);
        Heard heard;
        manager.setPartialCallback([&](const std::string& partial) { heard.partials.push_back(partial); });
        const std::span<const float> all(samples);
        // The last piece takes what is left: 6000 samples go in as 2560, 2560 and 880.
        for (std::size_t at = 0; at < all.size(); at += pieceSamples)
            manager.process(all.subspan(at, std::min(pieceSamples, all.size() - at)));
        heard.text = manager.finish();
        heard.language = manager.lastDecodeStats().detectedLanguage;
        heard.skipped = manager.vadSkipCount();
        // Read while the manager still lives. Without a state, or without that buffer in it,
        // stateHeld stays false, which is what the paths with the ordinary encoder expect.
        if (const auto state = manager.encoderState()) {
            const auto channel = state->buffer("cache_channel");
            heard.stateHeld = channel && channel->value(std::int64_t{3}) > 0; // the tones reported
        }
        const Manager::ModelSet models = manager.models();
        // The first model present wins, so a folder with several fused models would be reported by
        // the earliest name in this chain.
        heard.fused = models.decoderJoint            ? "decoder_joint"
                      : models.decoderJointArgmax    ? "decoder_joint_argmax"
                      : models.decoderJointNoEncProj ? "decoder_joint_noencproj"
                                                     : "";
        return heard;
    }

    quorvel::test::TemporaryFolder store;
    std::optional<platform::sim::ToneMultilingualModelRegistration> registration;
    std::filesystem::path latin;
};

TEST_F(ToneMultilingualStreamTest, EveryDecodePathHearsTheTextAndItsLanguage) {
    std::vector<float> apart = spoken("hallo");
    // 64,000 zeros are four seconds at 16,000 samples a second. The pause must neither end the
    // utterance nor add anything to the text.
    apart.resize(apart.size() + 4 * 16000, 0.0f);
    const std::vector<float> second = spoken("welt");
    apart.insert(apart.end(), second.begin(), second.end());
    const std::string longText = quorvel::test::toneWordsText(7, 20);
    struct Case {
        std::string name, text;
        std::vector<float> samples;
        const char* language;
    };
    const std::vector<Case> cases = {
        {"german", "hallo gr\u00fc\u00dfe", spoken("hallo gr\u00fc\u00dfe"), "de"},
        {"english", "hello world again", spoken("hello world again"), "en"},
        {"twenty seconds", longText, spoken(longText), "en"},
        {"four seconds apart", "hallo welt", apart, "de"},
    };
    // One way of decoding: a model folder, optionally a switch to set before it, and the system
    // version to claim.
    struct Path {
        const char* name;
        std::string folder; // below the store, none: the installed set
        const char* variable = nullptr;
        const char* value = nullptr;
        bool stateful = false; // the system at macOS 15 and the stateful encoder
    };
    // The switches cannot be unset again: the speculative path goes first, the prefetch off last.
    const std::vector<Path> paths = {
        {"speculative", ""},
        {"the stateful encoder (macOS 15)", "stateful", nullptr, nullptr, true},
        {"greedy B1", "", "MURMELIX_ENABLE_SMART_SPECULATIVE", "no"},
        {"greedy B2", "decoder_joint_argmax"},
        {"greedy B3", "decoder_joint_noencproj"},
        {"greedy bare", "bare"},
        {"greedy B1 without the prefetch", "", "MURMELIX_DISABLE_TRIPLE_STAGE", "1"},
    };
    for (const Path& path : paths) {
        // A switch stays set for the rows after it: the value "no" set for "greedy B1" still holds
        // for the B2, B3 and bare rows, which set nothing themselves.
        if (path.variable) platform::foundation::ProcessInfo::setEnvironment(path.variable, path.value);
        // Set for each path, so that version 15 of the stateful row does not carry over into the
        // greedy rows.
        platform::foundation::ProcessInfo::setOperatingSystemVersion({path.stateful ? 15 : 14, 0, 0});
        const std::filesystem::path folder = path.folder.empty() ? latin : store.path() / path.folder;
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(path.name) + ", " + c.name);
            const Heard heard = stream(folder, c.samples, c.language);
            EXPECT_EQ(heard.text, c.text);
            EXPECT_EQ(heard.fused, path.folder.empty() || path.stateful ? "decoder_joint"
                                   : path.folder == "bare"              ? ""
                                                                        : path.folder);
            EXPECT_EQ(heard.stateHeld, path.stateful);
            EXPECT_EQ(heard.language, std::optional<std::string>(c.language));
            // Stops here when nothing was reported, since back() below needs at least one partial.
            ASSERT_FALSE(heard.partials.empty());
            // A later partial may only add to the one before it; a word already shown is never
            // taken back.
            for (std::size_t i = 1; i < heard.partials.size(); ++i)
                EXPECT_TRUE(heard.partials[i].starts_with(heard.partials[i - 1]))
                    << heard.partials[i - 1] << " -> " << heard.partials[i];
            EXPECT_EQ(heard.partials.back(), c.text);
        }
    }
}

// The gate's threshold is read once per process: the gated stream runs in a process of its own.
TEST_F(ToneMultilingualStreamTest, TheGateSkipsTheSilenceBetweenWordsAndHearsTheSameText) {
    // In this style the child process runs the test program anew, so the threshold has not been
    // read there before the variable is set.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child's exit code carries the verdict: 0 only if the text is right and at least two
    // skips were counted. The text and the count go to its error stream to help explain a failure.
    EXPECT_EXIT(
        {
            ::setenv("MURMELIX_VAD_RMS_THRESHOLD", "0.001", 1);
            std::vector<float> apart = spoken("hallo");
            apart.resize(apart.size() + 4 * 16000, 0.0f);
            const std::vector<float> second = spoken("welt");
            apart.insert(apart.end(), second.begin(), second.end());
            const Heard heard = stream(latin, apart, "de");
            std::cerr << heard.text << " " << heard.skipped;
            std::exit(heard.text == "hallo welt" && heard.skipped >= 2 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace murmelix::tone_stream_test
