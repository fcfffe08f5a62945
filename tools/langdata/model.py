"""Key map, trigram estimation and scoring, as the detector uses them."""

import math
from collections import Counter

# US QWERTY <-> Russian PC (ЙЦУКЕН), lower case.
LATIN_KEYS = "qwertyuiop[]asdfghjkl;'zxcvbnm,.`"
CYRILLIC_KEYS = "йцукенгшщзхъфывапролджэячсмитьбюё"
TO_CYRILLIC = dict(zip(LATIN_KEYS, CYRILLIC_KEYS))
TO_LATIN = dict(zip(CYRILLIC_KEYS, LATIN_KEYS))

RU_LETTERS = set("абвгдеёжзийклмнопрстуфхцчшщъыьэюя")
EN_LETTERS = set("abcdefghijklmnopqrstuvwxyz'")

MISSING = -20.0


def to_latin(word):
    return "".join(TO_LATIN.get(c, c) for c in word)


def to_cyrillic(word):
    return "".join(TO_CYRILLIC.get(c, c) for c in word)


def trigrams(word):
    padded = " " + word + " "
    return [padded[i:i + 3] for i in range(len(padded) - 2)]


def plausibility(word, table):
    """Average table value over the trigrams of " word "; a missing one counts -20."""
    grams = trigrams(word.lower())
    if not word:
        return float("-inf")
    return sum(table.get(g, MISSING) for g in grams) / len(grams)


def weight_of(freq, how):
    if freq <= 0:
        return 0.0
    if how == "token":
        return freq
    if how == "sqrt":
        return math.sqrt(freq)
    if how == "log":
        return 1.0 + math.log(freq)
    raise ValueError(how)


def estimate(text_items, dict_items, letters, text_weight, dict_weight, min_mass):
    """Log-probabilities of trigrams.

    text_items: (word, frequency) pairs from running text, counted with
    weight_of(frequency); dict_items: (word, weight factor) pairs from word
    lists, counted with dict_weight * factor. Trigrams whose share of the
    mass is below min_mass are left out, so the reader scores them -20.
    """
    counts = Counter()
    for word, freq in text_items:
        w = weight_of(freq, text_weight)
        for g in trigrams(word):
            counts[g] += w
    for word, factor in dict_items:
        w = dict_weight * factor
        for g in trigrams(word):
            counts[g] += w
    total = sum(counts.values())
    table = {}
    for g, c in counts.items():
        if not all(ch == " " or ch in letters for ch in g):
            continue
        p = c / total
        if p >= min_mass:
            table[g] = math.log(p)
    return table
