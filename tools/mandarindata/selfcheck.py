"""Reads the generated files back in their byte layouts and checks them
against what the generator meant to write, and decodes every reference
sentence again over the tables read from the files, with the program's own
tie-breaking (the first listed predecessor keeps an equal score, E before S
at the end). Reads the polyphone model's vocabulary and catalogue back line
by line and checks the pinyin-to-zhuyin table on a case of each of its
rules."""

import math
import os
import struct

STATES = "BMES"
# Allowed predecessors of each state, in the order that keeps ties.
PREV = {"B": "ES", "M": "MB", "E": "BM", "S": "SE"}


def segment(tables, text):
    start, trans, emit = tables
    n = len(text)
    if n <= 1:
        return [text] if n else []
    unknown = dict.fromkeys(STATES, -3.14e38)

    def row(ch):
        if ch in emit["B"]:
            return {s: emit[s][ch] for s in STATES}
        return unknown

    e0 = row(text[0])
    V = [{"B": start["B"] + e0["B"], "M": -math.inf, "E": -math.inf, "S": start["S"] + e0["S"]}]
    P = [dict.fromkeys(STATES, "B")]
    for t in range(1, n):
        e = row(text[t])
        v, p = {}, {}
        for s in STATES:
            best, best_prev = -math.inf, PREV[s][0]
            for q in PREV[s]:
                score = e[s] + (V[t - 1][q] + trans[q][s])
                if best < score:
                    best, best_prev = score, q
            v[s], p[s] = best, best_prev
        V.append(v)
        P.append(p)
    ve, vs = V[-1]["E"], V[-1]["S"]
    state = "S" if (math.isnan(ve) or math.isnan(vs) or vs > ve) else "E"
    tags = [state]
    for t in range(n - 1, 0, -1):
        state = P[t][state]
        tags.append(state)
    tags.reverse()
    words, b = [], 0
    for i, tag in enumerate(tags):
        if tag in "ES":
            words.append(text[b:i + 1])
            b = i + 1
    return words


class Reader:
    def __init__(self, data, what):
        self.data, self.p, self.what = data, 0, what

    def take(self, n):
        if self.p + n > len(self.data):
            raise SystemExit("selfcheck: %s is truncated at byte %d" % (self.what, self.p))
        b = self.data[self.p:self.p + n]
        self.p += n
        return b

    def strings(self, n):
        return [self.take(self.take(1)[0]).decode("utf-8") for _ in range(n)]

    def done(self):
        return self.p == len(self.data)


def read_singles(data):
    r, out = Reader(data, "pinyin_single.bin"), {}
    while not r.done():
        cp, n = struct.unpack("<IB", r.take(5))
        if cp in out:
            raise SystemExit("selfcheck: U+%04X twice in pinyin_single.bin" % cp)
        out[cp] = r.strings(n)
    return out


def read_phrases(data):
    r, out = Reader(data, "pinyin_phrases.bin"), {}
    while not r.done():
        (k,) = struct.unpack("<H", r.take(2))
        word = r.take(k).decode("utf-8")
        if word in out:
            raise SystemExit("selfcheck: %r twice in pinyin_phrases.bin" % word)
        out[word] = r.strings(r.take(1)[0])
    return out


def read_tables(folder):
    def floats(name, size=None):
        with open(os.path.join(folder, name), "rb") as f:
            data = f.read()
        if size is not None and len(data) != size:
            raise SystemExit("selfcheck: %s has %d bytes, want %d" % (name, len(data), size))
        return data

    s = struct.unpack("<4f", floats("jieba_hmm_start.bin", 16))
    t = struct.unpack("<16f", floats("jieba_hmm_trans.bin", 64))
    e = floats("jieba_hmm_emit.bin")
    if len(e) % 20:
        raise SystemExit("selfcheck: jieba_hmm_emit.bin is not a multiple of 20 bytes")
    start = dict(zip(STATES, s))
    trans = {p: {x: t[4 * i + j] for j, x in enumerate(STATES)} for i, p in enumerate(STATES)}
    emit = {x: {} for x in STATES}
    last = -1
    for off in range(0, len(e), 20):
        cp, *row = struct.unpack("<I4f", e[off:off + 20])
        if cp <= last:
            raise SystemExit("selfcheck: emission entries not in ascending order at U+%04X" % cp)
        last = cp
        for x, v in zip(STATES, row):
            emit[x][chr(cp)] = v
    return start, trans, emit


def check(folder, singles, phrases):
    with open(os.path.join(folder, "pinyin_single.bin"), "rb") as f:
        if read_singles(f.read()) != singles:
            raise SystemExit("selfcheck: pinyin_single.bin reads back otherwise")
    with open(os.path.join(folder, "pinyin_phrases.bin"), "rb") as f:
        if read_phrases(f.read()) != phrases:
            raise SystemExit("selfcheck: pinyin_phrases.bin reads back otherwise")
    for word, readings in (("银行", ["yín", "háng"]), ("还有", ["hái", "yǒu"])):
        if phrases.get(word) != readings:
            raise SystemExit("selfcheck: %s reads %r" % (word, phrases.get(word)))
    for cp, first in ((0x597D, ["hǎo", "hào"]), (0x4E00, ["yī", "yí", "yì"])):
        if singles.get(cp, [])[:len(first)] != first:
            raise SystemExit("selfcheck: U+%04X reads %r" % (cp, singles.get(cp)))
    tables = read_tables(folder)
    n = 0
    with open(os.path.join(folder, "reference_cuts.txt"), encoding="utf-8") as f:
        for line in f:
            if line.startswith("#"):
                continue
            sentence, cut = line.rstrip("\n").split("\t")
            got = segment(tables, sentence)
            if got != cut.split(" "):
                raise SystemExit("selfcheck: %s cuts as %s, the file says %s" % (sentence, " ".join(got), cut))
            n += 1
    return n


# Pinyin readings and their bopomofo: every rule of the table once, and
# readings it cannot spell.
ZHUYIN_CASES = [
    ("zhī", "ㄓ"), ("sì", "ㄙˋ"), ("rì", "ㄖˋ"), ("yī", "ㄧ"), ("wǒ", "ㄨㄛˇ"),
    ("wēng", "ㄨㄥ"), ("yuè", "ㄩㄝˋ"), ("yōng", "ㄩㄥ"), ("jú", "ㄐㄩˊ"),
    ("qiú", "ㄑㄧㄡˊ"), ("xué", "ㄒㄩㄝˊ"), ("quán", "ㄑㄩㄢˊ"), ("jūn", "ㄐㄩㄣ"),
    ("lǜ", "ㄌㄩˋ"), ("nüè", "ㄋㄩㄝˋ"), ("lù", "ㄌㄨˋ"), ("guǐ", "ㄍㄨㄟˇ"),
    ("dūn", "ㄉㄨㄣ"), ("zhōng", "ㄓㄨㄥ"), ("xiōng", "ㄒㄩㄥ"), ("chuāng", "ㄔㄨㄤ"),
    ("bō", "ㄅㄛ"), ("de", "ㄉㄜ˙"), ("ér", "ㄦˊ"), ("ǎi", "ㄞˇ"), ("ê̄", "ㄝ"),
    ("ḿ", None), ("ńg", None), ("hng", None), ("n̄", None), ("zhia", None), ("ja", None),
]
# Characters and their catalogue lines, in order.
POLYPHONE_CASES = [
    ("行", ["ㄒㄧㄥˊ", "ㄏㄤˊ", "ㄏㄤˋ", "ㄒㄧㄥˋ"]),
    ("好", ["ㄏㄠˇ", "ㄏㄠˋ"]),
]
BOPOMOFO_LETTERS = {chr(c) for c in range(0x3105, 0x312A)}
TONE_MARKS = "ˊˇˋ˙"


def check_polyphone_files(folder, singles, vocab, polyphones, zhuyin):
    for pinyin, want in ZHUYIN_CASES:
        if zhuyin(pinyin) != want:
            raise SystemExit("selfcheck: %s spells as %r, want %r" % (pinyin, zhuyin(pinyin), want))
    with open(os.path.join(folder, "vocab.txt"), "rb") as f:
        lines = f.read().decode("utf-8").split("\n")
    if lines[-1] != "" or lines[:-1] != vocab:
        raise SystemExit("selfcheck: vocab.txt reads back otherwise")
    tokens = lines[:-1]
    if tokens[:4] != ["[PAD]", "[UNK]", "[CLS]", "[SEP]"] or len(set(tokens)) != len(tokens):
        raise SystemExit("selfcheck: vocab.txt lacks the special tokens first or repeats a token")
    if [ord(t) for t in tokens[4:]] != sorted(singles):
        raise SystemExit("selfcheck: vocab.txt is not the singles' characters in order")
    with open(os.path.join(folder, "POLYPHONIC_CHARS.txt"), "rb") as f:
        text = f.read().decode("utf-8")
    read = {}
    for line in text.split("\n")[:-1]:
        ch, label = line.split("\t")
        if len(ch) != 1 or not label or not (set(label.rstrip(TONE_MARKS)) <= BOPOMOFO_LETTERS) \
                or len(label) - len(label.rstrip(TONE_MARKS)) > 1:
            raise SystemExit("selfcheck: POLYPHONIC_CHARS.txt has the line %r" % line)
        if read and ord(ch) < max(read) or ord(ch) not in singles:
            raise SystemExit("selfcheck: POLYPHONIC_CHARS.txt has %s out of order or unknown" % ch)
        read.setdefault(ord(ch), []).append(label)
    if read != polyphones or any(len(set(z)) != len(z) or len(z) < 2 for z in read.values()):
        raise SystemExit("selfcheck: POLYPHONIC_CHARS.txt reads back otherwise")
    for ch, want in POLYPHONE_CASES:
        if read.get(ord(ch)) != want:
            raise SystemExit("selfcheck: %s has the readings %r in POLYPHONIC_CHARS.txt" % (ch, read.get(ord(ch))))
    return len(read)
