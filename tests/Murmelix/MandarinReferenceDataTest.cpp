// The committed Mandarin reference data, found where the program's other resources are: the two
// dictionary files and the three segmenter tables load, the segmenter cuts every reference sentence
// as the generator's source package did over the same single-precision tables, and a few readings
// that the front end leans on come out in the expected order. The polyphone model's vocabulary and
// catalogue load through their readers, hold every character of the singles, and spell each reading
// as the voice's own syllable code does where the two meet.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "Murmelix/MandarinBertTokenizer.hpp"
#include "Murmelix/MandarinBopomofoMap.hpp"
#include "Murmelix/MandarinJiebaHmm.hpp"
#include "Murmelix/MandarinJiebaHmmTables.hpp"
#include "Murmelix/MandarinPinyinDict.hpp"
#include "Murmelix/MandarinPinyinNormalizer.hpp"
#include "Murmelix/MandarinPolyphoneCatalog.hpp"
#include "platform/foundation/Bundle.hpp"
#include "platform/text/Text.hpp"

namespace murmelix::mandarin_reference_data_test {
namespace {

using Strings = std::vector<std::string>;

std::filesystem::path dataFolder() {
    return platform::foundation::Bundle::main().resourcePath() / "mandarin";
}

std::string fileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

Strings splitOn(const std::string& text, char separator) {
    Strings out;
    std::string item;
    std::istringstream in(text);
    while (std::getline(in, item, separator)) out.push_back(item);
    return out;
}

struct Cut {
    std::string sentence;
    Strings words;
};

// "sentence<TAB>word word ..." per line; lines starting with '#' are comments.
std::vector<Cut> referenceCuts() {
    std::vector<Cut> cuts;
    std::istringstream in(fileBytes(dataFolder() / "reference_cuts.txt"));
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line.front() == '#') continue;
        const std::size_t tab = line.find('\t');
        if (tab == std::string::npos) {
            ADD_FAILURE() << "reference cut without a tab: " << line;
            continue;
        }
        cuts.push_back({line.substr(0, tab), splitOn(line.substr(tab + 1), ' ')});
    }
    return cuts;
}

const MandarinPinyinDict& dictionary() {
    static const MandarinPinyinDict dict =
        MandarinPinyinDict::load(dataFolder() / "pinyin_single.bin", dataFolder() / "pinyin_phrases.bin");
    return dict;
}

TEST(MandarinReferenceDataTest, PhrasesReadTheirWordsReadingsInOrder) {
    const struct {
        std::string word;
        Strings syllables;
    } cases[] = {
        {"银行", {"yín", "háng"}}, // 行 is first read xíng alone
        {"还有", {"hái", "yǒu"}},  // the list's heavier entry, not huán yǒu
        {"今天", {"jīn", "tiān"}},
        {"战略", {"zhàn", "lüè"}}, // the list spells lüe "lue"
    };
    const auto& phrases = dictionary().phrases();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.word);
        const auto it = phrases.find(c.word);
        ASSERT_NE(it, phrases.end());
        EXPECT_EQ(it->second, c.syllables);
    }
    EXPECT_GE(dictionary().maxPhraseCharCount(), 4);
}

TEST(MandarinReferenceDataTest, SinglesListTheDefaultReadingFirst) {
    const struct {
        std::uint32_t codePoint;
        Strings readings;
    } cases[] = {
        {0x597D, {"hǎo", "hào"}},                   // 好
        {0x4E00, {"yī", "yí", "yì"}},               // 一
        {0x884C, {"xíng", "háng", "hàng", "xìng"}}, // 行
    };
    const auto& singles = dictionary().singles();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.codePoint);
        const auto it = singles.find(c.codePoint);
        ASSERT_NE(it, singles.end());
        EXPECT_EQ(it->second, c.readings);
    }
}

TEST(MandarinReferenceDataTest, SegmenterReproducesEveryReferenceCut) {
    const MandarinJiebaHmm hmm(MandarinJiebaHmmTables::load(dataFolder()));
    const std::vector<Cut> cuts = referenceCuts();
    ASSERT_GE(cuts.size(), 100u);
    for (const Cut& c : cuts) EXPECT_EQ(hmm.segment(c.sentence), c.words) << c.sentence;
}

TEST(MandarinReferenceDataTest, TablesWriteBackTheCommittedFilesByteForByte) {
    // The generator writes sorted entries without duplicates, so nothing is lost or merged on loading.
    const MandarinJiebaHmmTables::Encoded encoded = MandarinJiebaHmmTables::load(dataFolder()).encoded();
    const std::filesystem::path folder = dataFolder();
    EXPECT_EQ(encoded.start, fileBytes(folder / MandarinJiebaHmmTables::startFileName));
    EXPECT_EQ(encoded.trans, fileBytes(folder / MandarinJiebaHmmTables::transFileName));
    const std::string emit = fileBytes(folder / MandarinJiebaHmmTables::emitFileName);
    EXPECT_GT(emit.size(), 0u);
    EXPECT_TRUE(encoded.emit == emit) << "the emission table does not write back as committed";
}

std::string utf8Of(std::uint32_t codePoint) {
    return platform::text::fromUtf32(std::u32string(1, static_cast<char32_t>(codePoint)));
}

std::vector<std::uint32_t> sortedSingles() {
    std::vector<std::uint32_t> codePoints;
    for (const auto& [codePoint, readings] : dictionary().singles()) codePoints.push_back(codePoint);
    std::ranges::sort(codePoints);
    return codePoints;
}

TEST(MandarinReferenceDataTest, VocabularyGivesTheSpecialTokensThenEverySingleInCodePointOrder) {
    const MandarinBertTokenizer tokenizer = MandarinBertTokenizer::load(dataFolder() / "vocab.txt");
    EXPECT_EQ(tokenizer.padId(), 0);
    EXPECT_EQ(tokenizer.unkId(), 1);
    EXPECT_EQ(tokenizer.clsId(), 2);
    EXPECT_EQ(tokenizer.sepId(), 3);
    const std::vector<std::uint32_t> codePoints = sortedSingles();
    ASSERT_EQ(tokenizer.vocab().size(), codePoints.size() + 4);
    for (std::size_t i = 0; i < codePoints.size(); ++i) {
        const auto it = tokenizer.vocab().find(utf8Of(codePoints[i]));
        ASSERT_NE(it, tokenizer.vocab().end()) << "U+" << std::hex << codePoints[i];
        ASSERT_EQ(it->second, static_cast<std::int32_t>(i + 4)) << "U+" << std::hex << codePoints[i];
    }
    // A character outside the singles is unknown.
    const auto encoded = tokenizer.encode({"行", "A"}, 5);
    EXPECT_EQ(encoded.inputIds, (std::vector<std::int32_t>{2, tokenizer.vocab().at("行"), 1, 3, 0}));
}

TEST(MandarinReferenceDataTest, CatalogueListsThePolyphonesReadingsInTheSinglesOrder) {
    const MandarinPolyphoneCatalog catalog =
        MandarinPolyphoneCatalog::load(dataFolder() / "POLYPHONIC_CHARS.txt");
    const struct {
        std::string character;
        Strings labels; // empty: not in the catalogue
    } cases[] = {
        {"行", {"ㄒㄧㄥˊ", "ㄏㄤˊ", "ㄏㄤˋ", "ㄒㄧㄥˋ"}},
        {"好", {"ㄏㄠˇ", "ㄏㄠˋ"}},
        {"了", {"ㄌㄜ˙", "ㄌㄧㄠˇ", "ㄌㄧㄠˋ"}}, // the unmarked reading is the neutral tone
        {"长", {"ㄓㄤˇ", "ㄔㄤˊ"}},
        {"哼", {}}, // hng has no bopomofo, which leaves hēng alone
        {"你", {}}, // one reading
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.character);
        const std::vector<std::int64_t>* candidates = catalog.candidates(c.character);
        if (c.labels.empty()) {
            EXPECT_EQ(candidates, nullptr);
            continue;
        }
        ASSERT_NE(candidates, nullptr);
        Strings labels;
        for (const std::int64_t label : *candidates) labels.push_back(catalog.bopomofo(label).value_or("?"));
        EXPECT_EQ(labels, c.labels);
    }
    // Every character of the catalogue is a single with two or more readings, and the model's
    // vocabulary knows it.
    const MandarinBertTokenizer tokenizer = MandarinBertTokenizer::load(dataFolder() / "vocab.txt");
    const auto& singles = dictionary().singles();
    ASSERT_GT(catalog.chars().size(), 1000u);
    for (const std::string& character : catalog.chars()) {
        const std::u32string scalars = platform::text::toUtf32(character);
        ASSERT_EQ(scalars.size(), 1u) << character;
        const auto it = singles.find(static_cast<std::uint32_t>(scalars[0]));
        ASSERT_NE(it, singles.end()) << character;
        const std::size_t count = catalog.candidates(character)->size();
        EXPECT_GE(count, 2u) << character;
        EXPECT_LE(count, it->second.size()) << character;
        EXPECT_TRUE(tokenizer.vocab().contains(character)) << character;
    }
}

TEST(MandarinReferenceDataTest, CatalogueSpellsEachReadingAsTheVoiceCodeWhereTheyMeet) {
    // Where no reading was left out, the k-th label is the k-th reading. Its tone digit and
    // initial agree with the voice's code; where that code writes the final as one bopomofo letter
    // (not ie, which the voice writes ㄝ alone), the two are the same text.
    const MandarinPolyphoneCatalog catalog =
        MandarinPolyphoneCatalog::load(dataFolder() / "POLYPHONIC_CHARS.txt");
    const auto isLetter = [](char32_t c) { return c >= U'\u3105' && c <= U'\u3129'; };
    std::size_t compared = 0, equalText = 0;
    for (const auto& [codePoint, readings] : dictionary().singles()) {
        const std::vector<std::int64_t>* candidates = catalog.candidates(utf8Of(codePoint));
        if (candidates == nullptr || candidates->size() != readings.size()) continue;
        for (std::size_t k = 0; k < readings.size(); ++k) {
            SCOPED_TRACE(readings[k]);
            const auto syllable = MandarinPinyinNormalizer::normalize(readings[k]);
            const std::string label = catalog.bopomofoDigitForm((*candidates)[k]).value_or("");
            const auto code = MandarinBopomofoMap::encode(syllable.base, syllable.tone, false);
            if (!code) continue; // yo: the voice has no code for it
            ++compared;
            ASSERT_FALSE(label.empty());
            ASSERT_EQ(label.back(), code->back());
            const bool hasInitial =
                std::ranges::any_of(MandarinBopomofoMap::initials,
                                    [&](std::string_view i) { return syllable.base.starts_with(i); });
            const std::u32string ours = platform::text::toUtf32(label),
                                 voice = platform::text::toUtf32(*code);
            if (hasInitial) {
                ASSERT_EQ(ours.front(), voice.front());
            }
            const bool lettersOnly = std::all_of(voice.begin(), voice.end() - 1, isLetter);
            if (lettersOnly && !syllable.base.ends_with("ie") && syllable.base != "ye") {
                ASSERT_EQ(label, *code);
                ++equalText;
            }
        }
    }
    EXPECT_GT(compared, 5000u);
    EXPECT_GT(equalText, 1000u);
}

} // namespace
} // namespace murmelix::mandarin_reference_data_test
