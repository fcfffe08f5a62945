/*
 * Checks how key codes and modifier flags become characters through KeyboardLayoutCache, and how
 * keys get their display labels. A translation test first fills the cache, from one named source
 * or with refreshOnMain, and then asks for characters; with nothing stored the answer is an empty
 * string. The last test sends key taps through a started EventTap and compares what the handler
 * recorded with the text that reached the focused element.
 */
#include "keyboard/KeyLabels.hpp"
#include "platform/inputsources/KeyLayout.hpp"
#include "tests/keyboard/InputSourceFixture.hpp"

namespace {

using namespace quorvel;
using namespace quorvel::test;
namespace is = platform::inputsources;
namespace Keys = platform::sim::Keys;

class KeyTranslationTest : public InputSourceTest {
  protected:
    is::InputSourceRef source(const char* id) {
        is::Filter f;
        f.inputSourceID = id;
        auto list = is::createInputSourceList(&f, true);
        return list && !list->empty() ? list->front() : nullptr;
    }
    // Starts from a zero dead-key state and drops the state that comes back, so it suits single
    // keys only; a dead-key sequence has to keep its own variable between calls.
    std::string chars(std::int64_t key, std::uint64_t flags = 0) {
        std::uint32_t dead = 0;
        return KeyboardLayoutCache::characters(key, flags, dead);
    }
};

TEST_F(KeyTranslationTest, EmptyCacheTranslatesNothing) {
    EXPECT_EQ(chars(Keys::a), "");
    EXPECT_FALSE(KeyboardLayoutCache::refresh(source(L::kHiragana))); // no layout data: nothing stored
    EXPECT_EQ(chars(Keys::a), "");
}

TEST_F(KeyTranslationTest, ModifiersAsTheTranslationSeesThem) {
    ASSERT_TRUE(KeyboardLayoutCache::refreshOnMain());
    // The last two codes do not fit in 16 bits unsigned and must give an empty string, not wrap:
    // 70000 cut to 16 bits would be 4464.
    const std::tuple<std::int64_t, std::uint64_t, const char*> cases[] = {
        {Keys::a, 0, "a"},
        {Keys::a, 0x20000, "A"},    // Shift
        {Keys::a, 0x10000, "A"},    // Caps Lock
        {Keys::a, 0x100000, "a"},   // Command is left out
        {Keys::a, 0x40000, "\x01"}, // Control
        {Keys::one, 0x20000, "!"},
        {-1, 0, ""},
        {70000, 0, ""},
    };
    for (auto& [key, flags, expected] : cases) EXPECT_EQ(chars(key, flags), expected) << key << " " << flags;
}

TEST_F(KeyTranslationTest, RefreshingTwiceFromOneSourceChangesOnce) {
    // The result tells whether the stored layout changed, so repeating the same source gives false
    // although the layout stays usable.
    EXPECT_TRUE(KeyboardLayoutCache::refresh(source(L::kABC)));
    EXPECT_FALSE(KeyboardLayoutCache::refresh(source(L::kABC)));
    EXPECT_TRUE(KeyboardLayoutCache::refresh(source(L::kRussianPC)));
    // The expected letter is the Cyrillic а, not the Latin a it resembles.
    EXPECT_EQ(chars(Keys::f), "а");
}

TEST_F(KeyTranslationTest, DeadKeysCarryTheirStateToTheNextKey) {
    ASSERT_TRUE(KeyboardLayoutCache::refresh(source(L::kUSInternationalPC)));
    std::uint32_t dead = 0;
    // The accent key yields no text and leaves a nonzero state, which the next call combines with
    // e and resets to zero.
    EXPECT_EQ(KeyboardLayoutCache::characters(Keys::quote, 0, dead), "");
    EXPECT_NE(dead, 0u);
    EXPECT_EQ(KeyboardLayoutCache::characters(Keys::e, 0, dead), "é");
    EXPECT_EQ(dead, 0u);
}

TEST_F(KeyTranslationTest, LabelsFollowTheAsciiCapableLayout) {
    sources().userSelect(L::kRussianPC);
    const std::pair<std::int64_t, const char*> cases[] = {
        {36, "⏎"}, {109, "F10"}, {49, "Space"}, {-1, ""}, {0, "A"}, {Keys::semicolon, ";"}, {Keys::one, "1"},
    };
    // Russian is selected here, yet key 0 is labelled A and not Ф.
    for (auto& [key, label] : cases) EXPECT_EQ(KeyLabels::symbol(key), label) << key;
}

TEST_F(KeyTranslationTest, TheTapTakesItsCharactersFromTheCache) {
    platform::sim::Desktop::current().setAccessibilityTrusted(true);
    auto handler = std::make_shared<RecordingHandler>();
    auto tap = EventTap::make();
    tap->handler = handler;
    ASSERT_TRUE(tap->start());
    platform::sim::Desktop::current().launch("com.apple.TextEdit", "TextEdit");
    sources().userSelect(L::kRussianPC);
    KeyboardLayoutCache::refreshOnMain();
    auto& kb = platform::sim::Desktop::current().keyboard();
    // On the Russian layout these six keys spell привет, in this order.
    for (auto key : {Keys::g, Keys::h, Keys::b, Keys::d, Keys::t, Keys::n}) kb.tap(key);
    run();
    EXPECT_EQ(handler->calls, (std::vector<std::string>{"key 5 п", "key 4 р", "key 11 и", "key 2 в",
                                                        "key 17 е", "key 45 т"}));
    EXPECT_EQ(platform::sim::Desktop::current().focusedElement()->text(), "привет");
    EXPECT_EQ(logCount("chars: кэш пуст"), 0);
}

} // namespace
