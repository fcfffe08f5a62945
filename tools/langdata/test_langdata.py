"""Checks of the generator and of the files it wrote.

Run: python3 -m unittest discover -s tools/langdata -p 'test_*.py'
The expansion test needs hunspell-ru (tools/langdata/setup).
"""

import json
import os
import re
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import affix  # noqa: E402
import model  # noqa: E402
import sources  # noqa: E402

RESOURCES = os.path.join(os.path.dirname(os.path.dirname(HERE)), "resources")


def load(name):
    with open(os.path.join(RESOURCES, name), encoding="utf-8") as f:
        return json.load(f)


class ScoringTest(unittest.TestCase):
    def test_scores_like_the_reader(self):
        table = {" ab": -4.0, "ab ": -6.0, " x ": -3.0}
        self.assertEqual(model.plausibility("ab", table), -5.0)
        self.assertEqual(model.plausibility("AB", table), -5.0)
        self.assertEqual(model.plausibility("x", table), -3.0)
        # " abc " has three trigrams; "abc" and "bc " are missing.
        self.assertEqual(model.plausibility("abc", table), (-4.0 - 20.0 - 20.0) / 3)
        self.assertEqual(model.plausibility("", table), float("-inf"))

    def test_key_map(self):
        self.assertEqual(model.to_latin("привет"), "ghbdtn")
        self.assertEqual(model.to_cyrillic("ghbdtn"), "привет")
        self.assertEqual(model.to_latin("ёжик"), "`;br")
        self.assertEqual(model.to_cyrillic("don't"), "вщтэе")


class ExpansionTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not os.path.exists(sources.RU_AFF):
            raise unittest.SkipTest("hunspell-ru is not installed")
        cls.rules = affix.read_aff(sources.RU_AFF)

    def forms(self, entry):
        return {f for f, _ in affix.expand(entry, self.rules)}

    def test_bracket_conditions_match_by_character(self):
        # unmunch gets both wrong on UTF-8: the first loses its past tense,
        # the second gains the non-word "учела".
        self.assertTrue({"завешался", "завешалась", "завешались"} <= self.forms(("завешаться", "LMR")))
        forms = self.forms(("учесть", "LY"))
        self.assertIn("учла", forms)
        self.assertNotIn("учела", forms)


class OutputTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tri = {"ru": load("trigrams_ru.json"), "en": load("trigrams_en.json")}
        cls.words = {"ru": load("words_ru.json"), "en": load("words_en.json")}
        cls.rules = load("typo_rules.json")

    def test_tables_are_on_the_detectors_scale(self):
        alphabet = {"ru": "[ а-яё]{3}", "en": "[ a-z']{3}"}
        for lang, table in self.tri.items():
            self.assertGreater(len(table), 5000)
            for k, v in table.items():
                self.assertRegex(k, alphabet[lang])
                self.assertTrue(-16.0 < v < -2.0, (k, v))
            self.assertFalse(any(k.startswith(" '") or k.endswith("' ") for k in table))

    def test_lists_hold_lower_case_words_once(self):
        pattern = {"ru": re.compile(r"[а-яё]+"), "en": re.compile(r"[a-z]+(?:'[a-z]+)*")}
        for lang, words in self.words.items():
            self.assertEqual(len(words), len(set(words)))
            bad = [w for w in words if not pattern[lang].fullmatch(w)]
            self.assertEqual(bad, [])
        ru, en = set(self.words["ru"]), set(self.words["en"])
        self.assertTrue({"привет", "ещё", "еще", "всё", "пожалуйста", "компьютер"} <= ru)
        self.assertTrue({"the", "i", "a", "don't", "hello", "receive"} <= en)
        # Rare words whose other-layout form is a common word stay out.
        self.assertNotIn("tot", en)  # "еще" typed on Latin keys
        self.assertNotIn("bp", en)   # "из"

    def test_lists_follow_what_running_text_uses(self):
        words = {lang: set(w) for lang, w in self.words.items()}
        # Terms no dictionary has but the manuals use: typed right, they must stay as typed.
        for lang, word in (("en", "dpkg"), ("en", "gtk"), ("en", "dhcp"), ("en", "pid"),
                           ("ru", "кэше"), ("ru", "сокет")):
            self.assertIn(word, words[lang], word)
        # Words that give way to a far more frequent word typed in the other layout.
        for lang, word, other in (("ru", "луны", "keys"), ("ru", "луню", "key."), ("en", "tls", "еды")):
            self.assertNotIn(word, words[lang], other)

    def test_common_words_separate_from_their_other_layout_form(self):
        for word in ("привет", "спасибо", "сегодня", "работает", "здравствуйте"):
            ru = model.plausibility(word, self.tri["ru"])
            en = model.plausibility(model.to_latin(word), self.tri["en"])
            self.assertGreater(ru, en + 2.0, word)
            self.assertLessEqual(en, -13.0, word)
        for word in ("hello", "thanks", "because", "tomorrow", "people"):
            en = model.plausibility(word, self.tri["en"])
            ru = model.plausibility(model.to_cyrillic(word), self.tri["ru"])
            self.assertGreater(en, ru + 2.0, word)

    def test_typo_rules_are_usable(self):
        self.assertEqual(set(self.rules), {"ru", "en"})
        self.assertEqual(self.rules["ru"]["вообщем"], "в общем")
        self.assertEqual(self.rules["en"]["recieve"], "receive")
        for lang, table in self.rules.items():
            self.assertGreater(len(table), 200)
            known = set(self.words[lang])
            for key, value in table.items():
                self.assertGreaterEqual(len(key), 4, key)
                self.assertEqual(key, key.lower())
                self.assertNotIn(key, set(self.words["ru"]) | set(self.words["en"]))
                for part in re.split(r"[ -]", value.lower()):
                    self.assertIn(part, known, (key, value))


if __name__ == "__main__":
    unittest.main()
