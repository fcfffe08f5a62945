// The Mandarin pipeline: small dictionaries made here show each stage's rule (segmentation routes,
// stretches for sandhi, pass-through text, the lexicon, polyphone targets and the model's failure),
// then the committed reference data reads whole sentences, with and without the tone polyphone
// model.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Murmelix/KokoroAneError.hpp"
#include "Murmelix/MandarinBertTokenizer.hpp"
#include "Murmelix/MandarinCustomLexicon.hpp"
#include "Murmelix/MandarinG2P.hpp"
#include "Murmelix/MandarinG2pwModel.hpp"
#include "Murmelix/MandarinJiebaHmm.hpp"
#include "Murmelix/MandarinJiebaHmmTables.hpp"
#include "Murmelix/MandarinPinyinDict.hpp"
#include "Murmelix/MandarinPolyphoneCatalog.hpp"
#include "platform/foundation/Bundle.hpp"
#include "platform/ml/Model.hpp"
#include "platform/ml/ModelRuntime.hpp"
#include "platform/sim/ToneG2pwModels.hpp"
#include "platform/system/UnifiedLog.hpp"
#include "platform/text/Text.hpp"
#include "tests/support/MlFixture.hpp"

namespace murmelix::mandarin_pipeline_test {
namespace {

namespace fs = std::filesystem;
using Segment = MandarinG2P::Segment;
using Syllable = MandarinPinyinNormalizer::Syllable;
using Token = MandarinCustomLexicon::Token;
using Strings = std::vector<std::string>;

// A dictionary small enough to follow each reading by hand. Where a character has several
// readings, the first is what the pipeline picks when the character stands alone.
std::shared_ptr<const MandarinPinyinDict> smallDict() {
    MandarinPinyinDict::Phrases phrases{
        {"你好", {"nǐ", "hǎo"}},
        {"世界", {"shì", "jiè"}},
        {"银行", {"yín", "háng"}},
    };
    // 行 starts with xíng although 银行 needs háng, which shows whether the phrase or the character
    // was used. 嗯 has a reading that the encoder cannot spell.
    MandarinPinyinDict::Singles singles{
        {U'你', {"nǐ"}},
        {U'好', {"hǎo", "hào"}},
        {U'世', {"shì"}},
        {U'界', {"jiè"}},
        {U'银', {"yín"}},
        {U'行', {"xíng", "háng"}},
        {U'中', {"zhōng", "zhòng"}},
        {U'国', {"guó"}},
        {U'嗯', {"ǹg"}},
    };
    return std::make_shared<const MandarinPinyinDict>(std::move(phrases), std::move(singles));
}

Strings charsOf(const std::string& text) { return platform::text::characters(text); }

// The warnings the pipeline logs while it lives.
class PipelineWarnings {
  public:
    PipelineWarnings() {
        // The sink holds a pointer to this object, hence no copying, and the sink is shared by the
        // whole process.
        platform::system::UnifiedLog::setSink([this](const platform::system::LogEntry& entry) {
            // The pipeline's warnings arrive with the error type. Entries of other categories are
            // left out so that exact comparisons hold.
            if (entry.category != "MandarinG2P" || entry.type != platform::system::LogType::error) return;
            const std::lock_guard<std::mutex> hold(lock_);
            messages_.push_back(entry.message);
        });
    }
    // Clears the sink and does not bring back an earlier one, so two of these must not overlap:
    // the end of one would silence the other.
    ~PipelineWarnings() { platform::system::UnifiedLog::setSink({}); }
    PipelineWarnings(const PipelineWarnings&) = delete;
    PipelineWarnings& operator=(const PipelineWarnings&) = delete;
    // Returns a copy made under the lock, so the caller can read it while logging goes on.
    Strings messages() const {
        const std::lock_guard<std::mutex> hold(lock_);
        return messages_;
    }

  private:
    mutable std::mutex lock_;
    Strings messages_;
};

std::string failureOf(const MandarinG2P& g2p, const std::string& text) {
    try {
        const std::string out = g2p.phonemize(text);
        // When nothing is thrown, the output itself is returned, so the failed comparison shows
        // what was produced.
        return "no failure: " + out;
    } catch (const KokoroAneError& error) {
        EXPECT_EQ(error.kind(), KokoroAneErrorKind::inputProcessingFailed);
        return error.description();
    }
}

TEST(MandarinPipelineTest, PhonemizesBySmallDictionary) {
    const struct {
        std::string text;
        std::string phonemes;
    } cases[] = {
        {"你好，世界", "ㄋㄧ2ㄏㄠ3,ㄕ十4ㄐㄝ4"},
        // Inner white space is one space, which ends the stretch: no sandhi across it.
        {"  你 \t\n 好 ", "ㄋㄧ3 ㄏㄠ3"},
        {"你，好", "ㄋㄧ3,ㄏㄠ3"},
        {"Hello, world!", "Hello, world!"},
        {"，", ","},
        {"「你好」", "“ㄋㄧ2ㄏㄠ3”"},
        // Text without a reading stands as it is and ends the stretch before it.
        {"你😀好", "ㄋㄧ3😀ㄏㄠ3"},
        {"你龘好", "ㄋㄧ3龘ㄏㄠ3"},
        // A phrase wins over the characters' first readings.
        {"银行", "阴2ㄏㄤ2"},
        {"行", "ㄒ应2"},
    };
    // Neither segmentation tables nor a polyphone model are given, so every result follows from
    // the dictionary and the rules. In 你好 two third tones meet, which makes the first a second
    // tone: ㄋㄧ2ㄏㄠ3. A comma, a space, an emoji or a character without a reading between them
    // leaves both at 3.
    const MandarinG2P g2p(smallDict(), nullptr, nullptr);
    for (const auto& c : cases) EXPECT_EQ(g2p.phonemize(c.text), c.phonemes) << c.text;
}

TEST(MandarinPipelineTest, FailsOnNothingToRead) {
    const MandarinG2P g2p(smallDict(), nullptr, nullptr);
    // The ideographic space counts as white space too. All three texts give the same fixed
    // message, without quoting what was passed.
    for (const std::string text : {"", "  ", "\n\u3000\t"})
        EXPECT_EQ(failureOf(g2p, text), "KokoroAne input processing failed: (empty input)") << text;
}

// A reading the encoder cannot spell is dropped with a warning; when nothing is left the failure
// quotes the input as it was passed in.
TEST(MandarinPipelineTest, DropsUnspellableSyllables) {
    const MandarinG2P g2p(smallDict(), nullptr, nullptr);
    {
        // Lives in its own block so that its destructor runs before the next collector is made;
        // otherwise it would take away that one's sink.
        PipelineWarnings warnings;
        // Losing one syllable is no failure as long as another remains.
        EXPECT_EQ(g2p.phonemize("嗯你"), "ㄋㄧ3");
        EXPECT_EQ(warnings.messages(), Strings{"Mandarin G2P dropped untranslatable syllable 'ng4'"});
    }
    PipelineWarnings warnings;
    // The spaces on both sides are still in the quotation, so the message is built from the
    // argument and not from the trimmed text.
    EXPECT_EQ(failureOf(g2p, " 嗯  "),
              "KokoroAne input processing failed: Mandarin G2P produced no phonemes for input ' 嗯  '");
    EXPECT_EQ(warnings.messages(), Strings{"Mandarin G2P dropped untranslatable syllable 'ng4'"});
}

TEST(MandarinPipelineTest, CustomLexiconWordsComeInTextOrder) {
    // 界 gets tone 5 here against tone 4 in the dictionary, so the digit tells which source was
    // read.
    const MandarinCustomLexicon lexicon(MandarinCustomLexicon::Entries{
        {"中国", {Token::syllable({"zhong", 1}), Token::syllable({"guo", 2})}},
        {"世界", {Token::syllable({"shi", 4}), Token::syllable({"jie", 5})}},
    });
    // The lexicon can be given on construction, or later through its setter as in the next test.
    const MandarinG2P g2p(smallDict(), lexicon);
    // 你 is covered by no phrase: its syllable comes before the word's.
    EXPECT_EQ(g2p.phonemize("你中国"), "ㄋㄧ3ㄓ中1ㄍ我2");
    // The lexicon wins over the dictionary's phrase.
    EXPECT_EQ(g2p.phonemize("世界"), "ㄕ十4ㄐㄝ5");
}

TEST(MandarinPipelineTest, LexiconTokensBecomeSyllableAndLiteralSegments) {
    MandarinG2P g2p(smallDict(), nullptr, nullptr);
    g2p.setCustomLexicon(MandarinCustomLexicon(MandarinCustomLexicon::Entries{
        {"你好",
         {Token::syllable({"ni", 3}), Token::bopomofo("ㄅㄚ1"), Token::bopomofo("ㄅ"),
          Token::syllable({"hao", 3}), Token::syllable({"ma", 5})}},
    }));
    // Neighbouring tokens of one kind join into one segment and a change of kind starts a new one.
    // The five tokens become three segments, and the two bopomofo texts are put together as ㄅㄚ1ㄅ.
    const MandarinG2P::SegmentResult result = g2p.segment(charsOf("你好"));
    const std::vector<Segment> expected{
        Segment{Segment::Syllables{{{"ni", 3}}}},
        Segment{Segment::Literal{"ㄅㄚ1ㄅ"}},
        Segment{Segment::Syllables{{{"hao", 3}, {"ma", 5}}}},
    };
    EXPECT_EQ(result.segments, expected);
    // 好 has two readings in the dictionary, but a word from the lexicon is settled and is not
    // offered to the polyphone model.
    EXPECT_TRUE(result.targets.empty());
    // The bopomofo ends the stretch: ni keeps its third tone.
    EXPECT_EQ(g2p.phonemize("你好"), "ㄋㄧ3ㄅㄚ1ㄅㄏㄠ3ㄇㄚ5");
}

// Works on segments instead of phonemes, because the choice of targets is made before any model is
// asked.
TEST(MandarinPipelineTest, OnlyCharactersReadAloneArePolyphoneTargets) {
    const MandarinG2P g2p(smallDict(), nullptr, nullptr);
    const MandarinG2P::SegmentResult inPhrase = g2p.segment(charsOf("银行"));
    const std::vector<Segment> phrase{Segment{Segment::Pinyin{{"yín", "háng"}, 2}}};
    EXPECT_EQ(inPhrase.segments, phrase);
    // The phrase has already fixed háng for 行.
    EXPECT_TRUE(inPhrase.targets.empty());

    const MandarinG2P::SegmentResult alone = g2p.segment(charsOf("ab,行世"));
    const std::vector<Segment> expected{
        Segment{Segment::Literal{"ab"}},
        Segment{Segment::Punctuation{","}},
        Segment{Segment::Pinyin{{"xíng"}, 1}},
        Segment{Segment::Pinyin{{"shì"}, 1}},
    };
    EXPECT_EQ(alone.segments, expected);
    // The first number is the index of the segment, the second that of the character. Before 行
    // come the segments ab and the comma, but three characters, which gives 2 and 3. 世 has a
    // single reading, so there is nothing to choose.
    const std::vector<MandarinG2P::PolyphoneTarget> targets{{2, 3}};
    EXPECT_EQ(alone.targets, targets);
}

TEST(MandarinPipelineTest, NormalizesPunctuationAndWhiteSpace) {
    const struct {
        std::string text;
        std::string normalized;
    } cases[] = {
        {"你好，世界。", "你好,世界."},
        {"、！？；：（）／", ",!?;:()/"},
        {"「甲」『乙』", "“甲”“乙”"},
        {" \n 甲 \u3000\t 乙\r\n", "甲 乙"},
        {"", ""},
    };
    // Both kinds of corner quotes end up as the same curly pair. A run of white space becomes one
    // space, whatever it is made of, and is removed at either end.
    for (const auto& c : cases) EXPECT_EQ(MandarinG2P::normalizeText(c.text), c.normalized) << c.text;
}

TEST(MandarinPipelineTest, LooksLikeHanzi) {
    const struct {
        std::string text;
        bool hanzi;
    } cases[] = {
        {"", false},      {"abc", false},   {"ㄅㄆ", false},   {"a中", true},     {"\u3400", true},
        {"\u4DBF", true}, {"\u9FFF", true}, {"\u4DC0", false}, {"\uA000", false},
    };
    // One Han character anywhere is enough. The rows sit on the edges of two blocks: U+3400 and
    // U+4DBF are in, U+4DC0 is just past the first, U+9FFF is in and U+A000 is past the second.
    // Bopomofo does not count.
    for (const auto& c : cases) EXPECT_EQ(MandarinG2P::looksLikeHanzi(c.text), c.hanzi) << c.text;
}

// A polyphone model whose every prediction fails.
class FailingModel : public platform::ml::ModelImplementation {
  public:
    // An empty description is enough, since the test needs the model to be opened and then to fail
    // in prediction.
    platform::ml::ModelDescription description() const override { return {}; }
    std::map<std::string, platform::ml::FeatureValue>
    predict(const platform::ml::FeatureProvider&, const platform::ml::PredictionOptions&) const override {
        // An ordinary standard exception, to show that the pipeline catches more than its own
        // error type.
        throw std::runtime_error("the network broke");
    }
};

TEST(MandarinPipelineTest, AFailingPolyphoneModelLeavesTheDictionaryReadings) {
    quorvel::test::TemporaryFolder folder;
    // The registration ties the file name to the failing model, so it has to be in place before
    // the bundle is opened.
    const platform::ml::ScopedModelRegistration registration(
        "g2pw.mlmodelc", [](const fs::path&, const std::shared_ptr<platform::ml::ModelConfiguration>&) {
            return std::make_shared<FailingModel>();
        });
    const auto model =
        platform::ml::Model::open(quorvel::test::makeFakeBundle(folder.path(), "g2pw.mlmodelc"));
    // Holds the special tokens and 行, all that is needed to prepare an input for the one target
    // character.
    const MandarinBertTokenizer tokenizer(
        MandarinBertTokenizer::Vocab{{"[PAD]", 0}, {"[UNK]", 1}, {"[CLS]", 2}, {"[SEP]", 3}, {"行", 4}});
    // Two catalogue rows give 行 two readings, so the model is asked about it.
    const auto g2pw = std::make_shared<MandarinG2pwModel>(
        model, tokenizer, MandarinPolyphoneCatalog("行\tㄒㄧㄥˊ\n行\tㄏㄤˊ\n"));
    const MandarinG2P withModel(smallDict(), nullptr, g2pw);
    const MandarinG2P withoutModel(smallDict(), nullptr, nullptr);
    // 行 stands alone twice here, yet one warning is expected for the whole text.
    const std::string text = "行，你好行";
    PipelineWarnings warnings;
    // The copy without a model logs nothing, so both calls may run under the same collector.
    EXPECT_EQ(withModel.phonemize(text), withoutModel.phonemize(text));
    const Strings messages = warnings.messages();
    // Stops the test here when the count is wrong, as the lines below read the first element.
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_TRUE(messages[0].starts_with("g2pW disambiguation failed (")) << messages[0];
    EXPECT_NE(messages[0].find("the network broke"), std::string::npos) << messages[0];
    EXPECT_TRUE(messages[0].ends_with(") — falling back to dict pick")) << messages[0];
}

// Copies share the dictionary and segmenter and may run at once.
TEST(MandarinPipelineTest, CopiesRunAtOnce) {
    const MandarinG2P g2p(smallDict(), nullptr, nullptr);
    const std::string text = "你好，世界。银行行你😀好";
    // Read once on this thread first, so the threads are compared with a result made without any
    // overlap.
    const std::string expected = g2p.phonemize(text);
    std::vector<std::string> results(4);
    std::vector<std::thread> threads;
    // Every thread owns its copy of the pipeline and writes to its own element. The vector has its
    // full size before the first thread starts, so the references stay valid.
    for (std::size_t k = 0; k < results.size(); ++k)
        threads.emplace_back([copy = g2p, &text, &out = results[k]] {
            for (int round = 0; round < 20; ++round) out = copy.phonemize(text);
        });
    // The results may be read when all writers have finished.
    for (std::thread& thread : threads) thread.join();
    for (const std::string& result : results) EXPECT_EQ(result, expected);
}

// --- The committed reference data ---

fs::path dataFolder() { return platform::foundation::Bundle::main().resourcePath() / "mandarin"; }

std::string fileText(const fs::path& path) {
    // Opened in binary and read through buffer iterators, so white space and line ends are kept. A
    // file that cannot be opened gives an empty string.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Loaded on first use and kept for the rest of the run, so the tests share one set of dictionary
// and segmentation tables. It has no polyphone model.
const MandarinG2P& referencePipeline() {
    static const MandarinG2P g2p(
        std::make_shared<const MandarinPinyinDict>(MandarinPinyinDict::load(
            dataFolder() / "pinyin_single.bin", dataFolder() / "pinyin_phrases.bin")),
        std::make_shared<const MandarinJiebaHmm>(MandarinJiebaHmmTables::load(dataFolder())), nullptr);
    return g2p;
}

// Covers tone changes with real segmentation. 不 takes tone 2 before the fourth tone of 对, and 一
// takes tone 4 before the first tone of 天. In 我买了 the third tone of 我 becomes 2 before 买, and the
// neutral 了 keeps 买 at 3.
TEST(MandarinPipelineTest, ReadsReferenceSentences) {
    const struct {
        std::string text;
        std::string phonemes;
    } cases[] = {
        {"你好，世界", "ㄋㄧ2ㄏㄠ3,ㄕ十4ㄐㄝ4"},
        {"今天天气很好", "ㄐ阴1ㄊ言1ㄊ言1ㄑㄧ4ㄏㄣ2ㄏㄠ3"},
        {"我们去银行取钱", "我3ㄇㄣ5ㄑㄩ4阴2ㄏㄤ2ㄑㄩ3ㄑ言2"},
        {"不对", "ㄅㄨ2ㄉ为4"},
        {"一天", "ㄧ4ㄊ言1"},
        {"我买了两本书。", "我2ㄇㄞ3ㄌㄜ5ㄌ阳2ㄅㄣ3ㄕㄨ1."},
        // The second 二 is merged into the first as r-colouring.
        {"2024年3月5日", "ㄦ4ㄌ应ㄦ2ㄙㄭ4ㄋ言2ㄙㄢ1月4ㄨ3ㄖ十4"},
    };
    for (const auto& c : cases) EXPECT_EQ(referencePipeline().phonemize(c.text), c.phonemes) << c.text;
}

// The tone polyphone model over the reference catalogue and vocabulary: 了 is first read le, and
// the context row names liǎo before 你; the chosen reading stands as bopomofo with its digit and is
// not changed by the third tone after it.
TEST(MandarinPipelineTest, TonePolyphoneModelChoosesReadingsOfReferenceCharacters) {
    quorvel::test::TemporaryFolder folder;
    // Kept to the end of the test, because the model is opened by its path while this is in force.
    const platform::sim::ToneG2pwRegistration registration;
    platform::sim::ToneG2pwInstallOptions options;
    // Each row gives a character, a neighbouring character and the reading to choose. ㄏㄤ with the
    // fourth tone differs from the dictionary's pick for 行, so the result can be traced to the
    // model.
    options.context = {{"了", "你", "ㄌㄧㄠˇ"}, {"行", "你", "ㄏㄤˋ"}};
    // Must come before the loading below, which takes the model, the vocabulary and the catalogue
    // from this folder.
    platform::sim::installToneG2pwModel(folder.path(), fileText(dataFolder() / "POLYPHONIC_CHARS.txt"),
                                        fileText(dataFolder() / "vocab.txt"), options);
    const auto g2pw = std::make_shared<MandarinG2pwModel>(
        platform::ml::Model::open(folder.path() / "g2pw.mlmodelc"),
        MandarinBertTokenizer::load(folder.path() / "vocab.txt"),
        MandarinPolyphoneCatalog::load(folder.path() / "POLYPHONIC_CHARS.txt"));
    const MandarinG2P& plain = referencePipeline();
    // Shares the dictionary and the segmenter with the plain pipeline, so a difference between the
    // two comes from the model alone.
    const MandarinG2P withModel(plain.sharedDict(), plain.jiebaHmm(), g2pw);
    const struct {
        std::string text;
        std::string withoutModel;
        std::string withModel;
    } cases[] = {
        {"了你", "ㄌㄜ5ㄋㄧ3", "ㄌㄧㄠ3ㄋㄧ3"},
        {"行你。", "ㄒ应2ㄋㄧ3.", "ㄏㄤ4ㄋㄧ3."},
        // Inside a phrase the phrase's reading stays.
        {"银行你", "阴2ㄏㄤ2ㄋㄧ3", "阴2ㄏㄤ2ㄋㄧ3"},
    };
    // Every text goes through both pipelines. For 了你 the model changes ㄌㄜ5 to ㄌㄧㄠ3, and two third
    // tones stand side by side where sandhi would have made the first a 2. In 银行你 the row for 行
    // before 你 fits as well, but the character is no target there, so both outputs agree.
    for (const auto& c : cases) {
        EXPECT_EQ(plain.phonemize(c.text), c.withoutModel) << c.text;
        EXPECT_EQ(withModel.phonemize(c.text), c.withModel) << c.text;
    }
}

} // namespace
} // namespace murmelix::mandarin_pipeline_test
