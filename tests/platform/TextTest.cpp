/*
 * Pins down how the platform text functions treat Unicode by running tables of literal inputs
 * against hand-written results. A character here is a grapheme cluster, which may span several
 * scalars, UTF-16 units and bytes, and the counting, splitting and prefix tests rest on that
 * meaning. Ill-formed UTF-8 is part of the contract: counting, conversion, case mapping and
 * normalisation act as if it had first been repaired with U+FFFD, while control escaping lets bad
 * bytes through. The tests share constant strings, and the one that changes ICU's default locale
 * puts it back.
 */
#include "platform/text/Text.hpp"
#include "platform/text/Escape.hpp"

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <unicode/locid.h>

namespace text = platform::text;

namespace {

// Spelled-out sequences that look alike when printed.
const std::string familyEmoji = "\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466";
// Two regional indicators, each one scalar, two UTF-16 units and four UTF-8 bytes. Pairing is what
// makes them one character, so RU followed by US must split after the second indicator and not in
// the middle as "UU".
const std::string flagRU = "\U0001F1F7\U0001F1FA";
const std::string flagUS = "\U0001F1FA\U0001F1F8";
const std::string yoDecomposed = "\u0435\u0308"; // Cyrillic е + combining diaeresis
const std::string eAcuteDecomposed = "e\u0301";
const std::string fffd = "\uFFFD";

// Measures the same text in three units that agree for plain letters and drift apart with marks,
// emoji and line breaks. Each count is also compared with the length of the matching split or
// converted result, so the counters cannot disagree with the functions that build the data.
TEST(Text, CountsCharactersUtf16UnitsAndScalars) {
    struct Case {
        std::string s;
        // UTF-16 units exceed scalars by one for each scalar above U+FFFF.
        std::size_t characters, utf16, scalars;
    };
    // The family emoji shows how the numbers arise: four people above U+FFFF take two units each
    // and three joiners take one, so 4 * 2 + 3 = 11 units, 4 + 3 = 7 scalars, and the joiners bind
    // it all into 1 character.
    const std::vector<Case> cases = {
        {"", 0, 0, 0},
        {"hello", 5, 5, 5},
        {"привет", 6, 6, 6},
        {"\u0451\u0436", 2, 2, 2},                      // precomposed ё, ж
        {yoDecomposed + "\u043B\u043A\u0430", 4, 5, 5}, // ёлка with a decomposed ё
        {eAcuteDecomposed, 1, 2, 2},
        {"a\u0323\u0301", 1, 3, 3}, // two marks on one base
        {familyEmoji, 1, 11, 7},
        {flagRU + flagUS, 2, 8, 4},
        {flagRU + "\U0001F1FA", 2, 6, 3},  // a lone regional indicator is its own character
        {"\U0001F44D\U0001F3FD", 1, 4, 2}, // skin-tone modifier
        {"1\uFE0F\u20E3", 1, 3, 3},        // keycap
        {"\U0001F600", 1, 2, 1},           // astral: two UTF-16 units
        {"\u1100\u1161\u11A8", 1, 3, 3},   // Hangul L V T jamo
        {"\u0928\u093F", 1, 2, 2},         // Devanagari consonant + vowel sign
        {"\r\n", 1, 2, 2},
        {"\n\r", 2, 2, 2},
        {"a\r\nb", 3, 4, 4},
        {"\u0436\r\n\u0436", 3, 4, 4},     // CR LF outside pure ASCII too
        {std::string("a\0b", 3), 3, 3, 3}, // embedded NUL is a character, not the end
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.s);
        EXPECT_EQ(text::characterCount(c.s), c.characters);
        EXPECT_EQ(text::characters(c.s).size(), c.characters);
        EXPECT_EQ(text::utf16Count(c.s), c.utf16);
        EXPECT_EQ(text::toUtf16(c.s).size(), c.utf16);
        EXPECT_EQ(text::toUtf32(c.s).size(), c.scalars);
    }
}

// The limited count must equal the smaller of the whole count and the limit. Looking at just a
// prefix of the text is risky, because the cut may land inside a character and count its halves
// separately; the texts below put such characters in many positions.
TEST(Text, CountsUpToALimitLikeTheWholeCount) {
    // Characters that span several bytes or scalars, some of them placed where a prefix is cut.
    std::string combining = "e\u0301";
    // Five scalars in 18 bytes: three four-byte people and two three-byte joiners.
    std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467";
    std::string flag = "\U0001F1FA\U0001F1F8";
    // In the row of 63 letters the CR is byte 63 and the LF byte 64, counted from 0, so a cut
    // after 64 bytes parts a pair that must count once.
    const std::vector<std::string> texts = {
        "",
        "ghbdtn",
        std::string(200, 'a'),
        std::string(63, 'a') + "\r\n" + std::string(100, 'b'),
        std::string("привет мир, как дела? ").append(300, 'x'),
        [&] {
            // Forty characters of three bytes each, so cuts at most byte lengths fall inside one.
            std::string s;
            for (int i = 0; i < 40; ++i) s += combining;
            return s;
        }(),
        [&] {
            std::string s;
            for (int i = 0; i < 30; ++i) s += family + "a";
            return s;
        }(),
        [&] {
            // An unbroken run of 60 regional indicators. Whether a boundary lies between two of
            // them depends on how many came before, so 30 flags are found only if pairing starts
            // from the beginning of the run.
            std::string s;
            for (int i = 0; i < 30; ++i) s += flag;
            return s;
        }(),
        std::string("a").append(500, '\xcc'), // not UTF-8: repaired as the whole count repairs it
        std::string("x").append([&] {
            // The marks all attach to the "x", making one character of 601 bytes. With "yz" the
            // text has 3 characters, so a limit of 3 is met only by reading past the whole pile of
            // marks.
            std::string s;
            for (int i = 0; i < 300; ++i) s += "\u0301";
            return s;
        }()) +
            "yz",
    };
    for (const auto& t : texts) {
        SCOPED_TRACE(t.substr(0, 40));
        // Zero must give 0 for any text. The largest count among the texts is 501, from "a" and
        // 500 bad bytes that are each repaired separately, so a limit of 1000 has to return the
        // whole count.
        for (std::size_t limit : {0u, 1u, 3u, 16u, 17u, 40u, 1000u})
            EXPECT_EQ(text::characterCountUpTo(t, limit), std::min(text::characterCount(t), limit)) << limit;
    }
}

TEST(Text, TrimsWhiteSpaceAndLineBreaksAtTheEndsOnly) {
    // The trimmed set goes beyond ASCII: no-break space, line separator and ideographic space go
    // too. White space between words stays, and text made of nothing else becomes empty.
    const std::pair<std::string, std::string> cases[] = {
        {"  hello world \n", "hello world"},
        {"\u00A0\u2028\tпривет\u3000", "привет"},
        {"a \n b", "a \n b"},
        {" \r\n\t ", ""},
        {"", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(text::trimmedWhitespaceAndNewlines(in), out) << in;
}

// The narrower trim: a line break at an end is kept and also shields whatever lies behind it.
// U+2028 and U+0085 count as line breaks here, although both are White_Space.
TEST(Text, TrimsTabsAndSpaceSeparatorsButKeepsLineBreaks) {
    const std::pair<std::string, std::string> cases[] = {
        {"\t 行 \u3000", "行"},
        {"\u00A0\u2009a b\u202F\u205F", "a b"},
        {"\r\n行\n", "\r\n行\n"},
        {"\u2028a\u0085", "\u2028a\u0085"},
        {" \t ", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(text::trimmedTabsAndSpaces(in), out) << in;
}

TEST(Text, SplitsIntoCharacters) {
    struct Case {
        std::string s;
        std::vector<std::string> characters;
    };
    // The pieces keep the input's own scalars. A decomposed ё comes back as two scalars and is not
    // composed on the way, so joining the pieces of well-formed text gives the text back.
    const std::vector<Case> cases = {
        {"", {}},
        {"ab", {"a", "b"}},
        {yoDecomposed + "\u0436", {yoDecomposed, "\u0436"}},
        {"x" + familyEmoji + "y", {"x", familyEmoji, "y"}},
        {flagRU + flagUS, {flagRU, flagUS}},
        {"a\r\n" + eAcuteDecomposed, {"a", "\r\n", eAcuteDecomposed}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.s);
        EXPECT_EQ(text::characters(c.s), c.characters);
    }
}

// Lengths are in characters, so a cut never separates a mark from its base or CR from LF. Asking
// for more than there is returns the whole text and does not fail.
TEST(Text, TakesPrefixAndSuffixByCharacters) {
    struct Case {
        std::string s;
        std::size_t n;
        std::string prefix, suffix;
    };
    // In "a\r\nb" the line break is the second character from either side, so two characters from
    // the front are "a\r\n" and two from the back are "\r\nb", three bytes each.
    const std::vector<Case> cases = {
        {"привет", 2, "пр", "ет"},
        {"привет", 0, "", ""},
        {"привет", 6, "привет", "привет"},
        {"привет", 99, "привет", "привет"},
        {"", 3, "", ""},
        {yoDecomposed + "\u0436" + yoDecomposed, 1, yoDecomposed, yoDecomposed},
        {familyEmoji + "ab" + familyEmoji, 2, familyEmoji + "a", "b" + familyEmoji},
        {"a\r\nb", 2, "a\r\n", "\r\nb"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.s + " / " + std::to_string(c.n));
        EXPECT_EQ(text::prefixCharacters(c.s, c.n), c.prefix);
        EXPECT_EQ(text::suffixCharacters(c.s, c.n), c.suffix);
    }
}

TEST(Text, ConvertsBetweenEncodings) {
    // The last sample holds the highest scalar, U+10FFFF, and the noncharacter U+FFFF. Both are
    // valid scalar values and must survive the round trip without being replaced.
    const std::vector<std::string> samples = {"", "abc", "ёлка", familyEmoji, "\U0010FFFF\uFFFF"};
    for (const std::string& s : samples) {
        SCOPED_TRACE(s);
        EXPECT_EQ(text::fromUtf16(text::toUtf16(s)), s);
        EXPECT_EQ(text::fromUtf32(text::toUtf32(s)), s);
    }
    // U+1F600 less 0x10000 is 0xF600; its upper ten bits, 0x3D, go on 0xD800 and its lower ten,
    // 0x200, on 0xDC00. The outer parentheses keep the comma inside the braces from splitting the
    // macro's arguments.
    EXPECT_EQ(text::toUtf16("\U0001F600"), (std::u16string{0xD83D, 0xDE00}));
    EXPECT_EQ(text::toUtf32("\u0436\U0001F600"), (std::u32string{0x0436, 0x1F600}));

    // What is not a scalar value becomes U+FFFD, one per unit.
    EXPECT_EQ(text::fromUtf16(std::u16string{u'a', 0xD800, u'b'}), "a" + fffd + "b");
    EXPECT_EQ(text::fromUtf16(std::u16string{0xDE00, 0xD83D}), fffd + fffd); // trail before lead
    EXPECT_EQ(text::fromUtf16(std::u16string{0xD83D}), fffd);
    // The three refused values are a surrogate, the first number past U+10FFFF and the largest
    // 32-bit value, which would turn negative if it were handled as a signed integer.
    EXPECT_EQ(text::fromUtf32(std::u32string{0xD800, 0x110000, 0xFFFFFFFF, U'z'}), fffd + fffd + fffd + "z");
}

// A replacement stands for the longest run of bytes that could still begin a valid sequence; a
// byte that can begin or continue nothing gets its own. The choice fixes how many characters
// damaged text has, so each function has to make it alike.
TEST(Text, RepairsIllFormedUtf8OneReplacementPerMaximalSubpart) {
    struct Case {
        std::string bytes, repaired;
    };
    // In the last row F1 80 80 is a four-byte sequence cut short, E1 80 a three-byte one and C2 a
    // two-byte one, giving three replacements before "b". The later 80, 80 and BF follow no lead
    // byte and give one each. After ED or F4 the second byte has a restricted range, which is why
    // those rows fall apart byte by byte.
    const std::vector<Case> cases = {
        {"\xFF", fffd},
        {"a\xC3", "a" + fffd},                           // truncated two-byte sequence
        {"\xE2\x82", fffd},                              // truncated three-byte sequence: one replacement
        {"\xF0\x9F\x98", fffd},                          // truncated four-byte sequence: one replacement
        {"\xC0\xAF", fffd + fffd},                       // overlong
        {"\xED\xA0\x80", fffd + fffd + fffd},            // encoded surrogate
        {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd}, // above U+10FFFF
        {"\x80"
         "a",
         fffd + "a"}, // stray continuation byte
        {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
         "a" + fffd + fffd + fffd + "b" + fffd + "c" + fffd + fffd + "d"},
    };
    for (const Case& c : cases) {
        // Raw bad bytes would garble the test log, so the trace prints them escaped.
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        EXPECT_FALSE(text::isValidUtf8(c.bytes));
        EXPECT_EQ(text::repairedUtf8(c.bytes), c.repaired);
        // Decoding and encoding again must equal the direct repair, which shows that the UTF-32
        // decoder replaces the same subparts. The UTF-16 path is held to the same result.
        EXPECT_EQ(text::fromUtf32(text::toUtf32(c.bytes)), c.repaired);
        EXPECT_EQ(text::fromUtf16(text::toUtf16(c.bytes)), c.repaired);
        EXPECT_EQ(text::characterCount(c.bytes), text::characterCount(c.repaired));
        EXPECT_EQ(text::utf16Count(c.bytes), text::utf16Count(c.repaired));
        EXPECT_EQ(text::lowercased(c.bytes), text::lowercased(c.repaired));
        // Comparing with the repaired text itself works because these rows hold only ASCII and
        // U+FFFD once repaired, which composition leaves unchanged.
        EXPECT_EQ(text::nfc(c.bytes), c.repaired);
        EXPECT_TRUE(text::canonicallyEqual(c.bytes, c.repaired));
    }
    EXPECT_TRUE(text::isValidUtf8(""));
    EXPECT_TRUE(text::isValidUtf8("ёлка" + familyEmoji + "\U0010FFFF"));
}

TEST(Text, EveryStringResultOfIllFormedInputIsWellFormed) {
    // Adjacent literals are joined, so this is four inputs. The breaks are needed because a hex
    // escape takes every hex digit that follows: "\xFFA" would be read as a single escape, and so
    // would "\x82b".
    const std::vector<std::string> inputs = {"\xFF"
                                             "A\xC3",
                                             "\xD0", "\xD0\xD0\x81",
                                             "\u0436\xE2\x82"
                                             "b\xF0"};
    for (const std::string& s : inputs) {
        SCOPED_TRACE(testing::PrintToString(s));
        // Two characters from either end are taken because the damage sits at the start, in the
        // middle and at the end of the inputs, so each cut meets some of it.
        std::vector<std::string> results = {
            text::lowercased(s), text::uppercased(s),          text::nfc(s),
            text::nfd(s),        text::prefixCharacters(s, 2), text::suffixCharacters(s, 2)};
        for (const std::string& c : text::characters(s)) results.push_back(c);
        for (const std::string& r : results) EXPECT_TRUE(text::isValidUtf8(r)) << testing::PrintToString(r);
    }
}

// Full case mapping may change the length: "Straße" has six letters and its upper case "STRASSE"
// seven. Mapping one scalar to one scalar could not pass these rows.
TEST(Text, MapsCaseFullyInTheRootLocale) {
    struct Case {
        std::string s, lower, upper;
    };
    // Case pairs need not be symmetric: U+1E9E lowers to ß, yet ß rises to "SS". In the decomposed
    // row only the letter changes, and the result is not composed.
    const std::vector<Case> cases = {
        {"", "", ""},
        {"Hello, World 42", "hello, world 42", "HELLO, WORLD 42"},
        {"ß", "ß", "SS"},
        {"Straße", "straße", "STRASSE"},
        {"\u1E9E", "ß", "\u1E9E"}, // capital sharp s
        {"Ёлка", "ёлка", "ЁЛКА"},
        {"ё", "ё", "Ё"},
        {"Привет, Mir", "привет, mir", "ПРИВЕТ, MIR"},
        {"İ", "i\u0307", "İ"},           // dotted capital I keeps its dot as a mark
        {"I", "i", "I"},                 // no Turkish dotless i in the root locale
        {"ﬁ", "ﬁ", "FI"},                // ligature expands
        {"\u0149", "\u0149", "\u02BCN"}, // ŉ
        {"\u01C5", "\u01C6", "\u01C4"},  // title-case digraph ǅ
        {yoDecomposed, yoDecomposed, "\u0415\u0308"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.s);
        EXPECT_EQ(text::lowercased(c.s), c.lower);
        EXPECT_EQ(text::uppercased(c.s), c.upper);
    }
}

// ICU falls back on a process-wide default locale when none is named. Under Turkish rules "I"
// lowers to dotless ı and "i" rises to dotted İ, so a mapping that used the default would show it
// here.
TEST(Text, CaseMappingIgnoresTheProcessLocale) {
    const icu::Locale saved = icu::Locale::getDefault();
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(icu::Locale("tr", "TR"), status);
    ASSERT_TRUE(U_SUCCESS(status));
    // Both results are taken while Turkish is the default, then the saved locale is put back
    // before the checks so that later tests do not inherit it. The Cyrillic letter keeps the input
    // from being pure ASCII.
    const std::string lower = text::lowercased("I\u0416"), upper = text::uppercased("i\u0436");
    icu::Locale::setDefault(saved, status);
    EXPECT_EQ(lower, "i\u0436"); // not dotless ı
    EXPECT_EQ(upper, "I\u0416"); // not dotted İ
}

// Each row lists the predicates that hold; every other one must not.
TEST(Text, ScalarPredicates) {
    struct Case {
        char32_t c;
        // Predicate names separated by spaces. A name that is left out is an expectation too: the
        // predicate must then be false.
        std::string holds;
    };
    const std::vector<Case> cases = {
        {U'A', "letter upper alnum latin"},
        {U'z', "letter lower alnum latin"},
        {U'ß', "letter lower alnum latin"},
        {0x00AA, "letter lower alnum latin"}, // ª: Lo, yet Lowercase
        {0x01C5, "letter alnum latin"},       // ǅ: Lt, neither upper nor lower
        {U'Ж', "letter upper alnum cyrillic"},
        {U'ё', "letter lower alnum cyrillic"},
        {0x0456, "letter lower alnum cyrillic"}, // і (Ukrainian)
        {U'Ω', "letter upper alnum"},
        {0x05D0, "letter alnum"}, // א
        {0x02BC, "letter alnum"}, // ʼ modifier apostrophe: Common script
        {0x0301, ""},             // combining acute: Mn, Inherited script
        {U'7', "number digit alnum"},
        {0x0663, "number digit alnum"},       // Arabic-Indic three
        {0x216B, "number upper alnum latin"}, // Ⅻ: Nl, Other_Uppercase
        {0x217B, "number lower alnum latin"}, // ⅻ
        {0x00B2, "number alnum"},             // ²: No
        {U' ', "whitespace"},
        {U'\t', "whitespace"},
        {0x00A0, "whitespace"}, // no-break space
        {0x200B, ""},           // zero-width space is not White_Space
        {U'\n', "whitespace newline"},
        {U'\v', "whitespace newline"},
        {U'\f', "whitespace newline"},
        {U'\r', "whitespace newline"},
        {0x0085, "whitespace newline"},
        {0x2028, "whitespace newline"},
        {0x2029, "whitespace newline"},
        {U'«', "punctuation"},
        {U'—', "punctuation"},
        {U'_', "punctuation"},
        {U'(', "punctuation"},
        {U'₽', "symbol"},
        {U'+', "symbol"},
        {U'^', "symbol"},
        {0x1F600, "symbol"},
        {0xFFFD, "symbol"},
        {0x110000, ""}, // beyond Unicode
    };
    // Pads both the list and the name with spaces so that only whole words match. An empty list
    // becomes two spaces, in which no name is found, so every predicate is expected to be false.
    auto holds = [](const std::string& list, const std::string& name) {
        return (" " + list + " ").find(" " + name + " ") != std::string::npos;
    };
    for (const Case& c : cases) {
        // The cast makes the stream print the scalar as a hexadecimal number.
        SCOPED_TRACE(testing::Message() << "U+" << std::hex << std::uppercase << static_cast<unsigned>(c.c));
        EXPECT_EQ(text::isLetter(c.c), holds(c.holds, "letter"));
        EXPECT_EQ(text::isUppercase(c.c), holds(c.holds, "upper"));
        EXPECT_EQ(text::isLowercase(c.c), holds(c.holds, "lower"));
        // Number is wider than decimal digit: ² and Ⅻ are numbers but not digits, while 7 and the
        // Arabic-Indic three are both.
        EXPECT_EQ(text::isNumber(c.c), holds(c.holds, "number"));
        EXPECT_EQ(text::isDecimalDigit(c.c), holds(c.holds, "digit"));
        EXPECT_EQ(text::isWhitespace(c.c), holds(c.holds, "whitespace"));
        EXPECT_EQ(text::isNewline(c.c), holds(c.holds, "newline"));
        EXPECT_EQ(text::isPunctuation(c.c), holds(c.holds, "punctuation"));
        EXPECT_EQ(text::isSymbol(c.c), holds(c.holds, "symbol"));
        EXPECT_EQ(text::isAlphanumeric(c.c), holds(c.holds, "alnum"));
        EXPECT_EQ(text::isCyrillic(c.c), holds(c.holds, "cyrillic"));
        EXPECT_EQ(text::isLatin(c.c), holds(c.holds, "latin"));
    }
}

// A whole character is classified by its first scalar: the keycap counts as a number because it
// begins with "1", and marks after a letter change nothing.
TEST(Text, CharacterPredicatesFollowTheFirstScalar) {
    struct Case {
        std::string cluster, holds;
    };
    // The thumbs-up expects nothing because symbols are not among the six tests made here. An
    // empty string has no first scalar and must answer false everywhere, as must a lone bad byte.
    const std::vector<Case> cases = {
        {"E\u0301", "letter upper"},
        {yoDecomposed, "letter lower"},
        {"Ⅻ", "number upper"},
        {"1\uFE0F\u20E3", "number"},
        {"\r\n", "whitespace"},
        {"\u00A0", "whitespace"},
        {"«", "punctuation"},
        {"\U0001F44D\U0001F3FD", ""},
        {"\xFF", ""},
        {"", ""},
    };
    auto holds = [](const std::string& list, const std::string& name) {
        return (" " + list + " ").find(" " + name + " ") != std::string::npos;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.cluster));
        EXPECT_EQ(text::characterIsLetter(c.cluster), holds(c.holds, "letter"));
        EXPECT_EQ(text::characterIsNumber(c.cluster), holds(c.holds, "number"));
        EXPECT_EQ(text::characterIsWhitespace(c.cluster), holds(c.holds, "whitespace"));
        EXPECT_EQ(text::characterIsPunctuation(c.cluster), holds(c.holds, "punctuation"));
        EXPECT_EQ(text::characterIsUppercase(c.cluster), holds(c.holds, "upper"));
        EXPECT_EQ(text::characterIsLowercase(c.cluster), holds(c.holds, "lower"));
    }
}

// Composed is NFC, decomposed NFD and the last column NFKD, which alone replaces look-alike forms
// with plain ones.
TEST(Text, Normalises) {
    struct Case {
        std::string s, composed, decomposed, compatibilityDecomposed;
    };
    // In the reordering row the dot below has combining class 220 and the acute 230, so the dot
    // moves first. Composition then joins it to the "a" as U+1EA1 and leaves the acute, which has
    // no composed form with that letter.
    const std::vector<Case> cases = {
        {"", "", "", ""},
        {"abc", "abc", "abc", "abc"},
        {"é", "é", eAcuteDecomposed, eAcuteDecomposed},
        {eAcuteDecomposed, "é", eAcuteDecomposed, eAcuteDecomposed},
        {"ё", "ё", yoDecomposed, yoDecomposed},
        {"\u0438\u0306", "й", "\u0438\u0306", "\u0438\u0306"},
        {"\u212B", "\u00C5", "A\u030A", "A\u030A"}, // Angstrom sign is a singleton
        // Marks reorder by combining class.
        {"a\u0301\u0323", "\u1EA1\u0301", "a\u0323\u0301", "a\u0323\u0301"},
        {"ﬁ", "ﬁ", "ﬁ", "fi"}, // compatibility forms stay unless compatibility decomposed
        {"Ｂ²", "Ｂ²", "Ｂ²", "B2"},
        {"ǆ\u00A0…", "ǆ\u00A0…", "ǆ\u00A0…", "dz\u030C ..."},
        {"ﬃé", "ﬃé", "ﬃ" + eAcuteDecomposed, "ffi" + eAcuteDecomposed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.s);
        EXPECT_EQ(text::nfc(c.s), c.composed);
        EXPECT_EQ(text::nfd(c.s), c.decomposed);
        EXPECT_EQ(text::nfkd(c.s), c.compatibilityDecomposed);
    }
}

// Two texts are equal when their canonical decompositions match, so differing bytes may compare
// equal. Compatibility forms do not count: the ligature ﬁ differs from "fi" although NFKD maps one
// to the other.
TEST(Text, ComparesByCanonicalEquivalence) {
    struct Case {
        std::string a, b;
        bool equal;
    };
    const std::vector<Case> cases = {
        {"", "", true},
        {"abc", "abc", true},
        {"abc", "abd", false},
        {"é", eAcuteDecomposed, true},
        {"ёлка", yoDecomposed + "лка", true},
        {"\u212B", "\u00C5", true},
        {"a\u0301\u0323", "a\u0323\u0301", true},  // different classes: order is not significant
        {"a\u0301\u0300", "a\u0300\u0301", false}, // same class: order is significant
        {eAcuteDecomposed, "e", false},
        {"ﬁ", "fi", false},
        {"\u0435", "e", false}, // Cyrillic е is not Latin e
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.a + " / " + c.b);
        EXPECT_EQ(text::canonicallyEqual(c.a, c.b), c.equal);
        // The comparison must not depend on which side is decomposed, so each pair is also tried
        // in reverse.
        EXPECT_EQ(text::canonicallyEqual(c.b, c.a), c.equal);
    }
}

// Splitting has to work when called from several threads at once. An ICU break iterator holds a
// position and must not be used by two threads together, so sharing one without care could show up
// here as wrong pieces.
TEST(Text, SegmentsOnSeveralThreadsAtOnce) {
    const std::string s = yoDecomposed + familyEmoji + "ж" + flagRU + eAcuteDecomposed;
    const std::vector<std::string> expected = {yoDecomposed, familyEmoji, "ж", flagRU, eAcuteDecomposed};
    // One slot per thread, so no two threads write the same element and no lock is needed. The
    // slots are read only after the joins, which make the threads' writes visible here.
    std::vector<int> failures(4, 0);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < failures.size(); ++t)
        threads.emplace_back([&, t] {
            for (int k = 0; k < 2000; ++k)
                if (text::characters(s) != expected) ++failures[t];
        });
    for (std::thread& thread : threads) thread.join();
    for (int f : failures) EXPECT_EQ(f, 0);
}

} // namespace

namespace {

// The quick paths for plain Russian and English text agree with the full Unicode rules.
TEST(TextFastPaths, AgreeWithTheFullRules) {
    using namespace platform::text;
    // The samples mix letters with Latin-1 signs, Cyrillic outside the main alphabet, a CR LF pair
    // and a combining mark: places where a shortcut based on simple ranges goes wrong first.
    const char* samples[] = {"Привет, мир!", "ЁЖИК ёжик", "«Ёлки» — 5 €", "·ª",
                             "Ѐ Ѝ ѐ ѝ Ѳ ѳ",  "a\r\nb",    "e\u0301"};
    for (const char* s : samples) {
        SCOPED_TRACE(s);
        // Upper-casing through Greek or a combining mark goes the full way and must match the fast one's rules.
        EXPECT_EQ(lowercased(uppercased(s)), lowercased(s));
        std::size_t n = 0;
        // Empty pieces are left out of the sum, so a splitter that produced one could not reach
        // the right total with it.
        for (auto& c : characters(s)) n += !c.empty();
        EXPECT_EQ(n, characterCount(s));
    }
    // The micro sign is in Latin-1 but its capital is the Greek U+039C, so a fixed offset within
    // Latin-1 would be wrong.
    EXPECT_EQ(uppercased("µ"), "\u039C");
    EXPECT_EQ(uppercased("ёжик"), "ЁЖИК");
    // These two lie 0x50 below their small letters (U+0400 to U+0450), whereas А to Я lie 0x20
    // below theirs.
    EXPECT_EQ(lowercased("ЀЍ"), "ѐѝ");
    // A mark attaches to a precomposed letter as well: three scalars, two characters.
    EXPECT_EQ(characters("ё\u0301ж").size(), 2u);
    EXPECT_EQ(characters("a\r\nb").size(), 3u);
}

} // namespace

TEST(Text, EscapesControlCharactersAsAskedAndOnlyThem) {
    const text::ControlEscapes plain{.named = "", .kept = "", .quoted = ""};
    // The named string is read in pairs, a control character and then the letter that stands for
    // it after a backslash: line feed with n, carriage return with r, tab with t. Quoting the
    // backslash itself keeps the output unambiguous, since a literal "\n" in the text then comes
    // out as "\\n".
    const text::ControlEscapes log{.named = "\nn\rr\tt", .kept = "", .quoted = "\\"};
    const text::ControlEscapes terminal{.named = "", .kept = "\t", .quoted = ""};
    struct Case {
        std::string in;
        const text::ControlEscapes* how;
        std::string out;
    };
    const Case cases[] = {
        {"plain text, Почта", &plain, "plain text, Почта"},
        {std::string("a\0b", 3), &plain, "a\\x00b"},
        {"\x1b[2J\x7f\x1f", &plain, "\\x1b[2J\\x7f\\x1f"},
        {"a\nb\rc\td", &log, "a\\nb\\rc\\td"},
        {"a\nb\tc", &terminal, "a\\x0ab\tc"},
        {"back\\slash", &log, "back\\\\slash"},
        {"back\\slash", &terminal, "back\\slash"},
        // C1 controls and the separators, as whole UTF-8 sequences.
        {"\xc2\x80-\xc2\x85-\xc2\x9b-\xc2\x9f", &plain, "\\u0080-\\u0085-\\u009b-\\u009f"},
        {"line\u2028para\u2029end", &plain, "line\\u2028para\\u2029end"},
        // Their neighbours are text: no-break space, the dagger, the en dash.
        {"\xc2\xa0\u2020\u2013", &plain, "\xc2\xa0\u2020\u2013"},
        // Ill-formed bytes and a sequence cut short pass as they are.
        {"\xc2", &plain, "\xc2"},
        {"\xe2\x80", &plain, "\xe2\x80"},
        {"\xff\xfe", &plain, "\xff\xfe"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(text::escapedControls(c.in, *c.how), c.out);
    }
}

// The word test of dictation's casing (Alphabetic or a numeric type) and the letter-or-mark test of
// the ghost filter: where each differs from the General_Category letter and number tests.
TEST(Text, AlphabeticNumericTypeAndMark) {
    struct Case {
        char32_t c;
        bool alphabetic, numericType, mark;
    };
    const Case cases[] = {
        {U'Ж', true, false, false},      // Lu
        {U'q', true, false, false},      // Ll
        {U'7', false, true, false},      // Nd
        {0x00BD, false, true, false},    // ½: No
        {0x216B, true, true, false},     // Ⅻ: Nl counts as both
        {0x4E94, true, true, false},     // 五: Lo with a numeric value
        {0x0345, true, false, true},     // combining ypogegrammeni: Other_Alphabetic
        {0x0301, false, false, true},    // combining acute
        {0x093E, true, false, true},     // Devanagari vowel sign aa: Mc, Other_Alphabetic
        {U'.', false, false, false},     // Po
        {0x1F600, false, false, false},  // emoji
        {0x110000, false, false, false}, // beyond Unicode
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "U+" << std::hex << std::uppercase << static_cast<unsigned>(c.c));
        EXPECT_EQ(text::isAlphabetic(c.c), c.alphabetic);
        EXPECT_EQ(text::hasNumericType(c.c), c.numericType);
        EXPECT_EQ(text::isMark(c.c), c.mark);
    }
}

TEST(Text, NumericValue) {
    struct Case {
        char32_t c;
        // Empty means that the scalar has no numeric value, which keeps it apart from a value of
        // zero.
        std::optional<double> value;
    };
    const Case cases[] = {
        {U'7', 7.0},              // ASCII
        {0xFF12, 2.0},            // full-width two
        {0x0663, 3.0},            // Arabic-Indic three
        {0x00B2, 2.0},            // superscript two
        {0x4E94, 5.0},            // 五
        {0x5341, 10.0},           // 十
        {0x00BD, 0.5},            // ½
        {U'a', std::nullopt},     // no numeric type
        {0x110000, std::nullopt}, // beyond Unicode
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "U+" << std::hex << std::uppercase << static_cast<unsigned>(c.c));
        // Exact comparison is sound because the listed values, 0.5 included, have exact binary
        // forms.
        EXPECT_EQ(text::numericValue(c.c), c.value);
    }
}
