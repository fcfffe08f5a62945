/*
 * Checks a line-based script language: which command a line parses into, which fields it fills,
 * and how a bad line is refused. Script lines go through parseScript, mostly by way of two
 * helpers, one for a line that must give a single command and one for a line that must give an
 * error and no command; quoting, unquoting and the display form of a line are tested by calling
 * their functions directly. Most tests walk a table of good lines with the fields expected, then a
 * table of bad lines with their messages. The tests share no state and can run in any order.
 * Nearly all messages are compared whole, so rewording one, or extending a list of choices it
 * spells out, means changing the rows that quote it.
 */
#include <gtest/gtest.h>

#include "tools/sim/Script.hpp"

namespace quorvel::scenario {
namespace {

using Kind = Command::Kind;

// Parses a line that should be good and hands back its command, so that a test can check fields
// directly. Its expectations record a failure without stopping the test; the caller goes on with
// whatever is returned and may report further mismatches for the same line.
Command only(const std::string& line) {
    auto script = parseScript(line);
    // The line and the first error's text go into the failure output, so a good line that gets
    // refused shows the parser's reason and not just a false condition.
    EXPECT_TRUE(script.errors.empty())
        << line << ": " << (script.errors.empty() ? "" : script.errors[0].message);
    // Having no errors is not enough: a comment or a blank line parses without errors and gives no
    // command, and this check catches that. The unsigned 1u matches the type of size(), which
    // avoids a comparison between signed and unsigned.
    EXPECT_EQ(script.commands.size(), 1u) << line;
    // The fallback is needed because the checks above do not return on failure. Without it, an
    // empty list would be indexed here; with it, the caller gets a default command and its own
    // field checks run against that.
    return script.commands.empty() ? Command{} : script.commands[0];
}

// The counterpart for refused lines: returns the message of the first error, so a test can compare
// the wording. A line that is accepted gives an empty string, which then differs from the message
// expected and fails the caller's comparison as well.
std::string errorOf(const std::string& line) {
    auto script = parseScript(line);
    // A refused line must leave no half-filled command behind, or a script with errors would still
    // carry something to run for that line.
    EXPECT_TRUE(script.commands.empty()) << line;
    // Only the first error is looked at. A second error for the same line would pass unnoticed
    // here; the test on line numbers is the one that counts errors.
    return script.errors.empty() ? "" : script.errors[0].message;
}

// Feeds parseText the part of a line that holds a text. An argument that starts with a double
// quote must end with one, with blanks allowed after it; without an opening quote the argument is
// taken whole, trailing blanks and inner quotes included. Escapes are decoded in both forms.
TEST(ScriptText, QuotesAndEscapes) {
    // A row holds both the text and the error because both are checked. An empty text alone does
    // not mean failure: the argument "" is good and gives an empty text, so only a filled error
    // tells the two apart.
    struct Case {
        std::string argument, text, error;
    };
    // The arguments are raw literals, so \n in them is a backslash and a letter, while the
    // expected text next to them holds the real line break. Hex escapes name bytes: \x41\x2a is 65
    // and 42, hence A*. They need two digits in either case, so \xF and \xg0 are refused. The row
    // with \xff and \xC3 followed by a parenthesis is not valid UTF-8 and must still come through
    // byte for byte.
    const Case cases[] = {
        {R"("привет ")", "привет ", ""},
        {R"("")", "", ""},
        {R"("say \"hi\"" )", "say \"hi\"", ""},
        {R"(a\nb\tc\\d\be)", "a\nb\tc\\d\be", ""},
        {"trailing blanks  ", "trailing blanks  ", ""},
        {R"(a "quote" inside)", "a \"quote\" inside", ""},
        {R"("open)", "", "missing closing quote"},
        {R"("a" b)", "", "text after the closing quote"},
        {R"(a\qb)", "", "unknown escape \\q"},
        {R"(ends\)", "", "a backslash ends the text (write \\\\ for one)"},
        {R"("ok \xff\xC3(")", "ok \xff\xc3(", ""},
        {R"(\x41\x2a)", "A*", ""},
        {R"("\xF")", "", "\\x needs two hex digits (\\xC3)"},
        {R"(\xg0)", "", "\\x needs two hex digits (\\xC3)"},
    };
    for (auto& c : cases) {
        // Declared inside the loop, so a message set by one row cannot carry over into the next
        // row, where an empty error is part of what is checked.
        std::string error;
        EXPECT_EQ(parseText(c.argument, error), c.text) << c.argument;
        EXPECT_EQ(error, c.error) << c.argument;
    }
}

// Ties the two directions together: whatever quoteText produces, parseText must turn back into the
// same text without an error. The quoted form itself is not pinned, so it may change as long as it
// still reads back.
TEST(ScriptText, QuotingWhatWasFoundReadsBack) {
    // The three texts cover what is easily lost on the way: a trailing blank after letters of more
    // than one byte, then a line break, tab, quotes and a backslash that need escaping, and last
    // the empty text, which has to come back as empty and not as a missing argument.
    for (std::string text : {"привет ", "a\nb\t\"c\"\\", ""}) {
        std::string error;
        EXPECT_EQ(parseText(quoteText(text), error), text);
        EXPECT_EQ(error, "");
    }
}

// A value's type is read from how it is written. Unquoted true and false become booleans, a whole
// number becomes an integer, a number with a fraction or an exponent becomes floating point, and
// the rest stays text. Quotes force text, which is how the string "7" can be told from the number
// 7.
TEST(ScriptValue, TypesOfDefaults) {
    // The rows near the borders matter most. 1e3 is expected as the floating-point 1000.0 although
    // its value is whole. 1.2.3 begins like a number but is not one from end to end, so it stays
    // text, as does a lone minus sign. True with a capital is text too, because the spelling of
    // the booleans is exact.
    const std::pair<std::string, nlohmann::json> cases[] = {
        {"true", true},
        {"false", false},
        {"42", 42},
        {"-7", -7},
        {"+3", 3},
        {"0.5", 0.5},
        {"1e3", 1000.0},
        {R"("7")", "7"},
        {R"("two words ")", "two words "},
        {"com.apple.keylayout.ABC", "com.apple.keylayout.ABC"},
        {"1.2.3", "1.2.3"},
        {"True", "True"},
        {"-", "-"},
    };
    for (auto& [argument, value] : cases) {
        auto c = only("set key " + argument);
        EXPECT_EQ(c.kind, Kind::set);
        EXPECT_EQ(c.text, "key");
        // The value lands in the command's JSON value, while the name of the setting is in its
        // text field.
        EXPECT_EQ(c.value, value) << argument;
        // Needed besides the comparison above because the JSON library compares numbers by value
        // across its number types: 1000 and 1000.0 are equal to it. Only the type check notices
        // 1e3 arriving as an integer, or 42 arriving as a floating-point or unsigned number.
        EXPECT_EQ(c.value.type(), value.type()) << argument;
    }
    EXPECT_EQ(errorOf("set key"), "set needs a key and a value");
    // An error from the quoted text is passed on as it stands, without the command's name in
    // front. Some other commands do add a prefix, so the tables further down have to be followed
    // row by row.
    EXPECT_EQ(errorOf(R"(set key "open)"), "missing closing quote");
}

// A key can be given by name, by the character it types or by its macOS virtual key code, with
// modifiers before or after it. The parser reduces these to one code and one set of modifiers.
TEST(ScriptKey, NamesCodesAndModifiers) {
    struct Case {
        std::string line;
        std::int64_t keyCode;
        Modifiers modifiers;
    };
    // A character that needs Shift brings it along: A is code 0 with Shift, and ! is code 18, the
    // key of the digit 1, with Shift. A single digit means the key with that digit, so 7 gives
    // code 26, while 07 is read as the code 7 and 123 as the code 123, the same key as left. Names
    // ignore case, as F5, f12 and Return show. Without a plus sign, shift is a key of its own,
    // code 56.
    const Case cases[] = {
        {"key a +cmd", 0, {.command = true}},
        {"key space +shift +ctrl +opt +cmd +fn", 49, {true, true, true, true, true}},
        {"key +opt left", 123, {.option = true}},
        {"key A", 0, {.shift = true}},
        {"key !", 18, {.shift = true}},
        {"key 7", 26, {}},
        {"key 07", 7, {}},
        {"key 123", 123, {}},
        {"key F5", 96, {}},
        {"key f12", 111, {}},
        {"key Return", 36, {}},
        {"key delete", 51, {}},
        {"key forwarddelete", 117, {}},
        {"key pagedown", 121, {}},
        {"key capslock", 57, {}},
        {"key shift", 56, {}},
    };
    for (auto& c : cases) {
        auto command = only(c.line);
        EXPECT_EQ(command.kind, Kind::key) << c.line;
        EXPECT_EQ(command.keyCode, c.keyCode) << c.line;
        EXPECT_EQ(command.modifiers, c.modifiers) << c.line;
    }
    // Modifiers alone do not make a key, so +cmd gets the same message as no argument at all. The
    // number 200 is refused as an unknown key and not passed on as a code, and a letter the US
    // layout lacks is refused in the same way.
    const std::pair<std::string, std::string> errors[] = {
        {"key +meta a", "unknown modifier \"+meta\""},
        {"key a b", "key takes one key, then modifiers"},
        {"key", "key needs a key name or code"},
        {"key +cmd", "key needs a key name or code"},
        {"key 200", "unknown key \"200\""},
        {"key ж", "unknown key \"ж\""},
    };
    for (auto& [line, error] : errors) EXPECT_EQ(errorOf(line), error) << line;
}

// The text is broken into key strokes while the script is parsed, so a character that cannot be
// typed is reported as an error of that line and not during the run.
TEST(ScriptType, KeysOfTheUSLayoutWithShift) {
    auto c = only(R"(type Hi! \n\t\b\\x)");
    // Each pair is a key code and whether Shift is held. The argument decodes to nine characters
    // and so to nine strokes: H is 4 with Shift, i is 34, ! is 18 with Shift, the blank is 49,
    // then the line break, tab and backspace become the Return, Tab and Delete keys (36, 48, 51),
    // the doubled backslash is one stroke of 42, and x is 7.
    const std::vector<KeyStroke> expected = {{4, true},   {34, false}, {18, true},  {49, false}, {36, false},
                                             {48, false}, {51, false}, {42, false}, {7, false}};
    EXPECT_EQ(c.strokes, expected);
    // The command keeps the decoded text beside the strokes, not the text as it was written in the
    // script.
    EXPECT_EQ(c.text, "Hi! \n\t\b\\x");
    // Unquoted, the rest of the line counts, trailing space included.
    EXPECT_EQ(only("type ghbdtn ").strokes.size(), 7u);
    // Inside quotes the blanks at both ends belong to the text, and the quotes themselves are not
    // typed.
    EXPECT_EQ(only(R"(type " a ")").text, " a ");
    // The message names the first character without a key, and names it whole: the letter takes
    // two bytes in UTF-8, so reporting a single byte would garble it.
    EXPECT_EQ(errorOf("type привет"), "no key of the US layout types \"п\"");
    EXPECT_EQ(errorOf("type"), "type needs a text");
}

// The one test here that parses a script of several lines. It shows that a bad line does not stop
// the parser: good lines before and after it still become commands, and errors are collected
// separately. Both carry line numbers that start at 1.
TEST(ScriptLines, CommentsBlankLinesAndErrorsKeepTheirLineNumbers) {
    auto script = parseScript("# a comment\n"
                              "\n"
                              "   app com.google.Chrome \"Google Chrome\"\r\n"
                              "  # indented comment\n"
                              "bogus 1 2\n"
                              "expect text \"привет \"\n"
                              "expect weather sunny\n"
                              "wait -1\n"
                              "print now\n"
                              "app com.apple.TextEdit\n"
                              "expect text\n"
                              "field secure");
    // Stops the test on a mismatch, since the lines below index the list up to 4 and would read
    // past its end if a command were missing.
    ASSERT_EQ(script.commands.size(), 5u);
    EXPECT_EQ(script.commands[0].line, 3);
    // The kept source has lost the leading blanks and the carriage return, but the quotes inside
    // it stay as written.
    EXPECT_EQ(script.commands[0].source, "app com.google.Chrome \"Google Chrome\"");
    EXPECT_EQ(script.commands[0].text, "com.google.Chrome");
    EXPECT_EQ(script.commands[0].name, "Google Chrome");
    EXPECT_EQ(script.commands[1].line, 6);
    EXPECT_EQ(script.commands[1].text, "привет ");
    EXPECT_EQ(script.commands[2].line, 10);
    EXPECT_EQ(script.commands[2].name, "TextEdit");
    // For this expectation a missing argument is valid and means that the text should be empty.
    // Other expectations, such as the one for the log, refuse a missing text.
    EXPECT_EQ(script.commands[3].kind, Kind::expectText);
    EXPECT_EQ(script.commands[3].text, "");
    // The last line has no line break and still counts.
    EXPECT_EQ(script.commands[4].line, 12);
    EXPECT_EQ(script.commands[4].kind, Kind::field);
    // Errors are expected in the order of the lines. The messages for unknown expectations and for
    // print spell out the choices, so a new choice that is added to them has to be added here too.
    // A negative wait is refused with the same words as something that is no number at all.
    const std::vector<std::pair<int, std::string>> errors = {
        {5, "unknown command \"bogus\""},
        {7, "unknown expectation \"weather\" (text, source, log, no-log, sound, no-sound, opened, status, "
            "menu-row, no-menu-row, banner, no-banner, volume, indicator, no-indicator, history, no-history, "
            "quit, window, no-window, window-open, no-window-open, bundle, feedback-server)"},
        {8, "wait needs a number of seconds, not \"-1\""},
        {9,
         "print takes nothing, status, menu, audio, indicator, history, picker, tip, editor, guard, hotkeys, "
         "system-shortcuts, import, caps, calls, banner, opened, bundle, feedback-server, secure-input, files history "
         "or window"},
    };
    // The counts must agree before the loop, which uses one index for both lists.
    ASSERT_EQ(script.errors.size(), errors.size());
    for (std::size_t i = 0; i < errors.size(); ++i) {
        EXPECT_EQ(script.errors[i].line, errors[i].first);
        EXPECT_EQ(script.errors[i].message, errors[i].second);
    }
}

// The word after the command ends up in its name field, and just two words are accepted. The state
// itself is printed by a separate command with its own kind.
TEST(ScriptLines, SecureInputIsHeldReleasedAndPrinted) {
    for (const std::string word : {"hold", "release"}) {
        const auto command = only("secure-input " + word);
        EXPECT_EQ(command.kind, Kind::secureInput);
        EXPECT_EQ(command.name, word);
    }
    EXPECT_EQ(only("print secure-input").kind, Kind::printSecureInput);
    // No word, an unknown word and both words at once share one message, so the parser need not
    // say which of the three went wrong.
    for (const char* bad : {"secure-input", "secure-input grab", "secure-input hold release"})
        EXPECT_EQ(errorOf(bad), "secure-input needs hold or release") << bad;
}

// Takes up the arguments of the smaller commands, above all how much of a line belongs to the
// argument. For a log text that is the rest of the line as it stands; for identifiers and names it
// is a single word.
TEST(ScriptLines, ArgumentsOfTheOtherCommands) {
    EXPECT_TRUE(only("field secure").secure);
    EXPECT_FALSE(only("field plain").secure);
    // The message repeats the word that was refused. The same message comes up again among the
    // window commands, because a field line whose argument does not start with # is still read as
    // a field kind.
    EXPECT_EQ(errorOf("field password"), "field kind must be plain or secure, not \"password\"");
    EXPECT_EQ(only("source com.apple.keylayout.RussianWin").text, "com.apple.keylayout.RussianWin");
    EXPECT_EQ(errorOf("source a b"), "source needs one input source ID");
    EXPECT_DOUBLE_EQ(only("speed 0.05").seconds, 0.05);
    EXPECT_EQ(errorOf("speed fast"), "speed needs a number of seconds, not \"fast\"");
    EXPECT_EQ(only("expect log convert-word(авто): 7").text, "convert-word(авто): 7");
    // The trailing blank is part of the text searched for and must survive.
    EXPECT_EQ(only("expect no-log synth: ").text, "synth: ");
    // Here the trailing blank is dropped, unlike in the row above, since the argument is the name
    // of a sound and not free text.
    EXPECT_EQ(only("expect sound switch ").text, "switch");
    EXPECT_EQ(errorOf("expect log"), "expect log needs a text");
    EXPECT_EQ(errorOf("expect source"), "expect source needs one input source ID");
    EXPECT_EQ(only("click").kind, Kind::click);
}

// Both durations accept zero and go up to 86400 seconds, the limit included. A number over the
// limit and a word that is not a usable number get different messages, and the table keeps the two
// apart.
TEST(ScriptLines, WaitsAndKeySpacingsAreAtMostADay) {
    struct Case {
        const char* line;
        double seconds;    // when the line is good
        const char* error; // when it is not
    };
    // 86400 passes and 86400.5 does not, which fixes the limit as inclusive. 1e17 is a valid
    // number and is refused for its size. 1e400 is beyond what a double can hold, so it counts as
    // no number at all, and inf is treated likewise although some number parsers accept it.
    const Case cases[] = {
        {"wait 86400", 86400, ""},
        {"speed 86400", 86400, ""},
        {"wait 0", 0, ""},
        {"wait 86400.5", 0, "wait is at most a day (86400 seconds), not \"86400.5\""},
        {"wait 1e17", 0, "wait is at most a day (86400 seconds), not \"1e17\""},
        {"speed 1e17", 0, "speed is at most a day (86400 seconds), not \"1e17\""},
        {"wait 1e400", 0, "wait needs a number of seconds, not \"1e400\""},
        {"wait inf", 0, "wait needs a number of seconds, not \"inf\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // An empty message marks a good row, so the first character decides which helper to use.
        // Each helper fails on the wrong kind of line, so a row that is marked wrongly shows up.
        if (*c.error) {
            EXPECT_EQ(errorOf(c.line), c.error);
        } else {
            EXPECT_DOUBLE_EQ(only(c.line).seconds, c.seconds);
        }
    }
}

// A script line may hold raw control characters, and printing it as it is would let them act on
// the terminal. shownLine replaces them with a visible escape and leaves ordinary text alone,
// including letters outside ASCII.
TEST(ScriptLines, ShownLinesEscapeWhatWouldDriveATerminal) {
    const std::pair<std::string, std::string> cases[] = {
        {"type \x1b[2Jgone", "type \\x1b[2Jgone"},
        {"app a \"x\ay\"", "app a \"x\\x07y\""},
        {"type a\x7f", "type a\\x7f"},
        {"type \xc2\x9b"
         "31m",
         "type \\u009b31m"},                    // a C1 control: CSI on its own
        {"key a\t+shift", "key a\t+shift"},     // a tab is only a blank
        {"type привет \\n", "type привет \\n"}, // the script's own escapes stay as written
        {"type \xc2\xa0", "type \xc2\xa0"},     // no-break space is text
        {"type a\u2028b", "type a\\u2028b"},    // a line separator breaks the line in some viewers
    };
    for (const auto& [line, shown] : cases) {
        SCOPED_TRACE(line);
        EXPECT_EQ(shownLine(line), shown);
    }
}

// Covers the commands that act on the menu bar item, its menu, alerts and file panels, together
// with the mouse, the screen, the indicator and the stored history. The good lines come first; one
// long table of refusals follows.
TEST(ScriptLines, TheStatusItemTheMenuAndAlerts) {
    EXPECT_EQ(only("print status").kind, Kind::printStatus);
    EXPECT_EQ(only("print menu").kind, Kind::printMenu);

    // The options after status are a button and modifiers, and they are stored separately: right
    // sets a flag and the others go into the modifiers.
    auto click = only("click status right +ctrl +opt");
    EXPECT_EQ(click.kind, Kind::clickStatus);
    EXPECT_TRUE(click.rightButton);
    EXPECT_EQ(click.modifiers, (Modifiers{.control = true, .option = true}));
    // Without the word right the flag stays false, which stands for the ordinary button.
    EXPECT_FALSE(only("click status").rightButton);

    EXPECT_EQ(only("menu pick Quit").path, (std::vector<std::string>{"Quit"}));
    // A menu path is split at the > sign and the blanks around it are dropped, so this line gives
    // two titles, the submenu first and then its item. Blanks inside a title need no quotes.
    EXPECT_EQ(only("menu pick Do not disturb > 15 minutes").path,
              (std::vector<std::string>{"Do not disturb", "15 minutes"}));
    EXPECT_EQ(only(R"(menu pick "Settings…")").path, (std::vector<std::string>{"Settings…"}));
    // Uses the same key syntax as the key command: q is code 12 and +cmd becomes a modifier. The
    // error messages differ only in naming menu key.
    auto key = only("menu key q +cmd");
    EXPECT_EQ(key.kind, Kind::menuKey);
    EXPECT_EQ(key.keyCode, 12);
    EXPECT_EQ(key.modifiers, (Modifiers{.command = true}));
    EXPECT_EQ(only("menu close").kind, Kind::menuClose);

    EXPECT_EQ(only("answer 2").number, 2);
    // Cancelling and choosing share one kind, and the path list tells them apart: it is empty for
    // cancel and holds one entry for choose. The rest of the line is one path, so blanks in it do
    // not split it into several files.
    const std::pair<std::string, std::vector<std::string>> panels[] = {
        {"open-panel cancel", {}},
        {"open-panel choose /Applications/Notes.app", {"/Applications/Notes.app"}},
        {"open-panel choose /Applications/Code Editor.app", {"/Applications/Code Editor.app"}},
        {R"(open-panel choose "/Applications/Odd name .app")", {"/Applications/Odd name .app"}},
        // Read later from the script's folder, or the run's home.
        {"open-panel choose shot_2k.png", {"shot_2k.png"}},
        {"open-panel choose ~/Pictures/a b.png", {"~/Pictures/a b.png"}},
    };
    for (const auto& [line, path] : panels) {
        const auto c = only(line);
        EXPECT_EQ(c.kind, Kind::openPanel) << line;
        EXPECT_EQ(c.path, path) << line;
    }
    // Stored like the open panel. A slash at the end means a folder and is kept in the path, since
    // nothing else in the command tells a folder from a file.
    const std::pair<std::string, std::vector<std::string>> savePanels[] = {
        {"save-panel cancel", {}},
        {"save-panel choose /tmp/out/notes.txt", {"/tmp/out/notes.txt"}},
        {"save-panel choose out/", {"out/"}},
        {"save-panel choose My Exports/clip.m4a", {"My Exports/clip.m4a"}},
        {R"(save-panel choose "/tmp/odd name /")", {"/tmp/odd name /"}},
    };
    for (const auto& [line, path] : savePanels) {
        const auto c = only(line);
        EXPECT_EQ(c.kind, Kind::savePanel) << line;
        EXPECT_EQ(c.path, path) << line;
    }
    EXPECT_EQ(only("click toast").kind, Kind::clickToast);
    EXPECT_EQ(only("print opened").kind, Kind::printOpened);
    // The quotes matter here: the text begins with a blank, and that blank is part of what is
    // compared.
    EXPECT_EQ(only(R"(expect status " EN ⚠︎")").text, " EN ⚠︎");
    EXPECT_EQ(only(R"(expect menu-row " · auto off")").text, " · auto off");
    EXPECT_EQ(only("expect no-menu-row Resume now").kind, Kind::expectNoMenuRow);
    // Without a number the expected exit status is 0, so a plain expect quit means a normal exit.
    EXPECT_EQ(only("expect quit").number, 0);
    EXPECT_EQ(only("expect quit 3").number, 3);
    // Coordinates may have fractions and may be negative, unlike the screen size below, which
    // takes whole points only.
    auto mouse = only("mouse 400.5 -12");
    EXPECT_EQ(mouse.kind, Kind::mouse);
    EXPECT_EQ(mouse.x, 400.5);
    EXPECT_EQ(mouse.y, -12);
    EXPECT_EQ(only("screen notch").kind, Kind::screenNotch);
    // The size reuses the two coordinate fields: the width is in x and the height in y.
    auto screen = only("screen 1024 600");
    EXPECT_EQ(screen.kind, Kind::screenSize);
    EXPECT_EQ(screen.x, 1024);
    EXPECT_EQ(screen.y, 600);
    EXPECT_EQ(only("print indicator").kind, Kind::printIndicator);
    EXPECT_EQ(only(R"(expect indicator "Nothing to insert")").text, "Nothing to insert");
    EXPECT_EQ(only("expect indicator-at 416 246").y, 246);
    EXPECT_EQ(only("expect no-indicator").kind, Kind::expectNoIndicator);
    EXPECT_EQ(only("print history").kind, Kind::printHistory);
    EXPECT_EQ(only("expect history hello world").text, "hello world");
    EXPECT_EQ(only(R"(expect no-history "late")").kind, Kind::expectNoHistory);
    EXPECT_EQ(only("expect no-sound voice-fail").kind, Kind::expectNoSound);
    EXPECT_EQ(only("print files history").kind, Kind::printFiles);
    // The action goes into the name and the length into the number. Only truncate takes a length;
    // for the others the number is expected to stay 0.
    for (const auto& [line, action, length] : {std::tuple{"damage history flip", "flip", 0},
                                               {"damage history truncate 20", "truncate", 20},
                                               {"damage history empty", "empty", 0},
                                               {"damage history folder", "folder", 0}}) {
        const auto c = only(line);
        EXPECT_EQ(c.kind, Kind::historyDamage) << line;
        EXPECT_EQ(c.name, action) << line;
        EXPECT_EQ(c.number, length) << line;
    }

    // Pairs of rows mark the limits: a height of 199 and a width of 16385 are each one point
    // outside the range from 200 to 16384. The message depends on the first word: screen wide gets
    // the short usage, while screen 1024 is taken for a size and gets the message with the range.
    // In a menu path, two > signs with nothing between them leave an empty title, which is refused
    // and not skipped.
    const std::pair<std::string, std::string> errors[] = {
        {"print everything",
         "print takes nothing, status, menu, audio, indicator, history, picker, tip, editor, guard, hotkeys, "
         "system-shortcuts, import, caps, calls, banner, opened, bundle, feedback-server, secure-input, files history "
         "or window"},
        {"mouse 400", "mouse needs two coordinates X Y in points"},
        {"mouse 1e9 0", "mouse needs two coordinates X Y in points"},
        {"mouse left top", "mouse needs two coordinates X Y in points"},
        {"screen wide", "screen takes notch or W H"},
        {"screen notch 2", "screen takes notch or W H"},
        {"screen 1024",
         "screen needs a width and a height in whole points from 200 to 16384 (screen 1024 600)"},
        {"screen 1024 600 2",
         "screen needs a width and a height in whole points from 200 to 16384 (screen 1024 600)"},
        {"screen 1024.5 600",
         "screen needs a width and a height in whole points from 200 to 16384 (screen 1024 600)"},
        {"screen 1024 199",
         "screen needs a width and a height in whole points from 200 to 16384 (screen 1024 600)"},
        {"screen 16385 600",
         "screen needs a width and a height in whole points from 200 to 16384 (screen 1024 600)"},
        {"screen 1024 -600",
         "screen needs a width and a height in whole points from 200 to 16384 (screen 1024 600)"},
        {"expect indicator-at 4", "expect indicator-at needs two coordinates X Y in points"},
        {"expect no-indicator now", "expect no-indicator takes no arguments"},
        {"click menu", "click takes nothing, status, toast, \"TEXT\" or #ID"},
        {"click status left", "click status takes right, +ctrl and +opt, not \"left\""},
        {"click status +cmd", "click status takes right, +ctrl and +opt, not \"+cmd\""},
        {"menu pick", "menu pick needs an item's title (a submenu's item: TITLE > TITLE)"},
        {"menu pick Do not disturb >  > 15 minutes",
         "menu pick needs an item's title (a submenu's item: TITLE > TITLE)"},
        {"menu key", "menu key needs a key name or code"},
        {"menu key a b", "menu key takes one key, then modifiers"},
        {"menu close now", "menu close takes no arguments"},
        {"menu open", "unknown menu action \"open\" (pick, key, close)"},
        {"answer 0", "answer needs a button number from 1, not \"0\""},
        {"answer Quit", "answer needs a button number from 1, not \"Quit\""},
        {"open-panel", "open-panel takes choose PATH or cancel"},
        {"open-panel ok", "open-panel takes choose PATH or cancel"},
        {"open-panel cancel now", "open-panel takes choose PATH or cancel"},
        {"open-panel choose", "open-panel choose needs a path"},
        {R"(open-panel choose "")", "open-panel choose needs a path"},
        {R"(open-panel choose "shot.png)", "open-panel choose: missing closing quote"},
        {"save-panel", "save-panel takes choose PATH or cancel"},
        {"save-panel cancel now", "save-panel takes choose PATH or cancel"},
        {"save-panel choose", "save-panel choose needs a file or a folder ending in /"},
        {R"(save-panel choose "/tmp/a.txt)", "save-panel choose: missing closing quote"},
        {"click toast now", "click toast takes no arguments"},
        {"print opened links",
         "print takes nothing, status, menu, audio, indicator, history, picker, tip, editor, guard, hotkeys, "
         "system-shortcuts, import, caps, calls, banner, opened, bundle, feedback-server, secure-input, files history "
         "or window"},
        {"expect menu-row", "expect menu-row needs a text"},
        {"expect no-history", "expect no-history needs a text"},
        {"expect quit soon", "expect quit takes an exit status, not \"soon\""},
        {"print files", "print files takes history"},
        {"print files settings", "print files takes history"},
        {"damage history", "damage takes history and flip, truncate N, empty or folder"},
        {"damage settings flip", "damage takes history and flip, truncate N, empty or folder"},
        {"damage history burn", "damage takes history and flip, truncate N, empty or folder"},
        {"damage history flip twice", "damage takes history and flip, truncate N, empty or folder"},
        {"damage history truncate", "damage history truncate needs a length in bytes"},
        {"damage history truncate -1", "damage history truncate needs a length in bytes"},
        {"damage history truncate 2.5", "damage history truncate needs a length in bytes"},
    };
    // The line is added to the failure output because the loop runs one check for the whole table;
    // without it a failure would not say directly which row it came from.
    for (auto& [line, error] : errors) EXPECT_EQ(errorOf(line), error) << line;
}

// Sound sources, devices, permissions and volumes share a few general fields: the device's
// identifier in uid, the chosen word in name, the file or the spoken text in text, and a level or
// a percent in its own number.
TEST(ScriptLines, TheAudioHardware) {
    // The level and the number default to zero, and they are compared for every row. A row that
    // leaves them out therefore also checks that the parser did not fill them by mistake.
    struct Case {
        const char* line;
        Kind kind;
        std::string uid, name, text;
        double level = 0;
        int number = 0;
    };
    // The device identifier after mic is optional. In mic zeros the first word is a known feed, so
    // uid stays empty; in mic usb-mic-1 tones yes it is not, so it becomes the uid and the feed is
    // read from the next word. Blanks between plain words collapse, so ask and no with two blanks
    // between them give "ask no", while the two blanks inside the quoted device name are kept.
    const Case cases[] = {
        {"mic wav take.wav", Kind::micFeed, "", "wav", "take.wav"},
        {R"(mic wav "two words.wav")", Kind::micFeed, "", "wav", "two words.wav"},
        {"mic tones hello world.", Kind::micFeed, "", "tones", "hello world."},
        {"mic zeros", Kind::micFeed, "", "zeros", ""},
        {"mic noise 0.02", Kind::micFeed, "", "noise", "", 0.02},
        {"mic none", Kind::micFeed, "", "none", ""},
        {"mic usb-mic-1 tones yes", Kind::micFeed, "usb-mic-1", "tones", "yes"},
        {"mic BuiltInMicrophoneDevice none", Kind::micFeed, "BuiltInMicrophoneDevice", "none", ""},
        {"device add input usb-mic-1 USB Mic", Kind::deviceAdd, "usb-mic-1", "input", "USB Mic"},
        {R"(device add output dac "Desk  Speakers")", Kind::deviceAdd, "dac", "output", "Desk  Speakers"},
        {"device remove usb-mic-1", Kind::deviceRemove, "usb-mic-1", "", ""},
        {"device default output dac", Kind::deviceDefault, "dac", "output", ""},
        {"permission microphone granted", Kind::permission, "", "granted", ""},
        {"permission microphone ask  no", Kind::permission, "", "ask no", ""},
        {"print audio", Kind::printAudio, "", "", ""},
        {"system-audio tones hello there", Kind::systemAudio, "", "tones", "hello there"},
        {R"(system-audio file "far side.wav")", Kind::systemAudio, "", "file", "far side.wav"},
        {"system-audio stop", Kind::systemAudio, "", "stop", ""},
        {"system-audio stall", Kind::systemAudio, "", "stall", ""},
        {"system-audio resume", Kind::systemAudio, "", "resume", ""},
        {"permission system-audio silent", Kind::systemAudioPermission, "", "silent", ""},
        {"permission system-audio denied", Kind::systemAudioPermission, "", "denied", ""},
        {"permission accessibility granted", Kind::accessibilityPermission, "", "granted", ""},
        {"permission accessibility  denied ", Kind::accessibilityPermission, "", "denied", ""},
        {"expect volume output 20", Kind::expectVolume, "", "output", "", 0, 20},
        {"expect volume input 100", Kind::expectVolume, "", "input", "", 0, 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        auto command = only(c.line);
        EXPECT_EQ(command.kind, c.kind);
        EXPECT_EQ(command.uid, c.uid);
        EXPECT_EQ(command.name, c.name);
        EXPECT_EQ(command.text, c.text);
        EXPECT_DOUBLE_EQ(command.level, c.level);
        EXPECT_EQ(command.number, c.number);
    }

    const std::string feeds =
        "mic needs what the input delivers: wav FILE, tones TEXT, zeros, noise LEVEL or none (after a device "
        "UID for another input than the default)";
    // This shorter message is for a line that already names the microphone but goes wrong after
    // it. The longer one below is for a line whose subject is unknown, such as camera, and so
    // lists all three subjects.
    const std::string permission = "permission needs microphone and granted, denied, ask yes or ask no";
    const std::string volume = "expect volume needs input or output and a percent from 0 to 100";
    const std::string anyPermission =
        "permission needs microphone and granted, denied, ask yes or ask no, "
        "system-audio and granted, denied or silent, or accessibility and granted or denied";
    const std::string systemAudio = "system-audio needs tones TEXT, file PATH, stop, stall or resume";
    // A missing noise level is reported as an empty pair of quotes, since the message always shows
    // what stood in its place. In mic usb-mic-1 loud the first word passes for a device, and
    // because loud is no feed, the general usage is shown. For the volume, 101 is just over the
    // limit, and 20% is refused because of the sign after the number.
    const std::pair<std::string, std::string> errors[] = {
        {"mic", feeds},
        {"mic usb-mic-1", feeds},
        {"mic usb-mic-1 loud", feeds},
        {"mic wav", "mic wav needs a file"},
        {"mic tones", "mic tones needs a text"},
        {"mic zeros now", "mic zeros takes nothing more"},
        {"mic noise", "mic noise needs a level from 0 to 1 (the noise's RMS), not \"\""},
        {"mic noise 1.5", "mic noise needs a level from 0 to 1 (the noise's RMS), not \"1.5\""},
        {"mic noise -0.1", "mic noise needs a level from 0 to 1 (the noise's RMS), not \"-0.1\""},
        {"device add input usb-mic-1", "device add needs input or output, a UID and a name"},
        {"device add both x X", "device add needs input or output, not \"both\""},
        {"device remove", "device remove needs one UID"},
        {"device remove a b", "device remove needs one UID"},
        {"device default input", "device default needs input or output and a UID"},
        {"device default mic x", "device default needs input or output, not \"mic\""},
        {"device plug x", "unknown device action \"plug\" (add, remove, default)"},
        {"permission microphone", permission},
        {"permission camera granted", anyPermission},
        {"permission system-audio", "permission system-audio needs granted, denied or silent"},
        {"permission system-audio ask yes", "permission system-audio needs granted, denied or silent"},
        {"permission accessibility", "permission accessibility needs granted or denied"},
        {"permission accessibility ask yes", "permission accessibility needs granted or denied"},
        {"permission accessibility silent", "permission accessibility needs granted or denied"},
        {"system-audio", systemAudio},
        {"system-audio play x", systemAudio},
        {"system-audio tones", "system-audio tones needs a text"},
        {"system-audio file", "system-audio file needs a file"},
        {"system-audio stop now", "system-audio stop takes nothing more"},
        {"permission microphone ask maybe", permission},
        {"expect volume output", volume},
        {"expect volume output 101", volume},
        {"expect volume speakers 20", volume},
        {"expect volume output 20%", volume},
    };
    for (auto& [line, error] : errors) EXPECT_EQ(errorOf(line), error) << line;
    // A text the tones cannot speak is refused before anything runs.
    EXPECT_TRUE(errorOf("mic tones да").starts_with("mic tones: no tone for the character “д”"));
}

// Covers environment variables, memory warnings, the speech models and keys that stay down. Two
// commands here take a delay written as after and a number, and they treat the words before it
// differently.
TEST(ScriptLines, TheEnvironmentTheModelsAndHeldKeys) {
    struct Case {
        const char* line;
        Kind kind;
        std::string name, text;
        double seconds = 0;
        std::int64_t keyCode = 0;
        Modifiers modifiers{};
    };
    // In an unquoted text, after followed by a number at the end is cut off as the delay: Hello
    // there. after 2.5 gives the text and 2.5 seconds. When the word that follows is no number, as
    // in see you after lunch, it all stays text. Inside quotes nothing is cut, so "Hi after 2"
    // remains whole and a delay may follow the closing quote. Held and released keys keep their
    // name as written in the text, next to the code, while the key command leaves the text empty.
    const Case cases[] = {
        {"env QUORVEL_ISLAND 1", Kind::env, "QUORVEL_ISLAND", "1"},
        {R"(env _x2 "two  words")", Kind::env, "_x2", "two  words"},
        {R"(env EMPTY "")", Kind::env, "EMPTY", ""},
        {"memory warning", Kind::memoryPressure, "warning", ""},
        {"memory critical", Kind::memoryPressure, "critical", ""},
        {"model parakeet tone", Kind::modelParakeet, "tone", ""},
        {"model parakeet none", Kind::modelParakeet, "none", ""},
        {"model whisper large-v3-turbo", Kind::modelWhisper, "large-v3-turbo", ""},
        {"whisper says Hello there.", Kind::whisperSays, "", "Hello there."},
        {"whisper says Hello there. after 2.5", Kind::whisperSays, "", "Hello there.", 2.5},
        {R"(whisper says "Hi after 2" after 0)", Kind::whisperSays, "", "Hi after 2"},
        {R"(whisper says "Hi after 2")", Kind::whisperSays, "", "Hi after 2"},
        {"whisper says see you after lunch", Kind::whisperSays, "", "see you after lunch"},
        {"hold rightopt", Kind::hold, "", "rightopt", 0, 61},
        {"hold RightCmd", Kind::hold, "", "RightCmd", 0, 54},
        {"hold +shift a +cmd", Kind::hold, "", "a", 0, 0, Modifiers{.shift = true, .command = true}},
        {"hold 96 +fn", Kind::hold, "", "96", 0, 96, Modifiers{.fn = true}},
        {"release rightopt", Kind::release, "", "rightopt", 0, 61},
        {"release 61", Kind::release, "", "61", 0, 61},
        {"key k +ctrl +opt +shift after 2.5", Kind::key, "", "", 2.5, 40,
         Modifiers{.shift = true, .control = true, .option = true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        auto command = only(c.line);
        EXPECT_EQ(command.kind, c.kind);
        EXPECT_EQ(command.name, c.name);
        EXPECT_EQ(command.text, c.text);
        EXPECT_DOUBLE_EQ(command.seconds, c.seconds);
        EXPECT_EQ(command.keyCode, c.keyCode);
        EXPECT_EQ(command.modifiers, c.modifiers);
    }

    const std::string variable =
        "env needs a plain variable name (letters, digits and _, not first a digit), not ";
    const std::string model = "model needs parakeet tone, parakeet none or whisper NAME";
    const std::string whisperName =
        "model whisper needs a model name without a path separator or \"..\", not ";
    // The two delays have different lower limits: key refuses 0, while whisper says accepts it.
    // They also differ on a word that is no number: key k after soon is an error, since nothing
    // but a delay can stand there. A model name may hold neither kind of slash nor two dots, which
    // keeps it a plain name and not a path. Releasing takes no modifiers because those held with
    // the key go up together with it.
    const std::pair<std::string, std::string> errors[] = {
        {"env", "env needs a variable name and a value"},
        {"env QUORVEL_ISLAND", "env needs a variable name and a value"},
        {"env 1X 1", variable + "\"1X\""},
        {"env A-B 1", variable + "\"A-B\""},
        {"env A=B 1", variable + "\"A=B\""},
        {"env X \"open", "missing closing quote"},
        {"memory", "memory needs warning or critical"},
        {"memory normal", "memory needs warning or critical"},
        {"memory warning critical", "memory needs warning or critical"},
        {"model", model},
        {"model vosk tone", model},
        {"model parakeet", "model parakeet needs tone or none"},
        {"model parakeet v3", "model parakeet needs tone or none"},
        {"model whisper", "model whisper needs one model name"},
        {"model whisper base small", "model whisper needs one model name"},
        {"model whisper ../base", whisperName + "\"../base\""},
        {"model whisper a/b", whisperName + "\"a/b\""},
        {"model whisper a\\b", whisperName + "\"a\\b\""},
        {"model whisper ..", whisperName + "\"..\""},
        {"whisper", "whisper takes says TEXT [after SECONDS]"},
        {"whisper hears hi", "whisper takes says TEXT [after SECONDS]"},
        {"whisper says", "whisper says needs a text"},
        {"whisper says after 2", "whisper says needs a text"},
        {"key k after 0", "key ... after needs seconds above 0, at most a day (86400), not \"0\""},
        {"key k after soon", "key ... after needs seconds above 0, at most a day (86400), not \"soon\""},
        {"whisper says hi after -1",
         "whisper says ... after needs seconds from 0 to a day (86400), not \"-1\""},
        {"whisper says hi after 1e9",
         "whisper says ... after needs seconds from 0 to a day (86400), not \"1e9\""},
        {"hold", "hold needs a key name or code"},
        {"hold +shift", "hold needs a key name or code"},
        {"hold rightalt", "unknown key \"rightalt\""},
        {"hold a b", "hold takes one key, then modifiers"},
        {"hold a +meta", "unknown modifier \"+meta\""},
        {"release", "release needs a key name or code"},
        {"release a +shift", "release takes one key (what was held with it goes up with it)"},
    };
    for (auto& [line, error] : errors) EXPECT_EQ(errorOf(line), error) << line;
}

// An entry is added with its kind, its text and, after a quoted text, a source name and a sound
// file. Whether the text is quoted decides if those later words are options or part of the text.
TEST(ScriptLines, TheHistoryAndARelaunch) {
    // The field kind is the sort of entry and is compared with the command's name, not with its
    // kind, which is the same for every row.
    struct Case {
        const char* line;
        std::string kind, text, from, file;
    };
    // The second row has from in an unquoted text, and it stays there, so the source remains
    // empty. After a closing quote the same word starts an option. The two options may come in
    // either order, as the last row shows with audio before from.
    const Case cases[] = {
        {"history add dictation see you at noon", "dictation", "see you at noon", "", ""},
        // Unquoted, the rest of the line is the text, words like from included.
        {"history add dictation a note from home", "dictation", "a note from home", "", ""},
        {R"(history add dictation "a \"quoted\" word" audio take.wav)", "dictation", "a \"quoted\" word", "",
         "take.wav"},
        {R"(history add imported "the lecture" from "lecture 2.m4a")", "imported", "the lecture",
         "lecture 2.m4a", ""},
        {R"(history add call "weekly sync" audio "the call.wav" from Standup)", "call", "weekly sync",
         "Standup", "the call.wav"},
    };
    for (const auto& c : cases) {
        auto command = only(c.line);
        EXPECT_EQ(command.kind, Kind::historyAdd) << c.line;
        EXPECT_EQ(command.name, c.kind) << c.line;
        EXPECT_EQ(command.text, c.text) << c.line;
        EXPECT_EQ(command.from, c.from) << c.line;
        EXPECT_EQ(command.file, c.file) << c.line;
    }
    EXPECT_EQ(only("relaunch").kind, Kind::relaunch);
    EXPECT_EQ(only("history lock").kind, Kind::historyLock);
    EXPECT_EQ(only("history unlock").kind, Kind::historyUnlock);

    // The source name is required for imported and call and refused for dictation. That is why
    // history add call notes from Standup fails: without quotes, from Standup is part of the text
    // and no name is left. An option may be given once, and an empty name in quotes counts as
    // missing.
    const std::pair<std::string, std::string> errors[] = {
        {"history",
         "history takes add dictation|imported|call TEXT [from NAME] [audio FILE], lock or unlock"},
        {"history remove x",
         "history takes add dictation|imported|call TEXT [from NAME] [audio FILE], lock or unlock"},
        {"history lock now", "history lock takes no arguments"},
        {"history add clipboard hi", "history add needs dictation, imported or call, not \"clipboard\""},
        {"history add dictation", "history add needs a text"},
        {R"(history add dictation "")", "history add needs a text"},
        {R"(history add imported "notes")",
         "history add imported needs from NAME (the file's name or the call's title) after the quoted text"},
        // Unquoted, from is part of the text, so the name is missing.
        {"history add call notes from Standup",
         "history add call needs from NAME (the file's name or the call's title) after the quoted text"},
        {R"(history add dictation "hi" from Notes)",
         "history add dictation takes no from NAME: only imported and call entries have one"},
        {R"(history add call "hi" from)", "history add ... from needs a name"},
        {R"(history add call "hi" from "")", "history add ... from needs a name"},
        {R"(history add dictation "hi" audio)", "history add ... audio needs a file"},
        {R"(history add call "hi" from A from B)", "history add takes from once"},
        {R"(history add dictation "hi" loudly)",
         "history add takes from NAME and audio FILE after the quoted text, not \"loudly\""},
        {R"(history add dictation "hi)", "missing closing quote"},
        {R"(history add call "hi" from "Standup)", "missing closing quote"},
        {"relaunch now", "relaunch takes no arguments"},
    };
    for (auto& [line, error] : errors) EXPECT_EQ(errorOf(line), error) << line;
}

// Both commands need quoted texts and keep a list in path: the types of a copy, or the texts typed
// into an alert's fields.
TEST(ScriptLines, CopiesAndAnswersWithTypedFields) {
    auto plain = only(R"(copy "  two lines\nhere ")");
    EXPECT_EQ(plain.kind, Kind::copy);
    EXPECT_EQ(plain.text, "  two lines\nhere ");
    // Without as, the list is not left empty but holds the plain text type, so whoever runs the
    // command finds at least one type in it.
    EXPECT_EQ(plain.path, std::vector<std::string>{"public.utf8-plain-text"});
    // The types are split at the commas and the blank after a comma is dropped.
    EXPECT_EQ(only(R"(copy "pw" as public.utf8-plain-text, org.nspasteboard.ConcealedType)").path,
              (std::vector<std::string>{"public.utf8-plain-text", "org.nspasteboard.ConcealedType"}));
    // Only commas between the quoted texts separate them. The first text has a comma of its own
    // and stays in one piece, and the escaped quote in the second does not end it, so the list has
    // two entries.
    auto typed = only(R"(answer 1 with "first, with a comma", "sec\"ond")");
    EXPECT_EQ(typed.number, 1);
    EXPECT_EQ(typed.path, (std::vector<std::string>{"first, with a comma", "sec\"ond"}));
    // An answer without texts leaves the list empty, which means that a button is pressed and
    // nothing is typed.
    EXPECT_TRUE(only("answer 3").path.empty());

    // An empty entry is refused wherever it occurs: after as, between two commas or after the last
    // one. Each case has a message of its own. A third text for an alert is refused during
    // parsing, since two fields are the most it can have.
    const std::pair<std::string, std::string> errors[] = {
        {"copy", "copy needs a quoted text"},
        {"copy hello", "copy needs a quoted text"},
        {R"(copy "hi" into x)", "copy takes as TYPE[,TYPE...] after the text"},
        {R"(copy "hi" as)", "copy as needs at least one type"},
        {R"(copy "hi" as a,,b)", "copy as needs a type between the commas"},
        {R"(copy "hi" as a,)", "copy as needs a type after the comma"},
        {R"(answer 1 using "x")", "answer takes with \"TEXT\"[, \"TEXT\"] after the button"},
        {"answer 1 with x", "answer with needs quoted texts, a comma between them"},
        {R"(answer 1 with "a" "b")", "answer with needs a comma between the texts"},
        {R"(answer 1 with "a",)", "answer with needs quoted texts, a comma between them"},
        {R"(answer 1 with "a", "b", "c")", "an alert has at most two fields"},
    };
    for (auto& [line, error] : errors) EXPECT_EQ(errorOf(line), error) << line;
}

// Covers adding snippets and the commands for the picker and the editor. Rows are counted from 1
// in both, so 0 is refused as a row number.
TEST(ScriptLines, SnippetsThePickerAndTheEditor) {
    // Both snippet commands share one kind. The name tells which list is meant, and the path holds
    // two entries, the trigger or title first and the text second.
    auto snippet = only(R"(snippet "!sig" = "Best regards,\nAnna")");
    EXPECT_EQ(snippet.kind, Kind::snippetAdd);
    EXPECT_EQ(snippet.name, "autoreplace");
    EXPECT_EQ(snippet.path, (std::vector<std::string>{"!sig", "Best regards,\nAnna"}));
    auto named = only(R"(text-snippet "IBAN" = "")");
    EXPECT_EQ(named.name, "text");
    // The text may be empty as long as the quotes are there. Leaving it out altogether after the
    // equals sign is an error, as the table below shows.
    EXPECT_EQ(named.path, (std::vector<std::string>{"IBAN", ""}));
    EXPECT_EQ(only("print picker").kind, Kind::printPicker);
    EXPECT_EQ(only("print tip").kind, Kind::printTip);
    EXPECT_EQ(only("print editor").kind, Kind::printEditor);
    EXPECT_EQ(only("picker hover 2").number, 2);
    EXPECT_EQ(only("picker click 3").kind, Kind::pickerClick);
    EXPECT_EQ(only("picker leave").kind, Kind::pickerLeave);
    EXPECT_EQ(only("editor open text").name, "text");
    // Four parts go to four places: the row to number, the side to name, the typed text to text,
    // and the action itself to the kind. The comma inside the quotes has no special meaning here.
    auto typed = only(R"(editor type 2 right "a, b")");
    EXPECT_EQ(typed.kind, Kind::editorType);
    EXPECT_EQ(typed.number, 2);
    EXPECT_EQ(typed.name, "right");
    EXPECT_EQ(typed.text, "a, b");
    auto drag = only("editor drag 1 3");
    EXPECT_EQ(drag.number, 1);
    // A drag needs two rows, so the one it is dropped on has a field of its own, and number keeps
    // the row that is dragged.
    EXPECT_EQ(drag.toRow, 3);
    EXPECT_EQ(only("editor delete 4").number, 4);
    EXPECT_EQ(only("editor close").kind, Kind::editorClose);

    const std::pair<std::string, std::string> errors[] = {
        {"snippet sig = x", "snippet needs \"TRIGGER\" = \"EXPANSION\""},
        {R"(snippet "sig" "x")", "snippet needs \"TRIGGER\" = \"EXPANSION\""},
        {R"(text-snippet "a" = )", "text-snippet needs \"NAME\" = \"TEXT\""},
        {R"(snippet "a" = "b" c)", "snippet needs \"TRIGGER\" = \"EXPANSION\", then nothing"},
        {"picker", "picker takes hover N, leave or click N"},
        {"picker click 0", "picker click needs a row number from 1, not \"0\""},
        {"picker leave now", "picker leave takes no arguments"},
        {"editor open both", "editor open needs autoreplace or text"},
        {"editor type 1 middle \"x\"", "editor type ROW needs left or right, then the text"},
        {"editor type 1 left x", "editor type needs a quoted text"},
        {"editor drag 2", "editor drag needs the row dragged and the row it is dropped on"},
        {"editor delete x", "editor delete needs a row number from 1, not \"x\""},
        {"editor undo", "editor takes open, type, delete, drag or close"},
    };
    for (auto& [line, error] : errors) EXPECT_EQ(errorOf(line), error) << line;
}

// Covers checks of the Globe key's setting and of the Caps Lock light, and keyboards that come and
// go. The checks turn a word into a number, so a run can compare it with a number it reads.
TEST(ScriptLines, TheGuardTheGlobeKeyAndCapsLock) {
    EXPECT_EQ(only("print guard").kind, Kind::printGuard);
    EXPECT_EQ(only("print caps").kind, Kind::printCaps);
    EXPECT_EQ(only("wake").kind, Kind::wake);
    // Emoji stands for 2 and nothing for 0. Absent is the negative number -2, so a setting that is
    // missing cannot be confused with one that is there and set to nothing.
    for (const auto& [line, value] : std::vector<std::pair<std::string, int>>{
             {"expect globe nothing", 0}, {"expect globe emoji", 2}, {"expect globe absent", -2}}) {
        const auto globe = only(line);
        EXPECT_EQ(globe.kind, Kind::expectGlobe) << line;
        EXPECT_EQ(globe.number, value) << line;
    }
    EXPECT_EQ(only("expect caps-light on").number, 1);
    EXPECT_EQ(only("expect caps-light off").number, 0);
    const auto attach = only(R"(keyboard attach "Magic Keyboard" refuses timeout)");
    EXPECT_EQ(attach.kind, Kind::keyboardAttach);
    EXPECT_EQ(attach.name, "Magic Keyboard");
    // The way in which the keyboard refuses goes into the text, without the word refuses. The only
    // two ways allowed are not-open and timeout.
    EXPECT_EQ(attach.text, "timeout");
    const auto detach = only(R"(keyboard detach "Magic Keyboard")");
    EXPECT_EQ(detach.kind, Kind::keyboardDetach);
    EXPECT_EQ(detach.text, "");

    // A name without quotes and an empty name in quotes are told apart by their messages. Refusing
    // applies to attaching only; after the name in a detach, nothing more may follow.
    const std::pair<std::string, std::string> errors[] = {
        {"expect globe off", "expect globe needs nothing, inputSource, emoji, dictation or absent"},
        {"expect caps-light lit", "expect caps-light needs on or off"},
        {"keyboard plug \"K\"", "keyboard takes attach or detach"},
        {"keyboard attach K", "keyboard attach needs a quoted name"},
        {"keyboard attach \"\"", "keyboard attach needs a name"},
        {"keyboard attach \"K\" refuses never",
         "keyboard attach takes a name and then refuses not-open|timeout"},
        {"keyboard detach \"K\" now", "keyboard detach takes only a name"},
        {"wake up", "wake takes no arguments"},
    };
    for (auto& [line, error] : errors) EXPECT_EQ(errorOf(line), error) << line;
}

// A mapping is a pair of numbers that do not fit into 32 bits, so they must be read and kept as
// 64-bit values. They are stored as a JSON array with the key mapped from first.
TEST(ScriptLines, TheUsersOwnKeyMapping) {
    const auto hex = only("key-mapping add 0x700000029 0x700000035");
    EXPECT_EQ(hex.kind, Kind::keyMappingAdd);
    // The library compares signed and unsigned integers by value, so this fixes the numbers and
    // their order but not which of its integer types holds them.
    EXPECT_EQ(hex.value, nlohmann::json::array({0x700000029ULL, 0x700000035ULL}));
    // Decimal and hexadecimal are interchangeable, and the prefix may have a capital X: 7 times
    // 4294967296 plus 41 is 30064771113, which is 0x700000029.
    EXPECT_EQ(only("key-mapping add 30064771113 0X700000035").value, hex.value);
    const auto expected = only(R"(expect key-mapping "0x700000029 → 0x700000035")");
    EXPECT_EQ(expected.kind, Kind::expectKeyMapping);
    EXPECT_EQ(expected.text, "0x700000029 → 0x700000035");
    EXPECT_EQ(only("expect key-mapping none").text, "none");

    const std::string usage =
        "key-mapping takes add and two HID usages (key-mapping add 0x700000029 0x700000035)";
    // One usage message serves for a missing number, another action and numbers that cannot be
    // read. The row with 0x11112222333344445 has 17 hex digits, one more than 64 bits can hold,
    // and must be refused rather than cut short. A minus sign is refused as well and must not wrap
    // around to a large number.
    const std::pair<std::string, std::string> errors[] = {
        {"key-mapping add 0x700000029", usage},
        {"key-mapping set 0x700000029 0x700000035", usage},
        {"key-mapping add 0x70000002g 0x700000035", usage},
        {"key-mapping add 0x700000029 0x11112222333344445", usage},
        {"key-mapping add -1 0x700000035", usage},
        {"expect key-mapping", "expect key-mapping needs the list as print caps shows it, or none or empty"},
    };
    for (auto& [line, error] : errors) EXPECT_EQ(errorOf(line), error) << line;
}

// A shortcut is addressed by its number and is either switched on or off or given a new key. The
// name field tells which: it holds on or off, or is empty when a key was given.
TEST(ScriptCommands, SystemShortcutTakesAnIdAndOnOffOrAKey) {
    const auto off = only("system-shortcut 64 off");
    EXPECT_EQ(off.kind, Kind::systemShortcut);
    EXPECT_EQ(off.number, 64);
    EXPECT_EQ(off.name, "off");
    // Zero is a valid id, so ids start one lower than the rows and buttons of other commands.
    EXPECT_EQ(only("system-shortcut 0 on").name, "on");
    const auto key = only("system-shortcut 200 j +ctrl +cmd");
    EXPECT_EQ(key.number, 200);
    EXPECT_EQ(key.name, "");
    EXPECT_EQ(key.keyCode, 38);
    EXPECT_EQ(key.modifiers, (Modifiers{.control = true, .command = true}));
    EXPECT_EQ(only("system-shortcut 33 down +ctrl +fn").modifiers, (Modifiers{.control = true, .fn = true}));
    // The two numbers have different roles: 61 is the shortcut's id and 49 is a key code, read by
    // the same rules as in the key command.
    EXPECT_EQ(only("system-shortcut 61 49 +ctrl +opt").keyCode, 49);
    EXPECT_EQ(only("print system-shortcuts").kind, Kind::printSystemShortcuts);

    // The words on and off count only when they stand alone. With something after them the parser
    // looks for a key, which is why 64 on off is refused as the unknown key "on" and not as too
    // many words.
    const std::pair<const char*, const char*> errors[] = {
        {"system-shortcut", "system-shortcut needs a shortcut id (a number from 0), not \"\""},
        {"system-shortcut x on", "system-shortcut needs a shortcut id (a number from 0), not \"x\""},
        {"system-shortcut -1 on", "system-shortcut needs a shortcut id (a number from 0), not \"-1\""},
        {"system-shortcut 64", "system-shortcut ID needs on, off, or a key and its modifiers"},
        {"system-shortcut 64 bogus +ctrl", "unknown key \"bogus\""},
        {"system-shortcut 64 space +meta", "unknown modifier \"+meta\""},
        {"system-shortcut 64 on off", "unknown key \"on\""},
    };
    for (const auto& [line, error] : errors) EXPECT_EQ(errorOf(line), error) << line;
}

// Covers ending the app by a kill or a crash of its helper, the reported system version and disk
// space, and the banner. Several of these carry their argument in the JSON value, which is null
// when there is none.
TEST(ScriptLines, TheCallsTheBannerTheMachineAndAKill) {
    struct Case {
        const char* line;
        Kind kind;
        std::string text;
        nlohmann::json value;
    };
    // A version becomes an array of two integers, so 10.15 keeps its minor part 15; read as a
    // decimal number it would come before 10.2. Unknown disk space is null, which differs from 0,
    // a full disk. The title after banner press needs no quotes and loses its trailing blank.
    const Case cases[] = {
        {"print calls", Kind::printCalls, "", nullptr},
        {"kill", Kind::kill, "", nullptr},
        {"crash helper", Kind::crashHelper, "", nullptr},
        {"system version 14.1", Kind::systemVersion, "", nlohmann::json::array({14, 1})},
        {"system version 10.15", Kind::systemVersion, "", nlohmann::json::array({10, 15})},
        {"disk free 100000000", Kind::diskFree, "", 100000000},
        {"disk free 0", Kind::diskFree, "", 0},
        {"disk free unknown", Kind::diskFree, "", nullptr},
        {"expect opened Privacy_AudioCapture", Kind::expectOpened, "Privacy_AudioCapture", nullptr},
        {"print banner", Kind::printBanner, "", nullptr},
        {"expect banner Five minutes of silence", Kind::expectBanner, "Five minutes of silence", nullptr},
        {"expect no-banner", Kind::expectNoBanner, "", nullptr},
        {R"(banner press "Keep recording")", Kind::bannerPress, "Keep recording", nullptr},
        {"banner press Open Settings ", Kind::bannerPress, "Open Settings", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const auto command = only(c.line);
        EXPECT_EQ(command.kind, c.kind);
        EXPECT_EQ(command.text, c.text);
        EXPECT_EQ(command.value, c.value);
    }
    // The fault a crash helper dies from; a segmentation fault unless named.
    for (const auto& [line, fault] :
         {std::pair{"crash helper", "segv"}, std::pair{"crash helper segv", "segv"},
          std::pair{"crash helper abort", "abort"}, std::pair{"crash helper bus", "bus"},
          std::pair{"crash helper ill", "ill"}})
        EXPECT_EQ(only(line).name, fault) << line;

    const std::string version = "system version needs MAJOR.MINOR (15.0, 14.2)";
    const std::string disk = "disk free needs a number of bytes or unknown, not ";
    const std::string press = "banner press needs the title of one of the banner's actions";
    // With no version or more than one word, the message ends at the usage; with one malformed
    // word it also shows that word. The major part is refused at 0 and at 150. For the disk, only
    // plain digits are taken: 1e9 is refused, and 99999999999999999999 is more than 64 bits can
    // hold. For 5 GB the whole rest of the line is shown.
    const std::pair<std::string, std::string> errors[] = {
        {"kill now", "kill takes no arguments"},
        {"crash helper fpe", "crash helper needs segv, abort, bus or ill (or nothing, for segv)"},
        {"crash helper segv abort", "crash helper needs segv, abort, bus or ill (or nothing, for segv)"},
        {"crash", "crash takes helper"},
        {"system version", version},
        {"system version 14.1 beta", version},
        {"system version 15", version + ", not \"15\""},
        {"system version 15.", version + ", not \"15.\""},
        {"system version 14.x", version + ", not \"14.x\""},
        {"system version -1.0", version + ", not \"-1.0\""},
        {"system version 0.9", version + ", not \"0.9\""},
        {"system version 150.0", version + ", not \"150.0\""},
        {"system 15.0", "system takes version"},
        {"disk free", disk + "\"\""},
        {"disk free -5", disk + "\"-5\""},
        {"disk free 1e9", disk + "\"1e9\""},
        {"disk free 99999999999999999999", disk + "\"99999999999999999999\""},
        {"disk free 5 GB", disk + "\"5 GB\""},
        {"disk used 5", "disk takes free"},
        {"expect opened", "expect opened needs a text"},
        {"expect banner", "expect banner needs a text"},
        {"expect no-banner now", "expect no-banner takes no arguments"},
        {"banner press", press},
        {R"(banner press "")", press},
        {R"(banner press "Open)", "missing closing quote"},
        {"banner close", "banner takes press"},
        {"print calls now",
         "print takes nothing, status, menu, audio, indicator, history, picker, tip, editor, guard, hotkeys, "
         "system-shortcuts, import, caps, calls, banner, opened, bundle, feedback-server, secure-input, files history "
         "or window"},
    };
    for (auto& [line, error] : errors) EXPECT_EQ(errorOf(line), error) << line;
}

// Covers the commands that open, read and operate windows. A view inside a window is addressed by
// # and its identifier, a window by its title, and the sign after the command often decides what
// kind of command it becomes.
TEST(ScriptLines, TheWindowFamily) {
    // The fields from path on have defaults, so most rows name only what they set. All of them are
    // still compared, and so a flag or a value set by mistake makes a row fail.
    struct Case {
        const char* line;
        Kind kind;
        std::string identifier, text, name;
        std::vector<std::string> path = {};
        double amount = 0;
        bool drag = false, pressReturn = false;
    };
    // The # is not stored with the identifier. It also separates two uses of field: with it, text
    // is typed into a view; without it, the line sets the kind of the field. Among dropped files a
    // bare on introduces the target, while "on" in quotes is a file of that name. A slider's value
    // is not limited here, so -3 passes.
    const Case cases[] = {
        {"open settings", Kind::openSettings, "", "", ""},
        {"open settings voice", Kind::openSettings, "", "", "voice"},
        {"open settings ambiguous", Kind::openSettings, "", "", "ambiguous"},
        {"open release-notes", Kind::openReleaseNotes, "", "", ""},
        {"open welcome", Kind::openWelcome, "", "", ""},
        {"open feedback", Kind::openFeedback, "", "", ""},
        {"print window", Kind::printWindow, "", "", ""},
        {"print window Quorvel", Kind::printWindow, "", "Quorvel", ""},
        {R"(print window "Release notes")", Kind::printWindow, "", "Release notes", ""},
        {R"(click "Everything")", Kind::clickView, "", "Everything", ""},
        {R"(click "say \"hi\" ")", Kind::clickView, "", "say \"hi\" ", ""},
        {"click #sidebar.voice", Kind::clickView, "sidebar.voice", "", ""},
        {"click", Kind::click, "", "", ""},
        {"toggle #switch.auto", Kind::toggle, "switch.auto", "", ""},
        {R"(choose #switch.manual "Right ⌥")", Kind::choose, "switch.manual", "Right ⌥", ""},
        {"choose #mode Basics ", Kind::choose, "mode", "Basics", ""},
        {"slide #volume 0.25", Kind::slide, "volume", "", "", {}, 0.25},
        {"slide #volume -3 drag", Kind::slide, "volume", "", "", {}, -3, true},
        {R"(field #trig "ghbdtn")", Kind::typeInto, "trig", "ghbdtn", ""},
        {R"(field #trig "" +return)", Kind::typeInto, "trig", "", "", {}, 0, false, true},
        {"field secure", Kind::field, "", "secure", ""},
        {"hover #help", Kind::hover, "help", "", ""},
        {"drop a.wav", Kind::drop, "", "", "", {"a.wav"}},
        {R"(drop a.wav "my call.m4a" "on" on #import)",
         Kind::drop,
         "import",
         "",
         "",
         {"a.wav", "my call.m4a", "on"}},
        {"appearance dark", Kind::appearance, "", "", "dark"},
        {"close", Kind::closeWindow, "", "", ""},
        {R"(close "Quorvel")", Kind::closeWindow, "", "Quorvel", ""},
        {"front What’s new", Kind::frontWindow, "", "What’s new", ""},
        {R"(expect window "row \"Switching\" [selected]")", Kind::expectWindow, "",
         "row \"Switching\" [selected]", ""},
        {"expect no-window Fix the layout", Kind::expectNoWindow, "", "Fix the layout", ""},
        {"expect window-open Quorvel", Kind::expectWindowOpen, "", "Quorvel", ""},
        {R"(expect no-window-open "Quorvel")", Kind::expectNoWindowOpen, "", "Quorvel", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const auto command = only(c.line);
        EXPECT_EQ(command.kind, c.kind);
        EXPECT_EQ(command.identifier, c.identifier);
        EXPECT_EQ(command.text, c.text);
        EXPECT_EQ(command.name, c.name);
        EXPECT_EQ(command.path, c.path);
        EXPECT_DOUBLE_EQ(command.amount, c.amount);
        EXPECT_EQ(command.drag, c.drag);
        EXPECT_EQ(command.pressReturn, c.pressReturn);
    }

    // Section names are exact, so Voice with a capital is refused, and with two sections the
    // message shows both words. nan is refused as a slider's value even though number parsers
    // often accept it. Typing into a view needs quotes, because the empty text "" clears the field
    // and has to be told from a forgotten argument.
    const std::pair<std::string, std::string> errors[] = {
        {"open settings Voice",
         "open settings takes nothing or one section (switching, exceptions, ambiguous, voice, snippets, "
         "translate, general, updates, privacy, about), not \"Voice\""},
        {"open settings voice general",
         "open settings takes nothing or one section (switching, exceptions, ambiguous, voice, snippets, "
         "translate, general, updates, privacy, about), not \"voice general\""},
        {"open mail", "open takes settings, release-notes, history, welcome or feedback"},
        {"open feedback now", "open feedback takes no arguments"},
        {"open welcome now", "open welcome takes no arguments"},
        {"open history now", "open history takes no arguments"},
        {R"(print window "Quorvel)", "missing closing quote"},
        {R"(click "")", "click needs the title of what is clicked, not \"\""},
        {R"(click "Basics" twice)", "click takes nothing after the quoted text"},
        {"click Basics", "click takes nothing, status, toast, \"TEXT\" or #ID"},
        {"click #", "click needs a view's #ID (#switch.auto), not \"#\""},
        {"click #a #b", "click needs one view's #ID (#switch.auto)"},
        {"toggle switch.auto", "toggle needs a view's #ID (#switch.auto), not \"switch.auto\""},
        {"toggle", "toggle needs one view's #ID (#switch.auto)"},
        {"choose #mode", "choose #ID needs the item's title"},
        {R"(choose mode "Basics")", "choose needs a view's #ID (#switch.auto), not \"mode\""},
        {"slide #volume", "slide needs #ID, a value and maybe drag"},
        {"slide #volume loud", "slide #ID needs a number as the value, not \"loud\""},
        {"slide #volume nan", "slide #ID needs a number as the value, not \"nan\""},
        {"slide #volume 0.5 fast", "slide #ID VALUE takes drag after the value, not \"fast\""},
        {"field #trig ghbdtn", "field #ID needs the text in double quotes (\"\" clears the field)"},
        {R"(field #trig "a" +enter)", "field #ID \"TEXT\" takes +return after the text, nothing else"},
        {"field password", "field kind must be plain or secure, not \"password\""},
        {"hover", "hover needs one view's #ID (#switch.auto)"},
        {"drop", "drop needs one file or more, then maybe on #ID"},
        {"drop on #import", "drop needs one file or more, then maybe on #ID"},
        {"drop a.wav on", "drop ... on needs one view's #ID, then nothing"},
        {"drop a.wav on import", "drop ... on needs a view's #ID (#switch.auto), not \"import\""},
        {"drop a.wav on #import b.wav", "drop ... on needs one view's #ID, then nothing"},
        {R"(drop "")", "drop needs file names, not \"\""},
        {"appearance", "appearance needs light or dark"},
        {"appearance auto", "appearance needs light or dark"},
        {"expect window", "expect window needs a text"},
        {"expect window-open", "expect window-open needs a window's title"},
        {R"(expect no-window-open "")", "expect no-window-open needs a window's title"},
    };
    for (auto& [line, error] : errors) EXPECT_EQ(errorOf(line), error) << line;
}

// A drag of a window's corner: the title, when given, comes before the frame's two sides.
TEST(ScriptLines, ResizeTakesAnOptionalTitleAndTheFrameSize) {
    // The title is compared with the command's text, the width with x and the height with y.
    struct Case {
        const char* line;
        std::string title;
        double width, height;
    };
    // The last two numbers are the size and what stands before them is the title. The quotes in
    // the last row make the 2 part of the title, so the size is still 300 by 400. The second row
    // has both limits, 1 and 16384, along with extra blanks that must not matter.
    const Case cases[] = {
        {"resize 480 700", "", 480, 700},
        {"resize  1 16384 ", "", 1, 16384},
        {"resize Quorvel 600 1300", "Quorvel", 600, 1300},
        {R"(resize "Hi. I’m Quorvel." 480 429)", "Hi. I’m Quorvel.", 480, 429},
        {R"(resize "Window 2" 300 400)", "Window 2", 300, 400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const auto command = only(c.line);
        EXPECT_EQ(command.kind, Kind::resizeWindow);
        EXPECT_EQ(command.text, c.title);
        EXPECT_DOUBLE_EQ(command.x, c.width);
        EXPECT_DOUBLE_EQ(command.y, c.height);
    }
    const std::string usage = "resize needs [TITLE] and the frame's width and height in whole points from 1 "
                              "to 16384 (resize 480 700)";
    // The bad lines share one message: sides that are missing, out of range, with a fraction or
    // negative, and a title that comes after the size. The last line writes 480 in hexadecimal,
    // which is accepted for key mappings but not here.
    for (const char* line :
         {"resize", "resize 480", "resize Quorvel 480", "resize 480 0", "resize 480 16385",
          "resize 480.5 700", "resize 480 -700", "resize 480 700 Quorvel", "resize 0x1e0 700"})
        EXPECT_EQ(errorOf(line), usage) << line;
    // An unclosed quote is reported as such and not with the usage, although the line is also
    // short of two numbers once the quote has taken in the rest.
    EXPECT_EQ(errorOf(R"(resize "Quorvel 480 700)"), "missing closing quote");
}

// A click of the right button, with Control, at a fraction of the width; a press held down.
TEST(ScriptLines, MouseGesturesOnAView) {
    // Most of the fields have defaults, and a row gives them by position. To set the seconds of a
    // press it therefore has to spell out the flags and the amount in front of them.
    struct Case {
        const char* line;
        Kind kind;
        std::string identifier;
        bool right = false, control = false, atFraction = false;
        double amount = 0, seconds = 0;
    };
    // The word right right after the # is an identifier like any other, so #right right is a click
    // of the right button on a view named right. Fractions below 0 and above 1 are accepted; they
    // lie outside the view's width. A press may last 0 seconds.
    const Case cases[] = {
        {"click #pin", Kind::clickView, "pin"},
        {"click #translucency right", Kind::clickView, "translucency", true},
        {"click #translucency +ctrl", Kind::clickView, "translucency", false, true},
        {"click #card-1.track at 0.25", Kind::clickView, "card-1.track", false, false, true, 0.25},
        {"click #card-1.track at 1.2", Kind::clickView, "card-1.track", false, false, true, 1.2},
        {"click #card-1.track at -0.5", Kind::clickView, "card-1.track", false, false, true, -0.5},
        {"click #right right", Kind::clickView, "right", true},
        {"press #translucency 0.6", Kind::press, "translucency", false, false, false, 0, 0.6},
        {"press #pin 0", Kind::press, "pin"},
        {"open history", Kind::openHistory, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const auto command = only(c.line);
        EXPECT_EQ(command.kind, c.kind);
        EXPECT_EQ(command.identifier, c.identifier);
        EXPECT_EQ(command.rightButton, c.right);
        // All five modifiers are compared, so a click that picked up one besides Control would
        // fail.
        EXPECT_EQ(command.modifiers,
                  (Modifiers{
                      .shift = false, .control = c.control, .option = false, .command = false, .fn = false}));
        // The flag is needed because the amount is 0 by default: without it, a click at fraction
        // 0, the view's edge, would look the same as a click without at.
        EXPECT_EQ(command.atFraction, c.atFraction);
        EXPECT_DOUBLE_EQ(command.amount, c.amount);
        EXPECT_DOUBLE_EQ(command.seconds, c.seconds);
    }

    // The three additions exclude one another, so right together with +ctrl is refused and both
    // words are shown. A fraction that is missing, not a number or given twice leads to one
    // message. A press has the same upper limit as a wait, so 90000 is over the 86400 seconds
    // allowed.
    const std::pair<std::string, std::string> errors[] = {
        {"click #pin left", "click #ID takes right, +ctrl or at FRACTION after the #ID, not \"left\""},
        {"click #pin right +ctrl",
         "click #ID takes right, +ctrl or at FRACTION after the #ID, not \"right +ctrl\""},
        {"click #pin +opt", "click #ID takes right, +ctrl or at FRACTION after the #ID, not \"+opt\""},
        {"click #pin at", "click #ID at needs the fraction of the view's width (0.5 is its middle)"},
        {"click #pin at half", "click #ID at needs the fraction of the view's width (0.5 is its middle)"},
        {"click #pin at nan", "click #ID at needs the fraction of the view's width (0.5 is its middle)"},
        {"click #pin at 0.5 0.6", "click #ID at needs the fraction of the view's width (0.5 is its middle)"},
        {"click pin right", "click takes nothing, status, toast, \"TEXT\" or #ID"},
        {"press", "press needs #ID and how many seconds the button is held"},
        {"press #pin", "press needs #ID and how many seconds the button is held"},
        {"press pin 0.5", "press needs a view's #ID (#switch.auto), not \"pin\""},
        {"press #pin long", "press needs a number of seconds, not \"long\""},
        {"press #pin -1", "press needs a number of seconds, not \"-1\""},
        {"press #pin 90000", "press is at most a day (86400 seconds), not \"90000\""},
    };
    for (auto& [line, error] : errors) EXPECT_EQ(errorOf(line), error) << line;
}

// Describes an update on offer by its version and a few words that may follow it, and checks where
// the feed comes from and which version is installed.
TEST(ScriptLines, TheUpdateFeedAndTheInstalledBundle) {
    using Item = Command::FeedItem;
    // An item's parts are, in order, the beta flag, the critical flag, the lowest system version
    // and the way in which the download is spoiled. The words may come in any order: critical beta
    // sets the first two flags, and unsigned critical fills the last part and the second. A line
    // with the version alone equals a default item.
    const std::pair<const char*, Item> items[] = {
        {"update feed 9.0", Item{}},
        {"update feed 9.0 beta", Item{true, false, "", ""}},
        {"update feed 9.0 critical beta", Item{true, true, "", ""}},
        {"update feed 9.0 min-system 15.2 tampered", Item{false, false, "15.2", "tampered"}},
        {"update feed 9.0 unsigned critical", Item{false, true, "", "unsigned"}},
    };
    for (const auto& [line, item] : items) {
        SCOPED_TRACE(line);
        const auto command = only(line);
        EXPECT_EQ(command.kind, Kind::updateFeed);
        EXPECT_EQ(command.text, "9.0");
        EXPECT_EQ(command.feedItem, item);
    }
    // A version is kept as text and not as a number, so the zero in 2.10 is not lost.
    EXPECT_EQ(only("update feed 2.10-rc1").text, "2.10-rc1");
    EXPECT_EQ(only("update source file").name, "file");
    EXPECT_EQ(only("update source loopback").name, "loopback");
    EXPECT_EQ(only("print bundle").kind, Kind::printBundle);
    const auto expected = only("expect bundle 9.0");
    EXPECT_EQ(expected.kind, Kind::expectBundle);
    EXPECT_EQ(expected.text, "9.0");

    const std::string usage =
        "update feed needs VERSION [beta] [critical] [min-system X.Y] [tampered|unsigned|oversized]";
    const std::string versionError =
        "update feed needs a version (a digit first, then digits, letters and dots), not ";
    const std::string minimum = "min-system needs a system version X.Y (15.0, 14.2)";
    // The version is taken as written, without removing quotes, so "9.0" in quotes starts with no
    // digit and is refused, its own quotes showing inside those of the message. A slash is refused
    // too. Tampered and unsigned fill the same part, so the second of them is named as the one too
    // many, just like a repeated beta.
    const std::pair<std::string, std::string> errors[] = {
        {"update feed", usage},
        {"update feed beta", versionError + "\"beta\""},
        {"update feed \"9.0\"", versionError + "\"\"9.0\"\""},
        {"update feed 9.0/../x", versionError + "\"9.0/../x\""},
        {"update feed 9.0 beta beta", usage + "; \"beta\" is not one of them or comes twice"},
        {"update feed 9.0 tampered unsigned", usage + "; \"unsigned\" is not one of them or comes twice"},
        {"update feed 9.0 signed", usage + "; \"signed\" is not one of them or comes twice"},
        {"update feed 9.0 min-system", minimum},
        {"update feed 9.0 min-system 15", minimum},
        {"update feed 9.0 min-system x.1", minimum},
        {"update source", "update source needs loopback or file"},
        {"update source https", "update source needs loopback or file"},
        {"update source file loopback", "update source needs loopback or file"},
        {"update now", "update takes feed or source"},
        {"print bundle now", "print bundle takes no arguments"},
        {"expect bundle", "expect bundle needs one version (9.0)"},
        {"expect bundle 9.0 9.1", "expect bundle needs one version (9.0)"},
    };
    for (auto& [line, error] : errors) EXPECT_EQ(errorOf(line), error) << line;
}

TEST(ScriptLines, TheFeedbackService) {
    using Reply = Command::FeedbackReply;
    // A reply lists the status, what the body is, the body's text, the status for an upload and
    // whether the service stays silent. The row with silent alone shows the defaults: status 200,
    // no token, an empty text and 200 for the upload. Silence does not clear the rest, so a token
    // given with it is still stored. A text in quotes is decoded, so the body row ends up with
    // plain JSON.
    const std::pair<std::string, Reply> cases[] = {
        {"feedback-server", Reply{}},
        {"feedback-server token abc123", Reply{200, "token", "abc123", 200, false}},
        {R"(feedback-server status 500 token "a b\n" upload-status 413)",
         Reply{500, "token", "a b\n", 413, false}},
        {R"(feedback-server token "")", Reply{200, "token", "", 200, false}},
        {"feedback-server no-token upload-status 500", Reply{200, "no-token", "", 500, false}},
        {R"(feedback-server body "{\"upload\":{\"token\":5}}" status 201)",
         Reply{201, "body", R"({"upload":{"token":5}})", 200, false}},
        {"feedback-server silent", Reply{200, "no-token", "", 200, true}},
        {"feedback-server silent token t", Reply{200, "token", "t", 200, true}},
    };
    for (const auto& [line, reply] : cases) {
        SCOPED_TRACE(line);
        const auto c = only(line);
        EXPECT_EQ(c.kind, Kind::feedbackServer);
        EXPECT_EQ(c.feedbackReply, reply);
    }
    EXPECT_EQ(only("print feedback-server").kind, Kind::printFeedbackServer);
    const auto expect = only(R"(expect feedback-server "X-Quorvel-Upload: abc123")");
    EXPECT_EQ(expect.kind, Kind::expectFeedbackServer);
    EXPECT_EQ(expect.text, "X-Quorvel-Upload: abc123");

    const std::string usage =
        "feedback-server takes [status N] [token TEXT|no-token|body TEXT] [upload-status N] [silent]; ";
    const std::string status = "status needs an HTTP status from 200 to 599";
    // token, no-token and body are three ways to fill the same place, so any second one is refused
    // even though the words differ. Both statuses run from 200 to 599, and 199 and 600 lie just
    // outside. The option's own name starts the message about its value, while an unknown or
    // repeated word gets the full usage with that word at its end.
    const std::pair<std::string, std::string> errors[] = {
        {"feedback-server status", status},
        {"feedback-server status ok", status + ", not \"ok\""},
        {"feedback-server status 199", status + ", not \"199\""},
        {"feedback-server status 600", status + ", not \"600\""},
        {"feedback-server upload-status 20x",
         "upload-status needs an HTTP status from 200 to 599, not \"20x\""},
        {"feedback-server status 200 status 500", usage + "\"status\" is not one of them or comes twice"},
        {"feedback-server token", "token needs a text (\"\" for an empty one)"},
        {"feedback-server body", "body needs a text (\"\" for an empty one)"},
        {R"(feedback-server token "abc)", "token: missing closing quote"},
        {"feedback-server token a no-token", usage + "\"no-token\" is not one of them or comes twice"},
        {"feedback-server no-token body x", usage + "\"body\" is not one of them or comes twice"},
        {"feedback-server silent silent", usage + "\"silent\" is not one of them or comes twice"},
        {"feedback-server loud", usage + "\"loud\" is not one of them or comes twice"},
        {"print feedback-server now",
         "print takes nothing, status, menu, audio, indicator, history, picker, tip, editor, guard, hotkeys, "
         "system-shortcuts, import, caps, calls, banner, opened, bundle, feedback-server, secure-input, files history "
         "or window"},
        {"expect feedback-server", "expect feedback-server needs a text"},
    };
    for (const auto& [line, error] : errors) EXPECT_EQ(errorOf(line), error) << line;
}

} // namespace
} // namespace quorvel::scenario
