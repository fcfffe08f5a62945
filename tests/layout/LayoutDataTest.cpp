/*
 * Checks how trigram scores and word lists are read from JSON files, how a word is scored from
 * them, how one loaded set is shared by the process, and how large the built-in word sets are.
 * Fixture tests start with an empty temporary folder set as the main bundle's resource path, write
 * small files into it and call LayoutData::load(). They then compare the returned tables with
 * hand-computed values and the captured log lines with the exact text. The data folder variable
 * belongs to the whole process, so it is unset before and after each of these tests.
 */
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>

#include <sys/stat.h>

#include "layout/ExtraWords.hpp"
#include "layout/LayoutData.hpp"
#include "platform/context/ProcessContext.hpp"
#include "platform/foundation/FileLocations.hpp"
#include "tests/settings/SettingsFixture.hpp"

namespace {

using namespace quorvel;
namespace fs = std::filesystem;

class LayoutDataTest : public quorvel::test::SettingsTest {
  protected:
    void SetUp() override {
        SettingsTest::SetUp();
        // The process id keeps test programs running side by side out of each other's folder; the
        // removal below clears whatever an earlier run with the same id left.
        dir = platform::foundation::FileLocations::temporary() / ("langdata-" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        bundle = dir / "bundle";
        fs::create_directories(bundle);
        platform::foundation::Bundle::main().setResourcePath(bundle);
        // Lines are kept in the order they are logged, because tests check their number as well as
        // their text.
        platform::system::setSystemLogSink([this](const std::string& l) { lines.push_back(l); });
        // A value inherited from the environment would take precedence over the bundle files
        // written here.
        unsetenv("QUORVEL_DATA_DIR");
    }
    void TearDown() override {
        unsetenv("QUORVEL_DATA_DIR");
        fs::remove_all(dir);
        SettingsTest::TearDown();
    }
    // Creates the folder on demand, which the override test relies on. The stream is a temporary,
    // so the file is flushed and closed when the statement ends and the next load sees it whole.
    void write(const fs::path& folder, const std::string& name, const std::string& json) {
        fs::create_directories(folder);
        std::ofstream(folder / (name + ".json")) << json;
    }
    void writeBundle() {
        // A space in a key marks the edge of a word. The five entries here and the three below are
        // the counts expected in the summary line.
        write(bundle, "trigrams_ru", R"({" ма": -3.0, "мам": -4.0, "ама": -5.0, "ма ": -2.0, " я ": -1.5})");
        write(bundle, "trigrams_en", R"({" ab": -1.0, "ab ": -3.0, " x ": -2.5})");
        // The repeated word must count once, so this file adds two words.
        write(bundle, "words_ru", R"(["мама", "папа", "мама"])");
        write(bundle, "words_en", R"(["mother"])");
    }
    fs::path dir, bundle;
    std::vector<std::string> lines;
};

TEST_F(LayoutDataTest, ScoresAreAveragesOfPaddedTrigrams) {
    writeBundle();
    auto d = LayoutData::load();
    // isinf accepts both signs; the next check pins the result to negative infinity.
    EXPECT_TRUE(std::isinf(d.plausibility("", true)));
    EXPECT_LT(d.plausibility("", true), 0);
    // One letter with a space on each side makes a single trigram, so the score is that entry
    // itself.
    EXPECT_DOUBLE_EQ(d.plausibility("я", true), -1.5);
    EXPECT_DOUBLE_EQ(d.plausibility("x", false), -2.5);
    // A trigram without an entry counts as -20.
    EXPECT_DOUBLE_EQ(d.plausibility("q", false), -20.0);
    // The two trigrams " ab" and "ab " give (-1.0 - 3.0) / 2 = -2.0.
    EXPECT_DOUBLE_EQ(d.plausibility("ab", false), (-1.0 - 3.0) / 2);
    // " ма", "мам", "ама", "ма " over four trigrams.
    EXPECT_DOUBLE_EQ(d.plausibility("мама", true), (-3.0 - 4.0 - 5.0 - 2.0) / 4);
    EXPECT_DOUBLE_EQ(d.plausibility("МАМА", true), d.plausibility("мама", true));
    EXPECT_DOUBLE_EQ(d.plausibility("AB", false), d.plausibility("ab", false));
    // The general path (a combining mark) divides by the characters, not the scalars.
    EXPECT_DOUBLE_EQ(d.plausibility("я\u0301", true), -20.0);
}

TEST_F(LayoutDataTest, LoadingMergesTheBuiltInSetsAndSummarises) {
    writeBundle();
    auto d = LayoutData::load();
    EXPECT_TRUE(d.isLoaded());
    EXPECT_TRUE(d.wordsRu().count("мама"));
    EXPECT_TRUE(d.wordsRu().count("кринж")); // ExtraWords.ru
    EXPECT_TRUE(d.wordsRu().count("лint"));  // the mixed entry of the developer jargon
    EXPECT_TRUE(d.wordsEn().count("rizz"));
    // A single line means no file failed to load; the assertion also guards the use of lines[0]
    // below.
    ASSERT_EQ(lines.size(), 1u);
    // The expected size is that of a union, since adding up the sizes would count a word twice if
    // two sets share it.
    WordSet expected = {"мама", "папа"};
    for (const WordSet* set :
         {&ExtraWords::ru(), &ExtraWords::ruDev(), &ExtraWords::ruAbbr(), &ExtraWords::ruShort(),
          &ExtraWords::ruCommonForms(), &ExtraWords::ruLoanNames()})
        expected.insert(set->begin(), set->end());
    EXPECT_EQ(d.wordsRu().size(), expected.size());
    // The one extra word is "mother" from the file, so this holds only while the built-in English
    // set does not contain it.
    EXPECT_EQ(d.wordsEn().size(), ExtraWords::en().size() + 1);
    // With a start position of 0, rfind can match only at the beginning, which makes this a prefix
    // test.
    EXPECT_EQ(lines[0].rfind("Quorvel: LayoutData loaded=true ru-tri=5 en-tri=3 ru-w=", 0), 0u);
}

TEST_F(LayoutDataTest, MissingAndMalformedFilesLeaveEmptyTablesWithALine) {
    // Three files have the wrong shape: an array in place of an object, text in place of a number,
    // an object in place of an array. The fourth, words_en, is not written at all.
    write(bundle, "trigrams_ru", R"(["not", "an", "object"])");
    write(bundle, "trigrams_en", R"({"abc": "x"})");
    write(bundle, "words_ru", R"({"a": 1})");
    auto d = LayoutData::load();
    EXPECT_TRUE(d.trigramsRu().empty());
    EXPECT_TRUE(d.trigramsEn().empty());
    EXPECT_FALSE(d.isLoaded());
    EXPECT_EQ(d.wordsEn().size(), ExtraWords::en().size()); // the built-in set even without the file
    // The last element is compared with itself, so this checks the four failure lines, their order
    // and that just one more line follows; the text of that line is checked below.
    EXPECT_EQ(lines, (std::vector<std::string>{"Quorvel: failed to load trigrams_ru.json",
                                               "Quorvel: failed to load trigrams_en.json",
                                               "Quorvel: failed to load words_ru.json",
                                               "Quorvel: failed to load words_en.json", lines.back()}));
    EXPECT_EQ(lines.back().rfind("Quorvel: LayoutData loaded=false ru-tri=0 en-tri=0", 0), 0u);
    EXPECT_DOUBLE_EQ(d.plausibility("abc", false), -20.0);
}

// A data file that is not a file, is endless or is cut short never stops the program: that one file
// counts as missing and the others load.
TEST_F(LayoutDataTest, DataFilesThatAreNotFilesCountAsMissing) {
    // Each entry puts something unusual under the name of the Russian trigram file. Opening a FIFO
    // without a writer can block, /dev/zero never ends, and 20000 nested brackets can exhaust the
    // stack of a recursive parser.
    const struct {
        const char* name;
        std::function<void(const fs::path&)> make;
    } cases[] = {
        {"a folder", [](const fs::path& p) { fs::create_directory(p); }},
        {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
        {"a link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }},
        {"cut short", [](const fs::path& p) { std::ofstream(p) << R"({" ма": -3.0, "мам)"; }},
        {"nested",
         [](const fs::path& p) { std::ofstream(p) << std::string(20000, '[') + std::string(20000, ']'); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The sink keeps adding to the same vector, so lines from the round before would spoil the
        // count.
        lines.clear();
        writeBundle();
        // The name must be free, because mkfifo and create_symlink fail on an existing one.
        fs::remove(bundle / "trigrams_ru.json");
        c.make(bundle / "trigrams_ru.json");
        auto d = LayoutData::load();
        EXPECT_TRUE(d.trigramsRu().empty());
        EXPECT_EQ(d.trigramsEn().size(), 3u);
        EXPECT_TRUE(d.wordsRu().count("мама"));
        // One failure line and the summary; the other three files load without a message.
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0], "Quorvel: failed to load trigrams_ru.json");
        // Must happen before the next round: writeBundle() opens this path for writing and would
        // otherwise go through the link or wait on the FIFO. For a link, only the link itself is
        // removed.
        fs::remove_all(bundle / "trigrams_ru.json");
    }
    // The same file loaded in each round above, but it is 39 bytes long and is refused with a
    // limit of 10.
    EXPECT_FALSE(LayoutData::readDataFile(bundle / "trigrams_en.json", 10));
}

TEST_F(LayoutDataTest, TheDataFolderOverridesFileByFile) {
    writeBundle();
    auto over = dir / "override";
    write(over, "trigrams_en", R"({" ab": -0.5, "ab ": -0.5})");
    setenv("QUORVEL_DATA_DIR", over.c_str(), 1);
    auto d = LayoutData::load();
    // The bundle's values would give -2.0, so -0.5 shows that the override file was used.
    EXPECT_DOUBLE_EQ(d.plausibility("ab", false), -0.5);
    EXPECT_DOUBLE_EQ(d.plausibility("я", true), -1.5); // from the bundle
    setenv("QUORVEL_DATA_DIR", "", 1);
    EXPECT_EQ(LayoutData::dataURL("trigrams_en"), bundle / "trigrams_en.json");
}

TEST_F(LayoutDataTest, AdoptedDataIsTheProcesssOwnUntilItsContextDropsIt) {
    writeBundle();
    // Two separate objects with equal content, so only the address tells which one the process
    // took. Both are loaded before the log is cleared because each load writes a summary line.
    const auto adopted = std::make_shared<const LayoutData>(LayoutData::load());
    const auto other = std::make_shared<const LayoutData>(LayoutData::load());
    lines.clear();
    // A null pointer does not take the place, as the next call can still set the data.
    LayoutData::adopt(nullptr);
    LayoutData::adopt(adopted);
    LayoutData::adopt(other); // the process has its data by now
    EXPECT_EQ(&LayoutData::shared(), adopted.get());
    EXPECT_TRUE(lines.empty()) << "no file is read";
    // A fresh context reads the files, and keeps what it read.
    platform::ProcessContext::current().drop<LayoutData::Shared>();
    const LayoutData& loaded = LayoutData::shared();
    // The local pointer keeps the old object alive, so its address cannot be reused and the
    // comparison means something.
    EXPECT_NE(&loaded, adopted.get());
    EXPECT_TRUE(loaded.wordsRu().count("мама"));
    EXPECT_EQ(lines.size(), 1u);
    // Data that shared() loaded by itself blocks adoption too, so adopt() has to come before the
    // first use.
    LayoutData::adopt(adopted);
    EXPECT_EQ(&LayoutData::shared(), &loaded);
}

// Pins the number of distinct entries in each set. Adding or removing a word means changing its
// count here, and an unintended loss shows up at once.
TEST(ExtraWords, SetSizes) {
    const std::pair<const WordSet*, std::size_t> sizes[] = {
        {&ExtraWords::ru(), 324},
        {&ExtraWords::ruDev(), 145},
        {&ExtraWords::ruAbbr(), 50},
        {&ExtraWords::ruShort(), 60},
        {&ExtraWords::ruCommonForms(), 1},
        {&ExtraWords::ruLoanNames(), 47},
        {&ExtraWords::en(), 250},
        {&ExtraWords::defaultKeep(), 19},
        {&ExtraWords::forceRuAmb(), 22},
        {&ExtraWords::forceEnAmb(), 58},
        {&ExtraWords::techLatinTokens(), 52},
        {&ExtraWords::techFromCyrillic(), 20},
        {&ExtraWords::hyphenTerms(), 24},
        {&ExtraWords::ruHyphenTerms(), 2},
        {&ExtraWords::labelClassifiers(), 65},
        {&ExtraWords::ruLabelClassifiers(), 21},
        {&ExtraWords::enKeepShort(), 65},
        {&LayoutDetector::forceSwap(), 74},
        {&LayoutDetector::commonEnTwoLetter(), 30},
        {&LayoutDetector::ruSingleLetter(), 8},
        {&LayoutDetector::ruVowels(), 10},
    };
    for (auto& [set, size] : sizes) EXPECT_EQ(set->size(), size);
    EXPECT_TRUE(ExtraWords::forceRuAmb().count("vvvv"));
    // The compiler joins the two literals into one word, a Cyrillic л followed by Latin letters.
    EXPECT_TRUE(ExtraWords::ruDev().count("л"
                                          "int"));
    // These tokens are in both sets, so membership alone does not settle them and the words around
    // them matter: the detector converts "nj" after "ABC," with Russian before it, but keeps it
    // after "the".
    for (auto w : {"nj", "ns", "pf", "bp", "yb", "nt", "nf", "ult", "lt", "kb"}) {
        EXPECT_TRUE(ExtraWords::forceRuAmb().count(w)) << w;
        EXPECT_TRUE(ExtraWords::enKeepShort().count(w)) << w;
    }
}

} // namespace
