"""Expands a suffix-only hunspell dictionary into word forms.

unmunch matches affix conditions byte by byte, so with UTF-8 dictionaries
a bracket class such as "[аеиояуы]" never matches and many forms are lost;
hence this small expander, which works on characters.
"""

import re


class Rule:
    __slots__ = ("index", "strip", "add", "cond")

    def __init__(self, index, strip, add, cond):
        self.index = index
        self.strip = "" if strip == "0" else strip
        self.add = "" if add == "0" else add.split("/", 1)[0]
        self.cond = None if cond == "." else re.compile("(?:%s)$" % cond)

    def apply(self, word):
        if self.cond is not None and not self.cond.search(word):
            return None
        if self.strip:
            if not word.endswith(self.strip):
                return None
            word = word[: -len(self.strip)]
        return word + self.add


def read_aff(path):
    rules = {}
    with open(path, encoding="utf-8") as f:
        lines = f.read().splitlines()
    for line in lines:
        parts = line.split()
        if not parts:
            continue
        if parts[0] == "PFX":
            raise ValueError("prefix rules are not supported")
        if parts[0] == "FLAG":
            raise ValueError("only one-character flags are supported")
        if parts[0] != "SFX" or len(parts) < 5:
            continue
        flag, strip, add, cond = parts[1], parts[2], parts[3], parts[4]
        bucket = rules.setdefault(flag, [])
        bucket.append(Rule("%s%d" % (flag, len(bucket)), strip, add, cond))
    return rules


def read_dic(path):
    with open(path, encoding="utf-8") as f:
        lines = f.read().splitlines()
    entries = []
    for line in lines[1:]:
        line = line.strip()
        if not line:
            continue
        word, _, flags = line.partition("/")
        entries.append((word, flags))
    return entries


def expand(entry, rules):
    """Yields (form, rule id) for one dictionary entry; the stem itself has id ""."""
    word, flags = entry
    yield word, ""
    for flag in flags:
        for rule in rules.get(flag, ()):
            form = rule.apply(word)
            if form:
                yield form, rule.index
