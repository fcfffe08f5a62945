#include "layout/CapsLockWordFix.hpp"

#include "tests/settings/SettingsFixture.hpp"

namespace {

using namespace quorvel;
using CapsLockWordFix::fixedForm;

class CapsLockWordFixTest : public quorvel::test::SettingsTest {
  protected:
    void SetUp() override {
        SettingsTest::SetUp();
        store = std::make_unique<ExceptionStore>(defaults());
        store->ignored.clear();
    }
    std::optional<std::string> fix(const std::string& w) { return fixedForm(w, *store); }
    std::unique_ptr<ExceptionStore> store;
};

TEST_F(CapsLockWordFixTest, InvertedWordsAreFixed) {
    struct Case {
        const char* word;
        const char* fixed;
    };
    const Case cases[] = {
        {"hELLO", "Hello"},
        {"пРИВЕТ", "Привет"},
        {"ёЛКИН", "Ёлкин"},
        {"mACOS", "macOS"},
        {"iPHONE", "iPhone"},
        {"iMESSAGE", "iMessage"},
        {"vISIONOS", "visionOS"},
        // Combining marks: "Е" + U+0308 is one upper-case character.
        {"еЛКЕ\u0308Н", "Елке\u0308н"},
    };
    for (const auto& c : cases) EXPECT_EQ(fix(c.word), std::optional<std::string>(c.fixed)) << c.word;
}

TEST_F(CapsLockWordFixTest, OtherWordsAreLeftAlone) {
    for (const char* word : {
             "iPHO",        // under 5 characters
             "eSIM",        // a brand, but under 5 characters
             "hELLo",       // not every later letter upper case
             "HELLO",       // first letter upper case
             "hello",       // nothing inverted
             "Hello",       //
             "hEL1O",       // a digit
             "hEL-LO",      // a hyphen
             "hELLO.",      // punctuation
             "hELЛO",       // Latin and Cyrillic
             "αΒΓΔΕ",       // neither script
             "hELLO\u00a0", // a space character at the end
             "",
         })
        EXPECT_EQ(fix(word), std::nullopt) << word;
}

TEST_F(CapsLockWordFixTest, AnIgnoredWordIsLeftAlone) {
    store->addIgnored("Hello");
    EXPECT_EQ(fix("hELLO"), std::nullopt);
    EXPECT_EQ(fix("пРИВЕТ"), std::optional<std::string>("Привет"));
    store->addIgnored("macos");
    EXPECT_EQ(fix("mACOS"), std::nullopt);
}

} // namespace
