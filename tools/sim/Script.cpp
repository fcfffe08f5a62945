#include "tools/sim/Script.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <stdexcept>

#include "platform/sim/ToneSpeaker.hpp"
#include "platform/text/Escape.hpp"
#include "platform/text/Text.hpp"
#include "platform/ui/Pasteboard.hpp"

namespace quorvel::scenario {

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t'; }

std::string_view trimLeft(std::string_view s) {
    while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
    return s;
}

std::string_view trim(std::string_view s) {
    s = trimLeft(s);
    while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
    return s;
}

// The first word and what follows it, leading blanks skipped; the rest keeps its trailing blanks.
std::pair<std::string_view, std::string_view> splitWord(std::string_view s) {
    s = trimLeft(s);
    std::size_t end = 0;
    while (end < s.size() && !isSpace(s[end])) ++end;
    return {s.substr(0, end), trimLeft(s.substr(end))};
}

std::vector<std::string_view> words(std::string_view s) {
    std::vector<std::string_view> out;
    for (auto [word, rest] = splitWord(s); !word.empty(); std::tie(word, rest) = splitWord(rest))
        out.push_back(word);
    return out;
}

std::optional<double> seconds(std::string_view s) {
    s = trim(s);
    double v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(v) || v < 0) return std::nullopt;
    return v;
}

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
    if (s.size() < 2) return std::nullopt;
    int v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size() || v < 0 || v > 127) return std::nullopt;
    return v;
}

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
    if (s.starts_with("0x") || s.starts_with("0X")) {
        base = 16;
        s.remove_prefix(2);
    }
    std::uint64_t v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, base);
    if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

// One key by name, character or code, then modifiers.
std::optional<std::string> parseKey(Command& c, std::string_view rest, const std::string& command) {
    std::optional<KeyStroke> key;
    for (auto w : words(rest)) {
        if (w.size() > 1 && w.front() == '+') {
            if (!setModifier(c.modifiers, w)) return "unknown modifier \"" + std::string(w) + "\"";
            continue;
        }
        if (key) return command + " takes one key, then modifiers";
        if (auto code = keyCode(w))
            key = KeyStroke{*code, false};
        else
            key = KeyTable::keyNamed(w);
        if (!key) return "unknown key \"" + std::string(w) + "\"";
    }
    if (!key) return command + " needs a key name or code";
    c.keyCode = key->keyCode;
    c.modifiers.shift = c.modifiers.shift || key->shift;
    return std::nullopt;
}

bool isFeedKind(std::string_view word) {
    return word == "wav" || word == "tones" || word == "zeros" || word == "noise" || word == "none";
}

// Two coordinates X Y in points.
std::optional<std::string> parsePoint(Command& c, std::string_view rest, const std::string& command) {
    auto ws = words(rest);
    auto coordinate = [](std::string_view w) -> std::optional<double> {
        double v = 0;
        auto [end, ec] = std::from_chars(w.data(), w.data() + w.size(), v);
        if (ec != std::errc() || end != w.data() + w.size() || !std::isfinite(v) || std::abs(v) > 1e6)
            return std::nullopt;
        return v;
    };
    auto x = ws.size() == 2 ? coordinate(ws[0]) : std::nullopt;
    auto y = ws.size() == 2 ? coordinate(ws[1]) : std::nullopt;
    if (!x || !y) return command + " needs two coordinates X Y in points";
    c.x = *x;
    c.y = *y;
    return std::nullopt;
}

// mic [UID] wav FILE | tones TEXT | zeros | noise LEVEL | none
std::optional<std::string> parseMic(Command& c, std::string_view rest) {
    auto [first, afterFirst] = splitWord(rest);
    std::string_view kind = first, argument = afterFirst;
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
        auto v = seconds(argument);
        if (!v || *v > 1)
            return "mic noise needs a level from 0 to 1 (the noise's RMS), not \"" +
                   std::string(trim(argument)) + "\"";
        c.level = *v;
        return std::nullopt;
    }
    c.text = parseText(trim(argument), error);
    if (!error.empty()) return error;
    if (c.text.empty()) return kind == "wav" ? "mic wav needs a file" : "mic tones needs a text";
    if (kind == "tones") {
        try {
            platform::sim::ToneSpeaker().speak(c.text);
        } catch (const std::invalid_argument& e) {
            return std::string("mic tones: ") + e.what();
        }
    }
    return std::nullopt;
}

// device add input|output UID NAME, device remove UID, device default input|output UID
std::optional<std::string> parseDevice(Command& c, std::string_view rest) {
    using Kind = Command::Kind;
    // Plain variables, not a structured binding: the lambda below captures the action.
    std::string_view action, argument;
    std::tie(action, argument) = splitWord(rest);
    auto scope = [&](std::string_view word) -> std::optional<std::string> {
        if (word != "input" && word != "output")
            return "device " + std::string(action) + " needs input or output, not \"" + std::string(word) +
                   "\"";
        c.name = word;
        return std::nullopt;
    };
    if (action == "add") {
        c.kind = Kind::deviceAdd;
        auto [which, afterWhich] = splitWord(argument);
        if (auto e = scope(which)) return e;
        auto [uid, name] = splitWord(afterWhich);
        if (uid.empty() || trim(name).empty()) return "device add needs input or output, a UID and a name";
        c.uid = uid;
        std::string error;
        c.text = parseText(trim(name), error);
        if (!error.empty()) return error;
        if (c.text.empty()) return "device add needs a name";
        return std::nullopt;
    }
    if (action == "remove") {
        c.kind = Kind::deviceRemove;
        auto ws = words(argument);
        if (ws.size() != 1) return "device remove needs one UID";
        c.uid = ws[0];
        return std::nullopt;
    }
    if (action == "default") {
        c.kind = Kind::deviceDefault;
        auto ws = words(argument);
        if (ws.size() != 2) return "device default needs input or output and a UID";
        if (auto e = scope(ws[0])) return e;
        c.uid = ws[1];
        return std::nullopt;
    }
    return "unknown device action \"" + std::string(action) + "\" (add, remove, default)";
}

// A name the shell would take for a variable: letters, digits and "_", not first a digit.
bool isVariableName(std::string_view s) {
    if (s.empty() || (s.front() >= '0' && s.front() <= '9')) return false;
    return std::all_of(s.begin(), s.end(), [](char ch) {
        return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '_';
    });
}

// env NAME VALUE
std::optional<std::string> parseEnv(Command& c, std::string_view rest) {
    auto [name, value] = splitWord(rest);
    if (name.empty() || trim(value).empty()) return "env needs a variable name and a value";
    if (!isVariableName(name))
        return "env needs a plain variable name (letters, digits and _, not first a digit), not \"" +
               std::string(name) + "\"";
    c.name = name;
    std::string error;
    c.text = parseText(trim(value), error);
    return error.empty() ? std::nullopt : std::optional(error);
}

// model parakeet tone|none, model whisper NAME
std::optional<std::string> parseModel(Command& c, std::string_view rest) {
    auto ws = words(rest);
    if (!ws.empty() && ws[0] == "parakeet") {
        c.kind = Command::Kind::modelParakeet;
        if (ws.size() != 2 || (ws[1] != "tone" && ws[1] != "none"))
            return "model parakeet needs tone or none";
        c.name = ws[1];
        return std::nullopt;
    }
    if (!ws.empty() && ws[0] == "whisper") {
        c.kind = Command::Kind::modelWhisper;
        if (ws.size() != 2) return "model whisper needs one model name";
        // The name becomes part of a file name in the models folder and must stay in it.
        if (ws[1].find_first_of("/\\") != std::string_view::npos ||
            ws[1].find("..") != std::string_view::npos)
            return "model whisper needs a model name without a path separator or \"..\", not \"" +
                   std::string(ws[1]) + "\"";
        c.name = ws[1];
        return std::nullopt;
    }
    return "model needs parakeet tone, parakeet none or whisper NAME";
}

// whisper says TEXT [after SECONDS]
std::optional<std::string> parseWhisper(Command& c, std::string_view rest) {
    auto [action, argument] = splitWord(rest);
    if (action != "says") return "whisper takes says TEXT [after SECONDS]";
    argument = trim(argument);
    // A trailing "after N" is the time; a text that ends so is quoted.
    auto ws = words(argument);
    if (ws.size() >= 2 && ws[ws.size() - 2] == "after" && onlyNumberCharacters(ws.back())) {
        auto v = seconds(ws.back());
        if (!v || *v > maxSeconds)
            return "whisper says ... after needs seconds from 0 to a day (86400), not \"" +
                   std::string(ws.back()) + "\"";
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

// One argument at the front of `rest`, a quoted text (its escapes read) or one word; `rest` is left
// with what follows it.
std::optional<std::string> takeArgument(std::string_view& rest, std::string& out) {
    rest = trimLeft(rest);
    std::size_t end = 0;
    if (!rest.empty() && rest.front() == '"') {
        end = 1;
        while (end < rest.size() && rest[end] != '"') end += rest[end] == '\\' ? 2 : 1;
        if (end >= rest.size()) return "missing closing quote";
        ++end;
    } else {
        while (end < rest.size() && !isSpace(rest[end])) ++end;
    }
    std::string error;
    out = parseText(rest.substr(0, end), error);
    if (!error.empty()) return error;
    rest = trimLeft(rest.substr(end));
    return std::nullopt;
}

// history add dictation|imported|call TEXT [from NAME] [audio FILE]; before from and audio the
// text is quoted, else it is the rest of the line. history lock and history unlock.
std::optional<std::string> parseHistory(Command& c, std::string_view rest) {
    auto [action, afterAction] = splitWord(rest);
    if (action == "lock" || action == "unlock") {
        c.kind = action == "lock" ? Command::Kind::historyLock : Command::Kind::historyUnlock;
        if (!trim(afterAction).empty()) return "history " + std::string(action) + " takes no arguments";
        return std::nullopt;
    }
    if (action != "add")
        return "history takes add dictation|imported|call TEXT [from NAME] [audio FILE], lock or unlock";
    auto [kind, argument] = splitWord(afterAction);
    if (kind != "dictation" && kind != "imported" && kind != "call")
        return "history add needs dictation, imported or call, not \"" + std::string(kind) + "\"";
    c.name = kind;
    argument = trim(argument);
    if (argument.empty() || argument.front() != '"') {
        std::string error;
        c.text = parseText(argument, error);
        if (!error.empty()) return error;
    } else {
        if (auto e = takeArgument(argument, c.text)) return e;
        while (!argument.empty()) {
            auto [clause, afterClause] = splitWord(argument);
            std::string* into = clause == "from" ? &c.from : clause == "audio" ? &c.file : nullptr;
            if (!into)
                return "history add takes from NAME and audio FILE after the quoted text, not \"" +
                       std::string(clause) + "\"";
            if (!into->empty()) return "history add takes " + std::string(clause) + " once";
            argument = afterClause;
            if (auto e = takeArgument(argument, *into)) return e;
            // Nothing after the clause reads as an empty argument too.
            if (into->empty())
                return "history add ... " + std::string(clause) + " needs " +
                       (clause == "from" ? "a name" : "a file");
        }
    }
    if (c.text.empty()) return "history add needs a text";
    if (c.name == "dictation" && !c.from.empty())
        return "history add dictation takes no from NAME: only imported and call entries have one";
    if (c.name != "dictation" && c.from.empty())
        return "history add " + c.name +
               " needs from NAME (the file's name or the call's title) after the quoted text";
    return std::nullopt;
}

// answer N [with "TEXT"[, "TEXT"]]: the button, and what is typed into the alert's secure fields.
std::optional<std::string> parseAnswer(Command& c, std::string_view rest) {
    auto [button, afterButton] = splitWord(rest);
    auto n = number(button);
    if (!n || *n < 1) return "answer needs a button number from 1, not \"" + std::string(trim(button)) + "\"";
    c.number = *n;
    afterButton = trim(afterButton);
    if (afterButton.empty()) return std::nullopt;
    auto [with, texts] = splitWord(afterButton);
    if (with != "with") return "answer takes with \"TEXT\"[, \"TEXT\"] after the button";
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
    if (c.path.size() > 2) return "an alert has at most two fields";
    return std::nullopt;
}

// copy "TEXT" [as TYPE[,TYPE...]]: the text under each type, plain text when none is named.
std::optional<std::string> parseCopy(Command& c, std::string_view rest) {
    rest = trim(rest);
    if (rest.empty() || rest.front() != '"') return "copy needs a quoted text";
    if (auto e = takeArgument(rest, c.text)) return e;
    if (rest.empty()) {
        c.path = {platform::ui::kPasteboardTypeString};
        return std::nullopt;
    }
    auto [as, types] = splitWord(rest);
    if (as != "as") return "copy takes as TYPE[,TYPE...] after the text";
    std::string_view list = trim(types);
    while (!list.empty()) {
        auto comma = list.find(',');
        auto type = trim(list.substr(0, comma));
        if (type.empty()) return "copy as needs a type between the commas";
        c.path.emplace_back(type);
        list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
        if (comma != std::string_view::npos && trim(list).empty())
            return "copy as needs a type after the comma";
    }
    if (c.path.empty()) return "copy as needs at least one type";
    return std::nullopt;
}

// snippet "TRIGGER" = "EXPANSION" and text-snippet "NAME" = "TEXT".
std::optional<std::string> parseSnippet(Command& c, std::string_view word, std::string_view rest) {
    const std::string usage = std::string(word) + (word == "snippet" ? " needs \"TRIGGER\" = \"EXPANSION\""
                                                                     : " needs \"NAME\" = \"TEXT\"");
    std::string left, right;
    rest = trim(rest);
    if (rest.empty() || rest.front() != '"') return usage;
    if (auto e = takeArgument(rest, left)) return e;
    if (rest.empty() || rest.front() != '=') return usage;
    rest = trim(rest.substr(1));
    if (rest.empty() || rest.front() != '"') return usage;
    if (auto e = takeArgument(rest, right)) return e;
    if (!rest.empty()) return usage + ", then nothing";
    c.path = {std::move(left), std::move(right)};
    return std::nullopt;
}

// A row number from 1.
std::optional<std::string> parseRow(std::string_view argument, int& out, const std::string& what) {
    auto n = number(argument);
    if (!n || *n < 1) return what + " needs a row number from 1, not \"" + std::string(trim(argument)) + "\"";
    out = *n;
    return std::nullopt;
}

// picker hover N | picker leave | picker click N.
std::optional<std::string> parsePicker(Command& c, std::string_view rest) {
    auto [action, argument] = splitWord(rest);
    if (action == "leave") {
        c.kind = Command::Kind::pickerLeave;
        if (!trim(argument).empty()) return "picker leave takes no arguments";
        return std::nullopt;
    }
    if (action == "hover" || action == "click") {
        c.kind = action == "hover" ? Command::Kind::pickerHover : Command::Kind::pickerClick;
        return parseRow(argument, c.number, "picker " + std::string(action));
    }
    return "picker takes hover N, leave or click N";
}

// editor open autoreplace|text | editor type ROW left|right "TEXT" | editor delete ROW |
// editor drag FROM TO | editor close.
std::optional<std::string> parseEditor(Command& c, std::string_view rest) {
    using Kind = Command::Kind;
    auto [action, argument] = splitWord(rest);
    if (action == "open") {
        c.kind = Kind::editorOpen;
        auto ws = words(argument);
        if (ws.size() != 1 || (ws[0] != "autoreplace" && ws[0] != "text"))
            return "editor open needs autoreplace or text";
        c.name = ws[0];
        return std::nullopt;
    }
    if (action == "close") {
        c.kind = Kind::editorClose;
        if (!trim(argument).empty()) return "editor close takes no arguments";
        return std::nullopt;
    }
    if (action == "delete") {
        c.kind = Kind::editorDelete;
        return parseRow(argument, c.number, "editor delete");
    }
    if (action == "drag") {
        c.kind = Kind::editorDrag;
        auto ws = words(argument);
        if (ws.size() != 2) return "editor drag needs the row dragged and the row it is dropped on";
        if (auto e = parseRow(ws[0], c.number, "editor drag")) return e;
        return parseRow(ws[1], c.toRow, "editor drag");
    }
    if (action == "type") {
        c.kind = Kind::editorType;
        auto [row, afterRow] = splitWord(argument);
        if (auto e = parseRow(row, c.number, "editor type")) return e;
        auto [side, text] = splitWord(afterRow);
        if (side != "left" && side != "right") return "editor type ROW needs left or right, then the text";
        c.name = side;
        text = trim(text);
        if (text.empty() || text.front() != '"') return "editor type needs a quoted text";
        if (auto e = takeArgument(text, c.text)) return e;
        if (!text.empty()) return "editor type takes one quoted text";
        return std::nullopt;
    }
    return "editor takes open, type, delete, drag or close";
}

std::optional<std::string> parseCommand(Command& c, std::string_view word, std::string_view rest) {
    using Kind = Command::Kind;
    std::string error;
    auto noArguments = [&](Kind kind) -> std::optional<std::string> {
        c.kind = kind;
        if (!trim(rest).empty()) return std::string(word) + " takes no arguments";
        return std::nullopt;
    };
    auto oneWord = [&](Kind kind, const char* what) -> std::optional<std::string> {
        c.kind = kind;
        auto ws = words(rest);
        if (ws.size() != 1) return std::string(word) + " needs one " + what;
        c.text = ws[0];
        return std::nullopt;
    };

    if (word == "app") {
        c.kind = Kind::app;
        auto [id, name] = splitWord(rest);
        if (id.empty()) return "app needs a bundle identifier";
        c.text = id;
        if (!trim(name).empty()) {
            c.name = parseText(trim(name), error);
            if (!error.empty()) return error;
        } else {
            auto dot = id.find_last_of('.');
            c.name = id.substr(dot == std::string_view::npos ? 0 : dot + 1);
        }
        return std::nullopt;
    }
    if (word == "field") {
        if (auto e = oneWord(Kind::field, "kind (plain or secure)")) return e;
        if (c.text != "plain" && c.text != "secure")
            return "field kind must be plain or secure, not \"" + c.text + "\"";
        c.secure = c.text == "secure";
        return std::nullopt;
    }
    if (word == "source") return oneWord(Kind::source, "input source ID");
    if (word == "speed" || word == "wait") {
        c.kind = word == "speed" ? Kind::speed : Kind::wait;
        auto v = seconds(rest);
        if (!v)
            return std::string(word) + " needs a number of seconds, not \"" + std::string(trim(rest)) + "\"";
        // Virtual time still runs every timer that falls due: beyond a day a script only hangs.
        if (*v > maxSeconds)
            return std::string(word) + " is at most a day (86400 seconds), not \"" + std::string(trim(rest)) +
                   "\"";
        c.seconds = *v;
        return std::nullopt;
    }
    if (word == "type") {
        c.kind = Kind::type;
        c.text = parseText(rest, error);
        if (!error.empty()) return error;
        if (c.text.empty()) return "type needs a text";
        for (char32_t ch : platform::text::toUtf32(c.text)) {
            auto stroke = KeyTable::keyFor(ch);
            if (!stroke)
                return "no key of the US layout types " + quoteText(platform::text::fromUtf32({&ch, 1}));
            c.strokes.push_back(*stroke);
        }
        return std::nullopt;
    }
    if (word == "key") {
        c.kind = Kind::key;
        return parseKey(c, rest, "key");
    }
    if (word == "click") {
        auto ws = words(rest);
        if (ws.empty()) return noArguments(Kind::click);
        if (ws[0] != "status") return "click takes nothing, or status";
        c.kind = Kind::clickStatus;
        for (std::size_t i = 1; i < ws.size(); ++i) {
            if (ws[i] == "right" && !c.rightButton)
                c.rightButton = true;
            else if (ws[i] == "+ctrl")
                c.modifiers.control = true;
            else if (ws[i] == "+opt")
                c.modifiers.option = true;
            else
                return "click status takes right, +ctrl and +opt, not \"" + std::string(ws[i]) + "\"";
        }
        return std::nullopt;
    }
    if (word == "print") {
        auto ws = words(rest);
        if (ws.empty()) return noArguments(Kind::print);
        if (ws[0] == "files") {
            c.kind = Kind::printFiles;
            if (ws.size() != 2 || ws[1] != "history") return "print files takes history";
            c.name = ws[1];
            return std::nullopt;
        }
        c.kind = ws[0] == "status"      ? Kind::printStatus
                 : ws[0] == "audio"     ? Kind::printAudio
                 : ws[0] == "indicator" ? Kind::printIndicator
                 : ws[0] == "history"   ? Kind::printHistory
                 : ws[0] == "picker"    ? Kind::printPicker
                 : ws[0] == "tip"       ? Kind::printTip
                 : ws[0] == "editor"    ? Kind::printEditor
                 : ws[0] == "guard"     ? Kind::printGuard
                 : ws[0] == "caps"      ? Kind::printCaps
                                        : Kind::printMenu;
        if (ws.size() != 1 || (ws[0] != "status" && ws[0] != "menu" && ws[0] != "audio" &&
                               ws[0] != "indicator" && ws[0] != "history" && ws[0] != "picker" &&
                               ws[0] != "tip" && ws[0] != "editor" && ws[0] != "guard" && ws[0] != "caps"))
            return "print takes nothing, status, menu, audio, indicator, history, picker, tip, editor, guard, caps or "
                   "files history";
        return std::nullopt;
    }
    if (word == "mouse") {
        c.kind = Kind::mouse;
        return parsePoint(c, rest, "mouse");
    }
    if (word == "screen") {
        c.kind = Kind::screenNotch;
        auto ws = words(rest);
        if (ws.size() != 1 || ws[0] != "notch") return "screen takes notch";
        return std::nullopt;
    }
    if (word == "mic") {
        c.kind = Kind::micFeed;
        return parseMic(c, rest);
    }
    if (word == "device") return parseDevice(c, rest);
    if (word == "env") {
        c.kind = Kind::env;
        return parseEnv(c, rest);
    }
    if (word == "memory") {
        c.kind = Kind::memoryPressure;
        auto ws = words(rest);
        if (ws.size() != 1 || (ws[0] != "warning" && ws[0] != "critical"))
            return "memory needs warning or critical";
        c.name = ws[0];
        return std::nullopt;
    }
    if (word == "model") return parseModel(c, rest);
    if (word == "history") {
        c.kind = Kind::historyAdd;
        return parseHistory(c, rest);
    }
    if (word == "damage") {
        c.kind = Kind::historyDamage;
        auto ws = words(rest);
        const char* usageText = "damage takes history and flip, truncate N, empty or folder";
        if (ws.size() < 2 || ws[0] != "history") return usageText;
        c.name = ws[1];
        if (c.name == "truncate") {
            const auto n = ws.size() == 3 ? number(ws[2]) : std::nullopt;
            if (!n || *n < 0) return "damage history truncate needs a length in bytes";
            c.number = *n;
            return std::nullopt;
        }
        if (ws.size() != 2 || (c.name != "flip" && c.name != "empty" && c.name != "folder")) return usageText;
        return std::nullopt;
    }
    if (word == "relaunch") return noArguments(Kind::relaunch);
    if (word == "wake") return noArguments(Kind::wake);
    if (word == "key-mapping") {
        c.kind = Kind::keyMappingAdd;
        auto ws = words(rest);
        const auto src = ws.size() == 3 ? usage(ws[1]) : std::nullopt;
        const auto dst = ws.size() == 3 ? usage(ws[2]) : std::nullopt;
        if (ws.empty() || ws[0] != "add" || !src || !dst)
            return "key-mapping takes add and two HID usages (key-mapping add 0x700000029 0x700000035)";
        c.value = nlohmann::json::array({*src, *dst});
        return std::nullopt;
    }
    if (word == "keyboard") {
        auto [action, argument] = splitWord(rest);
        if (action != "attach" && action != "detach") return "keyboard takes attach or detach";
        c.kind = action == "attach" ? Kind::keyboardAttach : Kind::keyboardDetach;
        auto text = trim(argument);
        const auto close = text.starts_with('"') ? text.find('"', 1) : std::string_view::npos;
        if (close == std::string_view::npos)
            return "keyboard " + std::string(action) + " needs a quoted name";
        c.name = parseText(text.substr(0, close + 1), error);
        if (!error.empty()) return error;
        if (c.name.empty()) return "keyboard " + std::string(action) + " needs a name";
        auto ws = words(text.substr(close + 1));
        if (ws.empty()) return std::nullopt;
        if (action == "attach" && ws.size() == 2 && ws[0] == "refuses" &&
            (ws[1] == "not-open" || ws[1] == "timeout")) {
            c.text = std::string(ws[1]);
            return std::nullopt;
        }
        return action == "attach" ? "keyboard attach takes a name and then refuses not-open|timeout"
                                  : "keyboard detach takes only a name";
    }
    if (word == "whisper") {
        c.kind = Kind::whisperSays;
        return parseWhisper(c, rest);
    }
    if (word == "hold" || word == "release") {
        c.kind = word == "hold" ? Kind::hold : Kind::release;
        auto ws = words(rest);
        if (word == "release" && ws.size() > 1)
            return "release takes one key (what was held with it goes up with it)";
        if (auto e = parseKey(c, rest, std::string(word))) return e;
        c.text = *std::find_if(ws.begin(), ws.end(),
                               [](std::string_view w) { return w.size() == 1 || w[0] != '+'; });
        return std::nullopt;
    }
    if (word == "permission") {
        c.kind = Kind::permission;
        auto ws = words(rest);
        std::string shown;
        for (std::size_t i = 1; i < ws.size(); ++i) shown += (i > 1 ? " " : "") + std::string(ws[i]);
        if (ws.empty() || ws[0] != "microphone" ||
            (shown != "granted" && shown != "denied" && shown != "ask yes" && shown != "ask no"))
            return "permission needs microphone and granted, denied, ask yes or ask no";
        c.name = shown;
        return std::nullopt;
    }
    if (word == "menu") {
        auto [action, argument] = splitWord(rest);
        if (action == "pick") {
            c.kind = Kind::menuPick;
            std::string path = parseText(trim(argument), error);
            if (!error.empty()) return error;
            // "Do not disturb > 15 minutes": an item of a submenu.
            for (std::size_t start = 0;;) {
                auto sep = path.find(" > ", start);
                auto title =
                    trim(std::string_view(path).substr(start, sep == std::string::npos ? sep : sep - start));
                if (title.empty()) return "menu pick needs an item's title (a submenu's item: TITLE > TITLE)";
                c.path.emplace_back(title);
                if (sep == std::string::npos) break;
                start = sep + 3;
            }
            return std::nullopt;
        }
        if (action == "key") {
            c.kind = Kind::menuKey;
            return parseKey(c, argument, "menu key");
        }
        if (action == "close") {
            c.kind = Kind::menuClose;
            if (!trim(argument).empty()) return "menu close takes no arguments";
            return std::nullopt;
        }
        return "unknown menu action \"" + std::string(action) + "\" (pick, key, close)";
    }
    if (word == "answer") {
        c.kind = Kind::answer;
        return parseAnswer(c, rest);
    }
    if (word == "copy") {
        c.kind = Kind::copy;
        return parseCopy(c, rest);
    }
    if (word == "snippet" || word == "text-snippet") {
        c.kind = Kind::snippetAdd;
        c.name = word == "snippet" ? "autoreplace" : "text";
        return parseSnippet(c, word, rest);
    }
    if (word == "picker") return parsePicker(c, rest);
    if (word == "editor") return parseEditor(c, rest);
    if (word == "set") {
        c.kind = Kind::set;
        auto [key, value] = splitWord(rest);
        if (key.empty() || trim(value).empty()) return "set needs a key and a value";
        c.text = key;
        c.value = parseValue(value, error);
        if (!error.empty()) return error;
        return std::nullopt;
    }
    if (word == "expect") {
        auto [subject, argument] = splitWord(rest);
        if (subject == "text") {
            c.kind = Kind::expectText;
            c.text = parseText(argument, error);
            if (!error.empty()) return error;
            return std::nullopt;
        }
        if (subject == "caps-light") {
            c.kind = Kind::expectCapsLight;
            auto ws = words(argument);
            if (ws.size() != 1 || (ws[0] != "on" && ws[0] != "off"))
                return "expect caps-light needs on or off";
            c.number = ws[0] == "on" ? 1 : 0;
            return std::nullopt;
        }
        if (subject == "key-mapping") {
            c.kind = Kind::expectKeyMapping;
            c.text = parseText(argument, error);
            if (!error.empty()) return error;
            if (c.text.empty())
                return "expect key-mapping needs the list as print caps shows it, or none or empty";
            return std::nullopt;
        }
        if (subject == "globe") {
            c.kind = Kind::expectGlobe;
            auto ws = words(argument);
            static const std::vector<std::pair<std::string_view, int>> actions = {
                {"nothing", 0}, {"inputSource", 1}, {"emoji", 2}, {"dictation", 3}, {"absent", -2}};
            const auto it = ws.size() == 1 ? std::find_if(actions.begin(), actions.end(),
                                                          [&](const auto& a) { return a.first == ws[0]; })
                                           : actions.end();
            if (it == actions.end())
                return "expect globe needs nothing, inputSource, emoji, dictation or absent";
            c.number = it->second;
            c.text = std::string(it->first);
            return std::nullopt;
        }
        if (subject == "source") {
            c.kind = Kind::expectSource;
            auto ws = words(argument);
            if (ws.size() != 1) return "expect source needs one input source ID";
            c.text = ws[0];
            return std::nullopt;
        }
        if (subject == "log" || subject == "no-log" || subject == "sound" || subject == "no-sound") {
            const bool sound = subject == "sound" || subject == "no-sound";
            c.kind = subject == "log"        ? Kind::expectLog
                     : subject == "no-log"   ? Kind::expectNoLog
                     : subject == "no-sound" ? Kind::expectNoSound
                                             : Kind::expectSound;
            c.text = parseText(sound ? trim(argument) : argument, error);
            if (!error.empty()) return error;
            if (c.text.empty()) return "expect " + std::string(subject) + " needs a text";
            return std::nullopt;
        }
        if (subject == "status") {
            c.kind = Kind::expectStatus;
            c.text = parseText(argument, error);
            if (!error.empty()) return error;
            return std::nullopt;
        }
        if (subject == "menu-row" || subject == "no-menu-row" || subject == "history" ||
            subject == "no-history") {
            c.kind = subject == "menu-row"      ? Kind::expectMenuRow
                     : subject == "no-menu-row" ? Kind::expectNoMenuRow
                     : subject == "history"     ? Kind::expectHistory
                                                : Kind::expectNoHistory;
            c.text = parseText(argument, error);
            if (!error.empty()) return error;
            if (c.text.empty()) return "expect " + std::string(subject) + " needs a text";
            return std::nullopt;
        }
        if (subject == "volume") {
            c.kind = Kind::expectVolume;
            auto ws = words(argument);
            auto n = ws.size() == 2 ? number(ws[1]) : std::nullopt;
            if (ws.size() != 2 || (ws[0] != "input" && ws[0] != "output") || !n || *n < 0 || *n > 100)
                return "expect volume needs input or output and a percent from 0 to 100";
            c.name = ws[0];
            c.number = *n;
            return std::nullopt;
        }
        if (subject == "indicator") {
            c.kind = Kind::expectIndicator;
            c.text = parseText(argument, error);
            if (!error.empty()) return error;
            return std::nullopt;
        }
        if (subject == "indicator-at") {
            c.kind = Kind::expectIndicatorAt;
            return parsePoint(c, argument, "expect indicator-at");
        }
        if (subject == "no-indicator") {
            c.kind = Kind::expectNoIndicator;
            if (!trim(argument).empty()) return "expect no-indicator takes no arguments";
            return std::nullopt;
        }
        if (subject == "quit") {
            c.kind = Kind::expectQuit;
            if (trim(argument).empty()) return std::nullopt;
            auto n = number(argument);
            if (!n) return "expect quit takes an exit status, not \"" + std::string(trim(argument)) + "\"";
            c.number = *n;
            return std::nullopt;
        }
        return "unknown expectation \"" + std::string(subject) +
               "\" (text, source, log, no-log, sound, no-sound, status, menu-row, no-menu-row, volume, indicator, "
               "no-indicator, history, no-history, quit)";
    }
    return "unknown command \"" + std::string(word) + "\"";
}

} // namespace

std::string parseText(std::string_view argument, std::string& error) {
    error.clear();
    std::string out;
    bool isQuoted = !argument.empty() && argument.front() == '"';
    std::size_t i = isQuoted ? 1 : 0;
    bool closed = false;
    for (; i < argument.size(); ++i) {
        char c = argument[i];
        if (isQuoted && c == '"') {
            closed = true;
            ++i;
            break;
        }
        if (c != '\\') {
            out += c;
            continue;
        }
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
            const int high = i + 1 < argument.size() ? hex(argument[i + 1]) : -1;
            const int low = i + 2 < argument.size() ? hex(argument[i + 2]) : -1;
            if (high < 0 || low < 0) {
                error = "\\x needs two hex digits (\\xC3)";
                return {};
            }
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
    if (isQuoted && !trim(argument.substr(i)).empty()) {
        error = "text after the closing quote";
        return {};
    }
    return out;
}

nlohmann::json parseValue(std::string_view argument, std::string& error) {
    error.clear();
    auto s = trim(argument);
    if (!s.empty() && s.front() == '"') return parseText(s, error);
    if (s == "true") return true;
    if (s == "false") return false;
    if (onlyNumberCharacters(s)) {
        std::int64_t i = 0;
        auto [iend, iec] = std::from_chars(s.data() + (s.front() == '+'), s.data() + s.size(), i);
        if (iec == std::errc() && iend == s.data() + s.size()) return i;
        double d = 0;
        auto [dend, dec] = std::from_chars(s.data() + (s.front() == '+'), s.data() + s.size(), d);
        if (dec == std::errc() && dend == s.data() + s.size()) return d;
    }
    return std::string(s);
}

std::string shownLine(std::string_view line) {
    // The script's own backslash escapes stay as written.
    return platform::text::escapedControls(line, {.named = "", .kept = "\t", .quoted = ""});
}

std::string quoteText(std::string_view text) {
    return "\"" +
           platform::text::escapedControls(text, {.named = "\nn\tt\bb", .kept = "", .quoted = "\"\\"}) + "\"";
}

Script parseScript(std::string_view text) {
    Script script;
    int number = 0;
    for (std::size_t start = 0; start < text.size();) {
        auto lf = text.find('\n', start);
        auto end = lf == std::string_view::npos ? text.size() : lf;
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        ++number;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        line = trimLeft(line);
        if (line.empty() || line.front() == '#') continue;
        Command c;
        c.line = number;
        c.source = line;
        auto [word, rest] = splitWord(line);
        if (auto error = parseCommand(c, word, rest))
            script.errors.push_back({number, *error});
        else
            script.commands.push_back(std::move(c));
    }
    return script;
}

} // namespace quorvel::scenario
