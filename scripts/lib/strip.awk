# strip(line): the line with its comments blanked and the insides of its string and character
# literals taken out ("text" becomes "", 'c' becomes ''), so that a rule sees only code. Comments
# and raw strings may span lines; the state starts afresh with each file.
function strip(s,   out, c, i, d) {
    out = ""
    while (s != "") {
        if (inBlock) {
            i = index(s, "*/"); if (!i) return out
            s = substr(s, i + 2); inBlock = 0; out = out " "; continue
        }
        if (inRaw) {
            i = index(s, rawEnd); if (!i) return out
            s = substr(s, i + length(rawEnd)); inRaw = 0; out = out "\"\""; continue
        }
        if (!match(s, /["'\/]/)) return out s
        out = out substr(s, 1, RSTART - 1); c = substr(s, RSTART, 1); s = substr(s, RSTART + 1)
        if (c == "/") {
            d = substr(s, 1, 1)
            if (d == "/") return out
            if (d == "*") { inBlock = 1; s = substr(s, 2); continue }
            out = out "/"; continue
        }
        if (c == "\"") {
            if (out ~ /(^|[^A-Za-z0-9_])(u8|u|U|L)?R$/ && match(s, /^[^( ]*\(/)) {
                rawEnd = ")" substr(s, 1, RLENGTH - 1) "\""; s = substr(s, RLENGTH + 1); inRaw = 1
                out = substr(out, 1, length(out) - 1); continue
            }
            if (match(s, /^([^"\\]|\\.)*"/)) s = substr(s, RLENGTH + 1); else s = ""
            out = out "\"\""; continue
        }
        # A digit separator (1'000) stays in its number.
        if (out ~ /(^|[^A-Za-z0-9_])[0-9][0-9A-Za-z_']*$/ && s ~ /^[0-9A-Fa-f]/) { out = out "'"; continue }
        if (match(s, /^([^'\\]|\\.)*'/)) s = substr(s, RLENGTH + 1); else s = ""
        out = out "''"
    }
    return out
}
FNR == 1 { inBlock = 0; inRaw = 0 }
