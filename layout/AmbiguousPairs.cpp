/*
 * Lists Latin strings beside the Russian ones typed on the same keys, as y and t give "не", and
 * handles the user's choice between them. The choice is not stored here but in the force-swap set
 * of the ExceptionStore: choose() writes it, choice() reads it back, and neither side present
 * means automatic. rawValue and fromRaw turn a choice into text and back.
 */
#include "layout/AmbiguousPairs.hpp"

namespace quorvel::AmbiguousPairs {

std::string_view rawValue(Choice c) {
    switch (c) {
    case Choice::en: return "en";
    case Choice::automatic: return "auto";
    case Choice::ru: return "ru";
    }
    return "";
}

const std::vector<Pair>& list() {
    static const std::vector<Pair> pairs = {
        {"yt", "не"},       {"nj", "то"},     {"yf", "на"},     {"pf", "за"},     {"bp", "из"},
        {"lf", "да"},       {"yb", "ни"},     {"ns", "ты"},     {"ds", "вы"},     {"nf", "та"},
        {"nt", "те"},       {"vs", "мы"},     {"here", "руку"}, {"herb", "руки"}, {"her", "рук"},
        {"dbl", "вид"},     {"tt", "ее"},     {"cj", "со"},     {"rj", "ко"},     {"ne", "ту"},
        {"dj", "во"},       {"tim", "ешь"},   {"leif", "душа"}, {"lei", "душ"},   {"verb", "муки"},
        {"inert", "штуке"}, {"celt", "суде"}, {"dyer", "внук"}, {"buh", "игр"},   {"lye", "дну"},
        {"neh", "тур"},     {"vlf", "мда"},   {"abu", "фиг"},   {"cv", "см"},     {"rv", "км"},
        {"ru", "кг"},       {"rd", "кв"},     {"vu", "мг"},     {"uh", "гр"},     {"in", "шт"},
        {"nsc", "тыс"},     {"lng", "дтп"},   {"ids", "швы"},   {"he", "ру"},     {"tv", "ем"},
        {"key", "лун"},     {"keys", "луны"}, {"ev", "ум"},
    };
    return pairs;
}

Choice choice(const Pair& pair, const ExceptionStore& exceptions) {
    // Should the set hold both sides of a pair, the Russian one wins.
    if (exceptions.forceSwap.count(pair.ru)) return Choice::ru;
    if (exceptions.forceSwap.count(pair.en)) return Choice::en;
    return Choice::automatic;
}

void choose(const Pair& pair, Choice choice, ExceptionStore& exceptions) {
    // Both sides are removed first, so going from en to ru leaves no stale entry, and automatic
    // needs no further step.
    exceptions.removeForceSwap(pair.en);
    exceptions.removeForceSwap(pair.ru);
    switch (choice) {
    case Choice::en: exceptions.addForceSwap(pair.en); break;
    case Choice::ru: exceptions.addForceSwap(pair.ru); break;
    case Choice::automatic: break;
    }
}

} // namespace quorvel::AmbiguousPairs

namespace quorvel {

template <> std::optional<AmbiguousPairs::Choice> fromRaw<AmbiguousPairs::Choice>(std::string_view raw) {
    using AmbiguousPairs::Choice;
    // Compares with rawValue, so the spellings live in one place; the match is exact, and "EN"
    // gives none. A new Choice must be added to this list too.
    for (Choice c : {Choice::en, Choice::automatic, Choice::ru})
        if (rawValue(c) == raw) return c;
    return std::nullopt;
}

} // namespace quorvel
