// The capture decision: every check in its order (the first that applies decides), graphemes counted
// for the length limit, canonical equality for duplicates, and the untrimmed text stored.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "history/ClipboardCapturePolicy.hpp"

namespace quorvel::ClipboardCapturePolicy {
// Failures show the verdict, not its bytes.
static void PrintTo(const Verdict& verdict, std::ostream* os) {
    // GoogleTest finds this printer through the namespace of Verdict. A null stored text means a
    // skip, and only then is the reason read.
    if (const std::string* text = verdict.storedText())
        *os << "store(\"" << *text << "\")";
    else
        *os << "skip(" << rawValue(*verdict.skipReason()) << ")";
}
} // namespace quorvel::ClipboardCapturePolicy

namespace quorvel::test::clipboardpolicy {
namespace {

using namespace quorvel::ClipboardCapturePolicy;

constexpr const char* plain = "public.utf8-plain-text";
// The change count given to each snapshot. A case counts as our own copy when its set holds 41:
// {7, 41} does, {7, 42} does not.
constexpr std::int64_t seen = 41;

// `n` characters of "e" with a combining acute accent: two code points each.
std::string accented(std::size_t n) {
    // Each round adds one grapheme made of two code points and three bytes in UTF-8, so
    // accented(2) is 2 characters, 4 code points and 6 bytes. A limit counted in either of the
    // other units would give a different verdict.
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += "e\u0301";
    return out;
}

// Proves the order by overlap: a case often meets several conditions at once, and the expected
// reason is that of the earliest check. The order that comes out is ours, secure input, concealed,
// no text, empty, too long, duplicate.
TEST(ClipboardCapturePolicyTest, VerdictsInOrder) {
    // The cases below are filled in by position, and the two flags stand side by side: ownedWindow
    // comes first, then secure. Swapped, they would still compile and test another condition.
    struct Case {
        const char* name;
        std::vector<std::string> types;
        std::optional<std::string> text;
        std::set<std::int64_t> own = {};
        bool ownedWindow = false;
        bool secure = false;
        std::optional<std::string> last = std::nullopt;
        Verdict expected = Verdict::skip(Reason::ours);
    };
    // Holds exactly maxChars graphemes but twice as many code points, so it is stored only if
    // graphemes are counted.
    const std::string atLimit = accented(maxChars);
    // Also serves as the last stored text in "too long before duplicate", where both reasons apply
    // and the length has to win.
    const std::string overLimit = accented(maxChars + 1);
    // For an overlap, take the first case: an owned window, secure input, a concealed type and
    // missing text together still give "ours". White space of maxChars + 5 characters gives
    // "empty", because that check precedes the length. For duplicates, "e" with a combining accent
    // equals the precomposed letter, while " copied\n" differs from "copied" because nothing is
    // trimmed before comparing or storing.
    const Case cases[] = {
        {"an owned window before secure input and everything else",
         {plain, "org.nspasteboard.ConcealedType"},
         std::nullopt,
         {},
         true,
         true,
         std::nullopt,
         Verdict::skip(Reason::ours)},
        {"an own change count before secure input",
         {plain},
         "copied",
         {7, seen},
         false,
         true,
         std::nullopt,
         Verdict::skip(Reason::ours)},
        {"other own change counts do not matter",
         {plain},
         "copied",
         {7, seen + 1},
         false,
         false,
         std::nullopt,
         Verdict::store("copied")},
        {"secure input before a concealed type",
         {plain, "org.nspasteboard.ConcealedType"},
         std::nullopt,
         {},
         false,
         true,
         std::nullopt,
         Verdict::skip(Reason::secureInput)},
        {"a concealed type on a later item, with ordinary text",
         {plain, "public.html", plain, "org.nspasteboard.ConcealedType"},
         "hunter2",
         {},
         false,
         false,
         std::nullopt,
         Verdict::skip(Reason::concealed)},
        {"a password manager's own type",
         {"com.agilebits.onepassword", plain},
         "hunter2",
         {},
         false,
         false,
         std::nullopt,
         Verdict::skip(Reason::concealed)},
        {"a clipboard utility's transient type",
         {plain, "de.petermaurer.TransientPasteboardType"},
         "x",
         {},
         false,
         false,
         std::nullopt,
         Verdict::skip(Reason::concealed)},
        {"a concealed type before missing text",
         {"org.nspasteboard.TransientType"},
         std::nullopt,
         {},
         false,
         false,
         std::nullopt,
         Verdict::skip(Reason::concealed)},
        {"types are compared exactly",
         {plain, "org.nspasteboard.concealedtype"},
         "x",
         {},
         false,
         false,
         std::nullopt,
         Verdict::store("x")},
        {"no text",
         {"public.png"},
         std::nullopt,
         {},
         false,
         false,
         std::nullopt,
         Verdict::skip(Reason::noText)},
        {"no items at all", {}, std::nullopt, {}, false, false, std::nullopt, Verdict::skip(Reason::noText)},
        {"empty text", {plain}, "", {}, false, false, std::nullopt, Verdict::skip(Reason::empty)},
        {"only spaces, tabs and line breaks",
         {plain},
         " \t\r\n \n",
         {},
         false,
         false,
         std::nullopt,
         Verdict::skip(Reason::empty)},
        {"a no-break space and a paragraph separator",
         {plain},
         "\u00A0\u2029",
         {},
         false,
         false,
         std::nullopt,
         Verdict::skip(Reason::empty)},
        {"white space past the limit is empty, not too long",
         {plain},
         std::string(maxChars + 5, ' '),
         {},
         false,
         false,
         std::nullopt,
         Verdict::skip(Reason::empty)},
        {"exactly the limit in characters (twice as many code points)",
         {plain},
         atLimit,
         {},
         false,
         false,
         std::nullopt,
         Verdict::store(atLimit)},
        {"one character over the limit",
         {plain},
         overLimit,
         {},
         false,
         false,
         std::nullopt,
         Verdict::skip(Reason::tooLong)},
        {"too long before duplicate",
         {plain},
         overLimit,
         {},
         false,
         false,
         overLimit,
         Verdict::skip(Reason::tooLong)},
        {"the newest stored text again",
         {plain},
         "copied",
         {},
         false,
         false,
         "copied",
         Verdict::skip(Reason::duplicate)},
        {"a decomposed copy of a precomposed stored text",
         {plain},
         "cafe\u0301",
         {},
         false,
         false,
         "caf\u00E9",
         Verdict::skip(Reason::duplicate)},
        {"a different stored text", {plain}, "copied", {}, false, false, "pasted", Verdict::store("copied")},
        {"the duplicate test uses the untrimmed text",
         {plain},
         " copied\n",
         {},
         false,
         false,
         "copied",
         Verdict::store(" copied\n")},
        {"the stored text keeps its spaces and line breaks",
         {plain},
         "\n  two words \t\n",
         {},
         false,
         false,
         std::nullopt,
         Verdict::store("\n  two words \t\n")},
    };
    for (const auto& c : cases) {
        // Names the case in any failure message, since the loop shares one line between them.
        SCOPED_TRACE(c.name);
        // The change count is the same throughout, so whether a copy is ours depends on the case's
        // own set and window flag.
        const Snapshot snapshot{seen, c.types, c.text};
        // The last text is passed as an optional: nullopt stands for nothing stored yet, so no
        // duplicate can be found. A mismatch is printed by PrintTo above.
        EXPECT_EQ(verdict(snapshot, c.own, c.ownedWindow, c.secure, c.last), c.expected);
    }
}

// Pins the spelling of each reason in both directions, so renaming one in the code without its
// string, or the reverse, shows up here.
TEST(ClipboardCapturePolicyTest, ReasonsHaveTheirRawValues) {
    const std::pair<Reason, const char*> raws[] = {
        {Reason::ours, "ours"},           {Reason::secureInput, "secureInput"},
        {Reason::concealed, "concealed"}, {Reason::noText, "noText"},
        {Reason::empty, "empty"},         {Reason::tooLong, "tooLong"},
        {Reason::duplicate, "duplicate"},
    };
    for (const auto& [reason, raw] : raws) {
        EXPECT_EQ(rawValue(reason), raw);
        // The way back has to give the same reason; two reasons sharing a string could not both
        // pass.
        EXPECT_EQ(fromRaw<Reason>(raw), reason);
    }
    // The lookup is case-sensitive, and an unknown string gives nullopt, not some default reason.
    EXPECT_EQ(fromRaw<Reason>("Ours"), std::nullopt);
}

} // namespace
} // namespace quorvel::test::clipboardpolicy
