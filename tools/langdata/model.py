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
        return math.log1p(freq)
    raise ValueError(how)


def estimate(text_items, dict_items, letters, params):
    """Log-probabilities of trigrams: running text interpolated with a word list.

    text_items: (word, frequency) pairs from running text, each counted with
    weight_of(frequency, params["text_weight"]); dict_items: words of the word
    list, each counted once. The inventory is every trigram of the text and
    every trigram that at least params["lex_min"] list words have; the others
    are left out (the reader scores a missing trigram -20). Over the inventory,

        P = (1 - u) * ((1 - d) * P_text + d * P_list) + u / size,

    d = params["dict_share"] lets rare but real letter sequences in, and the
    uniform part u = params["uniform_share"] keeps every trigram of the
    inventory well above the floor for a missing one.
    """
    text = Counter()
    for word, freq in text_items:
        w = weight_of(freq, params["text_weight"])
        for g in trigrams(word):
            text[g] += w
    lexicon = Counter()
    types = Counter()
    for word in dict_items:
        grams = trigrams(word)
        for g in grams:
            lexicon[g] += 1
        for g in set(grams):
            types[g] += 1
    inventory = sorted(g for g in set(text) | set(lexicon)
                       if all(ch == " " or ch in letters for ch in g)
                       and (text[g] > 0 or types[g] >= params["lex_min"]))
    text_total = sum(text[g] for g in inventory) or 1.0
    lex_total = sum(lexicon[g] for g in inventory) or 1.0
    d, u = params["dict_share"], params["uniform_share"]
    table = {}
    for g in inventory:
        p = (1.0 - d) * text[g] / text_total + d * lexicon[g] / lex_total
        table[g] = math.log((1.0 - u) * p + u / len(inventory))
    return table
