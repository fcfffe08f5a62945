/*
 * Exercises how a CTC model set is located, checked, downloaded, loaded and joined with a custom
 * vocabulary. The fixture's set-up installs generated tone models in a scratch store and points
 * the registry at a local hub, so a test can delete or corrupt files without affecting the next
 * one. Behaviour is judged by return values, thrown errors, recorded log lines and the requests
 * the hub received; an empty request list proves that work stayed local. To show that a loaded set
 * really works, synthetic speech is sent through the mel model and the encoder, and the logits are
 * decoded greedily back to text.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "HubFixture.hpp"
#include "Murmelix/AsrModelsError.hpp"
#include "Murmelix/CtcModels.hpp"
#include "Murmelix/CustomVocabularyContext.hpp"
#include "Murmelix/DownloadUtils.hpp"
#include "Murmelix/ModelNames.hpp"
#include "platform/foundation/FileLocations.hpp"
#include "platform/ml/FeatureProvider.hpp"
#include "platform/ml/ModelError.hpp"
#include "platform/ml/ModelRuntime.hpp"
#include "platform/net/CurlTransport.hpp"
#include "platform/sim/ToneCtcModels.hpp"
#include "platform/sim/ToneSpeaker.hpp"
#include "support/FakeHub.hpp"
#include "support/MlFixture.hpp"
#include "support/Thrown.hpp"

namespace {

namespace fs = std::filesystem;
using murmelix::AsrModelsError;
using murmelix::CtcModels;
using murmelix::CtcModelVariant;
using platform::ml::FeatureValue;
using platform::ml::MultiArray;
using platform::ml::MultiArrayDataType;

// Binary mode keeps the bytes as they are on disk, since model bundles are read here as well as
// text. A file that can't be opened gives an empty string rather than an error.
std::string readAll(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// Missing parent folders are created first, and an existing file is replaced, not appended to. The
// temporary stream closes at the end of its statement, so the text is on disk before the caller
// loads it. Binary mode also keeps a "\r\n" in a test's text unchanged.
void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// The CTC sets in a store of the scratch folder and on the tests' hub, the tone models registered,
// and the "CtcModels" lines recorded.
class CtcModelsTest : public murmelix::test::HubTest {
  protected:
    void SetUp() override {
        HubTest::SetUp();
        murmelix::DownloadUtils::useTransport(std::make_shared<platform::net::CurlTransport>());
        murmelix::ModelRegistry::setBaseURL(fake.baseURL());
        // After the fixture's reset of the process, which forgets registrations.
        tones.emplace();
        // The first folder returned is the 110M set, which folder110m() relies on.
        folders = platform::sim::installToneCtcModels(store());
    }
    // The default store lies under application support, where one test installs models, so its
    // folder is removed here. The error_code overload reports a failure without throwing, which
    // lets the base class still tear down.
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(platform::foundation::FileLocations::applicationSupport() / "Murmelix", ignored);
        HubTest::TearDown();
    }

    fs::path store() const { return scratch / "store"; }
    fs::path folder110m() const { return folders.at(0); }

    // The 110M repository on the hub, as the tone installer writes it.
    void serveOnHub() {
        // File contents are copied into memory, so the hub can still serve them after a forced
        // download has deleted the folder they came from.
        std::vector<quorvel::test::HubFile> files;
        // The walk is recursive because the model bundles are folders. Paths relative to the set's
        // folder, with forward slashes, become the names in the repository.
        for (const auto& entry : fs::recursive_directory_iterator(folder110m()))
            if (entry.is_regular_file())
                files.push_back(
                    {entry.path().lexically_relative(folder110m()).generic_string(), readAll(entry.path())});
        fake.repository("Vorthane/parakeet-ctc-110m-coreml", files);
    }

    std::vector<std::string> ctcInfos() const {
        std::vector<std::string> out;
        for (const auto& e : entries)
            if (e.type == platform::system::LogType::info && e.category == "CtcModels")
                out.push_back(e.message);
        return out;
    }
    // Compares whole messages, so a line that merely contains the expected text does not count.
    bool logged(const std::string& line) const {
        const auto lines = ctcInfos();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }

    quorvel::test::FakeHub fake;
    // Optional because the registration has to be made during set-up, after the base class's
    // reset, and not when the fixture is constructed.
    std::optional<platform::sim::ToneCtcModelRegistration> tones;
    std::vector<fs::path> folders;
};

// The pieces of the set's greedy reading of the audio (the best class of each frame, repeats
// merged, blanks dropped), and the best class at each frame.
struct Heard {
    std::string text;
    // One class per frame, blanks and repeats included, so an index here can be turned into a
    // time.
    std::vector<std::int64_t> best;
    // In seconds.
    double frameDuration = 0;
};

// Runs the two models in sequence: samples to mel features, then features to logits. The mel
// outputs are passed on under the same names that the encoder takes as inputs.
Heard hear(const CtcModels& models, const std::vector<float>& samples) {
    constexpr std::int64_t length = platform::sim::toneCtcAudioSamples;
    auto audio = MultiArray::make({1, length}, MultiArrayDataType::float32);
    // Samples beyond the fixed window are cut off. For shorter audio the array keeps its full
    // size, and audio_length tells the model how many samples count.
    const auto valid = std::min<std::int64_t>(length, static_cast<std::int64_t>(samples.size()));
    for (std::int64_t i = 0; i < valid; ++i) audio->setValue(i, samples[static_cast<std::size_t>(i)]);
    auto audioLength = MultiArray::make({1}, MultiArrayDataType::int32);
    audioLength->setValue(std::int64_t{0}, static_cast<double>(valid));
    const auto mel = models.melSpectrogram->prediction(platform::ml::DictionaryFeatureProvider(
        {{"audio", FeatureValue::fromMultiArray(audio)},
         {"audio_length", FeatureValue::fromMultiArray(audioLength)}}));
    auto one = MultiArray::make({1, 1, 1, 1}, MultiArrayDataType::float16);
    one->setValue(std::int64_t{0}, 1.0);
    const auto encoded = models.encoder->prediction(platform::ml::DictionaryFeatureProvider(
        {{"melspectrogram_features", *mel->featureValue("melspectrogram_features")},
         {"mel_length", *mel->featureValue("mel_length")},
         {"input_1", FeatureValue::fromMultiArray(one)}}));
    const auto logits = encoded->featureValue("ctc_head_raw_output")->multiArrayValue();
    // The logits are laid out as batch, frame, class.
    const std::int64_t frames = logits->shape()[1], classes = logits->shape()[2];
    // The blank is the class right after the last piece: with 31 pieces, ids 0 to 30 are pieces
    // and 31 is the blank. This holds only while the vocabulary's ids run from 0 without gaps.
    const auto blank = static_cast<std::int64_t>(models.vocabulary.size());
    Heard heard;
    // Window length in samples, divided by the frame count and by 16000 samples a second. A window
    // of 16000 samples over 50 frames would give 0.02 s.
    heard.frameDuration = static_cast<double>(length) / static_cast<double>(frames) / 16000.0;
    // Starting from the blank lets a piece in the very first frame be added, since no piece has
    // that id.
    std::int64_t previous = blank;
    for (std::int64_t t = 0; t < frames; ++t) {
        std::int64_t best = 0;
        // The strict comparison leaves a tie with the lowest class.
        for (std::int64_t v = 1; v < classes; ++v)
            if (logits->value({0, t, v}) > logits->value({0, t, best})) best = v;
        heard.best.push_back(best);
        // Frames a, a, blank, a give "aa": the second is a repeat, but the blank resets previous,
        // so the last one counts again. A class that is neither the blank nor in the vocabulary
        // makes at() throw.
        if (best != blank && best != previous) heard.text += models.vocabulary.at(best);
        previous = best;
    }
    return heard;
}

TEST_F(CtcModelsTest, TheDefaultFolderIsTheVariantsFolderOfTheModelStore) {
    EXPECT_EQ(CtcModels::defaultCacheDirectory(CtcModelVariant::ctc06b),
              platform::foundation::FileLocations::applicationSupport() / "Murmelix" / "Models" /
                  "parakeet-ctc-0.6b-coreml");
    // Raw names are matched with their case, and an unknown one gives no variant.
    EXPECT_EQ(murmelix::fromRaw<CtcModelVariant>("CTC110M"), std::nullopt);
    EXPECT_EQ(murmelix::fromRaw<CtcModelVariant>("ctc110m"), CtcModelVariant::ctc110m);
    const auto configuration = CtcModels::defaultConfiguration();
    EXPECT_EQ(configuration->computeUnits(), platform::ml::ComputeUnits::cpuAndNeuralEngine);
    EXPECT_TRUE(configuration->allowLowPrecisionAccumulationOnGPU());
}

TEST_F(CtcModelsTest, AFolderIsCompleteWithBothBundlesAndTheVocabulary) {
    EXPECT_TRUE(CtcModels::modelsExist(folder110m()));
    // The tokenizer file is not part of the completeness check; the vocabulary is.
    fs::remove(folder110m() / "tokenizer.json");
    EXPECT_TRUE(CtcModels::modelsExist(folder110m()));
    fs::remove(folder110m() / "vocab.json");
    EXPECT_FALSE(CtcModels::modelsExist(folder110m()));
}

TEST_F(CtcModelsTest, ADownloadOfACompleteFolderAsksTheHubNothing) {
    EXPECT_EQ(CtcModels::download(folder110m(), CtcModelVariant::ctc110m), folder110m());
    EXPECT_TRUE(logged("CTC models already present at: " + folder110m().string()));
    EXPECT_TRUE(fake.requests().empty());
}

TEST_F(CtcModelsTest, AForcedDownloadReplacesTheFolderFromTheHub) {
    serveOnHub();
    // A file the hub doesn't have shows whether the folder was really emptied, and not just
    // overwritten file by file.
    write(folder110m() / "stale.txt", "left from before");
    EXPECT_EQ(CtcModels::download(folder110m(), CtcModelVariant::ctc110m, true), folder110m());
    EXPECT_FALSE(fs::exists(folder110m() / "stale.txt"));
    EXPECT_TRUE(CtcModels::modelsExist(folder110m()));
    EXPECT_FALSE(fake.requests().empty());
    EXPECT_TRUE(logged("Successfully downloaded CTC models (Parakeet CTC 110M (hybrid))"));
}

TEST_F(CtcModelsTest, AForcedDownloadRemovesNothingButTheVariantsOwnFolder) {
    const fs::path other = scratch / "documents";
    write(other / "letter.txt", "mine");
    // An unrelated folder, the other variant's folder, and a bare relative name with no store in
    // front of it. A forced download deletes its target, so each has to be refused before anything
    // is removed or requested.
    for (const fs::path& target :
         {other, store() / "parakeet-ctc-0.6b-coreml", fs::path("parakeet-ctc-110m-coreml")}) {
        const auto refused = quorvel::test::thrown<AsrModelsError>(
            [&] { CtcModels::download(target, CtcModelVariant::ctc110m, true); });
        ASSERT_TRUE(refused) << target;
        EXPECT_EQ(refused->kind(), murmelix::AsrModelsErrorKind::loadingFailed);
    }
    EXPECT_TRUE(fs::exists(other / "letter.txt"));
    EXPECT_TRUE(CtcModels::modelsExist(store() / "parakeet-ctc-0.6b-coreml"));
    EXPECT_TRUE(fake.requests().empty());
}

TEST_F(CtcModelsTest, BothLoadersGiveASetThatHearsTheTones) {
    const auto spoken = platform::sim::ToneSpeaker().speak("kubernetes");
    for (bool direct : {false, true}) {
        SCOPED_TRACE(direct ? "loadDirect" : "load");
        const CtcModels models = direct ? CtcModels::loadDirect(folder110m(), CtcModelVariant::ctc110m)
                                        : CtcModels::load(folder110m(), CtcModelVariant::ctc110m);
        EXPECT_EQ(models.variant, CtcModelVariant::ctc110m);
        EXPECT_EQ(models.configuration->computeUnits(), platform::ml::ComputeUnits::cpuAndNeuralEngine);
        ASSERT_EQ(models.vocabulary.size(), platform::sim::toneCtcVocabulary().size());
        const Heard heard = hear(models, spoken.samples);
        // The leading mark is the piece that opens a word; the letters follow as single pieces.
        EXPECT_EQ(heard.text, "\u2581kubernetes");
        // Every tone's piece is first in the middle of its sound.
        for (const auto& tone : spoken.tones) {
            const double middle =
                static_cast<double>(tone.startSample + platform::sim::ToneSpeaker::toneSamples / 2) / 16000.0;
            // Truncation picks the frame that contains the moment: 0.50 s with frames of 0.08 s is
            // 6.25, so frame 6.
            const auto frame = static_cast<std::size_t>(middle / heard.frameDuration);
            ASSERT_LT(frame, heard.best.size());
            EXPECT_EQ(models.vocabulary.at(heard.best[frame]), tone.piece) << "at " << middle << " s";
        }
    }
    EXPECT_TRUE(logged("CTC models loaded with computeUnits: cpuAndNeuralEngine"));
    EXPECT_TRUE(logged("Successfully loaded CTC models directly (31 vocab tokens)"));
    EXPECT_TRUE(logged("Successfully loaded CTC models (Parakeet CTC 110M (hybrid)) and vocabulary"));
    EXPECT_TRUE(fake.requests().empty());
}

TEST_F(CtcModelsTest, ADirectLoadOpensTheMelModelFirstAndNamesTheMissingEncoder) {
    fs::remove_all(folder110m() / "AudioEncoder.mlmodelc");
    const auto failed = quorvel::test::thrown<AsrModelsError>(
        [&] { CtcModels::loadDirect(folder110m(), CtcModelVariant::ctc110m); });
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->description(),
              "ASR model 'AudioEncoder' not found at: " + (folder110m() / "AudioEncoder.mlmodelc").string());
    // One open of the mel model shows it was loaded before the missing encoder stopped the load.
    EXPECT_EQ(platform::ml::ModelRuntime::shared().counters("MelSpectrogram.mlmodelc").opens, 1);
    EXPECT_TRUE(logged("Loaded MelSpectrogram directly from: " +
                       (folder110m() / "MelSpectrogram.mlmodelc").string()));
}

TEST_F(CtcModelsTest, ADirectLoadThatFailsTriesTheCompilerWhoseErrorIsTheOneThrown) {
    // The folder is complete, so the failure comes solely from this injected fault on the
    // encoder's next open.
    platform::ml::ModelRuntime::shared().failNextOpens("AudioEncoder.mlmodelc", 1);
    const auto failed = quorvel::test::thrown<platform::ml::ModelError>(
        [&] { CtcModels::loadDirect(folder110m(), CtcModelVariant::ctc110m); });
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->kind(), platform::ml::ModelErrorKind::compileFailed);
    EXPECT_TRUE(logged("Direct load failed, attempting compilation..."));
}

TEST_F(CtcModelsTest, AStoreAnswerWithoutBothModelsIsALoadingFailure) {
    // The map is keyed by bundle file name; here the encoder's entry is absent.
    murmelix::DownloadUtils::LoadedModels onlyMel;
    onlyMel["MelSpectrogram.mlmodelc"] = platform::ml::Model::open(folder110m() / "MelSpectrogram.mlmodelc",
                                                                   CtcModels::defaultConfiguration());
    const auto failed = quorvel::test::thrown<AsrModelsError>(
        [&] { CtcModels::fromLoaded(onlyMel, CtcModels::defaultConfiguration(), CtcModelVariant::ctc110m); });
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->description(),
              "Failed to load ASR models: Failed to load CTC MelSpectrogram or AudioEncoder models");
}

TEST_F(CtcModelsTest, UnmarkedBundlesOfTheSetsNamesDoNotOpen) {
    for (const char* bundle : {"MelSpectrogram.mlmodelc", "AudioEncoder.mlmodelc"})
        write(folder110m() / bundle / "coremldata.bin", "a real compiled model\n");
    // Offline mode makes the result depend on the damaged files in the folder and not on a fresh
    // download.
    murmelix::DownloadUtils::setEnforceOffline(true);
    EXPECT_THROW(CtcModels::loadDirect(folder110m(), CtcModelVariant::ctc110m), platform::ml::ModelError);
    EXPECT_ANY_THROW(CtcModels::load(folder110m(), CtcModelVariant::ctc110m));
}

// vocab.json: ids written with an optional sign and digits only; a file that gives no vocabulary,
// or does not give every class of the CTC head but the blank its piece, fails instead of handing the
// spotter a blank id that is a real piece.
TEST_F(CtcModelsTest, TheVocabularyKeepsDecimalIdsAndRefusesAFileThatGivesNone) {
    const std::vector<std::string>& pieces = platform::sim::toneCtcVocabulary();
    // Builds a full vocabulary document, optionally leaving one id out. Comparing an id with an
    // empty optional is unequal for any id, so by default nothing is skipped. Id 3 is written as
    // "+3" to cover the optional sign.
    auto complete = [&](std::optional<std::size_t> without = std::nullopt) {
        nlohmann::json document = nlohmann::json::object();
        for (std::size_t id = 0; id < pieces.size(); ++id)
            if (id != without) document[id == 3 ? "+3" : std::to_string(id)] = pieces[id];
        return document;
    };
    nlohmann::json odd = complete();
    // A letter, an empty key, a trailing space and a number too large for 64 bits are skipped
    // without failing the load.
    for (const char* key : {"x", "", "4 ", "99999999999999999999"}) odd[key] = "junk";
    write(folder110m() / "vocab.json", odd.dump());
    const CtcModels models = CtcModels::loadDirect(folder110m(), CtcModelVariant::ctc110m);
    ASSERT_EQ(models.vocabulary.size(), pieces.size());
    EXPECT_EQ(models.vocabulary.at(3), pieces[3]);
    // Together with the size check, a highest id of 30 for 31 pieces shows that no junk key was
    // taken as an id.
    EXPECT_EQ(models.vocabulary.rbegin()->first, static_cast<std::int64_t>(pieces.size()) - 1);

    nlohmann::json negative = complete();
    // "-2" is a valid signed id, so it is kept and the count becomes 32 while ids 0 to 30 are all
    // present. The gap check can't notice that, but a blank derived from the size would be off by
    // one, so the count has to match the head.
    negative["-2"] = "d";
    struct Row {
        std::string name;
        std::string document;
        // A fragment of the expected message. The space after a token id keeps "id 1 " from
        // matching id 10 or higher.
        std::string why;
    };
    const std::vector<Row> rows = {
        {"an array", R"(["a", "b"])", "is not an object"},
        {"a number as a piece", R"({"1": 5})", "not a string"},
        {"nothing", R"({})", "holds no token"},
        {"no decimal key", R"({"x": "a"})", "holds no token"},
        {"a text", R"("text")", "is not an object"},
        {"one entry", R"({"0": "a"})", "has no piece for token id 1 "},
        {"a gap", complete(2).dump(), "has no piece for token id 2 "},
        {"a negative id besides", negative.dump(), "pieces for a CTC head of"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        write(folder110m() / "vocab.json", row.document);
        for (const bool direct : {true, false}) {
            const auto failed = quorvel::test::thrown<AsrModelsError>([&] {
                direct ? CtcModels::loadDirect(folder110m(), CtcModelVariant::ctc110m)
                       : CtcModels::load(folder110m(), CtcModelVariant::ctc110m);
            });
            ASSERT_TRUE(failed);
            EXPECT_EQ(failed->kind(), murmelix::AsrModelsErrorKind::loadingFailed);
            EXPECT_NE(failed->description().find((folder110m() / "vocab.json").string()), std::string::npos);
            EXPECT_NE(failed->description().find(row.why), std::string::npos) << failed->description();
        }
    }

    // Text that is not JSON is the parser's error, naming the file and where.
    write(folder110m() / "vocab.json", R"({"0": "a",)");
    try {
        CtcModels::loadDirect(folder110m(), CtcModelVariant::ctc110m);
        ADD_FAILURE() << "loaded";
    } catch (const nlohmann::json::parse_error& broken) {
        // The text has 10 characters, so the parser meets the end of input at column 11. Another
        // exception type would escape this handler and fail the test.
        EXPECT_EQ(std::string(broken.what()),
                  "The data of the file \u201c" + (folder110m() / "vocab.json").string() +
                      "\u201d couldn\u2019t be read because it isn\u2019t valid JSON: "
                      "parse error at line 1, column 11: syntax error while parsing "
                      "object key - unexpected end of input; expected string literal");
    }
    fs::remove(folder110m() / "vocab.json");
    const auto missing = quorvel::test::thrown<AsrModelsError>(
        [&] { CtcModels::loadDirect(folder110m(), CtcModelVariant::ctc110m); });
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->description(),
              "ASR model 'vocab.json' not found at: " + (folder110m() / "vocab.json").string());
}

// The vocabulary of the default store's 110M set, with every term's CTC ids in that vocabulary.
TEST_F(CtcModelsTest, LoadingWithCtcTokensGivesEveryTermTheIdsOfItsPieces) {
    // The loader under test takes a variant but no folder, so the set has to be in the default
    // store. The installer is given the store's root, hence the parent path.
    platform::sim::installToneCtcModels(
        CtcModels::defaultCacheDirectory(CtcModelVariant::ctc110m).parent_path());
    const fs::path file = scratch / "terms.txt";
    // Covers a comment line, a term with aliases, a "\r\n" line end that must not reach the ids,
    // and a term of two words.
    write(file, "# product words\nKubernetes: k8s, kube\nnginx\r\nxq box\n");
    const auto loaded =
        murmelix::CustomVocabularyContext::loadWithCtcTokens(file.string(), CtcModelVariant::ctc110m);
    const auto& pieces = platform::sim::toneCtcVocabulary();
    // A piece's position in the list is its id. An unknown piece would give the list's size, which
    // is no piece's id.
    auto idOf = [&](const std::string& piece) {
        return static_cast<std::int64_t>(std::find(pieces.begin(), pieces.end(), piece) - pieces.begin());
    };
    // The word mark followed by one piece per character, so "nginx" gives six ids. It works byte
    // by byte and therefore suits ASCII words only.
    auto idsOf = [&](const std::string& word) {
        std::vector<std::int64_t> ids{idOf("\u2581")};
        for (char c : word) ids.push_back(idOf(std::string(1, c)));
        return ids;
    };
    const auto& terms = loaded.vocab.terms();
    ASSERT_EQ(terms.size(), 3u);
    EXPECT_EQ(terms[0].text(), "Kubernetes");
    // The term keeps its written capital, while its ids are those of the lower-case word.
    EXPECT_EQ(terms[0].ctcTokenIds(), idsOf("kubernetes"));
    EXPECT_EQ(terms[0].aliases(), (std::vector<std::string>{"k8s", "kube"}));
    // The terms file sets no weight, alpha or minimum length, so the values checked here and below
    // are the defaults.
    EXPECT_EQ(terms[0].weight(), 10.0f);
    EXPECT_EQ(terms[0].tokenIds(), std::nullopt);
    EXPECT_EQ(terms[1].ctcTokenIds(), idsOf("nginx"));
    // "xq" merges into a piece the CTC vocabulary lacks: no ids, so it is never spotted as "<unk>".
    EXPECT_EQ(terms[2].text(), "xq box");
    EXPECT_EQ(terms[2].ctcTokenIds(), std::nullopt);
    EXPECT_EQ(loaded.vocab.alpha(), 0.5f);
    EXPECT_EQ(loaded.vocab.minTermLength(), 3);
    EXPECT_EQ(loaded.models.vocabulary.size(), pieces.size());
    EXPECT_NE(stderrText.find("'xq box' has a piece the CTC tokenizer does not know"), std::string::npos)
        << stderrText;
    EXPECT_TRUE(fake.requests().empty());
}

} // namespace
