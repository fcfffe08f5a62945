/*
 * Holds the built-in vocabulary as constant sets, one per accessor, for membership tests. An
 * accessor passes its literals to makeSet on the first call, keeps the result in a function-local
 * static and returns a reference to that same set from then on. The sets are independent: a word
 * may stand in several, and removing it from one leaves it in the others. Entries are in lower
 * case, so a word has to be lower-cased before it is looked up. The last four accessors belong to
 * LayoutDetector but are built in the same way.
 */
#include "layout/ExtraWords.hpp"

namespace quorvel {

namespace {
// Built once on first use; a repeated entry is kept once.
WordSet makeSet(std::initializer_list<const char*> words) {
    // The reserved size counts repeated entries too, so it is an upper bound on what the set will
    // hold, and filling it needs no growth on the way.
    WordSet s;
    s.reserve(words.size());
    for (const char* w : words) s.emplace(w);
    return s;
}
} // namespace

// The language runs the static's initialisation once, even if several threads make the first call
// together. Matching is by whole word, with no stemming: "гифка" is listed with its case forms,
// such as "гифку" and "гифками", while "вайб" has no such forms and "вайба" is not found. Variant
// spellings need their own entries as well, as with "треш" and "трэш". The order of entries has no
// effect on lookups.
const WordSet& ExtraWords::ru() {
    // The lists are packed by hand.
    // clang-format off
    static const WordSet s = makeSet({
        "абьюз", "абьюзер", "абьюзить", "агрить", "агриться", "альтушка", "анк", "ауф", "ауфный", "афк",
        "ахуенно", "ахуеть", "ахуительно", "байтинг", "байтить", "бан", "банить", "банхаммер", "бафнуть",
        "бафф", "баффать", "бести", "бимбо", "бля", "бляди", "блядина", "блядки", "блядский", "блядство",
        "блядун", "блять", "бомбануло", "бомбит", "буллинг", "бумер", "вайб", "вайбовый", "вайп", "вайпнуть",
        "вебка", "винрейт", "вкрашиться", "войс", "впизде", "впизду", "въебать", "выебать", "выебок",
        "выебон", "газлайтинг", "газлайтить", "ганк", "ганкать", "гг", "гигачад", "гиф", "гифка", "гифки",
        "гифку", "гифке", "гифкой", "гифок", "гифкам", "гифками", "гифках", "глоуап", "говноед", "гондон",
        "гостинг", "гринфлаг", "данж", "делулу", "делюжншип", "додик", "доебался", "доебаться", "долбоеб",
        "долбоёб", "донат", "донатить", "дохуя", "дроп", "дропнуть", "думер", "душнила", "душнить", "ебало",
        "ебальник", "ебанарот", "ебанат", "ебанатик", "ебанулся", "ебанутый", "ебануть", "ебанушка",
        "ебанько", "ебарь", "ебать", "ебаться", "ебическая", "еблан", "ебло", "ебля", "ебнутый", "ебнуть",
        "ебнуться", "ебырь", "жиза", "жыза", "забайтить", "забанить", "задрот", "задротить", "заеб",
        "заебал", "заебала", "заебато", "заебать", "заебашить", "заебенить", "заебись", "заебумба", "заебца",
        "заебцовый", "залутать", "запара", "захуярить", "зашибато", "зашибись", "зашквар", "зашкварно",
        "зашкварный", "зумер", "изи", "изян", "имба", "имбаланс", "имбовый", "катка", "кек", "кекать",
        "кекв", "кемпер", "кемперить", "кибербуллинг", "кикнуть", "кин", "киннить", "краболюб", "краш",
        "крашиха", "крашка", "крашнуться", "кринге", "кринж", "кринжовать", "кринжовый", "крипово",
        "крипота", "кумер", "лагать", "лейм", "ливать", "ливнуть", "лол", "лут", "лутать", "масик", "мейн",
        "мемас", "мемчик", "мерч", "милфа", "моргенштерн", "мудак", "мудила", "мудозвон", "наебать",
        "наебка", "наебнуть", "наебнуться", "найкпро", "напиздеть", "нафармить", "нахуй", "нахуя",
        "нахуярить", "нерф", "нерфить", "нихуя", "норми", "нормис", "нуб", "нубас", "объебать", "объебос",
        "орнул", "ору", "оскуфиться", "отхуярить", "охуевать", "охуевший", "охуенно", "охуенный", "охуеть",
        "охуительно", "охуительный", "пизда", "пиздабол", "пиздануть", "пиздануться", "пиздато", "пиздатый",
        "пиздеть", "пиздец", "пиздить", "пиздобол", "пиздос", "пизду", "пиздуй", "пизды", "пиздюк",
        "пиздюлей", "пиздюли", "пиздюлина", "пиздюлька", "пиздёж", "пикми", "пов", "пог", "погчамп",
        "потрачено", "похуй", "похую", "почиллить", "приебаться", "припизднутый", "проебать", "проебаться",
        "пруф", "пуш", "разъебать", "рандом", "рандомный", "распиздец", "распиздон", "распиздяй",
        "распиздяйство", "рачить", "раш", "рашить", "редфлаг", "рофел", "рофл", "рофлить", "рэдфлаг",
        "сасно", "сасный", "сигмабой", "симп", "ситуэйшеншип", "ситуэйшншип", "скилл", "скилловый", "скиллы",
        "скуф", "скуфидон", "скуфьян", "слэй", "смурф", "спамить", "спиздил", "спиздить", "ссанина", "стэн",
        "стэнить", "съебать", "съебаться", "тащер", "твинк", "тильт", "тильтовать", "токс", "токсик",
        "топчик", "треш", "трэш", "фарм", "фармить", "флекс", "флексер", "флексить", "флуд", "флудить",
        "хайп", "хайпить", "хайповый", "харизмат", "харош", "хуевертить", "хуевый", "хуеплет", "хуесос",
        "хуета", "хуила", "хуйло", "хуйнуть", "хуйня", "хули", "хуярить", "хуячить", "хуёво", "хуёвый",
        "чечик", "чилл", "чиллить", "чиназес", "чит", "читер", "чушпан", "шеймить", "шипперинг", "шипперить",
        "шмот",
    });
    // clang-format on
    return s;
}

// Loanwords of software work, with endings written out where they are wanted: "баг" has ten forms
// here, "джун" just one. Competing spellings stand side by side, as "кеш" and "кэш" or "бэкенд"
// and "бекенд". "пуш" and "краш" are also in ru(), so taking them out here does not remove them
// from there. "прокси-сервер" matches only when the caller looks up the whole hyphenated word, not
// its halves.
const WordSet& ExtraWords::ruDev() {
    // The lists are packed by hand.
    // clang-format off
    static const WordSet s = makeSet({
        "баг", "бага", "баги", "багу", "баге", "багом", "багов", "багам", "багами", "багах", "багфикс",
        "дебаг", "дебажить", "отладка", "фича", "фичи", "фиче", "фичу", "фичей", "фичами", "фичах", "коммит",
        "коммита", "коммиты", "коммитов", "коммитить", "закоммитить", "мерж", "мержить", "смержить", "мердж",
        "мерджить", "пул", "пулл", "пуш", "пушить", "запушить", "реквест", "пуллреквест", "деплой", "деплоя",
        "деплои", "деплоить", "задеплоить", "релиз", "релиза", "релизы", "релизить", "линтер", "линтера",
        "линтеры", "лint", "бэкенд", "бекенд", "фронтенд", "фронтэнд", "фулстек", "рефакторинг",
        "рефакторить", "отрефакторить", "хотфикс", "хотфиксы", "бэклог", "беклог", "спринт", "спринта",
        "дедлайн", "дедлайны", "тимлид", "тимлида", "тимлиды", "мидл", "синьор", "джун", "прод", "прода",
        "проде", "продакшн", "стейдж", "стейджинг", "девелоп", "девопс", "докер", "докера", "кеш", "кэш",
        "кеша", "кэша", "кешировать", "кэшировать", "прокси", "прокси-сервер", "эндпоинт", "апи", "хендлер",
        "хендлеры", "мидлвар", "фикстура", "байндинг", "хардкод", "хардкодить", "репа", "репу", "репе",
        "репозиторий", "ветка", "бранч", "стек", "стека", "краш", "краши", "краша", "фикс", "фикса", "фиксы",
        "фиксить", "пофиксить", "апдейт", "апдейта", "апдейты", "роллбек", "откат", "офлайн", "офлайне",
        "офлайна", "офлайновый", "онлайне", "онлайна", "геттер", "геттера", "геттеры", "геттеров", "сеттер",
        "сеттера", "сеттеры", "сеттеров", "поллинг", "поллинга", "шопинг", "спамер", "имейл", "хештег",
        "хештеги", "скролл", "скроллинг",
    });
    // clang-format on
    return s;
}

// Abbreviations are stored as bare letters: "тк" and "итд" match, while a form with dots such as
// "т.к." does not unless the caller strips them first. "гг" is also in ru() and "рис" in
// ruLabelClassifiers(), so a change of meaning for either has to be made in both places.
const WordSet& ExtraWords::ruAbbr() {
    // The lists are packed by hand.
    // clang-format off
    static const WordSet s = makeSet({
        "тк", "тд", "тп", "тн", "тч", "др", "пр", "см", "ср", "гл", "гг", "шт", "кв", "эт", "оф", "пп", "зы",
        "напр", "прим", "примеч", "сокр", "рис", "табл", "стр", "разд", "итд", "итп", "чтд", "гос", "тыс",
        "млн", "млрд", "руб", "коп", "экз", "изд", "вып", "пер", "просп", "наб", "корп", "каб", "ауд", "тел",
        "факс", "имхо", "спс", "пжл", "плз", "инфа",
    });
    // clang-format on
    return s;
}

// Interjections and chat words, where each drawn-out length is an entry of its own: "нее" and
// "неее" are found, a form with one more "е" is not. The letters "е" and "ё" are different
// characters to the set, hence the pairs "че" and "чё", "емое" and "ёмое". "ок" is in
// defaultKeep() too.
const WordSet& ExtraWords::ruShort() {
    // The lists are packed by hand.
    // clang-format off
    static const WordSet s = makeSet({
        "ого", "агага", "ага", "угу", "угум", "эге", "эх", "эхх", "ах", "ахах", "ох", "ой", "ай", "эй", "уф",
        "фу", "фух", "ха", "хах", "хаха", "хе", "хех", "хи", "хих", "опа", "упс", "ауч", "ау", "эге-гей",
        "оу", "ну", "го", "че", "чё", "ща", "щас", "ок", "тоже", "тож", "норм", "лан", "оке", "окей", "ясн",
        "оки", "угусь", "неа", "нее", "неее", "даа", "дада", "нуу", "воу", "вау", "офк", "омг", "емое",
        "ёмое", "блин", "капец",
    });
    // clang-format on
    return s;
}

// Holds single inflected forms, not whole paradigms: the entry "сообщаем" does not cover
// "сообщает" or "сообщать". Each further form has to be added by itself.
const WordSet& ExtraWords::ruCommonForms() {
    // The lists are packed by hand.
    // clang-format off
    static const WordSet s = makeSet({
        "сообщаем",
    });
    // clang-format on
    return s;
}

// Names borrowed into Russian, given with their case endings because nothing here declines them.
// "зум" takes five entries ("зум", "зума", "зуме", "зумом", "зуму"), while "миро" does not change
// and needs one. A new name that declines should bring the forms people type, or only its base
// form will be found.
const WordSet& ExtraWords::ruLoanNames() {
    // The lists are packed by hand.
    // clang-format off
    static const WordSet s = makeSet({
        "фигма", "фигмы", "фигме", "фигму", "фигмой", "фигмах", "фигмами", "джира", "джиры", "джире",
        "джиру", "джирой", "слак", "слака", "слаке", "слаком", "слаку", "зум", "зума", "зуме", "зумом",
        "зуму", "ноушн", "ноушна", "ноушне", "ноушном", "нотион", "нотиона", "нотионе", "линкедин",
        "линкедина", "линкедине", "телеграм", "телеграма", "телеграме", "телеграмом", "тильда", "тильды",
        "тильде", "тильду", "миро", "обсидиан", "обсидиана", "обсидиане", "суно", "суны", "суне",
    });
    // clang-format on
    return s;
}

// English slang, again matched by whole word, so derived forms are spelt out: "mog", "mogged",
// "mogger", "moggers", "mogging". Phrases appear joined, as "touchgrass" and "terminallyonline";
// the same words typed with a space arrive as separate words and do not match these entries. Some
// entries are also ordinary words, such as "based", "twins" and "receipts", so membership does not
// prove that a word is slang. "gg" and "afk" are in enKeepShort() as well.
const WordSet& ExtraWords::en() {
    // The lists are packed by hand.
    // clang-format off
    static const WordSet s = makeSet({
        "afk", "ahh", "ahhh", "alphamale", "amongus", "aurafarming", "auraing", "backrooms", "baka",
        "banger", "bangers", "based", "bbg", "beigeflag", "benching", "betamale", "blackpill", "blackpilled",
        "blud", "bluepill", "bluepilled", "boomer", "bopper", "boppers", "boujee", "brainrot", "brainrotted",
        "brainrotting", "breadcrumbing", "bruh", "bussin", "bussing", "chadlike", "chadly", "chads",
        "cheugy", "chronicallyonline", "clickbaity", "cookin", "coomer", "copege", "copepill", "copers",
        "copium", "crashing", "crashout", "cringemax", "cringey", "cringy", "cuffing", "dawg", "deadass",
        "delu", "delulu", "delusionship", "doomer", "doomscroll", "doomscrolled", "doomscrolling", "drippin",
        "driptastic", "edgemaxxing", "fam", "famo", "fanum", "fanumtax", "fanumtaxed", "finna", "fitcheck",
        "fomo", "frfr", "fuckboy", "gaslighter", "gaslighting", "gaslit", "gatekeep", "gatekeeping",
        "gatekept", "gg", "ggwp", "ghosted", "ghosting", "gigachad", "gigachadded", "girlboss",
        "girlbossing", "glazed", "glazer", "glazers", "glhf", "glizzy", "glowup", "gng", "goated",
        "goatworthy", "goblincore", "goonmaxxing", "greenflag", "griddy", "grindset", "grindsetmindset",
        "gyat", "gyatt", "gyatted", "gyattzilla", "hardlaunch", "highkey", "hodl", "hopium", "huzz",
        "huzzmaxxing", "ick", "idk", "ily", "incel", "irl", "kek", "lmao", "lmfao", "lockin", "locking",
        "looksmax", "looksmaxing", "looksmaxxer", "looksmaxxing", "lowkey", "maldening", "malding", "mewed",
        "mewer", "mewers", "mewing", "midcurve", "midkey", "mids", "mog", "mogged", "mogger", "moggers",
        "mogging", "moots", "ngl", "nocap", "nocapping", "noob", "npc", "npcbehavior", "npcmode", "npcs",
        "ohioed", "omegamale", "oomf", "oppblock", "opps", "orbiting", "owo", "pepe", "pepega", "periodt",
        "phantomping", "pickme", "pilled", "pog", "pogchamp", "poggers", "pookie", "pookies", "pov", "pwned",
        "ragebait", "ragebaiting", "ratiod", "ratioed", "ratioing", "receipts", "redflag", "redpill",
        "redpilled", "rizz", "rizzed", "rizzgod", "rizzing", "rizzler", "rizzlord", "rizzmaxxing",
        "roaching", "sadge", "sheesh", "sheeshed", "sheeshing", "shmlawg", "sidequest", "sigmagrind",
        "sigmamale", "sigmas", "simped", "simping", "simps", "situationship", "situationships", "skibidi",
        "skibidied", "slappers", "slaps", "slayed", "smh", "smol", "snatched", "softboy", "softlaunch",
        "soyboy", "squadup", "stanned", "stanning", "stans", "stonks", "sus", "sussy", "terminallyonline",
        "thicc", "thot", "tldr", "touchgrass", "tweakin", "tweaking", "twins", "uncooked", "uwu",
        "vibecheck", "vibed", "vibeshift", "vibey", "vibing", "washedup", "whitepill", "whitepilled",
        "wojak", "yapfest", "yapper", "yappers", "yappin", "yass", "yasss", "yeet", "yeeted", "yeeting",
        "yolo", "zang", "zombieing", "zoomer",
    });
    // clang-format on
    return s;
}

// ExceptionStore::addIgnored looks the lower-cased word up here and reports alreadyBuiltin on a
// match, so an entry with a capital letter would never be found. Adding a word changes that answer
// but not the user's stored list. The entries are Cyrillic: "ок" matches, while the Latin "ok",
// which looks the same, does not. Inflected forms count separately, as "ндфл" and "ндфлу" show.
const WordSet& ExtraWords::defaultKeep() {
    // The lists are packed by hand.
    // clang-format off
    static const WordSet s = makeSet({
        "ок", "оз", "лс", "сек", "мск", "зп", "дз", "дс", "ндфл", "тс", "утп", "пфр", "офз", "ефс", "инфы",
        "ндфлу", "лску", "зпшка", "дзшка",
    });
    // clang-format on
    return s;
}

// Latin letter runs whose keys spell something in Russian: on the standard Russian layout the keys
// of "yf" type "на" and those of "yt" type "не". Ten of them, from "ns" and "pf" to "ult" and
// "lt", are in enKeepShort() as well. For those ten the two lists point in opposite directions, so
// the order in which a caller consults them decides the outcome.
const WordSet& ExtraWords::forceRuAmb() {
    // The lists are packed by hand.
    // clang-format off
    static const WordSet s = makeSet({
        "vvvv", "ghb", "ds", "ns", "yt", "pf", "bp", "nj", "kb", "yb", "nt", "nf", "ult", "lt", "lf", "yj",
        "yf", "gj", "jn", "jy", "ye", "tot",
    });
    // clang-format on
    return s;
}

// Contractions are written with the plain ASCII apostrophe, so "don't" typed with a curly one is
// not found unless it is converted first. The apostrophe is part of the entry: "it's" is here and
// "its" is not, and a caller that splits words at the apostrophe would miss all of these. Several
// abbreviations, such as "idk", "ngl" and "tldr", are also in en().
const WordSet& ExtraWords::forceEnAmb() {
    // The lists are packed by hand.
    // clang-format off
    static const WordSet s = makeSet({
        "idk", "tbh", "ngl", "lmao", "smh", "tldr", "brb", "wtf", "ffs", "istg", "nvm", "ikr", "irl", "rly",
        "pls", "plz", "thx", "dm", "i'm", "i'll", "i've", "i'd", "you're", "you'll", "you've", "we're",
        "we'll", "we've", "they're", "they'll", "he's", "she's", "it's", "that's", "there's", "here's",
        "what's", "who's", "let's", "don't", "doesn't", "didn't", "won't", "can't", "couldn't", "wouldn't",
        "shouldn't", "isn't", "aren't", "wasn't", "weren't", "haven't", "hasn't", "hadn't", "ain't", "y'all",
        "gonna", "wanna",
    });
    // clang-format on
    return s;
}

// File extensions and office or developer abbreviations. None of them is in
// LayoutDetector::forceSwap(), even where a close relative is: "yml" is here and "yaml" there,
// "tsv" here and "csv" there. A caller that wants both kinds has to ask both sets.
const WordSet& ExtraWords::techLatinTokens() {
    // The lists are packed by hand.
    // clang-format off
    static const WordSet s = makeSet({
        "mr", "md", "js", "ts", "txt", "env", "yml", "php", "tsx", "jsx", "tmp", "mdx", "cmd", "zsh", "src",
        "ini", "bak", "dll", "tsv", "rss", "lgtm", "wip", "tbd", "faq", "fyi", "xls", "xlsx", "ppt", "pptx",
        "rtf", "apk", "dmg", "pkg", "ico", "mov", "mkv", "wav", "ogg", "cto", "cfo", "cmo", "cpo", "okr",
        "roi", "nps", "cac", "cpc", "cpm", "erp", "eod", "poc", "dau",
    });
    // clang-format on
    return s;
}

// A strict subset of techLatinTokens(): all twenty entries are there too, while "env", "fyi" and
// "xlsx", among others, are only in the larger list. Nothing enforces this, so a token added here
// has to be added there by hand to keep the relation.
const WordSet& ExtraWords::techFromCyrillic() {
    // The lists are packed by hand.
    // clang-format off
    static const WordSet s = makeSet({
        "txt", "md", "js", "ts", "yml", "php", "tsx", "jsx", "tmp", "lgtm", "wip", "faq", "src", "cmd",
        "zsh", "ini", "dll", "mdx", "tsv", "rss",
    });
    // clang-format on
    return s;
}

// The hyphen is part of the entry, so the caller has to look up the joined term: "wi-fi" is found,
// "wi" and "fi" are not. It is the ASCII hyphen, and a term typed with a dash does not match.
// Longer terms and plurals are separate entries, as "all-in" and "all-in-one" or "e-book" and
// "e-books".
const WordSet& ExtraWords::hyphenTerms() {
    // The lists are packed by hand.
    // clang-format off
    static const WordSet s = makeSet({
        "e-ink", "e-mail", "e-book", "e-books", "e-commerce", "e-sport", "e-sports", "e-paper", "wi-fi",
        "hi-fi", "sci-fi", "lo-fi", "t-shirt", "x-ray", "know-how", "co-op", "t-rex", "non-stop",
        "must-have", "all-in", "all-in-one", "plug-in", "add-on", "follow-up",
    });
    // clang-format on
    return s;
}

// The Russian counterpart of hyphenTerms(), with the same whole-term matching. It does not gather
// every hyphenated entry: "эге-гей" is in ruShort() and "прокси-сервер" in ruDev().
const WordSet& ExtraWords::ruHyphenTerms() {
    // The lists are packed by hand.
    // clang-format off
    static const WordSet s = makeSet({
        "где-то", "из-за",
    });
    // clang-format on
    return s;
}

// Words that a letter or number label can follow, as in "vitamin C", "grade B" or "type 2". The
// set holds the word alone, so the caller tests the word before the label and judges the label
// itself. Plurals are found only where listed: "option" and "options" both are, while "tier",
// "phase" and "chapter" are singular only.
const WordSet& ExtraWords::labelClassifiers() {
    // The lists are packed by hand.
    // clang-format off
    static const WordSet s = makeSet({
        "vitamin", "vitamins", "hepatitis", "gen", "generation", "grade", "grades", "type", "types",
        "series", "model", "models", "plan", "plans", "option", "options", "answer", "answers", "choice",
        "choices", "question", "questions", "section", "sections", "appendix", "exhibit", "schedule",
        "annex", "figure", "figures", "variant", "variants", "size", "sizes", "tier", "phase", "blood",
        "omega", "chapter", "clause", "paragraph", "exam", "quiz", "mark", "round", "rounds", "part",
        "parts", "item", "items", "version", "class", "category", "level", "stage", "band", "division",
        "league", "point", "note", "notes", "step", "steps", "unit", "units",
    });
    // clang-format on
    return s;
}

// Russian words that can stand before a label, as in "витамин D". The label's script cannot be
// told from the key: on the standard Russian layout the D key types "В", which is a possible label
// too. Other case forms are mostly absent, so "тип" and "типа" match but "классе" does not.
const WordSet& ExtraWords::ruLabelClassifiers() {
    // The lists are packed by hand.
    // clang-format off
    static const WordSet s = makeSet({
        "витамин", "витамины", "группа", "группы", "тип", "типа", "класс", "вариант", "версия", "модель",
        "серия", "раздел", "пункт", "номер", "уровень", "этап", "раунд", "часть", "рис", "таблица", "формат",
    });
    // clang-format on
    return s;
}

// Entries have two or three letters, so the one-letter words "a" and "i" are not covered. "us" is
// written twice; the set keeps one, and both have to go if the word is ever removed. The run from
// "ns" to "lt" repeats entries of forceRuAmb().
const WordSet& ExtraWords::enKeepShort() {
    // The lists are packed by hand.
    // clang-format off
    static const WordSet s = makeSet({
        "in", "on", "at", "to", "of", "is", "it", "if", "as", "an", "or", "by", "we", "he", "me", "be", "my",
        "up", "us", "do", "go", "no", "so", "and", "the", "for", "you", "ok", "tv", "ps", "vs", "dj", "gg",
        "id", "ip", "pm", "am", "hr", "pr", "ai", "uk", "eu", "cv", "afk", "ceo", "ru", "jar", "ns", "pf",
        "bp", "nj", "kb", "yb", "nt", "nf", "ult", "lt", "ah", "oh", "eh", "hm", "ha", "lol", "omg", "wow",
        "us",
    });
    // clang-format on
    return s;
}

// A fixed list, separate from ExceptionStore::forceSwap, which has the same name but holds the
// user's own words and can change. "k8s", "mp3" and "mp4" contain digits, so a caller has to keep
// digits in the word it looks up. "sdk" and "jpg" are each written twice, and deleting one copy
// leaves the word in the set.
const WordSet& LayoutDetector::forceSwap() {
    // The lists are packed by hand.
    // clang-format off
    static const WordSet s = makeSet({
        "http", "https", "url", "uri", "api", "rest", "json", "xml", "yaml", "csv", "html", "css", "sdk",
        "cli", "gui", "ide", "ssh", "ftp", "tcp", "udp", "ip", "dns", "vpn", "ssl", "tls", "smtp", "jwt",
        "cors", "sql", "nosql", "git", "npm", "yarn", "k8s", "aws", "gcp", "kpi", "crm", "seo", "smm", "mvp",
        "cpu", "gpu", "ram", "ssd", "hdd", "usb", "pdf", "mp3", "mp4", "png", "jpg", "jpeg", "svg", "gif",
        "ddos", "iot", "llm", "gpt", "ml", "ai", "ui", "ux", "db", "os", "io", "qa", "ci", "cd", "webp",
        "mvc", "orm", "cdn", "dom", "sdk", "jpg",
    });
    // clang-format on
    return s;
}

// Overlaps enKeepShort() without being part of it: "hi", "ui" and "ux" are only in this one of the
// two, "tv" and "ps" only in the other. An edit to one therefore does not carry over. "ok" is
// written twice here.
const WordSet& LayoutDetector::commonEnTwoLetter() {
    // The lists are packed by hand.
    // clang-format off
    static const WordSet s = makeSet({
        "am", "an", "as", "at", "be", "by", "do", "go", "he", "hi", "if", "in", "is", "it", "me", "my", "no",
        "of", "ok", "on", "or", "so", "to", "up", "us", "we", "id", "ai", "ui", "ux", "ok",
    });
    // clang-format on
    return s;
}

// The eight letters that serve as everyday Russian words by themselves. Each takes two bytes in
// UTF-8, so a test for one letter has to count characters, not bytes. Latin "a", "o" and "c" look
// the same as entries here but do not match.
const WordSet& LayoutDetector::ruSingleLetter() {
    // The lists are packed by hand.
    // clang-format off
    static const WordSet s = makeSet({
        "а", "в", "и", "к", "о", "с", "у", "я",
    });
    // clang-format on
    return s;
}

// The ten Russian vowels, each as its own string, so a caller has to cut a word into characters
// before asking. "ё" needs its entry beside "е": without it "мёд", spelt with the single
// character, would seem to have no vowel. "й" is a consonant and is left out.
const WordSet& LayoutDetector::ruVowels() {
    // The lists are packed by hand.
    // clang-format off
    static const WordSet s = makeSet({
        "а", "е", "ё", "и", "о", "у", "ы", "э", "ю", "я",
    });
    // clang-format on
    return s;
}

} // namespace quorvel
