// The vocabulary readers' cap on a term's length: a term of more than 256 characters is skipped in
// both formats with one warning that names its line; the terms around it load as before.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "Murmelix/CustomVocabularyContext.hpp"
#include "Murmelix/CustomVocabularyTerm.hpp"
#include "support/LogRecorder.hpp"
#include "support/PlatformFixture.hpp"

namespace murmelix::custom_vocabulary_bounds_test {
namespace {

namespace fs = std::filesystem;

std::string repeated(const std::string& unit, std::size_t count) {
    std::string out;
    for (std::size_t k = 0; k < count; ++k) out += unit;
    return out;
}

class CustomVocabularyBoundsTest : public quorvel::test::PlatformTest {
  protected:
    void SetUp() override {
        PlatformTest::SetUp();
        char pattern[] = "/tmp/murmelix-vocabulary-bounds-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        scratch_ = pattern;
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(scratch_, ignored);
        PlatformTest::TearDown();
    }
    fs::path write(const std::string& name, const std::string& text) const {
        const fs::path path = scratch_ / name;
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

  private:
    fs::path scratch_;
};

std::vector<std::string> textsOf(const CustomVocabularyContext& context) {
    std::vector<std::string> out;
    for (const CustomVocabularyTerm& term : context.terms()) out.push_back(term.text());
    return out;
}

// The term is the third line of either file, between two ordinary ones.
TEST_F(CustomVocabularyBoundsTest, ATermOverTheCapIsSkippedWithOneWarningNamingItsLine) {
    struct Row {
        std::string name;
        std::string term;
        bool kept;
    };
    const std::vector<Row> rows = {
        {"300 letters", repeated("a", 300), false},
        {"257 letters", repeated("b", 257), false},
        {"256 letters", repeated("c", 256), true},
        // Characters, not bytes: two bytes each, and a letter with a combining accent as one.
        {"256 two-byte letters", repeated("\u00E9", 256), true},
        {"256 accented letters of two scalars", repeated("e\u0301", 256), true},
        {"257 accented letters of two scalars", repeated("e\u0301", 257), false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const fs::path lines = write("terms.txt", "# terms\nKafka\n" + row.term + ": alias\nPresto\n");
        const fs::path json =
            write("terms.json", "{\"terms\": [\n  {\"text\": \"Kafka\"},\n  {\"text\": \"" + row.term +
                                    "\", \"aliases\": [\"alias\"]},\n"
                                    "  {\"text\": \"Presto\"}\n]}\n");
        struct Load {
            std::string format;
            CustomVocabularyContext (*read)(const fs::path&);
            fs::path file;
            std::string warning;
        };
        const std::vector<Load> loads = {
            {"lines", &CustomVocabularyContext::loadFromSimpleFormat, lines,
             "Line 3: the term is longer than 256 characters, skipping"},
            {"JSON", &CustomVocabularyContext::load, json,
             "Line 3: term 2 is longer than 256 characters, skipping"},
        };
        for (const Load& load : loads) {
            SCOPED_TRACE(load.format);
            quorvel::test::LogRecorder log("CustomVocabulary");
            const CustomVocabularyContext context = load.read(load.file);
            const std::vector<std::string> expected =
                row.kept ? std::vector<std::string>{"Kafka", row.term, "Presto"}
                         : std::vector<std::string>{"Kafka", "Presto"};
            EXPECT_EQ(textsOf(context), expected);
            // Other warnings (the accents') are not this one's business.
            std::vector<std::string> capped;
            for (const std::string& line : log.echoed("WARN"))
                if (line.find("characters, skipping") != std::string::npos) capped.push_back(line);
            EXPECT_EQ(capped, row.kept ? std::vector<std::string>{} : std::vector<std::string>{load.warning});
        }
    }
}

// A JSON file written on one line, or with the term escaped otherwise than the reader writes it,
// still has its term skipped, named by its place among the terms.
TEST_F(CustomVocabularyBoundsTest, AJsonTermWhoseLineCannotBeFoundIsNamedByItsPlace) {
    const std::string escaped = repeated("\\u0061", 300);
    const fs::path file =
        write("escaped.json", R"({"terms": [{"text": "Kafka"}, {"text": ")" + escaped + R"("}]})");
    quorvel::test::LogRecorder log("CustomVocabulary");
    const CustomVocabularyContext context = CustomVocabularyContext::load(file);
    EXPECT_EQ(textsOf(context), std::vector<std::string>{"Kafka"});
    EXPECT_EQ(log.echoed("WARN"), std::vector<std::string>{"Term 2 is longer than 256 characters, skipping"});
}

} // namespace
} // namespace murmelix::custom_vocabulary_bounds_test
