/*
 * Builds the catalogue of input sources once and answers lookups in it. Each layout function fills
 * a KeyLayoutBuilder, starting with the common keys, then rows of characters, with a row's dead
 * keys set after that row; build() turns the result into bytes. layout() wraps the bytes in an
 * InstalledSource, and makeCatalogue() lists these, followed by an input mode and a palette that
 * carry no key-layout data. Key codes and character strings are matched by position alone, so one
 * character too many or too few moves the output of the keys after it.
 */
#include "platform/inputsources/Layouts.hpp"

#include <span>
#include <string_view>

#include "platform/inputsources/KeyLayout.hpp"
#include "platform/text/Text.hpp"

namespace platform::inputsources {

namespace {

using namespace std::literals;

// Mac virtual key codes of the four character rows, left to right.
constexpr std::uint16_t kDigitRow[] = {50, 18, 19, 20, 21, 23, 22, 26, 28, 25, 29, 27, 24}; // ` 1 ... 0 - =
// The codes are not in numeric order: T is 17 and Y is 16, just as G is 5 and H is 4 in the home
// row. Sorting them would swap letters.
constexpr std::uint16_t kTopRow[] = {12, 13, 14, 15, 17, 16, 32, 34, 31, 35, 33, 30, 42}; // q ... ] backslash
constexpr std::uint16_t kHomeRow[] = {0, 1, 2, 3, 5, 4, 38, 40, 37, 41, 39};              // a ... ; '
constexpr std::uint16_t kBottomRow[] = {6, 7, 8, 9, 11, 45, 46, 43, 47, 44};              // z ... , . /

// Keys that are set one by one. kSection is in none of the rows, so a layout has to set it
// separately; the others also sit in a row, whose string must leave them out or be written before
// they are set.
constexpr std::uint16_t kSection = 10, kGrave = 50, kQuote = 39, kSix = 22, kEqual = 24, kSemicolon = 41,
                        kE = 14, kI = 34, kU = 32, kN = 45;

// The view covers just the parameter, which lives until the conversion returns.
std::string utf8(char32_t c) { return text::fromUtf32(std::u32string_view(&c, 1)); }

// One character per key of the row; U'\0' leaves a key alone (a dead key set afterwards, or none).
void row(KeyLayoutBuilder& b, std::span<const std::uint16_t> keys, KeyLayer layer,
         std::u32string_view chars) {
    // Stops at the shorter of the two, so a short string leaves the last keys unset and surplus
    // characters are dropped without an error. A string that contains U'\0' has to be passed with
    // the sv suffix: a plain literal ends at its first U'\0', so one that starts with it would set
    // nothing at all.
    for (std::size_t i = 0; i < keys.size() && i < chars.size(); ++i)
        if (chars[i] != U'\0') b.output(keys[i], layer, utf8(chars[i]));
}

// Caps Lock is not written here; it is left to build(), which takes it from the base output.
void rows(KeyLayoutBuilder& b, std::span<const std::uint16_t> keys, std::u32string_view base,
          std::u32string_view shifted) {
    row(b, keys, KeyLayer::base, base);
    row(b, keys, KeyLayer::shift, shifted);
}

void optionRows(KeyLayoutBuilder& b, std::span<const std::uint16_t> keys, std::u32string_view option,
                std::u32string_view shiftOption) {
    row(b, keys, KeyLayer::option, option);
    row(b, keys, KeyLayer::shiftOption, shiftOption);
}

// Keys every layout shares: editing keys, arrows, the keypad and the function keys.
void commonKeys(KeyLayoutBuilder& b) {
    b.allLayers(36, "\r").allLayers(48, "\t").allLayers(51, "\b").allLayers(53, "\x1b");
    // Space can't use allLayers, because with Option it types a no-break space.
    b.key(49, " ", " ").optionKey(49, "\u00A0", "\u00A0");
    b.allLayers(117, "\x7f").allLayers(115, "\x01").allLayers(119, "\x04").allLayers(116, "\x0b");
    b.allLayers(121, "\x0c").allLayers(114, "\x05");
    b.allLayers(123, "\x1c").allLayers(124, "\x1d").allLayers(126, "\x1e").allLayers(125, "\x1f");
    // The function keys share one character, so the text alone can't tell them apart; that takes
    // the key code.
    for (std::uint16_t f : {122, 120, 99, 118, 96, 97, 98, 100, 101, 109, 103, 111, 105, 107, 113})
        b.allLayers(f, "\x10");
    // The codes jump from 89 for 7 to 91 for 8, so they can't be computed from the digit. Enter
    // gives \x03 here, unlike Return's \r above.
    const std::pair<std::uint16_t, const char*> keypad[] = {
        {65, "."}, {67, "*"}, {69, "+"}, {75, "/"}, {78, "-"},    {81, "="},
        {82, "0"}, {83, "1"}, {84, "2"}, {85, "3"}, {86, "4"},    {87, "5"},
        {88, "6"}, {89, "7"}, {91, "8"}, {92, "9"}, {76, "\x03"}, {71, "\x1b"}};
    for (auto [key, text] : keypad) b.allLayers(key, text);
}

// Sets the key for the ISO type only, so it stays silent on the other types. The Option layers
// repeat the base and Shift characters.
void isoSection(KeyLayoutBuilder& b, const char* base, const char* shifted) {
    b.key(kSection, base, shifted, kKeyboardISO).optionKey(kSection, base, shifted, kKeyboardISO);
}

// A dead-key state whose accent alone comes with Space too.
void accent(KeyLayoutBuilder& b, std::uint16_t state, const char* terminator, std::string_view pairs) {
    // The Space entry makes accent then Space give the bare accent, the same text as the
    // terminator.
    b.deadState(state, terminator).compose(state, " ", terminator).composePairs(state, pairs);
}

// Each string alternates an input letter and its composed form, so it must hold an even number of
// characters. Inputs are matched as typed, so capitals need pairs of their own: e gives é, and E
// gives É only through the later pair.
constexpr std::string_view kAcuteVowels = "aáeéiíoóuúyýAÁEÉIÍOÓUÚYÝ";
constexpr std::string_view kGraveVowels = "aàeèiìoòuùAÀEÈIÌOÒUÙ";
constexpr std::string_view kCircumflexVowels = "aâeêiîoôuûAÂEÊIÎOÔUÛ";
constexpr std::string_view kDiaeresisVowels = "aäeëiïoöuüyÿAÄEËIÏOÖUÜYŸ";
constexpr std::string_view kTildeLetters = "aãnñoõAÃNÑOÕ";

// Fills the base and Shift layers only; callers add their own Option layers and may then turn some
// of these keys into dead keys.
void usLetters(KeyLayoutBuilder& b) {
    rows(b, kDigitRow, U"`1234567890-=", U"~!@#$%^&*()_+");
    rows(b, kTopRow, U"qwertyuiop[]\\", U"QWERTYUIOP{}|");
    rows(b, kHomeRow, U"asdfghjkl;'", U"ASDFGHJKL:\"");
    rows(b, kBottomRow, U"zxcvbnm,./", U"ZXCVBNM<>?");
    isoSection(b, "§", "±");
}

// The US Option layer, with its five accent keys.
KeyLayoutData usLayout(const std::string& name) {
    // The name is the only thing that differs between the callers' tables, and since it is stored
    // in the data, ABC and US still get different bytes.
    KeyLayoutBuilder b(name);
    commonKeys(b);
    usLetters(b);
    // The U'\0' entries hold the places of the five accent keys, which are set below. In the top
    // row they are the 3rd, 7th and 8th characters, matching codes 14, 32 and 34: E, U and I.
    optionRows(b, kDigitRow, U"\0¡™£¢∞§¶•ªº–≠"sv, U"`⁄€‹›ﬁﬂ‡°·‚—±");
    optionRows(b, kTopRow, U"œ∑\0®†¥\0\0øπ“‘«"sv, U"Œ„´‰ˇÁ¨ˆØ∏”’»");
    optionRows(b, kHomeRow, U"åß∂ƒ©˙∆˚¬…æ", U"ÅÍÎÏ˝ÓÔ\uF8FFÒÚÆ");
    optionRows(b, kBottomRow, U"Ω≈ç√∫\0µ≤≥÷"sv, U"¸˛Ç◊ı˜Â¯˘¿");
    // State numbers start at 1 because 0 marks plain characters in the data. They are local to one
    // layout: grave is 2 here but 3 in the U.S. International layout.
    enum : std::uint16_t { acute = 1, grave, circumflex, diaeresis, tilde };
    b.deadKey(kE, KeyLayer::option, acute).deadKey(kGrave, KeyLayer::option, grave);
    b.deadKey(kI, KeyLayer::option, circumflex).deadKey(kU, KeyLayer::option, diaeresis);
    b.deadKey(kN, KeyLayer::option, tilde);
    accent(b, acute, "´", kAcuteVowels);
    accent(b, grave, "`", kGraveVowels);
    accent(b, circumflex, "ˆ", kCircumflexVowels);
    accent(b, diaeresis, "¨", kDiaeresisVowels);
    accent(b, tilde, "˜", kTildeLetters);
    return b.build();
}

// U.S. International – PC: the quote, grave, tilde, circumflex and double-quote keys are accents;
// Option types what AltGr types on the PC layout.
KeyLayoutData usInternationalPC() {
    KeyLayoutBuilder b("USInternational-PC");
    commonKeys(b);
    usLetters(b);
    // Here U'\0' means that the key gives nothing in that layer. In the Shift+Option string the
    // 2nd, 5th and 13th places are filled, so 1 gives ¹, 4 gives £ and the equals key gives ÷.
    optionRows(b, kDigitRow, U"\0¡²³¤€¼½¾‘’¥×"sv, U"\0¹\0\0£\0\0\0\0\0\0\0÷"sv);
    optionRows(b, kTopRow, U"äåé®þüúíóö«»¬", U"ÄÅÉ\0ÞÜÚÍÓÖ\0\0¦"sv);
    optionRows(b, kHomeRow, U"áßð\0\0\0\0\0ø¶´"sv, U"Á§Ð\0\0\0\0\0Ø°¨"sv);
    optionRows(b, kBottomRow, U"æ\0©\0\0ñµç\0¿"sv, U"Æ\0¢\0\0Ñ\0Ç\0\0"sv);
    enum : std::uint16_t { acute = 1, diaeresis, grave, tilde, circumflex };
    // These cells already hold the plain characters from usLetters, and a cell has room for one
    // output, so the dead keys must be set after it.
    b.deadKey(kQuote, KeyLayer::base, acute).deadKey(kQuote, KeyLayer::shift, diaeresis);
    b.deadKey(kGrave, KeyLayer::base, grave).deadKey(kGrave, KeyLayer::shift, tilde);
    // Only Shift+6 is an accent; the base layer still types 6.
    b.deadKey(kSix, KeyLayer::shift, circumflex);
    // This accent also turns c into ç, so it has its own pairs instead of kAcuteVowels.
    accent(b, acute, "'", "aáeéiíoóuúyýcçAÁEÉIÍOÓUÚYÝCÇ");
    accent(b, diaeresis, "\"", kDiaeresisVowels);
    accent(b, grave, "`", kGraveVowels);
    accent(b, tilde, "~", kTildeLetters);
    accent(b, circumflex, "^", kCircumflexVowels);
    return b.build();
}

// The base digit string is written in two pieces because "\0" directly followed by 1 would be read
// as the single octal escape \01, which would lose a place and shift the row. Its first and last
// places are left for the dead keys.
KeyLayoutData german() {
    KeyLayoutBuilder b("German");
    commonKeys(b);
    enum : std::uint16_t { acute = 1, grave, circumflex, tilde };
    // On ANSI the key left of 1 is 50; on ISO it is 10 and 50 sits next to the left Shift.
    rows(b, kDigitRow,
         U"\0"
         U"1234567890ß\0"sv,
         U"°!\"§$%&/()=?\0"sv);
    b.deadKey(kGrave, KeyLayer::base, circumflex);
    b.deadKey(kEqual, KeyLayer::base, acute).deadKey(kEqual, KeyLayer::shift, grave);
    // key() fills both base and Shift, then the dead key takes over the base cell, which leaves °
    // on Shift.
    b.key(kSection, "^", "°", kKeyboardISO).deadKey(kSection, KeyLayer::base, circumflex, kKeyboardISO);
    // Overrides key 50 for ISO only. Other keyboard types keep the dead circumflex and ° set
    // above.
    b.key(kGrave, "<", ">", kKeyboardISO);
    rows(b, kTopRow, U"qwertzuiopü+#", U"QWERTZUIOPÜ*'");
    rows(b, kHomeRow, U"asdfghjklöä", U"ASDFGHJKLÖÄ");
    rows(b, kBottomRow, U"yxcvbnm,.-", U"YXCVBNM;:_");
    b.optionKey(0, "å", "Å").optionKey(14, "€", "€").optionKey(37, "@", "@").optionKey(12, "«", "»");
    b.optionKey(23, "[", "[").optionKey(22, "]", "]").optionKey(26, "|", "\\").optionKey(28, "{", "{");
    b.optionKey(25, "}", "}").deadKey(kN, KeyLayer::option, tilde);
    accent(b, acute, "´", kAcuteVowels);
    accent(b, grave, "`", kGraveVowels);
    accent(b, circumflex, "^", kCircumflexVowels);
    accent(b, tilde, "~", kTildeLetters);
    return b.build();
}

// Shared by both Russian layouts; the Ukrainian one has і and є in this row and writes its own.
void russianHomeRow(KeyLayoutBuilder& b) { rows(b, kHomeRow, U"фывапролджэ", U"ФЫВАПРОЛДЖЭ"); }

// Apple's Russian: ё on the key above Return, the punctuation on the digits shifted.
KeyLayoutData russian() {
    KeyLayoutBuilder b("Russian");
    commonKeys(b);
    rows(b, kDigitRow, U"]1234567890-=", U"[!\"№%:,.;()_+");
    rows(b, kTopRow, U"йцукенгшщзхъё", U"ЙЦУКЕНГШЩЗХЪЁ");
    russianHomeRow(b);
    rows(b, kBottomRow, U"ячсмитьбю/", U"ЯЧСМИТЬБЮ?");
    isoSection(b, ">", "<");
    return b.build();
}

// Russian – PC: the Windows ЙЦУКЕН with ё left of 1 and the period on the slash key.
KeyLayoutData russianPC() {
    KeyLayoutBuilder b("RussianWin");
    commonKeys(b);
    rows(b, kDigitRow, U"ё1234567890-=", U"Ё!\"№;%:?*()_+");
    rows(b, kTopRow, U"йцукенгшщзхъ\\", U"ЙЦУКЕНГШЩЗХЪ/");
    russianHomeRow(b);
    rows(b, kBottomRow, U"ячсмитьбю.", U"ЯЧСМИТЬБЮ,");
    isoSection(b, "]", "[");
    return b.build();
}

KeyLayoutData ukrainian() {
    KeyLayoutBuilder b("Ukrainian");
    commonKeys(b);
    rows(b, kDigitRow, U"'1234567890-=", U"₴!\"№%:,.;()_+");
    rows(b, kTopRow, U"йцукенгшщзхїґ", U"ЙЦУКЕНГШЩЗХЇҐ");
    rows(b, kHomeRow, U"фівапролджє", U"ФІВАПРОЛДЖЄ");
    rows(b, kBottomRow, U"ячсмитьбю/", U"ЯЧСМИТЬБЮ?");
    isoSection(b, ">", "<");
    return b.build();
}

KeyLayoutData greek() {
    KeyLayoutBuilder b("Greek");
    commonKeys(b);
    enum : std::uint16_t { tonos = 1, dialytika };
    rows(b, kDigitRow, U"`1234567890-=", U"~!@#$%^&*()_+");
    rows(b, kTopRow, U";ςερτυθιοπ[]\\", U":΅ΕΡΤΥΘΙΟΠ{}|");
    // The U'\0' keeps the place of the semicolon key, which becomes a dead key below. Without it
    // the quote would land on key 41 and key 39 would get nothing.
    rows(b, kHomeRow, U"ασδφγηξκλ\0'"sv, U"ΑΣΔΦΓΗΞΚΛ\0\""sv);
    rows(b, kBottomRow, U"ζχψωβνμ,./", U"ΖΧΨΩΒΝΜ<>?");
    isoSection(b, "§", "±");
    b.deadKey(kSemicolon, KeyLayer::base, tonos).deadKey(kSemicolon, KeyLayer::shift, dialytika);
    accent(b, tonos, "΄", "αάεέηήιίοόυύωώΑΆΕΈΗΉΙΊΟΌΥΎΩΏ");
    // Only iota and upsilon have pairs here.
    accent(b, dialytika, "¨", "ιϊυϋΙΪΥΫ");
    return b.build();
}

// Takes the data by value and moves it into a shared, read-only block, so callers of layoutData()
// share one copy. The layout number is a signed int, since Greek's is negative.
InstalledSource layout(const char* id, const char* name, std::vector<std::string> languages, bool ascii,
                       int layoutID, KeyLayoutData data) {
    InstalledSource s;
    s.properties.inputSourceID = id;
    s.properties.category = kCategoryKeyboardInputSource;
    s.properties.isSelectCapable = true;
    s.properties.isASCIICapable = ascii;
    s.properties.languages = std::move(languages);
    s.properties.localizedName = name;
    s.properties.unicodeKeyLayoutData = std::make_shared<const KeyLayoutData>(std::move(data));
    s.kind = SourceKind::keyboardLayout;
    s.keyboardLayoutID = layoutID;
    return s;
}

// The order of the push_back calls is the order installed() reports.
std::vector<InstalledSource> makeCatalogue() {
    std::vector<InstalledSource> all;
    all.push_back(layout(Layouts::kABC, "ABC", {"en"}, true, 252, usLayout("ABC")));
    all.push_back(layout(Layouts::kUS, "U.S.", {"en"}, true, 0, usLayout("US")));
    all.push_back(layout(Layouts::kRussian, "Russian", {"ru"}, false, 19456, russian()));
    all.push_back(layout(Layouts::kRussianPC, "Russian – PC", {"ru"}, false, 19458, russianPC()));
    all.push_back(layout(Layouts::kGerman, "German", {"de"}, true, 3, german()));
    all.push_back(layout(Layouts::kUkrainian, "Ukrainian", {"uk"}, false, 19518, ukrainian()));
    all.push_back(layout(Layouts::kGreek, "Greek", {"el"}, false, -18944, greek()));
    all.push_back(layout(Layouts::kUSInternationalPC, "U.S. International – PC", {"en"}, true, 15000,
                         usInternationalPC()));

    // An input mode types through its input method, so it has no key-layout data and no layout
    // number; layoutData() gives null for it.
    InstalledSource hiragana;
    hiragana.properties.inputSourceID = Layouts::kHiragana;
    hiragana.properties.category = kCategoryKeyboardInputSource;
    hiragana.properties.isSelectCapable = true;
    hiragana.properties.isASCIICapable = false;
    hiragana.properties.languages = std::vector<std::string>{"ja"};
    hiragana.properties.localizedName = "Hiragana";
    hiragana.properties.inputModeID = "com.apple.inputmethod.Japanese";
    hiragana.properties.bundleID = "com.apple.inputmethod.Kotoeri.RomajiTyping";
    hiragana.kind = SourceKind::inputMode;
    all.push_back(std::move(hiragana));

    // Has its own category and can't be selected. Its ID doubles as its bundle ID.
    InstalledSource palette;
    palette.properties.inputSourceID = Layouts::kCharacterPalette;
    palette.properties.category = kCategoryPaletteInputSource;
    palette.properties.isSelectCapable = false;
    palette.properties.isASCIICapable = false;
    palette.properties.localizedName = "Emoji & Symbols";
    palette.properties.bundleID = Layouts::kCharacterPalette;
    palette.kind = SourceKind::nonKeyboardInputMethod;
    all.push_back(std::move(palette));
    return all;
}

} // namespace

namespace Layouts {

const std::vector<InstalledSource>& installed() {
    // Built on the first call, which C++ makes safe when several threads arrive together, and
    // never changed afterwards. That keeps the pointers find() returns valid until the program
    // exits.
    static const std::vector<InstalledSource> catalogue = makeCatalogue();
    return catalogue;
}

const InstalledSource* find(std::string_view inputSourceID) {
    for (auto& s : installed())
        if (s.properties.inputSourceID == inputSourceID) return &s;
    return nullptr;
}

std::shared_ptr<const KeyLayoutData> layoutData(std::string_view inputSourceID) {
    const auto* s = find(inputSourceID);
    // An unknown ID and a source without a layout both give null; use find() to tell them apart.
    return s ? s->properties.unicodeKeyLayoutData : nullptr;
}

} // namespace Layouts

} // namespace platform::inputsources
