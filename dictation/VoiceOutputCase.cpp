/*
 * Copies the text from left to right, one user-perceived character at a time, and lowers the first
 * letter of a capitalised word that opens a sentence unless a reason to keep it is found. Three
 * pieces of state drive the walk: whether a sentence start is pending, the word directly before
 * the current character, and the words already seen capitalised mid-sentence. Abbreviations, first
 * names and those remembered words are all compared through wordKey, so its folding must match
 * what the sets hold. The name set is generated on first use from lists grouped by ending.
 */
#include "dictation/VoiceOutputCase.hpp"

#include <array>

#include "platform/text/Text.hpp"

namespace quorvel::VoiceOutputCase {

namespace text = platform::text;

namespace {

// The classes differ in what they do to a pending sentence start: a word uses it up, a sentence
// break sets it, a full stop sets it unless it follows an abbreviation, neutral leaves it as it
// is, and other cancels it.
enum class CharClass { word, fullStop, sentenceBreak, neutral, other };

// The neutral characters outside ASCII; the ASCII ones are in the switch below.
constexpr std::array<std::string_view, 12> wideNeutrals = {"«", "»", "‹", "›", "“", "”",
                                                           "„", "‘", "’", "—", "–", ","};

CharClass classOf(std::string_view ch) {
    if (ch.size() == 1) {
        switch (ch[0]) {
        case '.': return CharClass::fullStop;
        case '!':
        case '?':
        case '\n':
        case '\r': return CharClass::sentenceBreak;
        case ' ':
        case '\t':
        case '"':
        case '\'':
        case '(':
        case ')':
        case '[':
        case ']':
        case '{':
        case '}':
        case '-':
        case ':':
        case ';':
        case ',': return CharClass::neutral;
        default: break;
        }
    } else {
        if (ch == "\r\n" || ch == "…") return CharClass::sentenceBreak;
        for (std::string_view n : wideNeutrals)
            if (ch == n) return CharClass::neutral;
    }
    // The first scalar decides, so combining accents after a letter don't matter. Digits count as
    // words: in "3 Мая" the "3" uses up the sentence start and "Мая" keeps its capital.
    std::size_t at = 0;
    const char32_t first = text::decodeScalar(ch, at);
    return text::isAlphabetic(first) || text::hasNumericType(first) ? CharClass::word : CharClass::other;
}

// Upper-case: the first scalar has the Uppercase property, or upper-casing keeps the character while
// lower-casing changes it (a title-case digraph is neither).
bool isUpperCharacter(std::string_view ch) {
    if (ch.empty()) return false;
    // A character that begins with an ASCII byte is judged by that byte alone, even if a combining
    // mark follows.
    const auto lead = static_cast<unsigned char>(ch[0]);
    if (lead < 0x80) return lead >= 'A' && lead <= 'Z';
    if (text::characterIsUppercase(ch)) return true;
    if (text::characterIsLowercase(ch)) return false;
    return text::canonicallyEqual(text::uppercased(ch), ch) &&
           !text::canonicallyEqual(text::lowercased(ch), ch);
}

// The first two letters (other characters skipped) exist and are both upper-case: "США", "OK", "ЕС".
bool isAcronym(const text::CharacterViews& chars, std::size_t from, std::size_t to) {
    // Looks no further than the second letter, so "OKей" passes, while "A4" has one letter and
    // fails.
    int letters = 0;
    for (std::size_t i = from; i < to && letters < 2; ++i) {
        if (!text::characterIsLetter(chars[i])) continue;
        if (!isUpperCharacter(chars[i])) return false;
        ++letters;
    }
    return letters == 2;
}

// Adds a name and its case forms as keys.
class NameSet {
  public:
    std::unordered_set<std::string> keys;

    void add(std::initializer_list<std::string> forms) {
        for (const auto& f : forms) keys.insert(detail::wordKey(f));
    }
    // Drops the last character, not the last byte. The name must not be empty; callers check its
    // ending first.
    static std::string stemOf(std::string_view name) {
        return text::prefixCharacters(name, text::characterCount(name) - 1);
    }
    static bool endsWith(std::string_view s, std::string_view end) {
        return s.size() >= end.size() && s.substr(s.size() - end.size()) == end;
    }

    void addMasculineConsonant(std::string_view name) {
        const std::string n(name);
        add({n, n + "а", n + "у", n + "ом", n + "е"});
    }
    // "Сергей" gives "Сергее", but "Юрий" gives "Юрии": names in "ий" take "и" in the last form.
    void addMasculineY(std::string_view name) {
        if (!endsWith(name, "й")) return add({std::string(name)});
        const auto stem = stemOf(name);
        add({std::string(name), stem + "я", stem + "ю", stem + "ем",
             stem + (endsWith(name, "ий") ? "и" : "е")});
    }
    void addSoftSign(std::string_view name) {
        if (!endsWith(name, "ь")) return add({std::string(name)});
        const auto stem = stemOf(name);
        add({std::string(name), stem + "я", stem + "ю", stem + "ем", stem + "е"});
    }
    // After the listed consonants "и" replaces "ы": "Ольга" gives "Ольги", "Анна" gives "Анны".
    void addAEnding(std::string_view name) {
        if (!endsWith(name, "а")) return add({std::string(name)});
        const auto stem = stemOf(name);
        const auto last = text::suffixCharacters(stem, 1);
        static constexpr std::array<std::string_view, 8> hushing = {"г", "к", "х", "ж", "ч", "ш", "щ", "ц"};
        bool soft = false;
        for (std::string_view h : hushing) soft = soft || last == h;
        add({std::string(name), stem + (soft ? "и" : "ы"), stem + "е", stem + "у", stem + "ой", stem + "ою"});
    }
    // A stem in "и" doubles it, as in "Мария", "Марии"; otherwise the form takes "е", as in
    // "Таня", "Тане".
    void addYaEnding(std::string_view name) {
        if (!endsWith(name, "я")) return add({std::string(name)});
        const auto stem = stemOf(name);
        add({std::string(name), stem + "и", stem + (endsWith(stem, "и") ? "и" : "е"), stem + "ю", stem + "ей",
             stem + "ею"});
    }
};

// The list a name stands in picks its endings, so sort by spelling, not gender: "Никита" and
// "Дима" belong with the names in "а".
constexpr std::string_view masculineConsonant[] = {
    "Александр", "Альберт",  "Антон",      "Артём",    "Артур",     "Богдан", "Борис", "Вадим",  "Валентин",
    "Виктор",    "Владимир", "Владислав",  "Вячеслав", "Глеб",      "Даниил", "Данил", "Денис",  "Егор",
    "Иван",      "Кирилл",   "Константин", "Леонид",   "Макар",     "Максим", "Марк",  "Михаил", "Олег",
    "Роберт",    "Роман",    "Руслан",     "Семён",    "Станислав", "Степан", "Фёдор", "Эдуард", "Ярослав",
    "Яков",      "Влад",     "Вадик",      "Макс",     "Стас"};
constexpr std::string_view masculineY[] = {
    "Алексей", "Анатолий", "Андрей",  "Аркадий", "Арсений", "Валерий", "Василий", "Виталий", "Геннадий",
    "Георгий", "Григорий", "Дмитрий", "Евгений", "Матвей",  "Николай", "Сергей",  "Тимофей", "Юрий"};
constexpr std::string_view softSign[] = {"Игорь", "Лазарь", "Эмиль"};
constexpr std::string_view aEnding[] = {
    "Александра", "Алина",  "Алиса",     "Алла",      "Анна",    "Валентина", "Вера",  "Галина", "Диана",
    "Екатерина",  "Елена",  "Елизавета", "Жанна",     "Зинаида", "Инна",      "Ирина", "Карина", "Кира",
    "Кристина",   "Лариса", "Людмила",   "Маргарита", "Марина",  "Надежда",   "Нина",  "Никита", "Оксана",
    "Ольга",      "Полина", "Раиса",     "Светлана",  "Татьяна", "Ульяна",    "Эмма",  "Яна",    "Алёна",
    "Вика",       "Гена",   "Гриша",     "Даша",      "Дима",    "Ира",       "Ксюша", "Лена",   "Лера",
    "Лиза",       "Лида",   "Люба",      "Маша",      "Миша",    "Наташа",    "Нюша",  "Паша",   "Рита",
    "Рома",       "Саша",   "Света",     "Слава",     "Серёжа",  "Стёпа",     "Тома",  "Юра",    "Яша",
    "Лёша",       "Сёма",   "Илюша",     "Ильюша",    "Тимоша"};
constexpr std::string_view yaEnding[] = {
    "Анастасия", "Валерия", "Виктория", "Дарья", "Евгения", "Зоя",  "Илья",  "Ксения", "Лидия", "Майя",
    "Мария",     "Наталья", "Олеся",    "София", "Юлия",    "Аня",  "Боря",  "Валя",   "Ваня",  "Витя",
    "Володя",    "Галя",    "Даня",     "Женя",  "Катя",    "Коля", "Костя", "Лёня",   "Митя",  "Надя",
    "Настя",     "Оля",     "Петя",     "Поля",  "Соня",    "Таня", "Толя",  "Федя",   "Юля"};

} // namespace

namespace detail {

std::string wordKey(std::string_view word) {
    std::string key = text::nfc(text::lowercased(word));
    // NFC has already joined "е" and a combining diaeresis into one "ё", so both spellings are
    // found. The two letters take two bytes each in UTF-8, so the length stays the same: "Артём"
    // and "Артем" both become "артем".
    for (auto at = key.find("ё"); at != std::string::npos; at = key.find("ё", at)) key.replace(at, 2, "е");
    return key;
}

// These literals bypass wordKey, so a new entry must already be lower-case and without "ё". Single
// letters serve dotted forms such as "т.е." and "e.g.", where each stop is checked against the
// letter before it. A sentence that really ends in one of these words leaves the next capital
// alone.
const std::unordered_set<std::string>& notSentenceEnd() {
    static const std::unordered_set<std::string> keys = {
        "г",  "гг",  "д",    "др",  "е",    "им", "каб", "корп", "кв",  "млн", "млрд", "обл", "оф",
        "п",  "пр",  "проф", "рис", "руб",  "с",  "см",  "стр",  "т",   "тел", "тыс",  "ул",  "эт",
        "mr", "mrs", "ms",   "dr",  "prof", "vs", "fig", "no",   "etc", "e",   "g",    "i"};
    return keys;
}

const std::unordered_set<std::string>& commonRussianPersonalNames() {
    static const std::unordered_set<std::string> keys = [] {
        NameSet names;
        for (auto n : masculineConsonant) names.addMasculineConsonant(n);
        for (auto n : masculineY) names.addMasculineY(n);
        for (auto n : softSign) names.addSoftSign(n);
        for (auto n : aEnding) names.addAEnding(n);
        for (auto n : yaEnding) names.addYaEnding(n);
        // Written out because the "е" of the last syllable drops out in the other forms.
        names.add({"Павел", "Павла", "Павлу", "Павлом", "Павле"});
        // The set is a member of a local, so without the move it would be copied.
        return std::move(names.keys);
    }();
    return keys;
}

} // namespace detail

std::string lowercasedSentenceStarts(std::string_view input, const KeepsCase& keepsCase) {
    const auto& abbreviations = detail::notSentenceEnd();
    const auto& names = detail::commonRussianPersonalNames();
    const text::CharacterViews chars(input);
    std::string out;
    out.reserve(chars.text().size());
    std::unordered_set<std::string> midSentence;
    bool sentenceStart = true;
    std::string_view lastWord;

    const std::size_t n = chars.size();
    std::size_t i = 0;
    while (i < n) {
        const std::string_view ch = chars[i];
        const CharClass cls = classOf(ch);
        if (cls == CharClass::word) {
            // Hyphens and apostrophes end a word, so "Don't" is handled as "Don" and "t", and
            // keepsCase is asked about "Don".
            std::size_t end = i + 1;
            while (end < n && classOf(chars[end]) == CharClass::word) ++end;
            const std::string_view word = chars.slice(i, end);
            bool lowered = false;
            if (isUpperCharacter(ch)) {
                std::string key = detail::wordKey(word);
                // Only capitals further left can protect a word: in "Я видел Байкал. Байкал
                // глубок." the second "Байкал" stays, but with the sentences swapped the opening
                // one is lowered.
                if (!sentenceStart) {
                    midSentence.insert(std::move(key));
                } else {
                    // The acronym test comes first, so the caller's predicate is not run for words
                    // such as "США".
                    const bool keep = isAcronym(chars, i, end) || (keepsCase && keepsCase(word)) ||
                                      names.count(key) != 0 || midSentence.count(key) != 0;
                    if (!keep) {
                        // Just the first character changes; "McDonald" becomes "mcDonald".
                        const std::string lower = text::lowercased(ch);
                        // A lower form of more than one character is not put in.
                        if (text::characterCountUpTo(lower, 2) == 1) {
                            out += lower;
                            out += chars.slice(i + 1, end);
                            lowered = true;
                        }
                    }
                }
            }
            if (!lowered) out += word;
            // Kept words, numbers and words already in lower case use up the sentence start too.
            sentenceStart = false;
            lastWord = word;
            i = end;
            continue;
        }
        switch (cls) {
        // After "см." the next capital counts as mid-sentence; after "дом." it opens a sentence.
        // In "..." the later stops have no word right before them and so set the start again.
        case CharClass::fullStop:
            // Only a stop right after the word can be an abbreviation's ("т ." ends a sentence).
            sentenceStart = lastWord.empty() || abbreviations.count(detail::wordKey(lastWord)) == 0;
            break;
        case CharClass::sentenceBreak: sentenceStart = true; break;
        // An opening quote keeps the start pending, so "Да. «Нет»" becomes "да. «нет»".
        case CharClass::neutral: break;
        default: sentenceStart = false; break;
        }
        out += ch;
        // Cleared after any non-word character, so a space or bracket before a stop rules out an
        // abbreviation.
        lastWord = {};
        ++i;
    }
    return out;
}

} // namespace quorvel::VoiceOutputCase
