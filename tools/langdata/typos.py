"""Curated misspellings: reads typos_ru.txt and typos_en.txt and keeps the rules
the program can use.

A line is "misspelling correction", the correction being the rest of the
line (it may hold a space: "вообщем в общем"); "#" starts a comment.
"""

import os
import re

SCRIPT = {
    "ru": (re.compile(r"[а-яё]+"), re.compile(r"[а-яё]+(?:[ -][а-яё]+)*")),
    "en": (re.compile(r"[a-z]+(?:'[a-z]+)*"), re.compile(r"[A-Za-z]+(?:'[a-z]+)*(?:[ -][A-Za-z]+(?:'[a-z]+)*)*")),
}

# The typo fixer looks at a word only from this many characters on.
MIN_KEY = 4


def read_rules(path):
    rules = []
    with open(path, encoding="utf-8") as f:
        for n, line in enumerate(f, 1):
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            parts = line.split(None, 1)
            if len(parts) != 2:
                raise ValueError("%s:%d: expected a misspelling and a correction" % (path, n))
            rules.append((n, parts[0], " ".join(parts[1].split())))
    return rules


def correction_words(here, lang):
    """Lower-case words of all corrections in typos_<lang>.txt."""
    words = set()
    for _, _, value in read_rules(os.path.join(here, "typos_%s.txt" % lang)):
        words.update(p for p in re.split(r"[ -]", value.lower()) if p)
    return words


def misspellings(here, lang):
    """The misspellings of typos_<lang>.txt, lower case."""
    return {key.lower() for _, key, _ in read_rules(os.path.join(here, "typos_%s.txt" % lang))}


def build_rules(here, words_ru, words_en, dict_ru, dict_en):
    """Returns ({"ru": {...}, "en": {...}}, notes). A rule is dropped, with a note,
    when the program could never apply it or when its correction is not known."""
    known = {"ru": words_ru, "en": words_en}
    dictionary = {"ru": dict_ru, "en": dict_en}
    out = {"ru": {}, "en": {}}
    notes = []
    for lang in ("ru", "en"):
        key_rx, value_rx = SCRIPT[lang]
        path = os.path.join(here, "typos_%s.txt" % lang)
        for n, key, value in read_rules(path):
            where = "typos_%s.txt:%d %s → %s" % (lang, n, key, value)
            if not key_rx.fullmatch(key):
                notes.append((where, "misspelling is not a lower-case word of its script"))
                continue
            if len(key) < MIN_KEY:
                notes.append((where, "shorter than %d letters: the fixer never looks it up" % MIN_KEY))
                continue
            if key in words_ru or key in words_en:
                notes.append((where, "the misspelling is in a word list, so the fixer skips it"))
                continue
            if key in dictionary[lang]:
                notes.append((where, "the misspelling is a dictionary word"))
                continue
            if not value_rx.fullmatch(value) or value.lower() == key:
                notes.append((where, "correction is not a word of the same script"))
                continue
            unknown = [p for p in re.split(r"[ -]", value.lower()) if p not in known[lang]]
            if unknown:
                notes.append((where, "correction not in the word list: " + ", ".join(unknown)))
                continue
            if key in out[lang] and out[lang][key] != value:
                raise ValueError("%s: conflicting correction %s" % (where, out[lang][key]))
            out[lang][key] = value
    return out, notes
