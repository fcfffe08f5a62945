// The pinyin dictionary: its two record files as laid out byte by byte, damaged files and what each
// names, the last record winning, phrase keys under canonical equivalence, the longest key counted in
// characters, and the order in which the two files are read.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Murmelix/MandarinPinyinDict.hpp"
#include "platform/foundation/DomainError.hpp"
#include "support/CaseNames.hpp"
#include "support/MlFixture.hpp"
#include "support/Thrown.hpp"

namespace murmelix::mandarin_dict_test {
namespace {

using Dict = MandarinPinyinDict;
using platform::foundation::DomainError;
using quorvel::test::thrown;
using Strings = std::vector<std::string>;

// Lowest byte first, as the record files store numbers: 0x597D becomes 7D 59 00 00. Zero bytes
// stay in the string because it is built from single characters and not from a literal.
std::string u32le(std::uint32_t v) {
    return {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF),
            static_cast<char>((v >> 16) & 0xFF), static_cast<char>((v >> 24) & 0xFF)};
}
// The shifted half of a 16-bit value already fits a byte, so it needs no mask: 6 becomes 06 00.
std::string u16le(std::uint16_t v) { return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }
// Keeps the low eight bits, so a count or length passed here must not exceed 255. Passing 0 gives
// a string of one zero byte and not an empty string.
std::string byte(unsigned v) { return std::string(1, static_cast<char>(v)); }
// A length byte and the string.
std::string counted(const std::string& s) { return byte(static_cast<unsigned>(s.size())) + s; }

// Four bytes of code point, one byte with the number of readings, then each reading behind its own
// length. The record of 0x597D with hǎo takes 4 + 1 + 1 + 4 = 10 bytes, as ǎ is two bytes in
// UTF-8.
std::string singleRecord(std::uint32_t codePoint, const Strings& readings) {
    std::string out = u32le(codePoint) + byte(static_cast<unsigned>(readings.size()));
    for (const std::string& r : readings) out += counted(r);
    return out;
}
// The word's length is two bytes wide and counts bytes, not characters: 银行 is written as 06 00 and
// six bytes. The number of syllables follows the word, not its length.
std::string phraseRecord(const std::string& word, const Strings& syllables) {
    std::string out =
        u16le(static_cast<std::uint16_t>(word.size())) + word + byte(static_cast<unsigned>(syllables.size()));
    for (const std::string& s : syllables) out += counted(s);
    return out;
}

// Binary mode keeps line-end bytes as they are. The stream is a temporary that closes at the end
// of its statement, so the file is complete when the path is handed back.
std::filesystem::path write(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

TEST(MandarinDictTest, TwoEmptyFilesGiveEmptyMapsAndALongestPhraseOfOne) {
    quorvel::test::TemporaryFolder folder;
    const Dict dict = Dict::load(write(folder.path() / "pinyin_single.bin", ""),
                                 write(folder.path() / "pinyin_phrases.bin", ""));
    EXPECT_TRUE(dict.singles().empty());
    EXPECT_TRUE(dict.phrases().empty());
    // With no phrase at all the longest length is still 1, not 0.
    EXPECT_EQ(dict.maxPhraseCharCount(), 1);
}

TEST(MandarinDictTest, LoadsBothFilesAsTheyAreLaidOut) {
    quorvel::test::TemporaryFolder folder;
    const std::string singles =
        singleRecord(0x597D, {"hǎo", "hào"}) + singleRecord(0x4E00, {"yī", "yí", "yì"});
    const std::string phrases =
        phraseRecord("银行", {"yín", "háng"}) + phraseRecord("一二三", {"yī", "èr", "sān"});
    const Dict dict =
        Dict::load(write(folder.path() / "s.bin", singles), write(folder.path() / "p.bin", phrases));
    EXPECT_EQ(dict.singles(), (Dict::Singles{{0x597D, {"hǎo", "hào"}}, {0x4E00, {"yī", "yí", "yì"}}}));
    EXPECT_EQ(dict.phrases(), (Dict::Phrases{{"银行", {"yín", "háng"}}, {"一二三", {"yī", "èr", "sān"}}}));
    // 一二三 takes nine bytes in its record, yet counts as three.
    EXPECT_EQ(dict.maxPhraseCharCount(), 3);
}

// One damaged input and the part of the file its error must name. The name becomes part of a test
// name, where gtest takes letters, digits and underscores, so it goes through a converter first.
struct DamagedCase {
    std::string name;
    bool phrasesFile; // else the singles file
    std::string bytes;
    std::string payload;
};

class MandarinDictDamaged : public ::testing::TestWithParam<DamagedCase> {};

TEST_P(MandarinDictDamaged, FailsNamingWhatIsCut) {
    const DamagedCase& c = GetParam();
    // The parsers are called on the bytes directly, so no file is involved and the error can come
    // from nowhere but the parsing.
    const auto error = thrown<Dict::LoadError>([&] {
        if (c.phrasesFile)
            Dict::parsePhrases(c.bytes);
        else
            Dict::parseSingles(c.bytes);
    });
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->kind(), Dict::LoadErrorKind::truncated);
    EXPECT_EQ(error->payload(), c.payload);
    // Broken UTF-8 is reported with the same kind and the same wording as missing bytes, so the
    // payload is what tells the two apart.
    EXPECT_EQ(error->errorDescription(), "Mandarin G2P dict " + c.payload + " is truncated");
}

// Put before the cut records, so the parser has to get through one whole record and find the
// damage at the start of the next.
const std::string goodSingle = singleRecord(0x597D, {"hǎo"});
const std::string goodPhrase = phraseRecord("银行", {"yín", "háng"});

// The payload tells how far the parser got. A count of 2 with one reading ends where the second
// length byte belongs, which is "singles pinyin"; a length of 3 with two bytes left is "singles
// pinyin payload"; bytes that are present but do not decode are "singles pinyin utf8". For
// phrases, the word and the count byte after it are checked together: length 6 with exactly the
// six bytes of 银行 still fails as "phrases payload". E9 93 is 银 without its third byte.
INSTANTIATE_TEST_SUITE_P(
    MandarinDictTest, MandarinDictDamaged,
    ::testing::Values(
        DamagedCase{"singles cut after 1 byte", false, goodSingle + "\x4E", "singles"},
        DamagedCase{"singles cut after 2 bytes", false, goodSingle + u32le(0x4E00).substr(0, 2), "singles"},
        DamagedCase{"singles cut after 3 bytes", false, goodSingle + u32le(0x4E00).substr(0, 3), "singles"},
        DamagedCase{"singles cut after 4 bytes", false, goodSingle + u32le(0x4E00), "singles"},
        DamagedCase{"singles missing a length byte", false, u32le(0x4E00) + byte(2) + counted("yi"),
                    "singles pinyin"},
        DamagedCase{"singles reading runs past the end", false, u32le(0x4E00) + byte(1) + byte(3) + "yi",
                    "singles pinyin payload"},
        // The length is checked before the bytes are decoded.
        DamagedCase{"singles broken reading runs past the end", false,
                    u32le(0x4E00) + byte(1) + byte(3) + "\xFF", "singles pinyin payload"},
        DamagedCase{"singles reading not UTF-8", false, u32le(0x4E00) + byte(1) + counted("y\xFF"),
                    "singles pinyin utf8"},
        DamagedCase{"singles reading an encoded surrogate", false,
                    u32le(0x4E00) + byte(1) + counted("\xED\xA0\x80"), "singles pinyin utf8"},
        DamagedCase{"singles reading overlong", false, u32le(0x4E00) + byte(1) + counted("\xC0\xAF"),
                    "singles pinyin utf8"},
        DamagedCase{"phrases 1 stray byte", true, goodPhrase + "\x06", "phrases"},
        DamagedCase{"phrases 2 stray bytes", true, goodPhrase + u16le(6), "phrases"},
        DamagedCase{"phrases word ends at the end of the file", true, u16le(6) + "银行", "phrases payload"},
        DamagedCase{"phrases word runs past the end", true, u16le(9) + "银行", "phrases payload"},
        DamagedCase{"phrases broken word without its count", true, u16le(2) + "\xFF\xFF", "phrases payload"},
        DamagedCase{"phrases word not UTF-8", true, u16le(2) + "\xE9\x93" + byte(0), "phrases utf8"},
        DamagedCase{"phrases missing a length byte", true, u16le(6) + "银行" + byte(2) + counted("yín"),
                    "phrases pinyin"},
        DamagedCase{"phrases syllable runs past the end", true, u16le(6) + "银行" + byte(1) + byte(5) + "yín",
                    "phrases pinyin payload"},
        DamagedCase{"phrases syllable not UTF-8", true, u16le(6) + "银行" + byte(1) + counted("\x80"),
                    "phrases pinyin utf8"},
        DamagedCase{"phrases damage after a good record", true,
                    goodPhrase + u16le(3) + "abc" + byte(1) + counted("\xFE"), "phrases pinyin utf8"}),
    [](const auto& tested) { return quorvel::test::caseName(tested.param.name); });

TEST(MandarinDictTest, SinglesKeepEveryRecordAsStored) {
    // Empty lists and empty readings are valid records and must be kept. 0x4E00 comes twice, first
    // with no reading and then with yī.
    const std::string bytes = singleRecord(0x597D, {"hǎo", "hào"}) + singleRecord(0x4E00, {}) +
                              singleRecord(0x4E86, {"", "le"}) +
                              // Not a scalar: the code point is not checked.
                              singleRecord(0xFFFFFFFF, {"x"}) + singleRecord(0x110000, {"y"}) +
                              // The last record of a code point replaces the earlier list whole.
                              singleRecord(0x4E00, {"yī"});
    EXPECT_EQ(Dict::parseSingles(bytes), (Dict::Singles{{0x597D, {"hǎo", "hào"}},
                                                        {0x4E00, {"yī"}},
                                                        {0x4E86, {"", "le"}},
                                                        {0xFFFFFFFF, {"x"}},
                                                        {0x110000, {"y"}}}));
    // The replacement also works towards nothing: the later record without readings leaves an
    // empty list in place of yī and yí, and the key remains.
    EXPECT_EQ(Dict::parseSingles(singleRecord(0x4E00, {"yī", "yí"}) + singleRecord(0x4E00, {})).at(0x4E00),
              Strings{});
}

TEST(MandarinDictTest, PhrasesKeyWordsByTheirCanonicalForm) {
    // The two spellings look alike but differ in bytes: é is one code point of two bytes here, and
    // a plain e followed by a two-byte combining mark in the next string.
    const std::string precomposed = "caf\u00E9";
    const std::string decomposed = "cafe\u0301";
    const std::string bytes = phraseRecord(precomposed, {"a"}) + phraseRecord("银行", {"yín", "háng"}) +
                              phraseRecord("空", {}) + phraseRecord("还有", {"hái", ""}) +
                              // The same word written decomposed replaces the first record.
                              phraseRecord(decomposed, {"b", "c"});
    // Five records give four entries, and the word written both ways holds the list of the later
    // record, b and c. A phrase without syllables and an empty syllable are kept.
    EXPECT_EQ(Dict::parsePhrases(bytes),
              (Dict::Phrases{
                  {precomposed, {"b", "c"}}, {"银行", {"yín", "háng"}}, {"空", {}}, {"还有", {"hái", ""}}}));
    // With no precomposed record to meet, a decomposed word must still come out under the
    // precomposed key.
    EXPECT_EQ(Dict::parsePhrases(phraseRecord(decomposed, {"a"})), (Dict::Phrases{{precomposed, {"a"}}}));
}

TEST(MandarinDictTest, TheLongestPhraseCountsCharacters) {
    struct Case {
        Strings keys;
        std::int64_t expected;
    };
    // Characters here are what a reader sees as one, not bytes or code points. The family emoji is
    // three people and two joiners, five code points in all, and counts 1. The row without keys
    // gives the floor of 1.
    const std::vector<Case> cases = {
        {{}, 1},
        {{"银行"}, 2},
        {{"一二三", "银行"}, 3}, // 9 bytes
        {{"e\u0301"}, 1},        // a letter with a combining mark
        {{"e\u0301e\u0301", "ab"}, 2},
        {{"👨‍👩‍👧"}, 1},
    };
    for (const Case& c : cases) {
        Dict::Phrases phrases;
        // The syllables do not matter to the length, so every key gets the same single one.
        for (const std::string& key : c.keys) phrases[key] = {"x"};
        EXPECT_EQ(Dict(phrases, {}).maxPhraseCharCount(), c.expected) << ::testing::PrintToString(c.keys);
    }
}

TEST(MandarinDictTest, BuiltMapsAreKeyedCanonically) {
    // The constructor takes ready maps, so it has to bring the keys to canonical form itself; a
    // caller may pass a decomposed word.
    const Dict dict({{"cafe\u0301", {"a"}}, {"银行", {"yín", "háng"}}}, {{0x597D, {"hǎo"}}});
    EXPECT_EQ(dict.phrases(), (Dict::Phrases{{"caf\u00E9", {"a"}}, {"银行", {"yín", "háng"}}}));
    // A key already in the canonical form stays when a decomposed one meets it.
    const Dict both({{"cafe\u0301", {"decomposed"}}, {"caf\u00E9", {"precomposed"}}}, {});
    // Here the spelling decides which list survives, whereas in parsePhrases the later record
    // does.
    EXPECT_EQ(both.phrases(), (Dict::Phrases{{"caf\u00E9", {"precomposed"}}}));
}

TEST(MandarinDictTest, TheSinglesFileIsReadAndParsedBeforeThePhrasesFile) {
    quorvel::test::TemporaryFolder folder;
    const auto missing = folder.path() / "absent.bin";
    const auto goodSingles = write(folder.path() / "s.bin", singleRecord(0x597D, {"hǎo"}));
    // Two of the four code point bytes, so parsing breaks inside the first record.
    const auto badSingles = write(folder.path() / "bad.bin", "\x7D\x59");

    // A damaged singles file fails before the (missing) phrases file is looked at.
    const auto damaged = thrown<Dict::LoadError>([&] { Dict::load(badSingles, missing); });
    ASSERT_TRUE(damaged.has_value());
    // Had the absent phrases file been opened first, a DomainError would have come instead of this
    // LoadError.
    EXPECT_EQ(damaged->payload(), "singles");

    // Read errors pass through as the file reader gives them, naming the file.
    const auto missingSingles = thrown<DomainError>([&] { Dict::load(missing, goodSingles); });
    ASSERT_TRUE(missingSingles.has_value());
    EXPECT_EQ(missingSingles->domain(), DomainError::cocoaErrorDomain);
    // 260 is Cocoa's code for reading a file that does not exist.
    EXPECT_EQ(missingSingles->code(), 260);
    EXPECT_NE(std::string(missingSingles->what()).find(missing.string()), std::string::npos);

    // The singles file is whole this time, so loading gets past it and the read error comes from
    // the second path.
    const auto missingPhrases = thrown<DomainError>([&] { Dict::load(goodSingles, missing); });
    ASSERT_TRUE(missingPhrases.has_value());
    EXPECT_EQ(missingPhrases->code(), 260);
}

} // namespace
} // namespace murmelix::mandarin_dict_test
