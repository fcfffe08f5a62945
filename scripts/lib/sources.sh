# shellcheck shell=bash
# Sourced by the checks. Prints the C++ sources (.cpp, .hpp, .h) under the given folders of the
# current folder, or of all of it without folders: in a git work tree the tracked files and the new
# ones git does not ignore, less those deleted; elsewhere (a copy made by a self-test) every file.
tree_sources() {
    if [ -e .git ]; then
        { git ls-files -co --exclude-standard -- "$@"; git ls-files -d -- "$@"; } | sort | uniq -u
    else
        find "${@:-.}" -type f 2>/dev/null | sed 's|^\./||' || true
    fi | grep -E '\.(cpp|hpp|h)$' || true
}

# The #include lines of the files named on standard input, as FILE:LINE:TEXT.
include_lines() {
    xargs -r grep -nHE '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]' || true
}
