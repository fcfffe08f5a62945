# Resolves #include lines to the files of the tree they name, the way the compiler finds them here.
# Input: first the tree's file list (one path a line, from the top), then FILE:LINE:TEXT lines of
# #include directives. Output, for each include of a file of ours: FILE <tab> LINE <tab> PATH, PATH
# from the top with "." and ".." resolved. A quoted include is looked up beside the including file,
# then from the top (and, for tests, from tests/); one found nowhere counts from the top unless it
# starts with "./" or "../". An angle-bracket include counts when its first folder is one of the
# tree's. An include that leaves the top gives PATH "outside:" followed by its spelling.
function norm(p,   n, parts, i, out, depth, up, kept) {
    n = split(p, parts, "/"); depth = 0; up = ""
    for (i = 1; i <= n; i++) {
        if (parts[i] == "" || parts[i] == ".") continue
        if (parts[i] == "..") { if (depth > 0) depth--; else up = up "../"; continue }
        kept[++depth] = parts[i]
    }
    out = ""
    for (i = 1; i <= depth; i++) out = out (i > 1 ? "/" : "") kept[i]
    return up out
}
function folderOf(f) { return f ~ /\// ? substr(f, 1, match(f, /\/[^\/]*$/)) : "" }
FNR == NR { have[$0] = 1; top = $0; if (sub(/\/.*/, "", top)) ours[top] = 1; next }
{
    file = $0; sub(/:.*/, "", file)
    rest = substr($0, length(file) + 2); line = rest; sub(/:.*/, "", line)
    text = substr(rest, length(line) + 2)
    sub(/^[ \t]*#[ \t]*include[ \t]*/, "", text)
    if (substr(text, 1, 1) == "\"") {
        spelled = substr(text, 2); sub(/".*/, "", spelled)
        path = norm(folderOf(file) spelled)
        if (!(path in have)) {
            if (norm(spelled) in have) path = norm(spelled)
            else if (file ~ /^tests\// && (norm("tests/" spelled) in have)) path = norm("tests/" spelled)
            else if (spelled !~ /^\.\.?\//) path = norm(spelled)
        }
        spelled = "\"" spelled "\""
    } else {
        spelled = substr(text, 2); sub(/>.*/, "", spelled)
        path = norm(spelled); first = path; sub(/\/.*/, "", first)
        if (!(first in ours) && path !~ /^\.\.\//) next
        spelled = "<" spelled ">"
    }
    if (path ~ /^\.\.\//) path = "outside:" spelled
    printf "%s\t%s\t%s\n", file, line, path
}
