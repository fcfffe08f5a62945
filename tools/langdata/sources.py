"""Running text and word lists read from installed Debian packages.

Only files listed by `dpkg -L` for the named packages are read, so the
result depends on the package versions alone, not on what else happens
to be installed.
"""

import gzip
import html
import re
import struct
import subprocess
import zlib
from collections import Counter

# (package, language, kind, path regex). Kinds pick the text extractor.
# Man pages that are character-set tables are lists of letter names, not text.
_MAN = r"/(?!(iso_8859|iso-8859|iso8859|koi8|cp1251|cp1252|armscii|ascii|charsets|latin\d|utf-?8|unicode)[._-])[^/]*\.gz$"

# Wesnoth's campaigns: the one large body of narrative prose, in English with
# a full Russian translation.
_WESNOTH = ["wesnoth-1.16-data"] + ["wesnoth-1.16-" + c for c in (
    "did", "dm", "dw", "ei", "httt", "l", "low", "nr", "sof", "sota", "sotbe", "thot", "trow", "tsg", "ttb", "utbs")]

TEXT_SOURCES = [
    ("manpages-ru", "ru", "man", r"^/usr/share/man/ru/man\d" + _MAN),
    ("manpages-ru-dev", "ru", "man", r"^/usr/share/man/ru/man\d" + _MAN),
    ("gimp-help-ru", "ru", "html", r"\.html$"),
    ("kicad-doc-ru", "ru", "html", r"\.html$"),
    ("doublecmd-help-ru", "ru", "html", r"\.html$"),
    ("aptitude-doc-ru", "ru", "html", r"\.html$"),
    ("libreoffice-help-ru", "ru", "html", r"\.html$"),
    ("libreoffice-l10n-ru", "ru", "mo", r"\.mo$"),
    ("debian-handbook", "ru", "html", r"/html/ru-RU/.*\.html$"),
    ("debian-faq-ru", "ru", "html", r"\.html$"),
    ("developers-reference-ru", "ru", "html", r"\.html$"),
    ("maint-guide-ru", "ru", "html", r"\.html$"),
    ("klavaro", "ru", "plain", r"/ru\.paragraphs$"),
    ("mueller7-dict", "ru", "dict", r"^/usr/share/dictd/.*\.dict\.dz$"),
] + [(p, "ru", "mo", r"/locale/ru/LC_MESSAGES/.*\.mo$") for p in _WESNOTH] + [
    ("dict-freedict-eng-rus", "ru", "dict", r"\.dict\.dz$"),
    ("manpages", "en", "man", r"^/usr/share/man/man\d" + _MAN),
    ("manpages-dev", "en", "man", r"^/usr/share/man/man\d" + _MAN),
    ("gimp-help-en", "en", "html", r"\.html$"),
    ("libreoffice-help-en-us", "en", "html", r"\.html$"),
    ("debian-handbook", "en", "html", r"/html/en-US/.*\.html$"),
    ("debian-reference-en", "en", "html", r"\.html$"),
    ("debian-faq", "en", "html", r"\.html$"),
    ("developers-reference", "en", "html", r"^/usr/share/developers-reference/[^/]*\.html$"),
    ("maint-guide", "en", "html", r"\.html$"),
    ("klavaro", "en", "plain", r"/en_GB\.paragraphs$"),
    ("wordnet-base", "en", "wordnet", r"^/usr/share/wordnet/(data\.[a-z]+|sents\.vrb)$"),
    ("mueller7-dict", "en", "dict", r"^/usr/share/dictd/.*\.dict\.dz$"),
] + [(p, "en", "mo-source", r"/locale/ru/LC_MESSAGES/.*\.mo$") for p in _WESNOTH]

RU_AFF = "/usr/share/hunspell/ru_RU.aff"
RU_DIC = "/usr/share/hunspell/ru_RU.dic"
RU_THESAURUS = ("mythes-ru", "/usr/share/mythes/th_ru_RU_v2.dat")
# SCOWL sizes 35, 50, 70 and 80: a word's smallest list tells how common it is.
EN_LISTS = [
    ("wamerican-small", "/usr/share/dict/american-english-small"),
    ("wamerican", "/usr/share/dict/american-english"),
    ("wamerican-large", "/usr/share/dict/american-english-large"),
    ("wamerican-huge", "/usr/share/dict/american-english-huge"),
]


def package_version(pkg):
    out = subprocess.run(["dpkg-query", "-W", "-f=${Version}", pkg],
                         capture_output=True, text=True)
    return out.stdout.strip() if out.returncode == 0 else None


def package_files(pkg, pattern):
    out = subprocess.run(["dpkg", "-L", pkg], capture_output=True, text=True, check=True)
    rx = re.compile(pattern)
    files = []
    for line in out.stdout.splitlines():
        if rx.search(line) and not line.endswith("/"):
            try:
                with open(line, "rb"):
                    files.append(line)
            except (IsADirectoryError, FileNotFoundError, PermissionError):
                pass
    return sorted(set(files))


def _read(path):
    with open(path, "rb") as f:
        data = f.read()
    if path.endswith((".gz", ".dz")):
        data = gzip.decompress(data)
    return data.decode("utf-8", errors="replace")


_TAG_DROP = re.compile(r"<(script|style|pre|code|tt|kbd|samp)\b.*?</\1\s*>", re.S | re.I)
_TAG = re.compile(r"<[^>]*>")


def html_text(raw):
    # Code samples and markup say nothing about how people write words.
    raw = _TAG_DROP.sub(" ", raw)
    raw = re.sub(r"<!--.*?-->", " ", raw, flags=re.S)
    return html.unescape(_TAG.sub(" ", raw))


_MAN_ESC = re.compile(r"\\(f(\[[^\]]*\]|\(..|.)|\*(\[[^\]]*\]|\(..|.)|\(..|\[[^\]]*\]|s[-+]?\d|[&|^%:e\-\\ ~0]|.)")
_MAN_TEXT_MACROS = {"B", "I", "BI", "IB", "BR", "RB", "IR", "RI", "SH", "SS", "TP", "IP", "SM", "SB"}


def man_text(raw):
    out = []
    in_example = False
    for line in raw.splitlines():
        if line.startswith(('.', "'")):
            parts = line[1:].split(None, 1)
            macro = parts[0] if parts else ""
            if macro in ("EX", "nf"):
                in_example = True
            elif macro in ("EE", "fi"):
                in_example = False
            if macro in _MAN_TEXT_MACROS and len(parts) > 1:
                out.append(parts[1].replace('"', " "))
            continue
        if not in_example:
            out.append(line)
    return _MAN_ESC.sub(" ", "\n".join(out))


def mo_text(path, originals=False):
    with open(path, "rb") as f:
        data = f.read()
    magic = struct.unpack("<I", data[:4])[0]
    end = "<" if magic == 0x950412DE else ">"
    _, n, _, toff = struct.unpack(end + "4I", data[4:20])
    if originals:
        _, _, toff, _ = struct.unpack(end + "4I", data[4:20])
    texts = []
    for i in range(n):
        length, off = struct.unpack(end + "2I", data[toff + 8 * i: toff + 8 * i + 8])
        texts.append(data[off:off + length].decode("utf-8", errors="replace"))
    # Drop keyboard accelerator marks ("~Файл", "_Файл").
    return re.sub(r"[~_](?=\w)", "", "\n".join(texts[1:]))


def dict_text(raw):
    # Transcriptions in square brackets are not words of either language.
    return re.sub(r"\[[^\]\n]*\]", " ", raw)


def thesaurus_words(path):
    """Head words of a MyThes thesaurus ("word|count" lines)."""
    words = set()
    with open(path, encoding="utf-8", errors="replace") as f:
        lines = f.read().splitlines()
    for line in lines[1:]:
        if line and not line.startswith("(") and "|" in line:
            words.add(line.split("|", 1)[0].strip().lower())
    return words


def wordnet_text(path, raw):
    out = []
    if path.endswith("sents.vrb"):
        for line in raw.splitlines():
            out.append(line.split(" ", 1)[1].replace("%s", " ") if " " in line else "")
        return "\n".join(out)
    for line in raw.splitlines():
        if line.startswith("  ") or "|" not in line:
            continue
        out.append(line.split("|", 1)[1])
    return "\n".join(out)


def extract(kind, path):
    if kind == "mo":
        return mo_text(path)
    if kind == "mo-source":
        return mo_text(path, originals=True)
    raw = _read(path)
    if kind == "html":
        return html_text(raw)
    if kind == "man":
        return man_text(raw)
    if kind == "dict":
        return dict_text(raw)
    if kind == "plain":
        return raw
    if kind == "wordnet":
        return wordnet_text(path, raw)
    raise ValueError(kind)


# A token is a maximal run of letters and inner apostrophes; digits and
# underscores glued to it mark identifiers, which are skipped.
_TOKEN = re.compile(r"[^\W\d_]+(?:['’][^\W\d_]+)*", re.U)
_RU = re.compile(r"[а-яё]+")
_EN = re.compile(r"[a-z]+(?:'[a-z]+)*")


def tokens(text, lang):
    rx = _RU if lang == "ru" else _EN
    for m in _TOKEN.finditer(text):
        s, e = m.span()
        if (s > 0 and (text[s - 1].isdigit() or text[s - 1] in "_\\/.@")) or \
                (e < len(text) and (text[e].isdigit() or text[e] == "_")):
            continue
        tok = m.group().replace("’", "'")
        if lang == "en" and not tok.isascii():
            continue
        low = tok.lower()
        if rx.fullmatch(low):
            yield tok, low


def count_source(pkg, lang, kind, pattern):
    """Counts tokens of one source: lower-case word -> [total, lower-case uses]."""
    counts = Counter()
    lowercase = Counter()
    files = package_files(pkg, pattern)
    for path in files:
        text = extract(kind, path)
        for tok, low in tokens(text, lang):
            counts[low] += 1
            if tok == low:
                lowercase[low] += 1
    return files, counts, lowercase
