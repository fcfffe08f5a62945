// The tone Kokoro set: its folders are where the voice's store looks and hold what the catalogue
// requires, its stages open only when marked and never synthesise, its vocabulary has an id for
// everything the Mandarin front end writes (read by that front end from the installed folder), its
// voice packs hold the documented values, and the hub serves the same trees.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Murmelix/KokoroAneStage.hpp"
#include "Murmelix/KokoroAneVariant.hpp"
#include "Murmelix/KokoroAneVocab.hpp"
#include "Murmelix/KokoroAneVoicePack.hpp"
#include "Murmelix/MandarinBertTokenizer.hpp"
#include "Murmelix/MandarinBopomofoMap.hpp"
#include "Murmelix/MandarinG2P.hpp"
#include "Murmelix/MandarinG2pwModel.hpp"
#include "Murmelix/MandarinJiebaHmm.hpp"
#include "Murmelix/MandarinJiebaHmmTables.hpp"
#include "Murmelix/MandarinPinyinDict.hpp"
#include "Murmelix/MandarinPolyphoneCatalog.hpp"
#include "Murmelix/ModelNames.hpp"
#include "Murmelix/Repo.hpp"
#include "platform/ml/Model.hpp"
#include "platform/ml/ModelConfiguration.hpp"
#include "platform/ml/ModelError.hpp"
#include "platform/ml/ModelRuntime.hpp"
#include "platform/sim/ToneG2pwModels.hpp"
#include "platform/sim/ToneKokoroModels.hpp"
#include "platform/system/Files.hpp"
#include "platform/text/Text.hpp"
#include "tests/support/MlFixture.hpp"
#include "tests/support/PlatformFixture.hpp"

namespace murmelix::tone_kokoro_test {
namespace {

namespace fs = std::filesystem;
using platform::ml::ModelError;
using platform::ml::ModelErrorKind;

std::string fileBytes(const fs::path& path) {
    std::optional<std::string> bytes = platform::system::readFile(path);
    // A failed read is recorded but does not stop the test, and the caller gets an empty string.
    // Two unreadable files would compare equal, yet the test still fails here.
    EXPECT_TRUE(bytes) << path;
    return bytes.value_or("");
}

// Every regular file under a folder, by its "/"-separated path inside it, with its bytes.
std::map<std::string, std::string> filesUnder(const fs::path& folder) {
    std::map<std::string, std::string> files;
    // The iterator also yields directories, hence the filter. It throws if the folder does not
    // exist, so a missing tree cannot pass as an empty one.
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file())
            files[entry.path().lexically_relative(folder).generic_string()] = fileBytes(entry.path());
    return files;
}

class ToneKokoroTest : public quorvel::test::PlatformTest {
  protected:
    // Installed once: the reference data make it a few megabytes.
    static void SetUpTestSuite() {
        // Runs before the first test of the suite, so the installation does not depend on the
        // per-test set-up. The folder must stay until the last test, as folders_ points into it.
        cache_ = new quorvel::test::TemporaryFolder;
        folders_ = platform::sim::installToneKokoroModels(cache_->path());
    }
    static void TearDownTestSuite() {
        // Deleted here and not left to static destruction, so the temporary folder's destructor
        // runs while the test program is still fully alive.
        delete cache_;
        cache_ = nullptr;
    }
    // The installer returns the English folder first and the Mandarin one second; at() throws if
    // the installation gave fewer.
    static fs::path english() { return folders_.at(0); }
    static fs::path mandarin() { return folders_.at(1); }

    static inline quorvel::test::TemporaryFolder* cache_ = nullptr;
    static inline std::vector<fs::path> folders_;
};

TEST_F(ToneKokoroTest, InstallsBothVariantFoldersWhereTheStoreLooks) {
    // Fatal, because the rest of the test uses both entries.
    ASSERT_EQ(folders_.size(), 2u);
    EXPECT_EQ(english(), cache_->path() / "Models" / folderName(repo(KokoroAneVariant::english)));
    EXPECT_EQ(mandarin(), cache_->path() / "Models" / folderName(repo(KokoroAneVariant::mandarin)));
    for (const auto& [folder, required] :
         {std::pair{english(), ModelNames::KokoroAne::requiredModels()},
          std::pair{mandarin(), ModelNames::KokoroAne::requiredModelsZh()}}) {
        for (const std::string& name : required) {
            const fs::path path = folder / name;
            EXPECT_TRUE(fs::exists(path)) << path;
            // A bundle counts only when it holds its model data.
            if (name.ends_with(".mlmodelc")) {
                EXPECT_TRUE(fs::is_regular_file(path / "coremldata.bin")) << path;
            }
        }
    }
    // The installer's stage list is the voice's, in loading order.
    ASSERT_EQ(std::size(platform::sim::toneKokoroStageBundles), KokoroAneStages::allCases.size());
    for (std::size_t i = 0; i < KokoroAneStages::allCases.size(); ++i)
        EXPECT_EQ(platform::sim::toneKokoroStageBundles[i], bundleName(KokoroAneStages::allCases[i]));

    EXPECT_EQ(fileBytes(english() / "vocab.json"), fileBytes(mandarin() / "vocab.json"));
    const fs::path reference = platform::sim::toneKokoroReferenceFolder();
    // Installed path on the left, name in the reference folder on the right; the installer spreads
    // one flat folder over g2p and g2pw.
    const std::pair<std::string, std::string> copies[] = {
        {"g2p/pinyin_phrases.bin", "pinyin_phrases.bin"},
        {"g2p/pinyin_single.bin", "pinyin_single.bin"},
        {"g2p/jieba_hmm_start.bin", "jieba_hmm_start.bin"},
        {"g2p/jieba_hmm_trans.bin", "jieba_hmm_trans.bin"},
        {"g2p/jieba_hmm_emit.bin", "jieba_hmm_emit.bin"},
        {"g2pw/vocab.txt", "vocab.txt"},
        {"g2pw/POLYPHONIC_CHARS.txt", "POLYPHONIC_CHARS.txt"},
    };
    // Compared inside EXPECT_TRUE so that a mismatch prints the file name and not the whole binary
    // content.
    for (const auto& [installed, source] : copies)
        EXPECT_TRUE(fileBytes(mandarin() / installed) == fileBytes(reference / source)) << installed;
    // Nothing of the Mandarin front end in the English folder.
    EXPECT_FALSE(fs::exists(english() / "g2p"));
    EXPECT_FALSE(fs::exists(english() / "g2pw"));
    // English voice packs lie directly in the variant folder, as af_heart.bin does; only the
    // Mandarin folder has a voices subfolder.
    EXPECT_FALSE(fs::exists(english() / "voices"));
}

TEST_F(ToneKokoroTest, TheHubServesTheInstalledTreesAndFurtherVoices) {
    std::map<std::string, std::string> hub;
    // The content is moved out to avoid copying the large files. emplace refuses a path it already
    // holds, so a file listed twice is reported and not silently merged.
    for (platform::sim::ToneKokoroHubFile& file : platform::sim::toneKokoroHubFiles())
        EXPECT_TRUE(hub.emplace(file.path, std::move(file.content)).second) << "twice: " << file.path;

    // The expected listing is derived from the installed trees. In the Mandarin tree
    // "g2p/pinyin_single.bin" becomes "ANE-zh/assets/pinyin_single.bin", while "g2pw/vocab.txt"
    // keeps its path under "ANE-zh/", since the prefix tested includes the slash.
    std::map<std::string, std::string> expected;
    for (auto& [path, bytes] : filesUnder(english())) expected["ANE/" + path] = bytes;
    for (auto& [path, bytes] : filesUnder(mandarin()))
        expected["ANE-zh/" + (path.starts_with("g2p/") ? "assets/" + path.substr(4) : path)] = bytes;
    // These voices are on the hub but not in the installed trees, so their bytes are generated
    // from the offset.
    for (const platform::sim::ToneKokoroHubVoice& voice : platform::sim::toneKokoroHubVoices)
        expected[(voice.mandarin ? "ANE-zh/voices/" : "ANE/") + std::string(voice.name) + ".bin"] =
            platform::sim::toneKokoroVoicePack(voice.offset);

    // Paths are compared before contents so that a missing or extra file shows up by name. Both
    // maps iterate in sorted order, so equal sets of paths give equal vectors.
    std::vector<std::string> hubPaths, expectedPaths;
    for (const auto& entry : hub) hubPaths.push_back(entry.first);
    for (const auto& entry : expected) expectedPaths.push_back(entry.first);
    // Fatal, because hub.at below would throw on a path the hub lacks.
    ASSERT_EQ(hubPaths, expectedPaths);
    for (const auto& [path, bytes] : expected) EXPECT_TRUE(hub.at(path) == bytes) << path;
}

TEST_F(ToneKokoroTest, StagesOpenOnlyWhenMarkedForTheFamily) {
    quorvel::test::TemporaryFolder other;
    const fs::path unmarked = quorvel::test::makeFakeBundle(other.path(), "KokoroNoise.mlmodelc");
    // Has a valid stage name and a well-formed marker but names another family, so only the family
    // check can refuse it.
    const fs::path foreign = other.path() / "foreign" / "KokoroNoise.mlmodelc";
    fs::create_directories(foreign);
    ASSERT_TRUE(platform::system::writeFileAtomically(
        foreign / "coremldata.bin", "quorvel tone model\nKokoroNoise.mlmodelc\nfamily vad\n", 0600));
    {
        // Without the registration even a marked stage is what a real one is here: unsupported.
        try {
            // Must come before the registration below is constructed, or the stage would open.
            platform::ml::Model::open(english() / "KokoroNoise.mlmodelc");
            ADD_FAILURE() << "opened without the registration";
        } catch (const ModelError& e) {
            EXPECT_EQ(e.kind(), ModelErrorKind::unsupported);
        }
    }
    // Stays alive to the end of the test, covering every open in the loop.
    const platform::sim::ToneKokoroRegistration registration;
    const struct {
        fs::path bundle;
        std::string refusal; // empty: opens
    } cases[] = {
        {english() / "KokoroNoise.mlmodelc", ""},
        {mandarin() / "KokoroTail.mlmodelc", ""},
        {unmarked, "is not a tone model"},
        {foreign, "of the \"vad\" family, not of the \"kokoro\" one"},
    };
    // Each case has one permitted outcome: reaching the line after open requires an empty refusal,
    // and an exception requires a non-empty one found in the message.
    for (const auto& c : cases) {
        try {
            const auto model = platform::ml::Model::open(c.bundle);
            EXPECT_TRUE(c.refusal.empty()) << c.bundle << " opened";
        } catch (const ModelError& e) {
            EXPECT_EQ(e.kind(), ModelErrorKind::openFailed) << c.bundle;
            // Needed beside the search below, which succeeds for an empty refusal whatever the
            // message says and so would not notice a good bundle being refused.
            EXPECT_FALSE(c.refusal.empty()) << c.bundle << ": " << e.what();
            EXPECT_NE(std::string(e.what()).find(c.refusal), std::string::npos) << e.what();
        }
    }
}

TEST_F(ToneKokoroTest, EveryStageKeepsItsComputeUnitsAndRefusesToPredict) {
    const platform::sim::ToneKokoroRegistration registration;
    // Handed out in turn, starting again after the fourth, so neighbouring stages get different
    // units and a fixed default could not match them all.
    const platform::ml::ComputeUnits units[] = {
        platform::ml::ComputeUnits::cpuOnly, platform::ml::ComputeUnits::cpuAndGPU,
        platform::ml::ComputeUnits::all, platform::ml::ComputeUnits::cpuAndNeuralEngine};
    std::size_t i = 0;
    for (const KokoroAneStage stage : KokoroAneStages::allCases) {
        const std::string bundle(bundleName(stage));
        // A new configuration for each stage, so one stage's setting cannot reach another through
        // a shared object.
        auto configuration = platform::ml::ModelConfiguration::make();
        configuration->setComputeUnits(units[i++ % std::size(units)]);
        // Opened outside the try block: a failure to open ends the test and cannot be mistaken for
        // the expected refusal to predict.
        const auto model = platform::ml::Model::open(mandarin() / bundle, configuration);
        EXPECT_EQ(model->configuration()->computeUnits(), configuration->computeUnits()) << bundle;
        try {
            // No inputs are needed, as the stage is expected to refuse any prediction.
            const platform::ml::DictionaryFeatureProvider nothing;
            model->prediction(nothing);
            ADD_FAILURE() << bundle << " predicted";
        } catch (const ModelError& e) {
            EXPECT_EQ(e.kind(), ModelErrorKind::predictionFailed) << bundle;
            const std::string what = e.what();
            EXPECT_NE(what.find(bundle), std::string::npos) << what;
            EXPECT_NE(what.find("the tone stages do not synthesise"), std::string::npos) << what;
        }
        // The counters are kept per bundle name in a shared runtime. Exactly one is expected, so
        // both an uncounted failure and a count left over from earlier would show.
        EXPECT_EQ(platform::ml::ModelRuntime::shared().counters(bundle).failedPredictions, 1) << bundle;
    }
}

// The front end as the store builds it, from the installed Mandarin folder, with its tone
// polyphone model.
MandarinG2P installedPipeline(const fs::path& folder) {
    // Only the polyphone part needs a model to be opened, so the caller must hold the
    // ToneG2pwRegistration before calling; the dictionary and the segmentation tables are plain
    // files.
    const fs::path g2p = folder / "g2p";
    auto dict = std::make_shared<const MandarinPinyinDict>(
        MandarinPinyinDict::load(g2p / "pinyin_single.bin", g2p / "pinyin_phrases.bin"));
    auto hmm = std::make_shared<const MandarinJiebaHmm>(MandarinJiebaHmmTables::load(g2p));
    auto configuration = platform::ml::ModelConfiguration::make();
    configuration->setComputeUnits(platform::ml::ComputeUnits::cpuAndNeuralEngine);
    auto g2pw = std::make_shared<MandarinG2pwModel>(
        platform::ml::Model::open(folder / "g2pw" / "g2pw.mlmodelc", configuration),
        MandarinBertTokenizer::load(folder / "g2pw" / "vocab.txt"),
        MandarinPolyphoneCatalog::load(folder / "g2pw" / "POLYPHONIC_CHARS.txt"));
    return MandarinG2P(std::move(dict), std::move(hmm), std::move(g2pw));
}

// The sentences of the reference cuts (the text before each line's tab).
std::vector<std::string> referenceSentences() {
    std::vector<std::string> sentences;
    const std::string text = fileBytes(platform::sim::toneKokoroReferenceFolder() / "reference_cuts.txt");
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        // The last line may lack a newline; it then ends at the end of the text, and start moves
        // past it, which ends the loop.
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        // Blank lines and lines starting with # are skipped. A line without a tab is kept whole,
        // because substr accepts npos as "to the end".
        if (!line.empty() && !line.starts_with('#')) sentences.push_back(line.substr(0, line.find('\t')));
        start = end + 1;
    }
    return sentences;
}

TEST_F(ToneKokoroTest, VocabularyHasAnIdForEverySymbolTheFrontEndWrites) {
    const KokoroAneVocab vocab = KokoroAneVocab::load(mandarin() / "vocab.json");
    // Ids are distinct and never the id around a sequence.
    std::set<std::int32_t> ids;
    for (const auto& [symbol, id] : vocab.map()) {
        EXPECT_NE(id, 0) << symbol;
        // insert reports false for an id already seen, so two symbols sharing an id are caught at
        // the second one.
        EXPECT_TRUE(ids.insert(id).second) << symbol << " shares id " << id;
    }
    // The text is split into characters, not bytes, because Bopomofo symbols take several bytes in
    // UTF-8. The first check names a missing symbol; the second expects one id per character plus
    // one at each end, so three characters give five ids.
    auto expectCovered = [&](const std::string& phonemes, const std::string& source) {
        for (const std::string& symbol : platform::text::characters(phonemes))
            EXPECT_TRUE(vocab.map().contains(symbol))
                << "'" << symbol << "' of " << phonemes << " from " << source;
        EXPECT_EQ(vocab.encode(phonemes).size(), platform::text::characterCount(phonemes) + 2) << source;
    };

    // Declared before the pipeline, so it exists when the polyphone model is opened and is
    // destroyed after the pipeline.
    const platform::sim::ToneG2pwRegistration polyphone;
    const MandarinG2P pipeline = installedPipeline(mandarin());
    std::vector<std::string> texts = referenceSentences();
    // Without this an unreadable or nearly empty reference file would leave the loop little to
    // check.
    ASSERT_GT(texts.size(), 100u);
    // Punctuation it lets through, numbers read out, erhua, Latin letters left as they stand, and
    // the polyphone model's own readings (还我, 得走, 种瓜).
    texts.insert(texts.end(), {"你好，世界！", "他说：“真的吗？”（不）……", "第3章；共2024页。一/二",
                               "老头儿在哪儿", "我用iPhone和GPS导航", "还我，得走，种瓜——",
                               "ABCDEFGHIJKLMNOPQRSTUVWXYZ", "abcdefghijklmnopqrstuvwxyz \"quoted\""});
    for (const std::string& text : texts) expectCovered(pipeline.phonemize(text), text);

    // Every syllable code the symbol tables make, and every polyphone label as the front end
    // writes it.
    for (const auto& initial : MandarinBopomofoMap::initialMap)
        EXPECT_TRUE(vocab.map().contains(std::string(initial.symbol))) << initial.spelling;
    // The tables are checked directly as well, since the sample sentences need not contain every
    // initial and final.
    for (const auto& final : MandarinBopomofoMap::finalMap)
        EXPECT_TRUE(vocab.map().contains(std::string(final.symbol))) << final.spelling;
    for (const std::string_view mark : MandarinBopomofoMap::allowedPunctuation)
        EXPECT_TRUE(vocab.map().contains(std::string(mark))) << "'" << mark << "'";
    const MandarinPolyphoneCatalog catalog =
        MandarinPolyphoneCatalog::load(mandarin() / "g2pw/POLYPHONIC_CHARS.txt");
    // Guards the loop below against passing on a catalogue that loaded empty or cut short.
    ASSERT_GT(catalog.labels().size(), 1000u);
    // Labels are addressed by index, so this walks all of them, including those no sample sentence
    // brings up.
    for (std::size_t label = 0; label < catalog.labels().size(); ++label)
        expectCovered(*catalog.bopomofoDigitForm(static_cast<std::int64_t>(label)), catalog.labels()[label]);
}

TEST_F(ToneKokoroTest, VoicePacksHoldRowPlusColumnOverAThousand) {
    const struct {
        fs::path file;
        float offset;
    } packs[] = {
        {english() / "af_heart.bin", 0},
        {mandarin() / "voices" / "zf_001.bin", 0},
    };
    // The further voices exist only as generated bytes, so they are written out here to go through
    // the same file loader as the installed packs.
    quorvel::test::TemporaryFolder further;
    std::vector<std::pair<fs::path, float>> files;
    for (const auto& pack : packs) files.emplace_back(pack.file, pack.offset);
    for (const platform::sim::ToneKokoroHubVoice& voice : platform::sim::toneKokoroHubVoices) {
        const fs::path file = further.path() / (std::string(voice.name) + ".bin");
        ASSERT_TRUE(platform::system::writeFileAtomically(
            file, platform::sim::toneKokoroVoicePack(voice.offset), 0600));
        files.emplace_back(file, voice.offset);
    }
    std::set<float> offsets;
    for (const auto& [file, offset] : files) {
        // 510 rows of 256 four-byte floats: 510 * 256 * 4 = 522240.
        EXPECT_EQ(fs::file_size(file), 522240u) << file;
        const KokoroAneVoicePack pack = KokoroAneVoicePack::load(file);
        // Mismatches are counted and checked once per pack, as a check for each of the 130560
        // values could flood the output.
        std::size_t wrong = 0;
        // Row 2, column 128 holds offset + 2.128. The sum is made in double and rounded to float
        // once, which allows an exact comparison; adding in float could round differently.
        for (std::size_t r = 0; r < 510; ++r)
            for (std::size_t c = 0; c < 256; ++c)
                if (pack.storage()[256 * r + c] !=
                    static_cast<float>(static_cast<double>(offset) + static_cast<double>(r) +
                                       static_cast<double>(c) / 1000.0))
                    ++wrong;
        EXPECT_EQ(wrong, 0u) << file;
        // Row 2 for three tokens: its timbre half starts at column 0, its style half at column 128.
        const KokoroAneVoicePack::Slice slice = pack.slice(3);
        // The expected values here are summed in float, so they may differ from the stored ones in
        // the last bit; hence the tolerant comparison. Column 255 ends the style half, giving
        // 2.255 plus the offset.
        EXPECT_FLOAT_EQ(slice.styleTimbre.front(), offset + 2.0f);
        EXPECT_FLOAT_EQ(slice.styleS.front(), offset + 2.128f);
        EXPECT_FLOAT_EQ(slice.styleS.back(), offset + 2.255f);
        offsets.insert(offset);
    }
    // The further voices are told apart from the default ones and from each other.
    EXPECT_EQ(offsets.size(), std::size(platform::sim::toneKokoroHubVoices) + 1);
}

} // namespace
} // namespace murmelix::tone_kokoro_test
