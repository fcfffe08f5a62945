/*
 * Checks how the simulated desktop's text elements answer accessibility calls: reading and writing
 * attributes, text and bounds for a range, focus, time-outs and key delivery. The fixture launches
 * an application and keeps its focused element; tests arrange that element directly, go through
 * the attribute calls, and compare the outcome. Answer joins the error and the value of a call, so
 * tables of cases can be checked with one comparison. Offsets and lengths count UTF-16 units
 * throughout. Typed keys reach an element when the scheduler runs, so tests run it until idle
 * before they look at the text.
 */
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "platform/accessibility/AXUIElement.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/sim/Desktop.hpp"
#include "platform/sim/EventPipeline.hpp"
#include "platform/sim/TextElement.hpp"
#include "support/PlatformFixture.hpp"

namespace {

using namespace platform::accessibility;
using platform::sim::Desktop;
using platform::sim::TextElement;
namespace Clock = platform::dispatch::Clock;
namespace Scheduler = platform::dispatch::Scheduler;
namespace Keys = platform::sim::Keys;

using BoundsMode = TextElement::BoundsMode;

// What a call gave: the error and, on success, the value.
struct Answer {
    AXError error;
    AXValue value;
    // Compares the error and the value, including which type the value holds, so a number does not
    // equal a string with the same digits.
    bool operator==(const Answer&) const = default;
};

// The value is cleared on an error, so a failed call equals fails(error) whatever it may have left
// in the output.
Answer read(Element& element, const std::string& attribute) {
    Answer a{AXError::success, {}};
    a.error = element.copyAttributeValue(attribute, a.value);
    if (a.error != AXError::success) a.value = {};
    return a;
}

Answer readWith(Element& element, const std::string& attribute, const AXValue& parameter) {
    Answer a{AXError::success, {}};
    a.error = element.copyParameterizedAttributeValue(attribute, parameter, a.value);
    if (a.error != AXError::success) a.value = {};
    return a;
}

// GoogleTest finds this function through the namespace of Answer, so the two have to stay
// together; failures then show the contents instead of raw bytes.
void PrintTo(const Answer& a, std::ostream* os) {
    *os << "error " << static_cast<int>(a.error) << ", ";
    // The last branch takes the remaining types through operator<<, so a new type in AXValue
    // without that operator stops the build here.
    std::visit(
        [os](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::monostate>)
                *os << "no value";
            else if constexpr (std::is_same_v<T, std::string>)
                *os << '"' << v << '"';
            else if constexpr (std::is_same_v<T, Range>)
                *os << "range " << v.location << "+" << v.length;
            else if constexpr (std::is_same_v<T, Rect>)
                *os << "rect " << v.x << "," << v.y << " " << v.width << "x" << v.height;
            else if constexpr (std::is_same_v<T, ElementRef>)
                *os << "element " << v.get();
            else
                *os << v;
        },
        a.value);
}

// Callers spell out types such as std::int64_t{7} because the type picks the variant's
// alternative, which the comparison checks as well.
Answer ok(AXValue value) { return {AXError::success, std::move(value)}; }
Answer fails(AXError error) { return {error, {}}; }

// Gives null both for an error and for a value that is not an element; pass `error` to tell them
// apart.
ElementRef focusedThroughSystemWide(AXError* error = nullptr) {
    AXValue value;
    AXError e = Element::systemWide()->copyAttributeValue("AXFocusedUIElement", value);
    if (error) *error = e;
    auto* element = std::get_if<ElementRef>(&value);
    return e == AXError::success && element ? *element : nullptr;
}

class AccessibilityTest : public quorvel::test::PlatformTest {
  protected:
    // A fatal failure here keeps the test body from running, so tests may use `element` without
    // checking it.
    void SetUp() override {
        PlatformTest::SetUp();
        pid = desktop().launch("com.apple.TextEdit", "TextEdit");
        element = desktop().focusedElement();
        ASSERT_NE(element, nullptr);
    }

    // Asked for on each use instead of being stored, so a test that calls resetProcess midway
    // works with the desktop that is current afterwards.
    static Desktop& desktop() { return Desktop::current(); }

    // The text goes in first because the selection's offsets refer to it.
    void show(const std::string& text, TextElement::Range selection) {
        element->setText(text);
        element->setSelection(selection);
    }

    int pid = 0;
    // Shared ownership keeps the element usable by the test after its application has quit.
    std::shared_ptr<TextElement> element;
};

TEST_F(AccessibilityTest, AttributeReads) {
    // The emoji is two UTF-16 units: ranges and counts are in those.
    show("a😀b\ncd", {1, 3});
    struct Case {
        const char* attribute;
        Answer expected;
    };
    // The units are a0, emoji 1-2, b3, line break 4, c5 and d6, seven in all, so {1, 3} covers the
    // emoji and b. A known attribute that is not set gives noValue, an unknown one
    // attributeUnsupported.
    const Case cases[] = {
        {"AXSelectedText", ok(std::string("😀b"))},         {"AXSelectedTextRange", ok(Range{1, 3})},
        {"AXValue", ok(std::string("a😀b\ncd"))},           {"AXNumberOfCharacters", ok(std::int64_t{7})},
        {"AXRole", ok(std::string("AXTextField"))},        {"AXSubrole", fails(AXError::noValue)},
        {"AXTitle", fails(AXError::attributeUnsupported)},
    };
    for (const auto& c : cases) EXPECT_EQ(read(*element, c.attribute), c.expected) << c.attribute;

    element->setSubrole(TextElement::kSecureSubrole);
    element->setRole("AXTextArea");
    EXPECT_EQ(read(*element, "AXSubrole"), ok(std::string("AXSecureTextField")));
    EXPECT_EQ(read(*element, "AXRole"), ok(std::string("AXTextArea")));
    // A caret selects nothing.
    element->setCaret(2);
    EXPECT_EQ(read(*element, "AXSelectedText"), ok(std::string()));
}

TEST_F(AccessibilityTest, AttributeWrites) {
    struct Case {
        std::string text;
        Range selection;
        const char* attribute;
        AXValue value;
        AXError error;
        std::string after;
        Range selectionAfter;
    };
    // Writing the selected text leaves a caret behind the new text: XYZ at offset 1 ends at 4, and
    // the emoji at 4 ends at 6. Writing the whole value puts the caret at its end. {3, 2} would
    // end at 5, past the four units, and is refused. A value of the wrong type is an illegal
    // argument, while a write to a read-only attribute is reported as unsupported.
    const Case cases[] = {
        {"abcd", {1, 2}, "AXSelectedText", std::string("XYZ"), AXError::success, "aXYZd", {4, 0}},
        {"abcd", {4, 0}, "AXSelectedText", std::string("😀"), AXError::success, "abcd😀", {6, 0}},
        {"abcd", {0, 3}, "AXSelectedText", std::string(), AXError::success, "d", {0, 0}},
        {"abcd", {1, 2}, "AXSelectedText", Range{0, 1}, AXError::illegalArgument, "abcd", {1, 2}},
        {"abcd", {1, 2}, "AXSelectedTextRange", Range{0, 4}, AXError::success, "abcd", {0, 4}},
        {"abcd", {1, 2}, "AXSelectedTextRange", Range{3, 2}, AXError::illegalArgument, "abcd", {1, 2}},
        {"abcd", {1, 2}, "AXSelectedTextRange", Range{-1, 1}, AXError::illegalArgument, "abcd", {1, 2}},
        {"abcd", {1, 2}, "AXValue", std::string("new"), AXError::success, "new", {3, 0}},
        {"abcd", {1, 2}, "AXRole", std::string("AXButton"), AXError::attributeUnsupported, "abcd", {1, 2}},
        {"abcd",
         {1, 2},
         "AXNumberOfCharacters",
         std::int64_t{2},
         AXError::attributeUnsupported,
         "abcd",
         {1, 2}},
    };
    for (const auto& c : cases) {
        // Restores text and selection for each row, since the rows before it may have changed
        // both.
        show(c.text, c.selection);
        EXPECT_EQ(element->setAttributeValue(c.attribute, c.value), c.error) << c.attribute << " " << c.text;
        EXPECT_EQ(element->text(), c.after) << c.attribute;
        EXPECT_EQ(element->selection(), c.selectionAfter) << c.attribute;
    }
}

TEST_F(AccessibilityTest, AnElementThatRejectsWritesKeepsItsText) {
    show("abcd", {1, 2});
    element->setRejectsWrites(true);
    // The list takes its element type from the first pair, so that one has to name it in full.
    for (auto [attribute, value] : {std::pair<const char*, AXValue>{"AXSelectedText", std::string("X")},
                                    {"AXSelectedTextRange", Range{0, 0}},
                                    {"AXValue", std::string("X")}})
        EXPECT_EQ(element->setAttributeValue(attribute, value), AXError::failure) << attribute;
    EXPECT_EQ(element->text(), "abcd");
    EXPECT_EQ(element->selection(), (Range{1, 2}));
}

TEST_F(AccessibilityTest, AnElementThatShowsOtherTextAfterAWrite) {
    show("abcd", {1, 2});
    element->setRereadText("something else");
    // The substitute text does not show until a write has been made.
    EXPECT_EQ(read(*element, "AXSelectedText"), ok(std::string("bc")));
    ASSERT_EQ(element->setAttributeValue("AXSelectedText", std::string("X")), AXError::success);
    // The write went in; only reading it back lies.
    EXPECT_EQ(element->text(), "aXd");
    EXPECT_EQ(read(*element, "AXSelectedText"), ok(std::string("something else")));
    // The substitute affects the selected text alone; the full value still tells what the element
    // holds.
    EXPECT_EQ(read(*element, "AXValue"), ok(std::string("aXd")));
}

TEST_F(AccessibilityTest, StringForRange) {
    show("héllo😀", {0, 0}); // 7 UTF-16 units
    struct Case {
        AXValue parameter;
        Answer expected;
    };
    // The units are h0, é1, l2, l3, o4 and the emoji 5-6. An empty range at 7, the end, is valid,
    // but 8 is not, and {6, 2} would end at 8. A string is refused for its type, even if it spells
    // a range.
    const Case cases[] = {
        {Range{1, 4}, ok(std::string("éllo"))},
        {Range{0, 7}, ok(std::string("héllo😀"))},
        {Range{5, 2}, ok(std::string("😀"))},
        {Range{7, 0}, ok(std::string())},
        {Range{6, 2}, fails(AXError::illegalArgument)},
        {Range{8, 0}, fails(AXError::illegalArgument)},
        {Range{-1, 2}, fails(AXError::illegalArgument)},
        {Range{2, -1}, fails(AXError::illegalArgument)},
        {std::string("1,2"), fails(AXError::illegalArgument)},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(readWith(*element, "AXStringForRange", cases[i].parameter), cases[i].expected) << i;
    // An unknown parameterized attribute has its own error, separate from that for a bad
    // parameter.
    EXPECT_EQ(readWith(*element, "AXLineForIndex", std::int64_t{0}),
              fails(AXError::parameterizedAttributeUnsupported));
}

TEST_F(AccessibilityTest, BoundsForRangeLayTheTextOnAGrid) {
    element->setFrame({100, 200, 400, 300});
    // Lines: "abc", "de", "", "x😀"; offsets a0 b1 c2 \n3 d4 e5 \n6 \n7 x8 😀9-10.
    show("abc\nde\n\nx😀", {0, 0});
    struct Case {
        Range range;
        Answer expected;
    };
    const Case cases[] = {
        {{0, 1}, ok(Rect{100, 200, 8, 18})},
        {{1, 2}, ok(Rect{108, 200, 16, 18})},
        {{2, 0}, ok(Rect{116, 200, 0, 18})}, // a caret: 0 wide where it stands
        {{3, 0}, ok(Rect{124, 200, 0, 18})}, // before the line break
        {{4, 0}, ok(Rect{100, 218, 0, 18})}, // after it: the start of the next line, lower down
        {{5, 1}, ok(Rect{108, 218, 8, 18})},
        {{2, 3}, ok(Rect{100, 200, 24, 36})}, // across a line break: both lines' box
        {{7, 0}, ok(Rect{100, 236, 0, 18})},  // the empty line
        {{9, 2}, ok(Rect{108, 254, 16, 18})}, // a unit is a cell, so the emoji is two
        {{11, 0}, ok(Rect{124, 254, 0, 18})}, // the end of the text
        {{10, 2}, fails(AXError::illegalArgument)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(readWith(*element, "AXBoundsForRange", c.range), c.expected)
            << c.range.location << "+" << c.range.length;
}

TEST_F(AccessibilityTest, BoundsModes) {
    show("abc", {0, 0});
    struct Case {
        BoundsMode mode;
        Answer character;
        Answer caret;
    };
    // The modes differ in how they disappoint a caller: an error for any range, an error for
    // carets alone, or success with an empty rectangle, where the error code gives no hint.
    const Case cases[] = {
        {BoundsMode::normal, ok(Rect{108, 100, 8, 18}), ok(Rect{108, 100, 0, 18})},
        {BoundsMode::unsupported, fails(AXError::parameterizedAttributeUnsupported),
         fails(AXError::parameterizedAttributeUnsupported)},
        {BoundsMode::charactersOnly, ok(Rect{108, 100, 8, 18}), fails(AXError::noValue)},
        {BoundsMode::zeroRect, ok(Rect{}), ok(Rect{})},
    };
    for (const auto& c : cases) {
        element->setBoundsMode(c.mode);
        EXPECT_EQ(readWith(*element, "AXBoundsForRange", Range{1, 1}), c.character)
            << static_cast<int>(c.mode);
        EXPECT_EQ(readWith(*element, "AXBoundsForRange", Range{1, 0}), c.caret) << static_cast<int>(c.mode);
        // The text itself is still there.
        EXPECT_EQ(readWith(*element, "AXStringForRange", Range{1, 1}), ok(std::string("b")));
    }
}

TEST_F(AccessibilityTest, TheSystemWideElementGivesTheFrontmostApplicationsFocus) {
    // Launching a second application does not bring it to the front; focus stays with the first
    // until activate is called.
    int other = desktop().launch("com.apple.Notes", "Notes");
    EXPECT_EQ(focusedThroughSystemWide(), element);
    int owner = 0;
    ASSERT_EQ(element->getPid(owner), AXError::success);
    EXPECT_EQ(owner, pid);
    EXPECT_EQ(element->bundleIdentifier(), "com.apple.TextEdit");

    desktop().activate(other);
    auto notes = focusedThroughSystemWide();
    ASSERT_NE(notes, nullptr);
    EXPECT_NE(notes, element);
    ASSERT_EQ(notes->getPid(owner), AXError::success);
    EXPECT_EQ(owner, other);

    // A replacement becomes the application's.
    auto field = std::make_shared<TextElement>();
    field->setSubrole(TextElement::kSecureSubrole);
    // Handing the element to the desktop gives it its owner: afterwards it reports the pid and
    // bundle identifier of Notes.
    desktop().setFocusedElement(other, field);
    EXPECT_EQ(focusedThroughSystemWide(), field);
    EXPECT_EQ(field->pid(), other);
    EXPECT_EQ(field->bundleIdentifier(), "com.apple.Notes");
}

TEST_F(AccessibilityTest, NothingFocused) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
    };
    // The functions read `pid` when they run, not when the table is built, so they act on the
    // application launched inside the loop.
    const Case cases[] = {
        {"no application in front", [this] { desktop().quit(pid); }},
        {"nothing focused in it", [this] { desktop().setFocusedElement(pid, nullptr); }},
    };
    for (const auto& c : cases) {
        // Each case needs a fresh desktop, as one quits the application and the other removes its
        // focus. From here on the fixture's `element` belongs to the earlier desktop and is not
        // used.
        quorvel::test::resetProcess();
        pid = desktop().launch("com.apple.finder", "Finder");
        // Kept from before the change, to show below that the typed keys did not land in the
        // element that used to have focus.
        auto before = desktop().focusedElement(pid);
        c.arrange();
        AXError error = AXError::success;
        EXPECT_EQ(focusedThroughSystemWide(&error), nullptr) << c.name;
        EXPECT_EQ(error, AXError::noValue) << c.name;
        EXPECT_EQ(desktop().focusedElement(), nullptr) << c.name;
        // The keys go nowhere.
        desktop().keyboard().type("ab");
        Scheduler::runUntilIdle();
        EXPECT_EQ(before->text(), "") << c.name;
    }
}

TEST_F(AccessibilityTest, AQuitApplicationsElementIsInvalid) {
    show("abc", {0, 1});
    // After this the accessibility calls, getPid among them, answer invalidUIElement, while the
    // test's direct text() still works and shows that the write had no effect.
    desktop().quit(pid);
    int owner = 0;
    EXPECT_EQ(read(*element, "AXValue"), fails(AXError::invalidUIElement));
    EXPECT_EQ(element->setAttributeValue("AXSelectedText", std::string("x")), AXError::invalidUIElement);
    EXPECT_EQ(readWith(*element, "AXStringForRange", Range{0, 1}), fails(AXError::invalidUIElement));
    EXPECT_EQ(element->getPid(owner), AXError::invalidUIElement);
    EXPECT_EQ(element->text(), "abc");
}

TEST_F(AccessibilityTest, AnElementThatDoesNotAnswerCostsItsTimeOut) {
    show("abc", {0, 1});
    element->setAnswers(false);
    struct Case {
        float timeout;
        double cost;
    };
    // A time-out of 0 stands for the default of 6 s. The last row sets it again after 2.5, to show
    // that 0 brings the default back.
    const Case cases[] = {{0, 6.0}, {0.25f, 0.25}, {2.5f, 2.5}, {0, 6.0}};
    using Call = std::function<AXError()>;
    AXValue out;
    const Call calls[] = {
        [&] { return element->copyAttributeValue("AXSelectedText", out); },
        [&] { return element->setAttributeValue("AXSelectedText", std::string("x")); },
        [&] {
            return element->copyParameterizedAttributeValue("AXBoundsForRange", Range{0, 1}, out);
        },
    };
    for (const auto& c : cases) {
        ASSERT_EQ(element->setMessagingTimeout(c.timeout), AXError::success);
        for (std::size_t i = 0; i < std::size(calls); ++i) {
            double start = Clock::uptime();
            EXPECT_EQ(calls[i](), AXError::cannotComplete) << i;
            // The clock is simulated and moves by the time a call waits, which is why so narrow a
            // tolerance holds.
            EXPECT_NEAR(Clock::uptime() - start, c.cost, 1e-6) << c.timeout << " call " << i;
        }
    }
    // A write that timed out was not carried out late either.
    EXPECT_EQ(element->text(), "abc");
    // The owner comes from the system, not the application.
    int owner = 0;
    double start = Clock::uptime();
    EXPECT_EQ(element->getPid(owner), AXError::success);
    // Exact equality: asking for the owner takes no time, even while the element does not answer.
    EXPECT_EQ(Clock::uptime(), start);
    EXPECT_EQ(element->setMessagingTimeout(-1), AXError::illegalArgument);
}

TEST_F(AccessibilityTest, WhileACallWaitsOtherWorkRuns) {
    element->setAnswers(false);
    element->setMessagingTimeout(1);
    std::vector<double> ran;
    // Falls due in the middle of the one-second wait. The blocked call keeps running the main
    // queue, so code that makes such a call must expect other work to run before it returns.
    platform::dispatch::Queue::main().asyncAfter(0.4, [&] { ran.push_back(Clock::uptime()); });
    double start = Clock::uptime();
    AXValue out;
    element->copyAttributeValue("AXValue", out);
    ASSERT_EQ(ran.size(), 1u);
    EXPECT_NEAR(ran[0] - start, 0.4, 1e-6);
}

TEST_F(AccessibilityTest, TheSystemWideTimeOutBelongsToTheDesktop) {
    EXPECT_EQ(Element::systemWide()->messagingTimeout(), 0);
    EXPECT_EQ(Element::systemWide()->setMessagingTimeout(1.5f), AXError::success);
    // 1.5 is exact in binary, so comparing for equality is sound.
    EXPECT_EQ(Element::systemWide()->messagingTimeout(), 1.5f);
    quorvel::test::resetProcess();
    // The system-wide element's setting does not outlive the desktop: after a reset it reads 0,
    // meaning not set.
    EXPECT_EQ(Element::systemWide()->messagingTimeout(), 0);
}

TEST_F(AccessibilityTest, KeysGoToTheFrontmostApplicationsElement) {
    int notes = desktop().launch("com.apple.Notes", "Notes");
    auto& keyboard = desktop().keyboard();
    keyboard.type("ab");
    // Delivers the keys before the switch below; keys still waiting could otherwise reach the
    // application activated next.
    Scheduler::runUntilIdle();
    desktop().activate(notes);
    keyboard.type("cd");
    Scheduler::runUntilIdle();
    keyboard.tap(76); // keypad Enter
    Scheduler::runUntilIdle();
    desktop().activate(pid);
    keyboard.tap(Keys::deleteKey);
    Scheduler::runUntilIdle();
    // The delete key removed b from the first application, which was in front again, and left the
    // text in Notes as it was.
    EXPECT_EQ(element->text(), "a");
    EXPECT_EQ(desktop().focusedElement(notes)->text(), "cd\n");
}

} // namespace
