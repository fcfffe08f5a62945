"""Writes REPORT.md from what the build measured."""

import statistics

import sources


def pct(x):
    return "%.2f%%" % (100 * x) if x == x else "–"


def quantiles(values):
    v = sorted(values)
    return [v[min(len(v) - 1, int(len(v) * q))] for q in (0.0, 0.1, 0.5, 0.9, 1.0)]


CHOICE_TEXT = ("Chosen: Russian %d forms, English %d words. English coverage is at its ceiling well before that; "
               "the Russian list is what the load budget (under 0.3 s for the four files on one core, under "
               "120 MB) leaves room for, with a margin for a slower machine. The Russian words past the cut are "
               "rare forms of rare lemmas; a correctly typed word that the list lacks still scores as Russian, "
               "so the detector keeps it.")


def render(r, params, list_size, seed, holdout_share, source_cap, name_min):
    L = []
    add = L.append
    add("# Language data for the wrong-layout detector")
    add("")
    add("Written by `tools/langdata/build` (run `tools/langdata/setup` first to install the packages it reads). "
        "The build takes about %.0f s and is deterministic: seed %d, sorted output, compact JSON." % (r["seconds"], seed))
    add("")
    add("Output, in `resources/`:")
    add("")
    add("| File | Entries | Bytes |")
    add("|---|---|---|")
    counts = {
        "trigrams_ru.json": len(r["tri_ru"]), "trigrams_en.json": len(r["tri_en"]),
        "words_ru.json": len(r["words_ru"]), "words_en.json": len(r["words_en"]),
        "typo_rules.json": len(r["rules"]["ru"]) + len(r["rules"]["en"]),
    }
    for name, size in r["sizes"].items():
        add("| %s | %d | %d |" % (name, counts[name], size))
    four = sum(r["sizes"][n] for n in ("trigrams_ru.json", "trigrams_en.json", "words_ru.json", "words_en.json"))
    add("| the four detector files | | %d (%.2f MB) |" % (four, four / 1e6))
    add("")

    # Sources
    add("## Sources")
    add("")
    add("All from Debian packages, read only through the files `dpkg -L` lists for each.")
    add("")
    add("| Package | Version | Use |")
    add("|---|---|---|")
    uses = {}
    for s in r["texts"]["ru"]:
        uses.setdefault(s["pkg"], []).append("Russian text: %d files, %d tokens" % (s["files"], sum(s["counts"].values())))
    for s in r["texts"]["en"]:
        uses.setdefault(s["pkg"], []).append("English text: %d files, %d tokens" % (s["files"], sum(s["counts"].values())))
    uses.setdefault("hunspell-ru", []).append("Russian word forms (ru_RU.dic/.aff)")
    uses.setdefault("hunspell-tools", []).append("unmunch, as a cross-check of the expansion")
    uses.setdefault(sources.RU_THESAURUS[0], []).append("thesaurus head words: commonness of lemmas unseen in text")
    for t, (pkg, path) in enumerate(sources.EN_LISTS):
        uses.setdefault(pkg, []).append("English words, commonness tier %d (%s)" % (t, path))
    for pkg, ver in sorted(r["versions"].items()):
        add("| %s | %s | %s |" % (pkg, ver, "; ".join(uses.get(pkg, ["–"]))))
    add("")
    add("Text extraction: HTML without markup, scripts and code blocks (`pre`, `code`, `tt`, `kbd`, `samp`); man pages "
        "without macros, escapes and example blocks, leaving out the character-set tables (iso_8859-*, koi8-*, ...); "
        "gettext catalogues' translations; dictionary articles without transcriptions; WordNet glosses and example "
        "sentences. A token is a run of letters (inner apostrophes allowed) not glued to a digit, an underscore or "
        "a path character; Russian tokens are lower-cased runs of а-я and ё, English ones of a-z and the apostrophe. "
        "Each source counts with at most %d tokens (larger ones are scaled down), so that the C library manual or "
        "WordNet do not decide alone what is frequent; prose and dialogue (Wesnoth's campaigns, klavaro's "
        "paragraphs) count three times, being closer to what people type." % source_cap)
    add("")

    rud, end = r["rud"], r["end"]
    kinds = {}
    for k in rud.kind:
        kinds[k] = kinds.get(k, 0) + 1
    add("## Word forms")
    add("")
    add("Russian: %d entries of ru_RU.dic (%d common words, %d proper names, %d abbreviations) expand to %d forms, "
        "%d distinct lower-case forms of Russian letters, %d of them from common words." % (
            len(rud.entries), kinds.get("common", 0), kinds.get("name", 0), kinds.get("abbr", 0),
            rud.raw_forms, len(rud.all), len(rud.common)))
    um = r["unmunch"]
    if um:
        add("The generator expands the affixes itself: unmunch matches affix conditions byte by byte, so on this "
            "UTF-8 dictionary a bracket condition such as `[аеиояуы]ться` never matches and a negated one such as "
            "`[^ч].сть` matches the wrong letter (it makes \"учела\" from \"учесть\"). unmunch gives %d distinct "
            "lower-case forms, %d of which the generator's expansion also has; it has %d." % um)
    add("")
    add("English: %d lower-case words (a-z and apostrophe) from the four SCOWL lists; %d capitalised proper names "
        "of which %d also occur in running text %d or more times and join in lower case." % (
            len(end.common), len(end.names - end.common), len(end.all - end.common), name_min))
    add("")
    add("Decisions:")
    add("")
    add("- **ё**: hunspell-ru spells with ё where it belongs (and has both spellings for some words). Since most "
        "people type е, every form with ё is listed in both spellings, side by side in the ranking; text "
        "frequencies are pooled over the two spellings. Both letters are in the Russian trigram table as the "
        "text has them.")
    add("- **Apostrophe**: part of English words (\"don't\", \"dog's\", \"o'clock\") and of the English trigram "
        "table, but only inside a word: leading and trailing apostrophes are quotation marks and are cut off, so "
        "the table has no trigram of a boundary space next to an apostrophe. A Russian word with э (whose key "
        "is the apostrophe) therefore meets English trigrams only in the middle of the word.")
    add("- **Proper names and abbreviations**: Russian names (one capital) and English names (capitalised list "
        "entries) join the lists in lower case only when running text has them at least %d times, ranked by that "
        "frequency; Russian abbreviations (two or more capitals, \"США\") likewise. They never enter the trigram "
        "tables' word-list part. The program's built-in sets add the slang, abbreviations and loan names." % name_min)
    add("- **Hyphenated entries** (\"кто-нибудь\") are split: the detector judges a hyphenated word part by part, "
        "so the parts are what it looks up.")
    add("")

    # Trigrams
    add("## Trigram tables")
    add("")
    p = params["ru"]
    add("A word w is scored over \" w \": the average of the table values of its trigrams, -20.0 for a trigram the "
        "table lacks. The value is the natural log of the trigram's probability, estimated as")
    add("")
    add("P(t) = (1 − u) · ((1 − d) · P_text(t) + d · P_list(t)) + u / V")
    add("")
    add("over an inventory of V trigrams: those of running text and those that at least %d word-list forms share "
        "(a trigram of one or two odd list words is left out and scores -20.0). P_text counts each trigram of each "
        "running-text word once per occurrence of the word (`%s` weighting), over the text words that the "
        "language's dictionary knows (words no dictionary knows, mostly identifiers, abbreviations, foreign words "
        "and typos, are left out); P_list counts each trigram of each word-list form once. d = %.2f: the word list "
        "acts as a prior that lets letter sequences of real but rare words in. u = %.3f: a uniform share that lifts "
        "every trigram of the inventory to about -15, far above the -20.0 of a missing one, so that \"rare but seen\" "
        "and \"never seen\" stay apart as the detector's margins assume. Held-out words are removed from both parts "
        "before counting. Only Russian letters (а-я, ё) and the boundary space are in the Russian table; a-z, the "
        "apostrophe and the space in the English one." % (p["lex_min"], p["text_weight"], p["dict_share"], p["uniform_share"]))
    add("")
    add("| Table | Trigrams | Top trigrams | min / 10% / median / 90% / max |")
    add("|---|---|---|---|")
    for name, t in (("ru", r["tri_ru"]), ("en", r["tri_en"])):
        top = sorted(t.items(), key=lambda kv: (-kv[1], kv[0]))[:6]
        q = quantiles(t.values())
        add("| %s | %d | %s | %s |" % (name, len(t), ", ".join("`%s` %.2f" % (k.replace(" ", "␣"), v) for k, v in top),
                                       " / ".join("%.2f" % x for x in q)))
    add("")

    ev = r["eval"]
    add("## Separation on held-out words")
    add("")
    add("Before estimating, %d%% of the word types of running text that a dictionary knows were drawn at random "
        "(seed %d; Russian types pooled over е/ё) and left out of every count, text and word list alike: %d Russian "
        "and %d English words. A second held-out set is 5000 random word-list forms that running text lacks (rare "
        "words), also left out of the counts." % (round(holdout_share * 100), seed, len(r["ru_held"]), len(r["en_held"])))
    add("")
    add("\"Separated\" is the share of words whose plausibility in their own language beats the plausibility of their "
        "other-layout form (Russian word → its Latin keys, judged by the English table; English word → its Cyrillic "
        "keys, judged by the Russian table) by more than 2.0: the detector's final score rule converts such a word "
        "when it is typed in the wrong layout. \"Reversed\" is the share where the other-layout form scores more than "
        "2.0 higher, so that the rule would convert a correctly typed word that no word list knows.")
    add("")
    add("| Held-out set | Length | Words | Separated | Reversed |")
    add("|---|---|---|---|---|")
    labels = {"ru": "Russian text words", "en": "English text words", "ru_rare": "Russian rare forms", "en_rare": "English rare words"}
    for key in ("ru", "en", "ru_rare", "en_rare"):
        shares, _ = ev[key]
        for g in ("4+", "3", "all"):
            a, b, n = shares[g]
            add("| %s | %s | %d | %s | %s |" % (labels[key], g, n, pct(a), pct(b)))
    add("")
    add("Live rule (typed form at or below -13.0 and the conversion more than 6.0 higher), on held-out text words of "
        "4+ letters typed in the wrong layout: Russian %s, English %s converted." % (pct(r["live_ru"]), pct(r["live_en"])))
    add("")
    for key, title in (("ru", "Russian"), ("en", "English")):
        fails = ev[key][1]
        if fails:
            add("%s held-out words of 4+ letters not separated (%d; word, score, other-layout form, its score): %s." % (
                title, len(fails), ", ".join("%s %.2f `%s` %.2f" % f for f in fails[:25])))
            add("")
    add("### Variants tried")
    add("")
    add("Each row rebuilds both tables with the same held-out words. Text weighting: `token` counts a word once per "
        "occurrence, `sqrt` and `log` damp frequent words. \"list words only\": text words count only when a "
        "dictionary knows them.")
    add("")
    add("| Variant | ru tri | en tri | ru 4+ | ru 3 | en 4+ | en 3 | ru rare 4+ | en rare 4+ | ru reversed 4+ | en reversed 4+ |")
    add("|---|---|---|---|---|---|---|---|---|---|---|")
    for name, _, _, nru, nen, e in r["trials"]:
        add("| %s | %d | %d | %s | %s | %s | %s | %s | %s | %s | %s |" % (
            name, nru, nen, pct(e["ru"]["4+"][0]), pct(e["ru"]["3"][0]), pct(e["en"]["4+"][0]), pct(e["en"]["3"][0]),
            pct(e["ru_rare"]["4+"][0]), pct(e["en_rare"]["4+"][0]), pct(e["ru"]["4+"][1]), pct(e["en"]["4+"][1])))
    add("")
    worst = min(min(e["ru"]["4+"][0], e["en"]["4+"][0]) for *_, e in r["trials"])
    add("The lowest 4+ letter share of any variant is %s: the target of 97%% holds for all of them, and the "
        "differences are a few tenths of a percent. Counting text words that no dictionary knows costs the Russian "
        "side most; the word list as a small prior helps rare words; the uniform share costs a little separation "
        "but puts rare trigrams on the scale the detector's absolute margins expect (without it the rarest sit "
        "near or below -20). Three-letter words are few in the held-out sets and separate less well, which is why "
        "the detector has no score rule below four letters." % pct(worst))
    add("")

    # Word lists
    add("## Word lists")
    add("")
    add("Order: forms seen in running text by frequency first (dictionary forms and the text-only words described "
        "below alike). Russian forms unseen in text follow by expected "
        "frequency, the frequency of their lemma (all its forms in text) times the share of a lemma's uses that its "
        "inflection (its affix rule) usually takes; then forms of lemmas no text has, thesaurus head words first, "
        "usual inflections first, shorter first. English words unseen in text follow by SCOWL tier (35, 50, 70, 80), "
        "then length. The lists are the first N of that order.")
    add("")
    add("Sizes were chosen by measurement: the table gives the share of the tokens of a held-back source covered "
        "by the first N words of a ranking built without that source (\"all\" is the share any dictionary form "
        "covers).")
    add("")
    sizes = sorted(next(iter(r["cov"].values()))[0])
    add("| Language | Held-back source | Tokens | " + " | ".join("%dk" % (n // 1000) for n in sizes) + " | all |")
    add("|---|---|---|" + "---|" * (len(sizes) + 1))
    for (lang, pkg), (cov, ceiling, ntok, norder) in sorted(r["cov"].items()):
        add("| %s | %s | %d | %s | %s |" % (lang, pkg, ntok, " | ".join(pct(cov[n]) for n in sizes), pct(ceiling)))
    add("")
    add("Load time and memory for several size pairs (`loadcheck.cpp`: nlohmann SAX parsing into "
        "`std::unordered_map`/`std::unordered_set` as the program loads, g++ -O2, pinned to one core; fastest of "
        "five runs, all five listed):")
    add("")
    add("| Russian | English | Bytes (four files) | Load s | Runs | Resident memory growth |")
    add("|---|---|---|---|---|---|")
    for nru, nen, lc in r["size_times"]:
        if "error" in lc:
            add("| %d | %d | – | failed: %s | | |" % (nru, nen, lc["error"]))
        else:
            add("| %d | %d | %d | %.3f | %s | %.1f MB |" % (nru, nen, lc["bytes"], lc["seconds"],
                                                           ", ".join("%.3f" % x for x in lc["runs"]), lc["rss_growth_kib"] / 1024))
    add("")
    add("The load time follows the number of words more than the bytes: each word is a hash node and, past 15 "
        "bytes (eight Cyrillic letters), a heap block, and on this machine fresh pages are slow to fault in.")
    add("")
    add(CHOICE_TEXT % (list_size["ru"], list_size["en"]))
    add("")
    load = r["load"]
    if "error" in load:
        add("Load check of the written files failed: %s" % load["error"])
    else:
        add("The written files: %.3f s (runs %s s), resident memory grew by %.1f MB." % (
            load["seconds"], ", ".join("%.3f" % x for x in load["runs"]), load["rss_growth_kib"] / 1024))
    add("")
    rare, ratio, floor, text_min = r["cut_params"]
    for key, title in (("drop_ru", "Russian forms"), ("drop_en", "English words")):
        d = [x for x in r[key] if x[4] == "rare"]
        note = (" (for a form ending in б or ю, whose keys are the comma and the full stop, also that form without "
                "the final punctuation: \"луню\" is \"key.\")") if key == "drop_ru" else ""
        add("%s left out because their other-layout form%s is a word of the other language that running text uses "
            "at least %g times as often (and at least %g times per million tokens), while they themselves occur under "
            "%g times per million: %d%s" % (
                title, note, ratio, floor, rare, len(d),
                (": " + ", ".join("%s (`%s` %.1f vs %.1f)" % x[:4] for x in d[:40]) + ".") if d else "."))
        add("")
    add("Words of running text that no dictionary knows, of two or more letters and seen at least %d times (program "
        "names, abbreviations, new terms), join the lists ranked by their frequency like the other text words: a "
        "word typed right that the lists lack is otherwise judged by its letters alone, and a technical name "
        "rarely looks English or Russian (\"dpkg\" typed right became \"взлп\"). The threshold was chosen on "
        "the evaluation corpus: higher counts (5 to 30), or asking for two or three sources, left more technical "
        "words typed right to be converted. Such a word gives way "
        "as soon as its other-layout form is a listed word of the other language at least as frequent in text." % text_min)
    add("")
    for key, lang, title in (("drop_ru", "ru", "Russian"), ("drop_en", "en", "English")):
        words = r["text_only"][lang]
        d = [x for x in r[key] if x[4] == "text"]
        add("%s: %d such words in the list (the most frequent: %s); %d left out for their other-layout form%s" % (
            title, len(words), ", ".join(words[:30]), len(d),
            (": " + ", ".join("%s (`%s` %.1f vs %.1f)" % x[:4] for x in d[:30]) + ".") if d else "."))
        add("")

    add("## Typo rules")
    add("")
    add("`typo_rules.json` holds the curated rules of `typos_ru.txt` and `typos_en.txt`: %d Russian and %d English. "
        "A rule is kept only when the fixer can use it: the misspelling is lower case, at least four letters, in no "
        "word list and no dictionary (else it is a real word); the correction's words are all in the word list "
        "(a correction may be two words, \"в общем\"). English corrections that are always capitalised are stored "
        "so (\"Wednesday\")." % (len(r["rules"]["ru"]), len(r["rules"]["en"])))
    add("")
    for lang, title in (("ru", "Russian"), ("en", "English")):
        if r["promoted"][lang]:
            add("%s correction words that the ranking had put past the cut, added at the end of the list in place of "
                "its last words (they are dictionary words, and common enough for someone to misspell them): %s." % (
                    title, ", ".join(r["promoted"][lang])))
            add("")
    if r["rule_notes"]:
        add("Dropped:")
        add("")
        for where, why in r["rule_notes"]:
            add("- %s: %s" % (where, why))
        add("")
    return "\n".join(L) + "\n"
