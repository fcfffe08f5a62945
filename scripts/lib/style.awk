# The rules of scripts/check-style that read code, in one pass over the files given (with
# strip.awk). Reports "style: FILE:LINE: ..." on standard output; the mode compares that an
# allowance may cover go to the file `modeHits` as FILE <tab> LINE <tab> TEXT for the next step.
function place(file,   top) { top = file; sub(/\/.*/, "", top); return top }
function product(file) { return place(file) in productFolders }
function report(file, line, text) { printf "style: %s:%d: %s\n", file, line, text }
BEGIN {
    n = split("app keyboard layout settings dictation history hardware calls ui Murmelix runners platform", p, " ")
    for (i = 1; i <= n; i++) productFolders[p[i]] = 1
}
FNR == 1 {
    inProduct = product(FILENAME); inTools = place(FILENAME) == "tools"
    readerRule = inProduct && FILENAME !~ /^platform\/sim\// && FILENAME !~ /^platform\/system\/Files\.(cpp|hpp)$/
    inCall = 0; inOpen = 0
}
{
    raw = $0; code = strip(raw)
    directive = code ~ /^[ \t]*#/

    # Test seams: a name ending in ForTests or ForTesting.
    if (inProduct && index(raw, "ForTest") && raw ~ /[A-Za-z0-9_]ForTest(s|ing)([^A-Za-z0-9_]|$)/) {
        rest = raw
        while (match(rest, /[A-Za-z_][A-Za-z0-9_]*ForTest(s|ing)([^A-Za-z0-9_]|$)/)) {
            name = substr(rest, RSTART, RLENGTH); sub(/[^A-Za-z0-9_]$/, "", name)
            if (!((FILENAME, FNR, name) in seamSeen)) {
                seamSeen[FILENAME, FNR, name] = 1
                report(FILENAME, FNR, name " is a test seam in product code — give what the tests replace through a constructor or factory instead")
            }
            rest = substr(rest, RSTART + RLENGTH)
        }
    }

    # Mode compares: a setting's getter with a literal never; any other mode text where allowed.
    if ((inProduct || inTools) && (index(code, "==") || index(code, "!="))) {
        if (code ~ /(hotkeyMode|instantSwitchMode|voiceHotkeyMode|voiceHoldMode|voiceEngine|menuBarStyle)\(\) *[!=]= *"|" *[!=]= *[A-Za-z_][A-Za-z0-9_.>-]*(hotkeyMode|instantSwitchMode|voiceHotkeyMode|voiceHoldMode|voiceEngine|menuBarStyle)\(\)/) {
            g = code; match(g, /(hotkeyMode|instantSwitchMode|voiceHotkeyMode|voiceHoldMode|voiceEngine|menuBarStyle)\(\)/)
            g = substr(g, RSTART, RLENGTH - 2)
            report(FILENAME, FNR, g "() compared with a literal — compare parsed" toupper(substr(g, 1, 1)) substr(g, 2) "() with its enumeration instead")
        } else if (inProduct && code ~ /([mM]ode|[sS]tyle|[eE]ngine)_?(\(\))? *[!=]= *"|" *[!=]= *[A-Za-z_][A-Za-z0-9_.>-]*([mM]ode|[sS]tyle|[eE]ngine)_?(\(\))?([^A-Za-z0-9_(]|$)/) {
            printf "%s\t%d\t%s\n", FILENAME, FNR, raw >> modeHits
        }
    }

    # Plain reads around the bounded reader.
    if (readerRule && !directive && (index(code, "readFile") || index(code, "fstream"))) {
        rest = code; seen = ""
        while (match(rest, /(^|[^A-Za-z0-9_])(readFile|readFileBytes|w?ifstream|basic_ifstream|w?fstream|basic_fstream)([^A-Za-z0-9_]|$)/)) {
            start = RSTART + (substr(rest, RSTART, 1) ~ /[A-Za-z_]/ ? 0 : 1)
            word = substr(rest, start); match(word, /^[A-Za-z_]+/); word = substr(word, 1, RLENGTH)
            before = seen substr(rest, 1, start - 1)
            seen = before word; rest = substr(rest, start + length(word))
            if (word ~ /^read/) {
                if (before ~ /(\.|->)[ \t]*$/) continue
                if (before ~ /::[ \t]*$/ && before !~ /(^|[^A-Za-z0-9_])system::[ \t]*$/) continue
                what = "platform::system::" word
            } else what = "std::" word
            report(FILENAME, FNR, what " reads a file past the bounded reader — write platform::system::readOwnFile (a file of ours) or readOutsideFile with a cap of its kind instead")
        }
    }
    if (readerRule && !directive && (inOpen || index(code, "fopen"))) {
        if (!inOpen && match(code, /(^|[^A-Za-z0-9_])fopen[ \t]*\(/)) {
            inOpen = 1; openFile = FILENAME; openLine = FNR; openDepth = 0; openRaw = ""
            scanOpen(substr(code, RSTART + RLENGTH - 1), substr(raw, index(raw, "fopen")))
        } else if (inOpen) scanOpen(code, raw)
    }

    # Log lines: follow each qvLog call to its closing parenthesis.
    if ((inProduct || inTools) && (inCall || index(code, "qvLog"))) {
        if (inCall) rest = scanLog(code)
        else rest = code
        while (!inCall && match(rest, /(^|[^A-Za-z0-9_])qvLog[ \t]*\(/)) {
            callFile = FILENAME; callLine = FNR; args = ""; first = ""; depth = 0; inCall = 1; inFirst = 1
            rest = scanLog(substr(rest, RSTART + RLENGTH - 1))
        }
    }
}
# Takes the stripped text of a call; returns what follows its closing parenthesis.
function scanLog(s,   i, c) {
    for (i = 1; i <= length(s); i++) {
        c = substr(s, i, 1)
        if (c == "(" || c == "[" || c == "{") { depth++; if (depth == 1) continue }
        else if (c == ")" || c == "]" || c == "}") {
            if (--depth == 0) { inCall = 0; judgeLog(); return substr(s, i + 1) }
        } else if (c == "," && depth == 1) { inFirst = 0; continue }
        args = args c; if (inFirst) first = first c
    }
    args = args " "; if (inFirst) first = first " "
    return ""
}
# Joined by hand: std::to_string anywhere, a "+" in the text itself (the first argument), or a "+"
# beside a literal in a value. Arithmetic in a value ("{}", n + 1) is fine.
function judgeLog() {
    if (args ~ /std::to_string/ || first ~ /\+/ || args ~ /(""|'')[ \t]*\+|\+[ \t]*(""|'')/)
        report(callFile, callLine, "qvLog joins its text by hand — write qvLog(\"... {} ...\", value) instead, outside text through qvLogValue")
}
# An fopen call: its mode is the last literal of its raw text, read once the parentheses close.
function scanOpen(s, rawLine,   i, c, mode) {
    openRaw = openRaw " " rawLine
    for (i = 1; i <= length(s); i++) {
        c = substr(s, i, 1)
        if (c == "(") openDepth++
        else if (c == ")" && --openDepth == 0) break
    }
    if (openDepth > 0) return
    inOpen = 0; mode = ""
    while (match(openRaw, /"([^"\\]|\\.)*"/)) { mode = substr(openRaw, RSTART + 1, RLENGTH - 2); openRaw = substr(openRaw, RSTART + RLENGTH) }
    if (mode ~ /[r+]/)
        report(openFile, openLine, "fopen(..., \"" mode "\") reads a file past the bounded reader — write platform::system::readOwnFile (a file of ours) or readOutsideFile with a cap of its kind instead")
}
