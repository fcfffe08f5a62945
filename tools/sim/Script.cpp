/*
 * Turns the text of a simulation script into commands and error messages with line numbers,
 * without running a command. parseScript cuts the text into lines, and parseCommand finds each
 * line's row in languageRows by its first word or two and calls the parse function named there.
 * That function fills the Command and returns nothing on success or the message on failure.
 * Arguments stay slices of the line until parseText has read their quotes and escapes. A row's
 * words are also passed on as the command name, so messages and functions shared by several rows
 * depend on the table's wording.
 */
#include "tools/sim/Script.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <optional>
#include <stdexcept>

#include "platform/sim/ToneSpeaker.hpp"
#include "platform/text/Escape.hpp"
#include "platform/text/Text.hpp"
#include "platform/ui/Pasteboard.hpp"
#include "ui/UiServices.hpp"

namespace quorvel::scenario {

namespace {

// Blank means a space or a tab and nothing else. parseScript has cut the line feeds away before a
// line gets here, and a blank from elsewhere in Unicode stays part of its word.
bool isSpace(char c) { return c == ' ' || c == '\t'; }

// The result is a slice of the same characters, not a copy. Callers rely on that when they
// subtract data() pointers to find where a word stands in its line.
std::string_view trimLeft(std::string_view s) {
    while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
    return s;
}

// Like trimLeft it returns a slice of the same characters. A text of blanks alone gives an empty
// slice, so trim(x).empty() is how the parse functions ask whether anything was written at all.
std::string_view trim(std::string_view s) {
    s = trimLeft(s);
    while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
    return s;
}

// The first word and what follows it, leading blanks skipped; the rest keeps its trailing blanks.
std::pair<std::string_view, std::string_view> splitWord(std::string_view s) {
    s = trimLeft(s);
    // When no blank follows the word, end stops at the size and the second part is empty. An empty
    // or blank text gives two empty parts, which callers take as the sign that no word is left.
    std::size_t end = 0;
    while (end < s.size() && !isSpace(s[end])) ++end;
    return {s.substr(0, end), trimLeft(s.substr(end))};
}

// Splits at blanks without regard to quotes, so "a b" in quotes counts as two words here. Commands
// whose arguments may hold blanks use takeArgument, nextArgument or parseText instead. The views
// point into the caller's text, which must outlive them.
std::vector<std::string_view> words(std::string_view s) {
    std::vector<std::string_view> out;
    // word and rest name the parts of one pair, and std::tie writes the next split back into them.
    // The loop ends at the first empty word, which splitWord returns only when nothing but blanks
    // is left.
    for (auto [word, rest] = splitWord(s); !word.empty(); std::tie(word, rest) = splitWord(rest))
        out.push_back(word);
    return out;
}

// Reads a whole decimal number that is finite and not negative. It sets no upper limit: callers
// compare with maxSeconds themselves, and parseMic uses it for a noise level as well as for times.
std::optional<double> seconds(std::string_view s) {
    s = trim(s);
    double v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // from_chars stops at the first character that does not fit, so the end is compared to refuse
    // "5s". It also accepts the words inf and nan, which the isfinite test keeps out.
    if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(v) || v < 0) return std::nullopt;
    return v;
}

// Tells whether a text looks like a number, not whether it is one: "1-2" passes and "5pm" does
// not. At least one digit is required, so "-", "e" and an empty text fail. The callers still have
// to convert the text and deal with a failure.
bool onlyNumberCharacters(std::string_view s) {
    bool digit = false;
    for (char c : s) {
        if (c >= '0' && c <= '9')
            digit = true;
        else if (c != '+' && c != '-' && c != '.' && c != 'e' && c != 'E')
            return false;
    }
    return digit;
}

// A key given by its code: two digits or more, so that "7" stays the 7 key.
std::optional<std::int64_t> keyCode(std::string_view s) {
    // The length is tested on the text, not on the value, so "07" is the code 7 while "7" goes on
    // to the lookup by name in parseKey.
    if (s.size() < 2) return std::nullopt;
    int v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // Codes outside 0 to 127 give no result rather than an error. parseKey then tries the same
    // word as a key name and reports it as unknown when that fails too.
    if (ec != std::errc() || end != s.data() + s.size() || v < 0 || v > 127) return std::nullopt;
    return v;
}

// The name comes with its plus sign. False means an unknown modifier and leaves m as it was;
// naming a modifier twice changes nothing and is accepted.
bool setModifier(Modifiers& m, std::string_view name) {
    if (name == "+shift")
        m.shift = true;
    else if (name == "+ctrl")
        m.control = true;
    else if (name == "+opt")
        m.option = true;
    else if (name == "+cmd")
        m.command = true;
    else if (name == "+fn")
        m.fn = true;
    else
        return false;
    return true;
}

// Reads a whole int in decimal, with blanks around it allowed. "12x", a leading plus and a value
// too large for an int give no result; a negative number passes, so callers test the range they
// need.
std::optional<int> number(std::string_view s) {
    s = trim(s);
    int v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

// A HID usage (page << 32 | usage), 0x hexadecimal or decimal.
std::optional<std::uint64_t> usage(std::string_view s) {
    int base = 10;
    // from_chars does not read a 0x prefix even in base 16, so it is taken off first. A lone "0x"
    // then leaves an empty text, which is refused below.
    if (s.starts_with("0x") || s.starts_with("0X")) {
        base = 16;
        s.remove_prefix(2);
    }
    // The type is unsigned 64 bits because the page sits above the low 32. For 0x700000029 the
    // page is 7 and the usage 0x29, in decimal 7 * 4294967296 + 41 = 30064771113. A minus sign is
    // not read into an unsigned value and so gives no result.
    std::uint64_t v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, base);
    if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

// One key by name, character or code, then modifiers.
std::optional<std::string> parseKey(Command& c, std::string_view rest, std::string_view command) {
    std::optional<KeyStroke> key;
    for (auto w : words(rest)) {
        // The length test keeps a lone "+" a key, while "+shift" is a modifier. Modifiers may
        // stand before or after the key, since the loop takes the words in any order.
        if (w.size() > 1 && w.front() == '+') {
            if (!setModifier(c.modifiers, w)) return "unknown modifier \"" + std::string(w) + "\"";
            continue;
        }
        // The second word that is not a modifier ends here. Together with the test after the loop
        // this ensures that exactly one key was named, which parseHeldKey relies on when it looks
        // for that word again.
        if (key) return std::string(command) + " takes one key, then modifiers";
        // The code is tried first, so a word such as "36" is a key code and is not looked up as a
        // name. A key given by code brings no shift of its own.
        if (auto code = keyCode(w))
            key = KeyStroke{*code, false};
        else
            key = KeyTable::keyNamed(w);
        if (!key) return "unknown key \"" + std::string(w) + "\"";
    }
    if (!key) return std::string(command) + " needs a key name or code";
    c.keyCode = key->keyCode;
    // A character may need shift by itself, and the line may ask for it with +shift. Either is
    // enough, so the two are joined rather than one replacing the other.
    c.modifiers.shift = c.modifiers.shift || key->shift;
    return std::nullopt;
}

// key NAME-OR-CODE [+mods] [after SECONDS]: pressed now, or that much later while the script goes on
// (while a job of the program holds the clock, a person's press still falls at its time).
std::optional<std::string> parseKeyPress(Command& c, std::string_view rest, std::string_view command) {
    auto argument = trim(rest);
    auto ws = words(argument);
    // Only the last word but one is tested, so the time has to end the line. In "key after 5" the
    // key is missing: the argument becomes empty and parseKey asks for a key.
    if (ws.size() >= 2 && ws[ws.size() - 2] == "after") {
        auto v = seconds(ws.back());
        // Zero is refused here although seconds accepts it, since a press without a delay is
        // written by leaving the clause out.
        if (!v || *v <= 0 || *v > maxSeconds)
            return "key ... after needs seconds above 0, at most a day (86400), not \"" +
                   std::string(ws.back()) + "\"";
        c.seconds = *v;
        // Cuts the line just before the word "after". The word is a slice of argument, so the
        // distance between the two data() pointers is its offset: in "a +cmd after 2" that is 7,
        // which leaves "a +cmd".
        argument =
            trim(argument.substr(0, static_cast<std::size_t>(ws[ws.size() - 2].data() - argument.data())));
    }
    return parseKey(c, argument, command);
}

// These words are reserved in a mic line: parseMic takes a first word that is not one of them for
// a device UID. A kind added to parseMic has to be added here as well.
bool isFeedKind(std::string_view word) {
    return word == "wav" || word == "tones" || word == "zeros" || word == "noise" || word == "none";
}

// Two coordinates X Y in points.
std::optional<std::string> parsePoint(Command& c, std::string_view rest, std::string_view command) {
    auto ws = words(rest);
    // The whole word has to be a finite number within a million points of zero. Negative values
    // are allowed, so a point may lie left of or above the origin.
    auto coordinate = [](std::string_view w) -> std::optional<double> {
        double v = 0;
        auto [end, ec] = std::from_chars(w.data(), w.data() + w.size(), v);
        if (ec != std::errc() || end != w.data() + w.size() || !std::isfinite(v) || std::abs(v) > 1e6)
            return std::nullopt;
        return v;
    };
    // The words are looked at only when there are exactly two. With any other count both
    // coordinates stay without a value, and one message covers a wrong count and a wrong number.
    auto x = ws.size() == 2 ? coordinate(ws[0]) : std::nullopt;
    auto y = ws.size() == 2 ? coordinate(ws[1]) : std::nullopt;
    if (!x || !y) return std::string(command) + " needs two coordinates X Y in points";
    c.x = *x;
    c.y = *y;
    return std::nullopt;
}

// One argument at the front of `rest`, a quoted text (its escapes read) or one word; `rest` is left
// with what follows it.
std::optional<std::string> takeArgument(std::string_view& rest, std::string& out) {
    rest = trimLeft(rest);
    std::size_t end = 0;
    if (!rest.empty() && rest.front() == '"') {
        // A backslash takes the next character with it, so an escaped quote does not end the text.
        // In "a\"b" x the index goes 1, 2, 4, 5 and stops at the real closing quote. A backslash
        // at the very end can carry the index past the size, hence the >= below.
        end = 1;
        while (end < rest.size() && rest[end] != '"') end += rest[end] == '\\' ? 2 : 1;
        if (end >= rest.size()) return "missing closing quote";
        ++end;
    } else {
        while (end < rest.size() && !isSpace(rest[end])) ++end;
    }
    std::string error;
    // The slice still has its quotes, because parseText needs them to tell a quoted text from a
    // plain word. An empty rest gives an empty text without an error, so callers that need an
    // argument must test out themselves.
    out = parseText(rest.substr(0, end), error);
    if (!error.empty()) return error;
    // The blanks after the argument are dropped too, so a caller can look straight at the front of
    // rest for a comma, an equals sign or the next word.
    rest = trimLeft(rest.substr(end));
    return std::nullopt;
}

using Kind = Command::Kind;
using Parsed = std::optional<std::string>;

// The commands that take nothing more.
Parsed noArguments(Command&, std::string_view rest, std::string_view command) {
    // Trailing blanks are kept all the way from the script's line, so they are trimmed before the
    // test; "wake" followed by a space is still a bare command.
    if (!trim(rest).empty()) return std::string(command) + " takes no arguments";
    return std::nullopt;
}

// One word, kept as the command's text.
Parsed oneWord(Command& c, std::string_view rest, std::string_view command, const char* what) {
    auto ws = words(rest);
    // The word is stored as written, without parseText, so quotes and backslashes in it stand for
    // themselves.
    if (ws.size() != 1) return std::string(command) + " needs one " + what;
    c.text = ws[0];
    return std::nullopt;
}

// app BUNDLE-ID [NAME]: the name is the identifier's last part when left out.
Parsed parseApp(Command& c, std::string_view rest, std::string_view) {
    auto [id, name] = splitWord(rest);
    if (id.empty()) return "app needs a bundle identifier";
    c.text = id;
    if (!trim(name).empty()) {
        std::string error;
        c.name = parseText(trim(name), error);
        if (!error.empty()) return error;
    } else {
        // The search runs from the end: in org.demo.Notes the last dot is at 8 and the name is
        // "Notes". An identifier without a dot is used whole.
        auto dot = id.find_last_of('.');
        c.name = id.substr(dot == std::string_view::npos ? 0 : dot + 1);
    }
    return std::nullopt;
}

// oneWord has stored the kind in c.text, which is then checked and turned into the flag. The order
// matters because the message for a wrong kind quotes c.text.
Parsed parseField(Command& c, std::string_view rest, std::string_view command) {
    if (auto e = oneWord(c, rest, command, "kind (plain or secure)")) return e;
    if (c.text != "plain" && c.text != "secure")
        return "field kind must be plain or secure, not \"" + c.text + "\"";
    c.secure = c.text == "secure";
    return std::nullopt;
}

Parsed parseSource(Command& c, std::string_view rest, std::string_view command) {
    return oneWord(c, rest, command, "input source ID");
}

// speed SECONDS and wait SECONDS.
Parsed parseSeconds(Command& c, std::string_view rest, std::string_view command) {
    auto v = seconds(rest);
    if (!v)
        return std::string(command) + " needs a number of seconds, not \"" + std::string(trim(rest)) + "\"";
    // Virtual time still runs every timer that falls due: beyond a day a script only hangs.
    if (*v > maxSeconds)
        return std::string(command) + " is at most a day (86400 seconds), not \"" + std::string(trim(rest)) +
               "\"";
    c.seconds = *v;
    return std::nullopt;
}

// Works out every key stroke while the script is read, so a character the US layout cannot type is
// an error of its line and not a failure in the middle of a run.
Parsed parseType(Command& c, std::string_view rest, std::string_view) {
    std::string error;
    // The rest is passed untrimmed, so blanks at the end of the line are typed as well. Blanks
    // before the text were dropped when the line was split; a quoted text keeps them.
    c.text = parseText(rest, error);
    if (!error.empty()) return error;
    if (c.text.empty()) return "type needs a text";
    // The loop goes by code points, not bytes. An accented letter of two bytes is looked up once,
    // and the message shows it whole.
    for (char32_t ch : platform::text::toUtf32(c.text)) {
        auto stroke = KeyTable::keyFor(ch);
        if (!stroke) return "no key of the US layout types " + quoteText(platform::text::fromUtf32({&ch, 1}));
        c.strokes.push_back(*stroke);
    }
    return std::nullopt;
}

// hold KEY [+MODIFIER...] and release KEY; the key as written is kept for the messages.
Parsed parseHeldKey(Command& c, std::string_view rest, std::string_view command) {
    auto ws = words(rest);
    // The row's own words decide here, since hold and release share this function. Modifiers are
    // refused for release before parseKey runs, as parseKey would accept them.
    if (command == "release" && ws.size() > 1)
        return "release takes one key (what was held with it goes up with it)";
    if (auto e = parseKey(c, rest, command)) return e;
    c.text =
        *std::find_if(ws.begin(), ws.end(), [](std::string_view w) { return w.size() == 1 || w[0] != '+'; });
    return std::nullopt;
}

// The key goes to c.text and the value, typed by parseValue, to c.value. A value of two quotes is
// not blank, so a setting can be given an empty text.
Parsed parseSet(Command& c, std::string_view rest, std::string_view) {
    auto [key, value] = splitWord(rest);
    if (key.empty() || trim(value).empty()) return "set needs a key and a value";
    c.text = key;
    std::string error;
    c.value = parseValue(value, error);
    if (!error.empty()) return error;
    return std::nullopt;
}

// A name the shell would take for a variable: letters, digits and "_", not first a digit.
bool isVariableName(std::string_view s) {
    if (s.empty() || (s.front() >= '0' && s.front() <= '9')) return false;
    // The ranges are written out, so only ASCII letters pass, whatever the locale.
    return std::all_of(s.begin(), s.end(), [](char ch) {
        return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '_';
    });
}

// env NAME VALUE
Parsed parseEnv(Command& c, std::string_view rest, std::string_view) {
    auto [name, value] = splitWord(rest);
    // The raw value must not be blank, but it may be two quotes: after parseText the variable then
    // has an empty text.
    if (name.empty() || trim(value).empty()) return "env needs a variable name and a value";
    if (!isVariableName(name))
        return "env needs a plain variable name (letters, digits and _, not first a digit), not \"" +
               std::string(name) + "\"";
    c.name = name;
    std::string error;
    c.text = parseText(trim(value), error);
    return error.empty() ? std::nullopt : std::optional(error);
}

Parsed parseMemory(Command& c, std::string_view rest, std::string_view) {
    auto ws = words(rest);
    if (ws.size() != 1 || (ws[0] != "warning" && ws[0] != "critical"))
        return "memory needs warning or critical";
    c.name = ws[0];
    return std::nullopt;
}

Parsed parseSecureInput(Command& c, std::string_view rest, std::string_view) {
    auto ws = words(rest);
    if (ws.size() != 1 || (ws[0] != "hold" && ws[0] != "release"))
        return "secure-input needs hold or release";
    c.name = ws[0];
    return std::nullopt;
}

Parsed parseCrashHelper(Command& c, std::string_view rest, std::string_view) {
    auto ws = words(rest);
    // A missing word becomes segv before the check, so the default goes through the same test as a
    // written signal and c.name is filled on every successful path.
    c.name = ws.empty() ? "segv" : std::string(ws[0]);
    if (ws.size() > 1 || (c.name != "segv" && c.name != "abort" && c.name != "bus" && c.name != "ill"))
        return "crash helper needs segv, abort, bus or ill (or nothing, for segv)";
    return std::nullopt;
}

// A version as feeds and bundles write it: a digit, then digits, letters, dots, dashes and pluses.
bool versionText(std::string_view s) {
    // The cast to unsigned char is needed because isdigit and isalnum are undefined for negative
    // values, which a byte outside ASCII can be in a char. "9.0" and "9.1-beta+2" pass; "v9" fails
    // on its first character, and so does a text longer than 32.
    return !s.empty() && s.size() <= 32 && std::isdigit(static_cast<unsigned char>(s.front())) &&
           std::all_of(s.begin(), s.end(), [](char ch) {
               return std::isalnum(static_cast<unsigned char>(ch)) || ch == '.' || ch == '-' || ch == '+';
           });
}

// update feed VERSION [beta] [critical] [min-system X.Y] [tampered|unsigned|oversized]
Parsed parseUpdateFeed(Command& c, std::string_view rest, std::string_view) {
    const auto ws = words(rest);
    const std::string usageText =
        "update feed needs VERSION [beta] [critical] [min-system X.Y] [tampered|unsigned|oversized]";
    if (ws.empty()) return usageText;
    if (!versionText(ws[0]))
        return "update feed needs a version (a digit first, then digits, letters and dots), not \"" +
               std::string(ws[0]) + "\"";
    c.text = ws[0];
    // The words after the version may come in any order. Each branch also tests that its field is
    // still unset, so a repeated word matches no branch and ends in the last one, with the same
    // message as an unknown word.
    for (std::size_t i = 1; i < ws.size(); ++i) {
        const auto w = ws[i];
        if (w == "beta" && !c.feedItem.beta) {
            c.feedItem.beta = true;
        } else if (w == "critical" && !c.feedItem.critical) {
            c.feedItem.critical = true;
        } else if (w == "min-system" && c.feedItem.minimumSystem.empty()) {
            // The dot is searched in the next word only if there is one. A missing word and a word
            // without a dot both give npos, so the substr calls below are not reached without a
            // word to cut.
            const auto dot = i + 1 < ws.size() ? ws[i + 1].find('.') : std::string_view::npos;
            auto digits = [](std::string_view d) {
                return !d.empty() && d.size() <= 2 &&
                       std::all_of(d.begin(), d.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
            };
            // Each side needs one or two digits. "15.0" splits into "15" and "0"; "15.0.1" fails
            // because "0.1" holds a dot.
            if (dot == std::string_view::npos || !digits(ws[i + 1].substr(0, dot)) ||
                !digits(ws[i + 1].substr(dot + 1)))
                return "min-system needs a system version X.Y (15.0, 14.2)";
            // The index moves on to the version here, so that the loop does not read it again as
            // an option.
            c.feedItem.minimumSystem = ws[++i];
        } else if ((w == "tampered" || w == "unsigned" || w == "oversized") && c.feedItem.damage.empty()) {
            c.feedItem.damage = w;
        } else {
            return usageText + "; \"" + std::string(w) + "\" is not one of them or comes twice";
        }
    }
    return std::nullopt;
}

Parsed parseUpdateSource(Command& c, std::string_view rest, std::string_view) {
    const auto ws = words(rest);
    if (ws.size() != 1 || (ws[0] != "loopback" && ws[0] != "file"))
        return "update source needs loopback or file";
    c.name = ws[0];
    return std::nullopt;
}

Parsed parseExpectBundle(Command& c, std::string_view rest, std::string_view) {
    const auto ws = words(rest);
    if (ws.size() != 1 || !versionText(ws[0])) return "expect bundle needs one version (9.0)";
    c.text = ws[0];
    return std::nullopt;
}

// A text to compare with, possibly empty.
Parsed parseExpected(Command& c, std::string_view rest, std::string_view) {
    // The rest is not trimmed, so blanks at the end of an unquoted line belong to the text
    // compared. A line with nothing after the command expects the empty text.
    std::string error;
    c.text = parseText(rest, error);
    if (!error.empty()) return error;
    return std::nullopt;
}

// A text to look for, not empty: expect log, menu-row, history and their no- forms.
Parsed parseSought(Command& c, std::string_view rest, std::string_view command) {
    if (auto e = parseExpected(c, rest, command)) return e;
    if (c.text.empty()) return std::string(command) + " needs a text";
    return std::nullopt;
}

// A sound's channel or name: blanks around it do not count.
Parsed parseSound(Command& c, std::string_view rest, std::string_view command) {
    return parseSought(c, trim(rest), command);
}

Parsed parseExpectSource(Command& c, std::string_view rest, std::string_view) {
    auto ws = words(rest);
    if (ws.size() != 1) return "expect source needs one input source ID";
    c.text = ws[0];
    return std::nullopt;
}

// One text serves two places: parsePrintSubject when something follows a known subject, and the
// families table when the subject itself is unknown. A new print row has to be named here by hand.
constexpr const char* printSubjects =
    "print takes nothing, status, menu, audio, indicator, history, picker, tip, "
    "editor, guard, hotkeys, system-shortcuts, import, caps, calls, banner, opened, bundle, feedback-server, "
    "secure-input, files "
    "history or window";

// What print shows besides its state: a word after it, nothing more.
Parsed parsePrintSubject(Command&, std::string_view rest, std::string_view) {
    // The subject was already used by parseCommand to choose the row, so what arrives here is only
    // what follows it, and that has to be blank.
    if (!trim(rest).empty()) return printSubjects;
    return std::nullopt;
}

Parsed parsePrintFiles(Command& c, std::string_view rest, std::string_view) {
    auto ws = words(rest);
    if (ws.size() != 1 || ws[0] != "history") return "print files takes history";
    c.name = ws[0];
    return std::nullopt;
}

// click status [right] [+ctrl] [+opt]
Parsed parseClickStatus(Command& c, std::string_view rest, std::string_view) {
    for (auto w : words(rest)) {
        // A second "right" fails this test and falls through to the error, whereas a repeated
        // modifier is accepted.
        if (w == "right" && !c.rightButton)
            c.rightButton = true;
        else if (w == "+ctrl")
            c.modifiers.control = true;
        else if (w == "+opt")
            c.modifiers.option = true;
        else
            return "click status takes right, +ctrl and +opt, not \"" + std::string(w) + "\"";
    }
    return std::nullopt;
}

// menu pick TITLE, or "Do not disturb > 15 minutes": an item of a submenu.
Parsed parseMenuPick(Command& c, std::string_view rest, std::string_view) {
    std::string error;
    // The escapes are read for the whole path before it is split, so a separator inside quotes
    // divides titles just like one without quotes.
    std::string path = parseText(trim(rest), error);
    if (!error.empty()) return error;
    for (std::size_t start = 0;;) {
        // The separator needs a blank on both sides; a title such as "A>B" stays whole. In "Do not
        // disturb > 15 minutes" it is found at 14, the next start is 17, and the second title is
        // "15 minutes".
        auto sep = path.find(" > ", start);
        auto title = trim(std::string_view(path).substr(start, sep == std::string::npos ? sep : sep - start));
        // A separator at the end leaves start equal to the path's size, where substr still works
        // and gives an empty title. That is caught here, as is an empty line.
        if (title.empty()) return "menu pick needs an item's title (a submenu's item: TITLE > TITLE)";
        c.path.emplace_back(title);
        if (sep == std::string::npos) break;
        start = sep + 3;
    }
    return std::nullopt;
}

// open-panel choose PATH|cancel: the next open panel's answer, quoted when it has spaces at its
// ends; a relative path is read from the script's folder by the runner, "~/" from the run's home.
Parsed parseOpenPanel(Command& c, std::string_view rest, std::string_view) {
    const auto [action, after] = splitWord(rest);
    // Cancel leaves c.path empty, and a chosen path is refused when empty, so an empty c.path
    // stands for cancel alone. Words after cancel fail this test and are reported by the next one.
    if (action == "cancel" && trim(after).empty()) return std::nullopt;
    if (action != "choose") return "open-panel takes choose PATH or cancel";
    std::string error;
    std::string path = parseText(trim(after), error);
    if (!error.empty()) return "open-panel choose: " + error;
    if (path.empty()) return "open-panel choose needs a path";
    c.path = {std::move(path)};
    return std::nullopt;
}

// save-panel choose PATH|cancel: the next save panel's answer; a relative path is read from the
// script's folder by the runner, and a path ending in "/" is a folder where the proposed name is kept.
Parsed parseSavePanel(Command& c, std::string_view rest, std::string_view) {
    const auto [action, after] = splitWord(rest);
    // As for the open panel, cancel is told from a choice by the empty c.path. The chosen path is
    // stored as written; a slash at its end has to survive, since it marks a folder.
    if (action == "cancel" && trim(after).empty()) return std::nullopt;
    if (action != "choose") return "save-panel takes choose PATH or cancel";
    std::string error;
    std::string path = parseText(trim(after), error);
    if (!error.empty()) return "save-panel choose: " + error;
    if (path.empty()) return "save-panel choose needs a file or a folder ending in /";
    c.path = {std::move(path)};
    return std::nullopt;
}

// One argument of a line: a quoted text up to its closing quote, else a word; both with the
// escapes parseText reads. Leaves `rest` after it.
std::optional<std::string> nextArgument(std::string_view& rest, std::string& error) {
    rest = trimLeft(rest);
    // No result has two meanings: with error empty the line is at its end, and with error set the
    // argument was bad. Callers have to look at error after every missing result.
    if (rest.empty()) return std::nullopt;
    std::size_t end = 0;
    if (rest.front() == '"') {
        end = 1;
        while (end < rest.size() && rest[end] != '"') end += rest[end] == '\\' ? 2 : 1;
        // Steps over the closing quote but not beyond the text. Without a closing quote the whole
        // rest is handed on, and parseText reports the missing quote, unlike takeArgument, which
        // reports it itself.
        end = std::min(end + 1, rest.size());
    } else {
        while (end < rest.size() && !isSpace(rest[end])) ++end;
    }
    std::string text = parseText(rest.substr(0, end), error);
    rest.remove_prefix(end);
    if (!error.empty()) return std::nullopt;
    return text;
}

// feedback-server [status N] [token TEXT|no-token|body TEXT] [upload-status N] [silent]
Parsed parseFeedbackServer(Command& c, std::string_view rest, std::string_view) {
    const std::string usageText =
        "feedback-server takes [status N] [token TEXT|no-token|body TEXT] [upload-status N] [silent]";
    auto& reply = c.feedbackReply;
    // Separate flags are used for what was already given, because the reply's own fields cannot
    // show whether a value was written. kind is shared by token, no-token and body, so one line
    // can name only one of them.
    bool status = false, kind = false, upload = false;
    std::string error;
    while (auto word = nextArgument(rest, error)) {
        // Reads the number that follows status or upload-status and writes it to into. It moves
        // the outer rest along and shares error, so the loop goes on after the number.
        auto httpStatus = [&](int& into, const char* what) -> Parsed {
            const auto value = nextArgument(rest, error);
            // The error is tested before the value, as a badly quoted argument also comes back
            // without a value and would otherwise be reported as a missing number.
            if (!error.empty()) return std::string(what) + ": " + error;
            const auto n = value ? number(*value) : std::nullopt;
            if (!n || *n < 200 || *n > 599)
                return std::string(what) + " needs an HTTP status from 200 to 599" +
                       (value ? ", not \"" + *value + "\"" : std::string());
            into = *n;
            return std::nullopt;
        };
        if (*word == "status" && !status) {
            status = true;
            if (auto e = httpStatus(reply.status, "status")) return e;
        } else if (*word == "upload-status" && !upload) {
            upload = true;
            if (auto e = httpStatus(reply.uploadStatus, "upload-status")) return e;
        } else if ((*word == "token" || *word == "body") && !kind) {
            kind = true;
            reply.reply = *word;
            auto text = nextArgument(rest, error);
            if (!error.empty()) return *word + ": " + error;
            // A missing text and an empty one differ here: nothing after the word is an error,
            // while two quotes give an empty reply text.
            if (!text) return *word + " needs a text (\"\" for an empty one)";
            reply.text = std::move(*text);
        } else if (*word == "no-token" && !kind) {
            kind = true;
            reply.reply = *word;
        } else if (*word == "silent" && !reply.silent) {
            reply.silent = true;
        } else {
            return usageText + "; \"" + *word + "\" is not one of them or comes twice";
        }
    }
    // The loop also ends when nextArgument fails on a bad quote or escape. Without this test such
    // a line would pass as if it had simply ended.
    if (!error.empty()) return "feedback-server: " + error;
    return std::nullopt;
}

// answer N [with "TEXT"[, "TEXT"]]: the button, and what is typed into the alert's secure fields.
Parsed parseAnswer(Command& c, std::string_view rest, std::string_view) {
    auto [button, afterButton] = splitWord(rest);
    auto n = number(button);
    // Buttons count from 1. The number may be followed by nothing, and then c.path stays without
    // texts.
    if (!n || *n < 1) return "answer needs a button number from 1, not \"" + std::string(trim(button)) + "\"";
    c.number = *n;
    afterButton = trim(afterButton);
    if (afterButton.empty()) return std::nullopt;
    auto [with, texts] = splitWord(afterButton);
    if (with != "with") return "answer takes with \"TEXT\"[, \"TEXT\"] after the button";
    // Each turn reads one quoted text and then wants the end or a comma. With "a", "b" the first
    // turn leaves , "b" in texts, the comma is removed, and the second turn ends the loop. A comma
    // at the end leaves nothing, which the test for a quote refuses.
    for (;;) {
        texts = trimLeft(texts);
        if (texts.empty() || texts.front() != '"')
            return "answer with needs quoted texts, a comma between them";
        std::string text;
        if (auto e = takeArgument(texts, text)) return e;
        c.path.push_back(std::move(text));
        if (texts.empty()) break;
        if (texts.front() != ',') return "answer with needs a comma between the texts";
        texts.remove_prefix(1);
    }
    // The count is checked after all texts were read, so a fault in the quoting of a third text is
    // reported before the limit is.
    if (c.path.size() > 2) return "an alert has at most two fields";
    return std::nullopt;
}

Parsed parseExpectQuit(Command& c, std::string_view rest, std::string_view) {
    // Without a status the function succeeds and leaves c.number as the Command was made.
    if (trim(rest).empty()) return std::nullopt;
    auto n = number(rest);
    if (!n) return "expect quit takes an exit status, not \"" + std::string(trim(rest)) + "\"";
    c.number = *n;
    return std::nullopt;
}

Parsed parseExpectGlobe(Command& c, std::string_view rest, std::string_view) {
    auto ws = words(rest);
    static const std::vector<std::pair<std::string_view, int>> actions = {
        {"nothing", 0}, {"inputSource", 1}, {"emoji", 2}, {"dictation", 3}, {"absent", -2}};
    // Any count of words other than one is treated like an unknown word, so ws[0] is read only
    // when it is there and one message covers both cases.
    const auto it = ws.size() == 1 ? std::find_if(actions.begin(), actions.end(),
                                                  [&](const auto& a) { return a.first == ws[0]; })
                                   : actions.end();
    if (it == actions.end()) return "expect globe needs nothing, inputSource, emoji, dictation or absent";
    // Both forms are kept: the number from the table and the word as written in the script.
    c.number = it->second;
    c.text = std::string(it->first);
    return std::nullopt;
}

// keyboard attach "NAME" [refuses not-open|timeout] and keyboard detach "NAME".
Parsed parseKeyboard(Command& c, std::string_view rest, std::string_view command) {
    // Attach and detach share this function and are told apart by the row's words. Changing
    // "keyboard attach" in the table without changing it here would make every attach line read as
    // a detach.
    const bool attach = command == "keyboard attach";
    auto text = trim(rest);
    // Without an opening quote there is no search, and the result is the same npos as for a
    // missing closing quote, so both get the one message.
    const auto close = text.starts_with('"') ? text.find('"', 1) : std::string_view::npos;
    if (close == std::string_view::npos) return std::string(command) + " needs a quoted name";
    std::string error;
    c.name = parseText(text.substr(0, close + 1), error);
    if (!error.empty()) return error;
    if (c.name.empty()) return std::string(command) + " needs a name";
    auto ws = words(text.substr(close + 1));
    if (ws.empty()) return std::nullopt;
    // c.text is set only for a refusing keyboard. A plain attach returns earlier and leaves it
    // untouched.
    if (attach && ws.size() == 2 && ws[0] == "refuses" && (ws[1] == "not-open" || ws[1] == "timeout")) {
        c.text = std::string(ws[1]);
        return std::nullopt;
    }
    return attach ? "keyboard attach takes a name and then refuses not-open|timeout"
                  : "keyboard detach takes only a name";
}

// key-mapping add SRC DST
Parsed parseKeyMappingAdd(Command& c, std::string_view rest, std::string_view) {
    auto ws = words(rest);
    // usage is called only when there are exactly two words. The pair is stored as a JSON array
    // with the source first and the destination second.
    const auto src = ws.size() == 2 ? usage(ws[0]) : std::nullopt;
    const auto dst = ws.size() == 2 ? usage(ws[1]) : std::nullopt;
    if (!src || !dst)
        return "key-mapping takes add and two HID usages (key-mapping add 0x700000029 0x700000035)";
    c.value = nlohmann::json::array({*src, *dst});
    return std::nullopt;
}

Parsed parseExpectKeyMapping(Command& c, std::string_view rest, std::string_view command) {
    if (auto e = parseExpected(c, rest, command)) return e;
    if (c.text.empty()) return "expect key-mapping needs the list as print caps shows it, or none or empty";
    return std::nullopt;
}

// import FILE|cancel
// expect file PATH "TEXT" [mode MODE], expect no-file PATH
Parsed parseExpectFile(Command& c, std::string_view rest, std::string_view command) {
    // This one function reads both forms and tells them apart by the row's words. The path ends at
    // the first space and is taken without quotes or escapes, so it cannot hold a space.
    const std::string_view trimmed = trim(rest);
    const auto space = trimmed.find(' ');
    const std::string path(trimmed.substr(0, space));
    if (path.empty()) return std::string(command) + " needs a path";
    c.path = {path};
    // The value -1 says that no mode was asked for. It is set before either form returns and is
    // replaced only when a mode was read.
    c.number = -1;
    if (command == "expect no-file") {
        if (space != std::string_view::npos) return "expect no-file takes one path";
        return std::nullopt;
    }
    if (space == std::string_view::npos) return "expect file takes a path and its text in quotes";
    std::string_view tail = trim(trimmed.substr(space + 1));
    // The last " mode " is the one that counts, and only if the line does not end in a quote. The
    // text "set mode 1" in quotes therefore stays whole, while in "a mode b" mode 0600 the second
    // one is found and the text keeps the first.
    const auto mode = tail.rfind(" mode ");
    std::string_view text = tail;
    if (mode != std::string_view::npos && !tail.empty() && tail.back() != '"') {
        const std::string digits(trim(tail.substr(mode + 6)));
        char* end = nullptr;
        // The digits are read in base 8, so 0600 is 6 * 64 = 384. strtol stops at a digit that is
        // not octal, and the test of *end then refuses a mode such as 0680.
        const long value = std::strtol(digits.c_str(), &end, 8);
        if (digits.empty() || *end != '\0') return "expect file's mode is octal, as 0600";
        c.number = static_cast<double>(value);
        text = trim(tail.substr(0, mode));
    }
    if (text.size() < 2 || text.front() != '"' || text.back() != '"')
        return "expect file takes the text in quotes";
    std::string error;
    c.text = parseText(text, error);
    if (!error.empty()) return error;
    return std::nullopt;
}

// fail next-write ERRNO
Parsed parseFailNextWrite(Command& c, std::string_view rest, std::string_view) {
    // The numbers come from the platform's own errno constants, since a script names the error and
    // the values behind the names are not the same on every system.
    static const std::vector<std::pair<std::string_view, int>> names = {
        {"EACCES", EACCES}, {"EPERM", EPERM}, {"ENOSPC", ENOSPC},
        {"EROFS", EROFS},   {"EIO", EIO},     {"EDQUOT", EDQUOT}};
    const auto ws = words(rest);
    if (ws.size() == 2 && ws[0] == "next-write")
        for (const auto& [name, code] : names)
            if (ws[1] == name) {
                c.number = code;
                return std::nullopt;
            }
    return "fail takes next-write and an error: EACCES, EPERM, ENOSPC, EROFS, EIO or EDQUOT";
}

Parsed parseImport(Command& c, std::string_view rest, std::string_view) {
    auto ws = words(rest);
    if (ws.size() != 1) return "import needs one file name, or cancel";
    // The answer cancel goes to c.name and a file to c.path, so the two cannot be confused later.
    // The file is a single word read without quotes, and the bare word cancel is not taken for a
    // file.
    if (ws[0] == "cancel")
        c.name = "cancel";
    else
        c.path = {std::string(ws[0])};
    return std::nullopt;
}

// expect import running|none|OUTCOME
Parsed parseExpectImport(Command& c, std::string_view rest, std::string_view) {
    static constexpr std::string_view states[] = {"running",   "none",  "done",       "partial",
                                                  "cancelled", "empty", "unreadable", "engineFailed"};
    auto ws = words(rest);
    if (ws.size() != 1 || std::find(std::begin(states), std::end(states), ws[0]) == std::end(states))
        return "expect import needs running, none, done, partial, cancelled, empty, unreadable or engineFailed";
    c.name = ws[0];
    return std::nullopt;
}

// system-shortcut ID on|off|KEY [+MODIFIER...]
Parsed parseSystemShortcut(Command& c, std::string_view rest, std::string_view command) {
    auto [id, afterId] = splitWord(rest);
    const auto n = number(id);
    if (!n || *n < 0)
        return std::string(command) + " needs a shortcut id (a number from 0), not \"" + std::string(id) +
               "\"";
    c.number = *n;
    const auto ws = words(afterId);
    // on and off count only when they stand alone. With anything after them the words go to
    // parseKey, which judges them as a key with modifiers.
    if (ws.size() == 1 && (ws[0] == "on" || ws[0] == "off")) {
        c.name = ws[0];
        return std::nullopt;
    }
    if (ws.empty()) return std::string(command) + " ID needs on, off, or a key and its modifiers";
    // In this case c.name is not set; the key code and the modifiers carry the shortcut. c.number
    // has already received the shortcut's id.
    return parseKey(c, afterId, command);
}

Parsed parseCapsLight(Command& c, std::string_view rest, std::string_view) {
    auto ws = words(rest);
    if (ws.size() != 1 || (ws[0] != "on" && ws[0] != "off")) return "expect caps-light needs on or off";
    c.number = ws[0] == "on" ? 1 : 0;
    return std::nullopt;
}

// mic [UID] wav FILE | tones TEXT | zeros | noise LEVEL | none
Parsed parseMic(Command& c, std::string_view rest, std::string_view) {
    auto [first, afterFirst] = splitWord(rest);
    std::string_view kind = first, argument = afterFirst;
    // A first word that is no feed kind is the device's UID, and the kind is the next word. In
    // "mic usb1 noise 0.1" the uid is usb1, the kind noise and the level 0.1; in "mic zeros" no
    // uid is set. A device whose UID is a feed word cannot be named.
    if (!first.empty() && !isFeedKind(first)) {
        c.uid = first;
        std::tie(kind, argument) = splitWord(afterFirst);
    }
    if (!isFeedKind(kind))
        return "mic needs what the input delivers: wav FILE, tones TEXT, zeros, noise LEVEL or none"
               " (after a device UID for another input than the default)";
    c.name = kind;
    std::string error;
    if (kind == "zeros" || kind == "none") {
        if (!trim(argument).empty()) return "mic " + c.name + " takes nothing more";
        return std::nullopt;
    }
    if (kind == "noise") {
        // seconds is used as a plain reader of numbers that are not negative; the upper limit of 1
        // is added here.
        auto v = seconds(argument);
        if (!v || *v > 1)
            return "mic noise needs a level from 0 to 1 (the noise's RMS), not \"" +
                   std::string(trim(argument)) + "\"";
        c.level = *v;
        return std::nullopt;
    }
    // The text is a file for wav and what is to be spoken for tones. Whether the file exists is
    // not asked here.
    c.text = parseText(trim(argument), error);
    if (!error.empty()) return error;
    if (c.text.empty()) return kind == "wav" ? "mic wav needs a file" : "mic tones needs a text";
    if (kind == "tones") {
        try {
            // The tones are made once and thrown away. This is only to get the exception for a
            // text that cannot be spoken while the line number is still at hand, instead of during
            // the run.
            platform::sim::ToneSpeaker().speak(c.text);
        } catch (const std::invalid_argument& e) {
            return std::string("mic tones: ") + e.what();
        }
    }
    return std::nullopt;
}

// The scope of a device command: input or output.
Parsed deviceScope(Command& c, std::string_view word, std::string_view command) {
    // Shared by device add and device default. It sets c.name, so a command that uses it has to
    // keep its other words in other fields.
    if (word != "input" && word != "output")
        return std::string(command) + " needs input or output, not \"" + std::string(word) + "\"";
    c.name = word;
    return std::nullopt;
}

// device add input|output UID NAME
Parsed parseDeviceAdd(Command& c, std::string_view rest, std::string_view command) {
    auto [which, afterWhich] = splitWord(rest);
    if (auto e = deviceScope(c, which, command)) return e;
    auto [uid, name] = splitWord(afterWhich);
    // The first test finds a missing name, the one after parseText a name written as two quotes.
    // Without the second, an empty name would pass.
    if (uid.empty() || trim(name).empty()) return "device add needs input or output, a UID and a name";
    c.uid = uid;
    std::string error;
    c.text = parseText(trim(name), error);
    if (!error.empty()) return error;
    if (c.text.empty()) return "device add needs a name";
    return std::nullopt;
}

Parsed parseDeviceRemove(Command& c, std::string_view rest, std::string_view) {
    auto ws = words(rest);
    if (ws.size() != 1) return "device remove needs one UID";
    c.uid = ws[0];
    return std::nullopt;
}

// device default input|output UID
Parsed parseDeviceDefault(Command& c, std::string_view rest, std::string_view command) {
    auto ws = words(rest);
    if (ws.size() != 2) return "device default needs input or output and a UID";
    if (auto e = deviceScope(c, ws[0], command)) return e;
    c.uid = ws[1];
    return std::nullopt;
}

// permission microphone granted|denied|ask yes|ask no
Parsed parsePermission(Command& c, std::string_view rest, std::string_view) {
    auto ws = words(rest);
    std::string shown;
    // The words are joined with single blanks, so "ask   yes" equals "ask yes", and c.name holds
    // one of exactly four spellings afterwards.
    for (std::size_t i = 0; i < ws.size(); ++i) {
        if (i > 0) shown += ' ';
        shown += ws[i];
    }
    if (shown != "granted" && shown != "denied" && shown != "ask yes" && shown != "ask no")
        return "permission needs microphone and granted, denied, ask yes or ask no";
    c.name = shown;
    return std::nullopt;
}

// system-audio tones TEXT | file PATH | stop | stall | resume
Parsed parseSystemAudio(Command& c, std::string_view rest, std::string_view) {
    auto [kind, argument] = splitWord(rest);
    if (kind != "tones" && kind != "file" && kind != "stop" && kind != "stall" && kind != "resume")
        return "system-audio needs tones TEXT, file PATH, stop, stall or resume";
    c.name = kind;
    // These three take no text and return before the argument is read, so c.text is filled only
    // for tones and file.
    if (kind == "stop" || kind == "stall" || kind == "resume") {
        if (!trim(argument).empty()) return "system-audio " + c.name + " takes nothing more";
        return std::nullopt;
    }
    std::string error;
    c.text = parseText(trim(argument), error);
    if (!error.empty()) return error;
    if (c.text.empty())
        return kind == "file" ? "system-audio file needs a file" : "system-audio tones needs a text";
    if (kind == "tones") {
        try {
            // As in parseMic, the result is dropped and only the exception matters, so a text
            // without tones is an error of the script and not of the run.
            platform::sim::ToneSpeaker().speak(c.text);
        } catch (const std::invalid_argument& e) {
            return std::string("system-audio tones: ") + e.what();
        }
    }
    return std::nullopt;
}

// permission system-audio granted|denied|silent
Parsed parseSystemAudioPermission(Command& c, std::string_view rest, std::string_view) {
    auto ws = words(rest);
    if (ws.size() != 1 || (ws[0] != "granted" && ws[0] != "denied" && ws[0] != "silent"))
        return "permission system-audio needs granted, denied or silent";
    c.name = ws[0];
    return std::nullopt;
}

// permission accessibility granted|denied
Parsed parseAccessibilityPermission(Command& c, std::string_view rest, std::string_view) {
    auto ws = words(rest);
    if (ws.size() != 1 || (ws[0] != "granted" && ws[0] != "denied"))
        return "permission accessibility needs granted or denied";
    c.name = ws[0];
    return std::nullopt;
}

Parsed parseExpectVolume(Command& c, std::string_view rest, std::string_view) {
    auto ws = words(rest);
    // The number is read only if there are two words; the count is tested again below so that
    // ws[0] is not touched on an empty line.
    auto n = ws.size() == 2 ? number(ws[1]) : std::nullopt;
    if (ws.size() != 2 || (ws[0] != "input" && ws[0] != "output") || !n || *n < 0 || *n > 100)
        return "expect volume needs input or output and a percent from 0 to 100";
    c.name = ws[0];
    c.number = *n;
    return std::nullopt;
}

// model parakeet tone|none
Parsed parseModelParakeet(Command& c, std::string_view rest, std::string_view) {
    auto ws = words(rest);
    if (ws.size() != 1 || (ws[0] != "tone" && ws[0] != "none")) return "model parakeet needs tone or none";
    c.name = ws[0];
    return std::nullopt;
}

// model whisper NAME
Parsed parseModelWhisper(Command& c, std::string_view rest, std::string_view) {
    auto ws = words(rest);
    if (ws.size() != 1) return "model whisper needs one model name";
    // The name becomes part of a file name in the models folder and must stay in it.
    if (ws[0].find_first_of("/\\") != std::string_view::npos || ws[0].find("..") != std::string_view::npos)
        return "model whisper needs a model name without a path separator or \"..\", not \"" +
               std::string(ws[0]) + "\"";
    c.name = ws[0];
    return std::nullopt;
}

// whisper says TEXT [after SECONDS]
Parsed parseWhisperSays(Command& c, std::string_view rest, std::string_view) {
    auto argument = trim(rest);
    // A trailing "after N" is the time; a text that ends so is quoted.
    auto ws = words(argument);
    // The last word must look like a number, since the text is free: "what comes after lunch"
    // stays a text. "after 1-2" has number characters, so it is taken as a time and refused below
    // rather than spoken.
    if (ws.size() >= 2 && ws[ws.size() - 2] == "after" && onlyNumberCharacters(ws.back())) {
        auto v = seconds(ws.back());
        if (!v || *v > maxSeconds)
            return "whisper says ... after needs seconds from 0 to a day (86400), not \"" +
                   std::string(ws.back()) + "\"";
        // Zero is accepted here, unlike in the key command.
        c.seconds = *v;
        argument =
            trim(argument.substr(0, static_cast<std::size_t>(ws[ws.size() - 2].data() - argument.data())));
    }
    std::string error;
    c.text = parseText(argument, error);
    if (!error.empty()) return error;
    if (c.text.empty()) return "whisper says needs a text";
    return std::nullopt;
}

// The from NAME and audio FILE clauses after history add's quoted text.
Parsed parseHistoryClauses(Command& c, std::string_view argument) {
    // The clauses may come in either order, and each turn removes at least one word from argument,
    // so the loop ends.
    while (!argument.empty()) {
        auto [clause, afterClause] = splitWord(argument);
        // Picks the field the clause writes to; a null pointer marks an unknown word and is dealt
        // with before it is used.
        std::string* into = clause == "from" ? &c.from : clause == "audio" ? &c.file : nullptr;
        if (!into)
            return "history add takes from NAME and audio FILE after the quoted text, not \"" +
                   std::string(clause) + "\"";
        // A filled field means the clause was already seen. That is reliable only because an empty
        // name or file is refused below.
        if (!into->empty()) return "history add takes " + std::string(clause) + " once";
        argument = afterClause;
        if (auto e = takeArgument(argument, *into)) return e;
        // Nothing after the clause reads as an empty argument too.
        if (into->empty())
            return "history add ... " + std::string(clause) + " needs " +
                   (clause == "from" ? "a name" : "a file");
    }
    return std::nullopt;
}

// history add dictation|imported|call TEXT [from NAME] [audio FILE]; before from and audio the
// text is quoted, else it is the rest of the line.
Parsed parseHistoryAdd(Command& c, std::string_view rest, std::string_view) {
    auto [kind, argument] = splitWord(rest);
    if (kind != "dictation" && kind != "imported" && kind != "call")
        return "history add needs dictation, imported or call, not \"" + std::string(kind) + "\"";
    c.name = kind;
    argument = trim(argument);
    // Without a quote at the front the whole rest is the text, including words such as from and
    // audio. Since imported and call need a from clause, only dictation can succeed in this form.
    if (argument.empty() || argument.front() != '"') {
        std::string error;
        c.text = parseText(argument, error);
        if (!error.empty()) return error;
    } else {
        if (auto e = takeArgument(argument, c.text)) return e;
        if (auto e = parseHistoryClauses(c, argument)) return e;
    }
    if (c.text.empty()) return "history add needs a text";
    // The pairing of kind and clause is checked last, when both are known: a dictation must not
    // have a from name, and the other two kinds must have one.
    if (c.name == "dictation" && !c.from.empty())
        return "history add dictation takes no from NAME: only imported and call entries have one";
    if (c.name != "dictation" && c.from.empty())
        return "history add " + c.name +
               " needs from NAME (the file's name or the call's title) after the quoted text";
    return std::nullopt;
}

// damage history flip|truncate N|empty|folder
Parsed parseDamage(Command& c, std::string_view rest, std::string_view) {
    auto ws = words(rest);
    const char* usageText = "damage takes history and flip, truncate N, empty or folder";
    if (ws.empty()) return usageText;
    c.name = ws[0];
    // truncate is handled apart because it is the only form with a second word. A length of 0 is
    // allowed.
    if (c.name == "truncate") {
        const auto n = ws.size() == 2 ? number(ws[1]) : std::nullopt;
        if (!n || *n < 0) return "damage history truncate needs a length in bytes";
        c.number = *n;
        return std::nullopt;
    }
    if (ws.size() != 1 || (c.name != "flip" && c.name != "empty" && c.name != "folder")) return usageText;
    return std::nullopt;
}

// copy "TEXT" [as TYPE[,TYPE...]]: the text under each type, plain text when none is named.
Parsed parseCopy(Command& c, std::string_view rest, std::string_view) {
    rest = trim(rest);
    if (rest.empty() || rest.front() != '"') return "copy needs a quoted text";
    if (auto e = takeArgument(rest, c.text)) return e;
    if (rest.empty()) {
        // The path list carries the types. It is filled here too, so that after success it holds
        // at least one entry and nobody has to know about the default.
        c.path = {platform::ui::kPasteboardTypeString};
        return std::nullopt;
    }
    auto [as, types] = splitWord(rest);
    if (as != "as") return "copy takes as TYPE[,TYPE...] after the text";
    std::string_view list = trim(types);
    // Each turn takes the part before the first comma. For "a, b" the first type is "a" and the
    // list becomes " b"; the second turn finds no comma, adds "b" after trimming and empties the
    // list.
    while (!list.empty()) {
        auto comma = list.find(',');
        auto type = trim(list.substr(0, comma));
        if (type.empty()) return "copy as needs a type between the commas";
        c.path.emplace_back(type);
        list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
        // A comma with nothing behind it would end the loop quietly, because the list is then
        // empty or blank, so it is caught before the next turn.
        if (comma != std::string_view::npos && trim(list).empty())
            return "copy as needs a type after the comma";
    }
    if (c.path.empty()) return "copy as needs at least one type";
    return std::nullopt;
}

// snippet "TRIGGER" = "EXPANSION" and text-snippet "NAME" = "TEXT".
Parsed parseSnippet(Command& c, std::string_view rest, std::string_view command) {
    // Both rows have the same kind, and c.name is what tells the two sorts of snippet apart
    // afterwards. The test compares with the row's words, so these must stay "snippet".
    const bool autoreplace = command == "snippet";
    c.name = autoreplace ? "autoreplace" : "text";
    const std::string usage = std::string(command) + (autoreplace ? " needs \"TRIGGER\" = \"EXPANSION\""
                                                                  : " needs \"NAME\" = \"TEXT\"");
    std::string left, right;
    rest = trim(rest);
    if (rest.empty() || rest.front() != '"') return usage;
    if (auto e = takeArgument(rest, left)) return e;
    // takeArgument has already dropped the blanks after the first text, so the equals sign must be
    // the very next character; "a"="b" without blanks is read as well.
    if (rest.empty() || rest.front() != '=') return usage;
    rest = trim(rest.substr(1));
    if (rest.empty() || rest.front() != '"') return usage;
    if (auto e = takeArgument(rest, right)) return e;
    if (!rest.empty()) return usage + ", then nothing";
    // The order in c.path is part of the result: first the trigger or name, then the expansion or
    // text.
    c.path = {std::move(left), std::move(right)};
    return std::nullopt;
}

// A row number from 1.
Parsed parseRow(std::string_view argument, int& out, std::string_view what) {
    // Takes the place to write to as a parameter, because editor drag reads two rows into two
    // fields. what is put at the front of the message.
    auto n = number(argument);
    if (!n || *n < 1)
        return std::string(what) + " needs a row number from 1, not \"" + std::string(trim(argument)) + "\"";
    out = *n;
    return std::nullopt;
}

// picker hover N, picker click N and editor delete ROW.
Parsed parseRowNumber(Command& c, std::string_view rest, std::string_view command) {
    return parseRow(rest, c.number, command);
}

Parsed parseEditorOpen(Command& c, std::string_view rest, std::string_view) {
    auto ws = words(rest);
    if (ws.size() != 1 || (ws[0] != "autoreplace" && ws[0] != "text"))
        return "editor open needs autoreplace or text";
    c.name = ws[0];
    return std::nullopt;
}

// editor drag FROM TO
Parsed parseEditorDrag(Command& c, std::string_view rest, std::string_view command) {
    auto ws = words(rest);
    if (ws.size() != 2) return "editor drag needs the row dragged and the row it is dropped on";
    // The row that is dragged goes to c.number and the target to c.toRow. The first bad number
    // ends the reading, so only one message is given for a line.
    if (auto e = parseRow(ws[0], c.number, command)) return e;
    return parseRow(ws[1], c.toRow, command);
}

// editor type ROW left|right "TEXT"
Parsed parseEditorType(Command& c, std::string_view rest, std::string_view command) {
    auto [row, afterRow] = splitWord(rest);
    if (auto e = parseRow(row, c.number, command)) return e;
    auto [side, text] = splitWord(afterRow);
    if (side != "left" && side != "right") return "editor type ROW needs left or right, then the text";
    c.name = side;
    text = trim(text);
    // The quotes are required here, so an empty cell can be typed as two quotes; the text is not
    // tested for being empty.
    if (text.empty() || text.front() != '"') return "editor type needs a quoted text";
    if (auto e = takeArgument(text, c.text)) return e;
    if (!text.empty()) return "editor type takes one quoted text";
    return std::nullopt;
}

// An empty text gives false, which the callers use to catch a missing part. Signs and blanks are
// not digits, so a number checked this way cannot be negative.
bool allDigits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
}

// system version MAJOR.MINOR
Parsed parseSystemVersion(Command& c, std::string_view rest, std::string_view) {
    const auto ws = words(rest);
    const std::string usageText = "system version needs MAJOR.MINOR (15.0, 14.2)";
    if (ws.size() != 1) return usageText;
    const auto dot = ws[0].find('.');
    const auto major = ws[0].substr(0, dot);
    // Without a dot the major part is the whole word, since substr up to npos takes everything,
    // and the minor part is empty, which allDigits then refuses. So "15" alone is an error and
    // "15.0" becomes [15, 0].
    const auto minor = dot == std::string_view::npos ? std::string_view{} : ws[0].substr(dot + 1);
    // Two digits each at most: no system has had a version beyond that.
    if (!allDigits(major) || !allDigits(minor) || major.size() > 2 || minor.size() > 2 || major == "0")
        return usageText + ", not \"" + std::string(ws[0]) + "\"";
    // std::stoi cannot throw here: both parts were found to be one or two digits.
    c.value = nlohmann::json::array({std::stoi(std::string(major)), std::stoi(std::string(minor))});
    return std::nullopt;
}

// disk free BYTES|unknown
Parsed parseDiskFree(Command& c, std::string_view rest, std::string_view) {
    const auto ws = words(rest);
    if (ws.size() == 1 && ws[0] == "unknown") {
        // A JSON null stands for unknown, which keeps it apart from a disk with 0 bytes free.
        c.value = nullptr;
        return std::nullopt;
    }
    std::int64_t bytes = 0;
    // allDigits keeps out a minus sign that from_chars would read into a signed value. A number
    // beyond 64 bits fails the conversion and falls through to the message at the end.
    if (ws.size() == 1 && allDigits(ws[0])) {
        auto [end, ec] = std::from_chars(ws[0].data(), ws[0].data() + ws[0].size(), bytes);
        if (ec == std::errc() && end == ws[0].data() + ws[0].size()) {
            c.value = bytes;
            return std::nullopt;
        }
    }
    return "disk free needs a number of bytes or unknown, not \"" + std::string(trim(rest)) + "\"";
}

// banner press "TITLE"
Parsed parseBannerPress(Command& c, std::string_view rest, std::string_view command) {
    if (auto e = parseExpected(c, trim(rest), command)) return e;
    if (c.text.empty()) return "banner press needs the title of one of the banner's actions";
    return std::nullopt;
}

Parsed parseScreenNotch(Command&, std::string_view rest, std::string_view) {
    if (!words(rest).empty()) return "screen takes notch or W H";
    return std::nullopt;
}

// screen W H: whole points, large enough to hold the menu bar and a window.
Parsed parseScreenSize(Command& c, std::string_view rest, std::string_view) {
    constexpr int screenSizeLeast = 200, screenSizeMost = 16384;
    const auto ws = words(rest);
    auto side = [](std::string_view w) -> std::optional<int> {
        int v = 0;
        // At most five digits, as many as 16384 has. That is why the conversion below needs no
        // check for overflow or leftover characters.
        if (w.empty() || w.size() > 5 || !allDigits(w)) return std::nullopt;
        std::from_chars(w.data(), w.data() + w.size(), v);
        if (v < screenSizeLeast || v > screenSizeMost) return std::nullopt;
        return v;
    };
    // The row is chosen by the digit that starts the line's second word, so both numbers are still
    // in rest and are read here together.
    const auto width = ws.size() == 2 ? side(ws[0]) : std::nullopt;
    const auto height = ws.size() == 2 ? side(ws[1]) : std::nullopt;
    if (!width || !height)
        return "screen needs a width and a height in whole points from 200 to 16384 (screen 1024 600)";
    c.x = *width;
    c.y = *height;
    return std::nullopt;
}

// A view named by its identifier: #ID, one word.
Parsed parseViewName(Command& c, std::string_view word, std::string_view command) {
    // A lone # has no name behind it and is refused. c.identifier is kept without the mark, so
    // "#switch.auto" is stored as "switch.auto".
    if (word.size() < 2 || word.front() != '#')
        return std::string(command) + " needs a view's #ID (#switch.auto), not \"" + std::string(word) + "\"";
    c.identifier = word.substr(1);
    return std::nullopt;
}

// A quoted text that must be there, and nothing after it.
Parsed parseQuotedOnly(std::string_view rest, std::string& out, std::string_view command,
                       std::string_view what) {
    rest = trim(rest);
    if (rest.empty() || rest.front() != '"')
        return std::string(command) + " needs " + std::string(what) + " in double quotes";
    // An empty quoted text passes; a caller that needs characters, such as parseClickText, tests
    // for it.
    if (auto e = takeArgument(rest, out)) return e;
    if (!rest.empty()) return std::string(command) + " takes nothing after the quoted text";
    return std::nullopt;
}

// click "TEXT"
Parsed parseClickText(Command& c, std::string_view rest, std::string_view) {
    if (auto e = parseQuotedOnly(rest, c.text, "click", "the title of what is clicked")) return e;
    if (c.text.empty()) return "click needs the title of what is clicked, not \"\"";
    return std::nullopt;
}

// click #ID, toggle #ID and hover #ID.
Parsed parseViewOnly(Command& c, std::string_view rest, std::string_view command) {
    const auto ws = words(rest);
    // Cuts the command at its first blank, so a row written with its argument's shape gives only
    // the verb in messages. A command of one word is kept whole, because substr up to npos takes
    // everything.
    const auto name = std::string(command).substr(0, command.find(' '));
    if (ws.size() != 1) return name + " needs one view's #ID (#switch.auto)";
    return parseViewName(c, ws[0], name);
}

// click #ID [right|+ctrl|at FRACTION]
Parsed parseClickView(Command& c, std::string_view rest, std::string_view) {
    const auto ws = words(rest);
    // The second word is looked at so that two views in one line get the message about one view,
    // not the one about the words allowed after it.
    if (ws.empty() || (ws.size() > 1 && ws[1].front() == '#'))
        return "click needs one view's #ID (#switch.auto)";
    if (auto e = parseViewName(c, ws[0], "click")) return e;
    if (ws.size() == 1) return std::nullopt;
    if (ws.size() == 2 && ws[1] == "right") {
        c.rightButton = true;
        return std::nullopt;
    }
    if (ws.size() == 2 && ws[1] == "+ctrl") {
        c.modifiers.control = true;
        return std::nullopt;
    }
    if (ws[1] == "at") {
        double v = 0;
        // With a count other than three the number is an empty view. The conversion then fails,
        // and the count is tested first in the condition, so all wrong forms end in the same
        // message.
        const auto number = ws.size() == 3 ? ws[2] : std::string_view();
        auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), v);
        if (ws.size() != 3 || ec != std::errc() || end != number.data() + number.size() || !std::isfinite(v))
            return "click #ID at needs the fraction of the view's width (0.5 is its middle)";
        // The flag says that a fraction was given, so that 0 can be told from no fraction at all.
        // The value only has to be finite; it is not held between 0 and 1 here.
        c.atFraction = true;
        c.amount = v;
        return std::nullopt;
    }
    // Quotes everything from the second word to the end of the line. The words are slices of rest,
    // so subtracting the data() pointers gives the place to cut.
    return "click #ID takes right, +ctrl or at FRACTION after the #ID, not \"" +
           std::string(trim(rest.substr(static_cast<std::size_t>(ws[1].data() - rest.data())))) + "\"";
}

// press #ID SECONDS
Parsed parsePress(Command& c, std::string_view rest, std::string_view command) {
    const auto ws = words(rest);
    if (ws.size() != 2) return "press needs #ID and how many seconds the button is held";
    if (auto e = parseViewName(c, ws[0], command)) return e;
    // parseSeconds works on the single word and brings its own limits and messages, under the name
    // press.
    return parseSeconds(c, ws[1], command);
}

// choose #ID "ITEM"
Parsed parseChoose(Command& c, std::string_view rest, std::string_view command) {
    auto [view, item] = splitWord(rest);
    if (auto e = parseViewName(c, view, command)) return e;
    std::string error;
    // The title may be written with or without quotes; either way blanks around it are dropped
    // first.
    c.text = parseText(trim(item), error);
    if (!error.empty()) return error;
    if (c.text.empty()) return "choose #ID needs the item's title";
    return std::nullopt;
}

// slide #ID VALUE [drag]
Parsed parseSlide(Command& c, std::string_view rest, std::string_view command) {
    const auto ws = words(rest);
    if (ws.size() < 2 || ws.size() > 3) return "slide needs #ID, a value and maybe drag";
    if (auto e = parseViewName(c, ws[0], command)) return e;
    double v = 0;
    auto [end, ec] = std::from_chars(ws[1].data(), ws[1].data() + ws[1].size(), v);
    // The value may be negative or have a fraction; whether it suits the control is not decided
    // here.
    if (ec != std::errc() || end != ws[1].data() + ws[1].size() || !std::isfinite(v))
        return "slide #ID needs a number as the value, not \"" + std::string(ws[1]) + "\"";
    c.amount = v;
    if (ws.size() == 3) {
        if (ws[2] != "drag")
            return "slide #ID VALUE takes drag after the value, not \"" + std::string(ws[2]) + "\"";
        c.drag = true;
    }
    return std::nullopt;
}

// field #ID "TEXT" [+return]
Parsed parseTypeInto(Command& c, std::string_view rest, std::string_view) {
    auto [view, afterView] = splitWord(rest);
    if (auto e = parseViewName(c, view, "field")) return e;
    afterView = trim(afterView);
    if (afterView.empty() || afterView.front() != '"')
        return "field #ID needs the text in double quotes (\"\" clears the field)";
    // takeArgument leaves only what follows the closing quote in afterView, so blanks or even
    // +return inside the quotes stay part of the text.
    if (auto e = takeArgument(afterView, c.text)) return e;
    const auto ws = words(afterView);
    if (ws.size() == 1 && ws[0] == "+return") {
        c.pressReturn = true;
        return std::nullopt;
    }
    if (!ws.empty()) return "field #ID \"TEXT\" takes +return after the text, nothing else";
    return std::nullopt;
}

// drop FILE [FILE...] [on #ID]: a file named "on" is quoted.
Parsed parseDrop(Command& c, std::string_view rest, std::string_view command) {
    rest = trim(rest);
    while (!rest.empty()) {
        auto [word, afterWord] = splitWord(rest);
        // The word is compared before its quotes are read. A quoted "on" still has them and so
        // does not match, which is how a file of that name can be dropped.
        if (word == "on") {
            const auto ws = words(afterWord);
            if (ws.size() != 1) return "drop ... on needs one view's #ID, then nothing";
            if (auto e = parseViewName(c, ws[0], "drop ... on")) return e;
            // Leaves the loop at once, as parseViewName has taken the last word. The test after
            // the loop still runs, so "drop on #list" is refused for naming no file.
            break;
        }
        std::string file;
        if (auto e = takeArgument(rest, file)) return e;
        if (file.empty()) return std::string(command) + " needs file names, not \"\"";
        c.path.push_back(std::move(file));
    }
    if (c.path.empty()) return "drop needs one file or more, then maybe on #ID";
    return std::nullopt;
}

Parsed parseAppearance(Command& c, std::string_view rest, std::string_view) {
    const auto ws = words(rest);
    if (ws.size() != 1 || (ws[0] != "light" && ws[0] != "dark")) return "appearance needs light or dark";
    c.name = ws[0];
    return std::nullopt;
}

// A window's title, quoted or as written; empty: none given.
Parsed parseWindowTitle(Command& c, std::string_view rest, std::string_view) {
    std::string error;
    // Without a title c.text is empty and the line is accepted; parseWindowTitleNeeded adds the
    // test for the commands that cannot do without one.
    c.text = parseText(trim(rest), error);
    if (!error.empty()) return error;
    return std::nullopt;
}

// A window's title that must be there.
Parsed parseWindowTitleNeeded(Command& c, std::string_view rest, std::string_view command) {
    if (auto e = parseWindowTitle(c, rest, command)) return e;
    if (c.text.empty()) return std::string(command) + " needs a window's title";
    return std::nullopt;
}

// resize [TITLE] WIDTH HEIGHT: the frame's size in whole points, after the window's title if any.
Parsed parseResize(Command& c, std::string_view rest, std::string_view) {
    const std::string usageText = "resize needs [TITLE] and the frame's width and height in whole points "
                                  "from 1 to 16384 (resize 480 700)";
    auto ws = words(rest);
    if (ws.size() < 2) return usageText;
    auto side = [](std::string_view w) -> std::optional<int> {
        int v = 0;
        // Five digits at most keep the value far below the limit of an int, so the result of
        // from_chars needs no check.
        if (w.size() > 5 || !allDigits(w)) return std::nullopt;
        std::from_chars(w.data(), w.data() + w.size(), v);
        if (v < 1 || v > 16384) return std::nullopt;
        return v;
    };
    // The two sizes are counted from the end of the line, because the title before them may have
    // several words and may itself end in a number.
    const auto width = side(ws[ws.size() - 2]);
    const auto height = side(ws[ws.size() - 1]);
    if (!width || !height) return usageText;
    // The title is what comes before the two numbers, as close and print window read it.
    const std::string_view trimmed = trim(rest);
    // The words and trimmed are slices of the same text, so this difference is the width's offset.
    // For "Basics 480 700" it is 7 and the title is "Basics"; for "480 700" it is 0 and the title
    // is empty.
    const auto titleEnd = static_cast<std::size_t>(ws[ws.size() - 2].data() - trimmed.data());
    std::string error;
    c.text = parseText(trim(trimmed.substr(0, titleEnd)), error);
    if (!error.empty()) return error;
    c.x = *width;
    c.y = *height;
    return std::nullopt;
}

// open settings [SECTION]: a section by its case name.
Parsed parseOpenSettings(Command& c, std::string_view rest, std::string_view) {
    const auto ws = words(rest);
    if (ws.empty()) return std::nullopt;
    std::string names;
    // The loop looks for the section and at the same time gathers all the names. When it runs to
    // its end nothing has matched, and names is then the full list for the message. With two words
    // or more no section can match.
    for (auto section : allSettingsSections) {
        if (ws.size() == 1 && rawValue(section) == ws[0]) {
            c.name = ws[0];
            return std::nullopt;
        }
        names += (names.empty() ? "" : ", ") + std::string(rawValue(section));
    }
    return "open settings takes nothing or one section (" + names + "), not \"" + std::string(trim(rest)) +
           "\"";
}

// In the order of the README's list. A row's words pick it: the first word, or the first two where
// rows share their first word.
const CommandSyntax languageRows[] = {
    // The desktop, the keyboard and the process.
    {"app", "app BUNDLE-ID [NAME]", Kind::app, parseApp},
    {"field", "field plain|secure", Kind::field, parseField},
    {"source", "source INPUT-SOURCE-ID", Kind::source, parseSource},
    {"speed", "speed SECONDS", Kind::speed, parseSeconds},
    {"type", "type TEXT", Kind::type, parseType},
    {"key", "key NAME-OR-CODE [+shift] [+ctrl] [+opt] [+cmd] [+fn] [after SECONDS]", Kind::key,
     parseKeyPress},
    {"hold", "hold KEY [+shift] [+ctrl] [+opt] [+cmd] [+fn]", Kind::hold, parseHeldKey},
    {"release", "release KEY", Kind::release, parseHeldKey},
    {"click", "click", Kind::click, noArguments},
    {"wait", "wait SECONDS", Kind::wait, parseSeconds},
    {"set", "set KEY VALUE", Kind::set, parseSet},
    {"env", "env NAME VALUE", Kind::env, parseEnv},
    {"memory", "memory warning|critical", Kind::memoryPressure, parseMemory},
    {"secure-input", "secure-input hold|release", Kind::secureInput, parseSecureInput},
    {"print secure-input", "print secure-input", Kind::printSecureInput, parsePrintSubject},
    {"system version", "system version MAJOR.MINOR", Kind::systemVersion, parseSystemVersion},
    {"disk free", "disk free BYTES|unknown", Kind::diskFree, parseDiskFree},
    {"relaunch", "relaunch", Kind::relaunch, noArguments},
    {"kill", "kill", Kind::kill, noArguments},
    {"crash helper", "crash helper [segv|abort|bus|ill]", Kind::crashHelper, parseCrashHelper},
    {"update feed", "update feed VERSION [beta] [critical] [min-system X.Y] [tampered|unsigned|oversized]",
     Kind::updateFeed, parseUpdateFeed},
    {"update source", "update source loopback|file", Kind::updateSource, parseUpdateSource},
    {"feedback-server",
     "feedback-server [status N] [token TEXT|no-token|body TEXT] [upload-status N] [silent]",
     Kind::feedbackServer, parseFeedbackServer},
    {"print feedback-server", "print feedback-server", Kind::printFeedbackServer, parsePrintSubject},
    {"expect feedback-server", "expect feedback-server TEXT", Kind::expectFeedbackServer, parseSought},
    {"print bundle", "print bundle", Kind::printBundle, noArguments},
    {"expect bundle", "expect bundle VERSION", Kind::expectBundle, parseExpectBundle},
    // What a person sees, and the checks of it.
    {"print", "print", Kind::print, noArguments},
    {"expect text", "expect text TEXT", Kind::expectText, parseExpected},
    {"expect source", "expect source INPUT-SOURCE-ID", Kind::expectSource, parseExpectSource},
    {"expect sound", "expect sound NAME", Kind::expectSound, parseSound},
    {"expect no-sound", "expect no-sound NAME", Kind::expectNoSound, parseSound},
    {"expect log", "expect log TEXT", Kind::expectLog, parseSought},
    {"expect no-log", "expect no-log TEXT", Kind::expectNoLog, parseSought},
    {"expect opened", "expect opened TEXT", Kind::expectOpened, parseSought},
    {"print opened", "print opened", Kind::printOpened, parsePrintSubject},
    // The menu bar and the alerts.
    {"print status", "print status", Kind::printStatus, parsePrintSubject},
    {"click status", "click status [right] [+ctrl] [+opt]", Kind::clickStatus, parseClickStatus},
    {"print menu", "print menu", Kind::printMenu, parsePrintSubject},
    {"expect menu-row", "expect menu-row TEXT", Kind::expectMenuRow, parseSought},
    {"expect no-menu-row", "expect no-menu-row TEXT", Kind::expectNoMenuRow, parseSought},
    {"menu pick", "menu pick TITLE", Kind::menuPick, parseMenuPick},
    {"menu key", "menu key KEY [+shift] [+ctrl] [+opt] [+cmd]", Kind::menuKey, parseKey},
    {"menu close", "menu close", Kind::menuClose, noArguments},
    {"expect status", "expect status TEXT", Kind::expectStatus, parseExpected},
    {"answer", "answer N [with \"TEXT\"[, \"TEXT\"]]", Kind::answer, parseAnswer},
    {"open-panel", "open-panel choose PATH|cancel", Kind::openPanel, parseOpenPanel},
    {"save-panel", "save-panel choose PATH|cancel", Kind::savePanel, parseSavePanel},
    {"print banner", "print banner", Kind::printBanner, parsePrintSubject},
    {"expect banner", "expect banner TEXT", Kind::expectBanner, parseSought},
    {"expect alert", "expect alert TEXT", Kind::expectAlert, parseSought},
    {"expect no-banner", "expect no-banner", Kind::expectNoBanner, noArguments},
    {"banner press", "banner press \"TITLE\"", Kind::bannerPress, parseBannerPress},
    {"expect quit", "expect quit [STATUS]", Kind::expectQuit, parseExpectQuit},
    // The Globe key and the guard helper.
    {"print guard", "print guard", Kind::printGuard, parsePrintSubject},
    {"print hotkeys", "print hotkeys", Kind::printHotkeys, parsePrintSubject},
    {"expect globe", "expect globe nothing|inputSource|emoji|dictation|absent", Kind::expectGlobe,
     parseExpectGlobe},
    // Caps Lock.
    {"print caps", "print caps", Kind::printCaps, parsePrintSubject},
    {"keyboard attach", "keyboard attach \"NAME\" [refuses not-open|timeout]", Kind::keyboardAttach,
     parseKeyboard},
    {"keyboard detach", "keyboard detach \"NAME\"", Kind::keyboardDetach, parseKeyboard},
    {"key-mapping add", "key-mapping add SRC DST", Kind::keyMappingAdd, parseKeyMappingAdd},
    {"expect key-mapping", "expect key-mapping TEXT", Kind::expectKeyMapping, parseExpectKeyMapping},
    {"wake", "wake", Kind::wake, noArguments},
    {"expect caps-light", "expect caps-light on|off", Kind::expectCapsLight, parseCapsLight},
    // The audio hardware.
    {"mic", "mic [UID] wav FILE|tones TEXT|zeros|noise LEVEL|none", Kind::micFeed, parseMic},
    {"device add", "device add input|output UID NAME", Kind::deviceAdd, parseDeviceAdd},
    {"device remove", "device remove UID", Kind::deviceRemove, parseDeviceRemove},
    {"device default", "device default input|output UID", Kind::deviceDefault, parseDeviceDefault},
    {"permission microphone", "permission microphone granted|denied|ask yes|ask no", Kind::permission,
     parsePermission},
    {"permission system-audio", "permission system-audio granted|denied|silent", Kind::systemAudioPermission,
     parseSystemAudioPermission},
    {"permission accessibility", "permission accessibility granted|denied", Kind::accessibilityPermission,
     parseAccessibilityPermission},
    {"system-audio", "system-audio tones TEXT|file PATH|stop|stall|resume", Kind::systemAudio,
     parseSystemAudio},
    {"print audio", "print audio", Kind::printAudio, parsePrintSubject},
    {"expect volume", "expect volume input|output PERCENT", Kind::expectVolume, parseExpectVolume},
    // The dictation models.
    {"model parakeet", "model parakeet tone|none", Kind::modelParakeet, parseModelParakeet},
    {"model whisper", "model whisper NAME", Kind::modelWhisper, parseModelWhisper},
    {"whisper says", "whisper says TEXT [after SECONDS]", Kind::whisperSays, parseWhisperSays},
    // The history.
    {"history add", "history add dictation|imported|call TEXT [from NAME] [audio WAV-FILE]", Kind::historyAdd,
     parseHistoryAdd},
    {"print history", "print history", Kind::printHistory, parsePrintSubject},
    {"expect history", "expect history TEXT", Kind::expectHistory, parseSought},
    {"expect no-history", "expect no-history TEXT", Kind::expectNoHistory, parseSought},
    {"expect file", "expect file PATH \"TEXT\" [mode MODE]", Kind::expectFile, parseExpectFile},
    {"expect no-file", "expect no-file PATH", Kind::expectNoFile, parseExpectFile},
    {"expect revealed", "expect revealed TEXT", Kind::expectRevealed, parseSought},
    {"damage history", "damage history flip|truncate N|empty|folder", Kind::historyDamage, parseDamage},
    {"print files", "print files history", Kind::printFiles, parsePrintFiles},
    {"copy", "copy \"TEXT\" [as TYPE[,TYPE…]]", Kind::copy, parseCopy},
    {"history lock", "history lock", Kind::historyLock, noArguments},
    {"history unlock", "history unlock", Kind::historyUnlock, noArguments},
    // The snippets.
    {"snippet", "snippet \"TRIGGER\" = \"EXPANSION\"", Kind::snippetAdd, parseSnippet},
    {"text-snippet", "text-snippet \"NAME\" = \"TEXT\"", Kind::snippetAdd, parseSnippet},
    {"print picker", "print picker", Kind::printPicker, parsePrintSubject},
    {"picker hover", "picker hover N", Kind::pickerHover, parseRowNumber},
    {"picker leave", "picker leave", Kind::pickerLeave, noArguments},
    {"picker click", "picker click N", Kind::pickerClick, parseRowNumber},
    {"print tip", "print tip", Kind::printTip, parsePrintSubject},
    {"editor open", "editor open autoreplace|text", Kind::editorOpen, parseEditorOpen},
    {"editor type", "editor type ROW left|right \"TEXT\"", Kind::editorType, parseEditorType},
    {"editor delete", "editor delete ROW", Kind::editorDelete, parseRowNumber},
    {"editor drag", "editor drag FROM TO", Kind::editorDrag, parseEditorDrag},
    {"print editor", "print editor", Kind::printEditor, parsePrintSubject},
    {"editor close", "editor close", Kind::editorClose, noArguments},
    // The screens, the pointer and the dictation indicator.
    {"screen notch", "screen notch", Kind::screenNotch, parseScreenNotch},
    {"screen W", "screen W H", Kind::screenSize, parseScreenSize},
    {"mouse", "mouse X Y", Kind::mouse, parsePoint},
    {"print indicator", "print indicator", Kind::printIndicator, parsePrintSubject},
    {"expect indicator", "expect indicator TEXT", Kind::expectIndicator, parseExpected},
    {"expect indicator-at", "expect indicator-at X Y", Kind::expectIndicatorAt, parsePoint},
    {"expect no-indicator", "expect no-indicator", Kind::expectNoIndicator, noArguments},
    {"click toast", "click toast", Kind::clickToast, noArguments},
    // The system's keyboard shortcuts in System Settings.
    {"system-shortcut", "system-shortcut ID on|off|KEY [+shift] [+ctrl] [+opt] [+cmd] [+fn]",
     Kind::systemShortcut, parseSystemShortcut},
    {"print system-shortcuts", "print system-shortcuts", Kind::printSystemShortcuts, parsePrintSubject},
    // The audio importer.
    {"import", "import FILE|cancel", Kind::importFile, parseImport},
    {"fail", "fail next-write ERRNO", Kind::failNextWrite, parseFailNextWrite},
    {"print import", "print import", Kind::printImport, parsePrintSubject},
    {"expect import", "expect import running|none|done|partial|cancelled|empty|unreadable|engineFailed",
     Kind::expectImport, parseExpectImport},
    // The calls folder.
    {"print calls", "print calls", Kind::printCalls, parsePrintSubject},
    // The program's windows.
    {"open settings", "open settings [SECTION]", Kind::openSettings, parseOpenSettings},
    {"open release-notes", "open release-notes", Kind::openReleaseNotes, noArguments},
    {"open history", "open history", Kind::openHistory, noArguments},
    {"open welcome", "open welcome", Kind::openWelcome, noArguments},
    {"open feedback", "open feedback", Kind::openFeedback, noArguments},
    {"print window", "print window [TITLE]", Kind::printWindow, parseWindowTitle},
    {"click \"TEXT\"", "click \"TEXT\"", Kind::clickView, parseClickText},
    {"click #ID", "click #ID [right|+ctrl|at FRACTION]", Kind::clickView, parseClickView},
    {"press", "press #ID SECONDS", Kind::press, parsePress},
    {"toggle", "toggle #ID", Kind::toggle, parseViewOnly},
    {"choose", "choose #ID \"ITEM\"", Kind::choose, parseChoose},
    {"slide", "slide #ID VALUE [drag]", Kind::slide, parseSlide},
    {"field #ID", "field #ID \"TEXT\" [+return]", Kind::typeInto, parseTypeInto},
    {"hover", "hover #ID", Kind::hover, parseViewOnly},
    {"drop", "drop FILE [FILE…] [on #ID]", Kind::drop, parseDrop},
    {"appearance", "appearance light|dark", Kind::appearance, parseAppearance},
    {"close", "close [TITLE]", Kind::closeWindow, parseWindowTitle},
    {"resize", "resize [TITLE] WIDTH HEIGHT", Kind::resizeWindow, parseResize},
    {"front", "front TITLE", Kind::frontWindow, parseWindowTitleNeeded},
    {"expect window", "expect window \"TEXT\"", Kind::expectWindow, parseSought},
    {"expect no-window", "expect no-window \"TEXT\"", Kind::expectNoWindow, parseSought},
    {"expect window-open", "expect window-open TITLE", Kind::expectWindowOpen, parseWindowTitleNeeded},
    {"expect no-window-open", "expect no-window-open TITLE", Kind::expectNoWindowOpen,
     parseWindowTitleNeeded},
};

// What a line says when its first word starts rows but its second picks none of them.
struct Family {
    std::string_view word;
    // A plain function pointer, which a lambda without captures converts to. The return type has
    // to be std::string itself, so the lambdas that return a literal spell it out.
    std::string (*unknown)(std::string_view subject);
};

// Messages written by hand for first words that are shared by several rows. They are not derived
// from the table, so a new row under one of these words needs its text changed here as well.
const Family families[] = {
    {"print", [](std::string_view) -> std::string { return printSubjects; }},
    {"click",
     [](std::string_view) -> std::string { return "click takes nothing, status, toast, \"TEXT\" or #ID"; }},
    {"expect",
     [](std::string_view subject) {
         return "unknown expectation \"" + std::string(subject) +
                "\" (text, source, log, no-log, sound, no-sound, opened, status, menu-row, no-menu-row, banner, "
                "no-banner, volume, indicator, no-indicator, history, no-history, quit, window, no-window, "
                "window-open, no-window-open, bundle, feedback-server)";
     }},
    {"menu",
     [](std::string_view action) {
         return "unknown menu action \"" + std::string(action) + "\" (pick, key, close)";
     }},
    {"device",
     [](std::string_view action) {
         return "unknown device action \"" + std::string(action) + "\" (add, remove, default)";
     }},
    {"permission",
     [](std::string_view) -> std::string {
         return "permission needs microphone and granted, denied, ask yes or ask no, system-audio and "
                "granted, denied or silent, or accessibility and granted or denied";
     }},
    {"model",
     [](std::string_view) -> std::string {
         return "model needs parakeet tone, parakeet none or whisper NAME";
     }},
    {"whisper", [](std::string_view) -> std::string { return "whisper takes says TEXT [after SECONDS]"; }},
    {"history",
     [](std::string_view) -> std::string {
         return "history takes add dictation|imported|call TEXT [from NAME] [audio FILE], lock or unlock";
     }},
    {"damage",
     [](std::string_view) -> std::string {
         return "damage takes history and flip, truncate N, empty or folder";
     }},
    {"picker", [](std::string_view) -> std::string { return "picker takes hover N, leave or click N"; }},
    {"editor",
     [](std::string_view) -> std::string { return "editor takes open, type, delete, drag or close"; }},
    {"keyboard", [](std::string_view) -> std::string { return "keyboard takes attach or detach"; }},
    {"key-mapping",
     [](std::string_view) -> std::string {
         return "key-mapping takes add and two HID usages (key-mapping add 0x700000029 0x700000035)";
     }},
    {"screen", [](std::string_view) -> std::string { return "screen takes notch or W H"; }},
};

// A family without its own message lists the second words of its rows.
std::string unknownInFamily(std::string_view word, std::string_view subject) {
    // The messages written by hand come first; the list below is built only for words that have
    // none.
    for (const auto& family : families)
        if (family.word == word) return family.unknown(subject);
    std::vector<std::string_view> subjects;
    // Collects the second words in the table's order. For an unknown word after open this gives
    // "open takes settings, release-notes, history, welcome or feedback".
    for (const auto& row : languageRows)
        if (auto [first, second] = splitWord(row.words); first == word) subjects.push_back(second);
    std::string list;
    // The first entry gets no separator, the last one " or " and those between a comma. With a
    // single entry the first rule wins, as in "system takes version".
    for (std::size_t i = 0; i < subjects.size(); ++i)
        list += (i == 0 ? "" : i + 1 == subjects.size() ? " or " : ", ") + std::string(subjects[i]);
    return std::string(word) + " takes " + list;
}

// A row's second word that stands for the shape of an argument: "TEXT" for a quoted text, #ID for
// an identifier. Such a row takes a line whose next word has that shape (click "Basics", click #mode).
// A bare capital word (W) stands for a number (screen 1024 600).
bool isArgumentShape(std::string_view second) {
    // Reads the first character without a test, so second must not be empty; parseCommand sorts
    // out rows of one word before it asks.
    return second.front() == '"' || second.front() == '#' || (second.front() >= 'A' && second.front() <= 'Z');
}
// A capital word in the row asks for a digit at the front of the line's word; otherwise both must
// start with the same mark, a quote or a #. Only the first character is compared, and the row's
// parse function judges the rest.
bool takesShape(std::string_view second, std::string_view subject) {
    if (subject.empty()) return false;
    if (second.front() >= 'A' && second.front() <= 'Z')
        return subject.front() >= '0' && subject.front() <= '9';
    return subject.front() == second.front();
}

// Finds the line's row and reads its arguments. A word that starts rows of two words names the
// row by its second, or by the shape of its next word; the row of the word alone (print, click) is
// the line without arguments, or with arguments no other row of the word takes (field plain).
Parsed parseCommand(Command& c, std::string_view word, std::string_view rest) {
    const auto [subject, afterSubject] = splitWord(rest);
    const CommandSyntax* alone = nullptr;
    const CommandSyntax* named = nullptr;
    const CommandSyntax* shaped = nullptr;
    bool family = false;
    // The loop goes through the whole table without stopping, so the order of the rows does not
    // matter. Two rows with the same words would both match, and the later one would win.
    for (const auto& row : languageRows) {
        const auto [first, second] = splitWord(row.words);
        if (first != word) continue;
        if (second.empty()) {
            alone = &row;
        } else if (isArgumentShape(second)) {
            if (takesShape(second, subject)) shaped = &row;
        } else {
            // Set by rows with a real second word only. A word such as field, which has just a
            // bare row and a shaped one, is no family, and "field plain" can therefore fall to the
            // bare row.
            family = true;
            if (second == subject) named = &row;
        }
    }
    // A second word that matches exactly comes first, then the shape. The bare row is last: in a
    // family it is taken only when nothing follows, so "click foo" is reported as unknown and not
    // read as a plain click with arguments.
    const CommandSyntax* row = named                                      ? named
                               : shaped                                   ? shaped
                               : alone && (!family || trim(rest).empty()) ? alone
                                                                          : nullptr;
    if (!row)
        return family ? unknownInFamily(word, subject) : "unknown command \"" + std::string(word) + "\"";
    c.kind = row->kind;
    // The index is the distance from the start of the table, the same table scenarioLanguage
    // returns, so the command's syntax can be found again from it.
    c.row = static_cast<std::size_t>(row - std::begin(languageRows));
    // A second word that named the row is used up, so only what follows it is passed on. A word
    // matched by its shape is itself an argument and stays in rest, as the 1024 in "screen 1024
    // 600".
    return row->parse(c, named ? afterSubject : rest, row->words);
}

} // namespace

// The span refers to a constant table with static storage, so it stays valid for as long as the
// program runs.
std::span<const CommandSyntax> scenarioLanguage() { return languageRows; }

// Reads a text with or without quotes. The error text is cleared first and is the only sign of
// failure, since an empty result is also a valid text; callers have to look at it.
std::string parseText(std::string_view argument, std::string& error) {
    error.clear();
    std::string out;
    // A quote counts as the opening one only at the very front, so callers trim first where
    // leading blanks are possible. In a text without quotes at the front, later quotes are
    // ordinary characters.
    bool isQuoted = !argument.empty() && argument.front() == '"';
    std::size_t i = isQuoted ? 1 : 0;
    bool closed = false;
    for (; i < argument.size(); ++i) {
        char c = argument[i];
        if (isQuoted && c == '"') {
            closed = true;
            // Steps past the closing quote before leaving the loop, so that i marks what follows
            // it for the check after the loop.
            ++i;
            break;
        }
        if (c != '\\') {
            out += c;
            continue;
        }
        // Moves on to the character after the backslash and at the same time tests that there is
        // one, so the switch does not read past the end.
        if (++i == argument.size()) {
            error = "a backslash ends the text (write \\\\ for one)";
            return {};
        }
        switch (argument[i]) {
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'b': out += '\b'; break;
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case 'x': {
            // One byte as written, valid UTF-8 or not: a script can hand over what another
            // application might.
            auto hex = [](char h) {
                return h >= '0' && h <= '9'   ? h - '0'
                       : h >= 'a' && h <= 'f' ? h - 'a' + 10
                       : h >= 'A' && h <= 'F' ? h - 'A' + 10
                                              : -1;
            };
            // Each digit is looked up only if it lies inside the text; a missing one counts as -1,
            // like a character that is no hex digit.
            const int high = i + 1 < argument.size() ? hex(argument[i + 1]) : -1;
            const int low = i + 2 < argument.size() ? hex(argument[i + 2]) : -1;
            if (high < 0 || low < 0) {
                error = "\\x needs two hex digits (\\xC3)";
                return {};
            }
            // The two digits make one byte: \x41 gives 4 * 16 + 1 = 65, the letter A. The index
            // then moves over both digits, and the loop's own step goes to the character after
            // them.
            out += static_cast<char>(high * 16 + low);
            i += 2;
            break;
        }
        default: error = std::string("unknown escape \\") + argument[i]; return {};
        }
    }
    if (isQuoted && !closed) {
        error = "missing closing quote";
        return {};
    }
    // Blanks may follow the closing quote, anything else is an error. The text inside the quotes
    // is not returned in that case.
    if (isQuoted && !trim(argument.substr(i)).empty()) {
        error = "text after the closing quote";
        return {};
    }
    return out;
}

// Chooses the JSON type from how the value is written: quoted text, true or false, whole number,
// other number, and else the words as they stand. Only a quoted value can fail, with the message
// from parseText.
nlohmann::json parseValue(std::string_view argument, std::string& error) {
    error.clear();
    auto s = trim(argument);
    // Quotes come first, so "true" and "12" in quotes stay texts and a script can set a text that
    // looks like another type.
    if (!s.empty() && s.front() == '"') return parseText(s, error);
    if (s == "true") return true;
    if (s == "false") return false;
    if (onlyNumberCharacters(s)) {
        std::int64_t i = 0;
        // from_chars does not read a leading plus, so it is skipped by adding the result of the
        // comparison, 0 or 1. Reading s.front() is fine because onlyNumberCharacters has found at
        // least one digit.
        auto [iend, iec] = std::from_chars(s.data() + (s.front() == '+'), s.data() + s.size(), i);
        // The whole text must be used up. "1e3" stops at the e and goes on to the double, 1000; a
        // whole number too large for 64 bits fails here and becomes a double as well.
        if (iec == std::errc() && iend == s.data() + s.size()) return i;
        double d = 0;
        auto [dend, dec] = std::from_chars(s.data() + (s.front() == '+'), s.data() + s.size(), d);
        if (dec == std::errc() && dend == s.data() + s.size()) return d;
    }
    // Text that only looked like a number, such as "1-2", ends here too and is kept as a string,
    // without an error.
    return std::string(s);
}

std::string shownLine(std::string_view line) {
    // The script's own backslash escapes stay as written.
    return platform::text::escapedControls(line, {.named = "", .kept = "\t", .quoted = ""});
}

std::string quoteText(std::string_view text) {
    // The named controls, newline as n, tab as t and backspace as b, and the quoted characters
    // match escapes that parseText reads. The two lists have to be changed together if a shown
    // text is to be usable in a script again.
    return "\"" +
           platform::text::escapedControls(text, {.named = "\nn\tt\bb", .kept = "", .quoted = "\"\\"}) + "\"";
}

// Reads every line even after an error, so one pass reports all faulty lines. A line ends up in
// commands or in errors, not in both, and blank lines and comments in neither.
Script parseScript(std::string_view text) {
    Script script;
    int number = 0;
    for (std::size_t start = 0; start < text.size();) {
        auto lf = text.find('\n', start);
        auto end = lf == std::string_view::npos ? text.size() : lf;
        std::string_view line = text.substr(start, end - start);
        // Goes past the line feed, or past the end of the text on the last line, which ends the
        // loop. A line feed at the very end of the text therefore adds no empty last line.
        start = end + 1;
        // Counted before blank lines and comments are skipped, so the numbers match those an
        // editor shows.
        ++number;
        // Takes off the carriage return of files with Windows line ends, which isSpace would
        // otherwise leave as part of the last word.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // Only the front is trimmed: blanks at the end may belong to a text, as in a type line. A
        // # marks a comment only as the first character after the indent, since later in the line
        // it starts a view's #ID.
        line = trimLeft(line);
        if (line.empty() || line.front() == '#') continue;
        Command c;
        c.line = number;
        c.source = line;
        auto [word, rest] = splitWord(line);
        // The command was filled in place and may be half set when a message comes back; it is
        // then dropped with the end of this turn.
        if (auto error = parseCommand(c, word, rest))
            script.errors.push_back({number, *error});
        else
            script.commands.push_back(std::move(c));
    }
    return script;
}

} // namespace quorvel::scenario
