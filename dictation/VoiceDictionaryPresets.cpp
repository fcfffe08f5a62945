// The dictionary's presets: the product's own name, brand and product names as the recognisers
// hear them, one slang word.

#include <initializer_list>
#include <string>
#include <unordered_set>
#include <vector>

#include "dictation/VoiceDictionary.hpp"

namespace quorvel {

namespace {

// Joins every base to every suffix, with a space and without one. The first four forms are "клауд
// код", "клауд коуд", "клауд кот" and "клауд code", then the same four glued together. Eight
// distinct bases, four suffixes and two ways of joining give 64 forms.
std::vector<std::string> makeClaudeHeardAs() {
    // "клауд" stands twice; the repeat adds nothing.
    const char* const bases[] = {"клауд", "клод",  "клоуд", "клауде", "клаус",
                                 "клауд", "cloud", "claud", "clode"};
    const char* const suffixes[] = {"код", "коуд", "кот", "code"};
    std::vector<std::string> forms;
    std::unordered_set<std::string> seen;
    // The set takes its own copy of the form before the vector takes the string by move, so the
    // two steps can't be swapped. The vector keeps the order of first appearance, which the set
    // alone would lose.
    auto add = [&](std::string form) {
        if (seen.insert(form).second) forms.push_back(std::move(form));
    };
    for (const char* base : bases) {
        for (const char* suffix : suffixes) add(std::string(base) + " " + suffix);
        for (const char* suffix : suffixes) add(std::string(base) + suffix);
    }
    return forms;
}

// No set is needed here, since neither table repeats an entry: 4 prefixes, 9 suffixes and 2 ways
// of joining give 72 forms. A suffix with inner spaces keeps them in the glued form too, as in
// "чатджи пи ти".
std::vector<std::string> makeChatGPTHeardAs() {
    const char* const prefixes[] = {"чат", "чад", "чет", "chat"};
    const char* const suffixes[] = {"гпт",     "жпт",       "гбт", "жбт", "джипити",
                                    "джепити", "джи пи ти", "gpt", "gbt"};
    std::vector<std::string> forms;
    for (const char* prefix : prefixes) {
        for (const char* suffix : suffixes) {
            forms.push_back(std::string(prefix) + " " + suffix);
            forms.push_back(std::string(prefix) + suffix);
        }
    }
    return forms;
}

// The heard form goes first in the pair and the written name second, the order seedPairs() also
// uses for its literal pairs.
void addAll(std::vector<StringPair>& pairs, const std::vector<std::string>& heard,
            const std::string& written) {
    for (const auto& form : heard) pairs.emplace_back(form, written);
}

void addNames(std::vector<StringPair>& pairs, std::initializer_list<const char*> heard, const char* written) {
    for (const char* form : heard) pairs.emplace_back(form, written);
}

} // namespace

// The list is built on the first call, once even if several threads make it together, and later
// calls return a reference to the same vector.
const std::vector<std::string>& VoiceDictionary::claudeHeardAs() {
    static const std::vector<std::string> forms = makeClaudeHeardAs();
    return forms;
}

const std::vector<std::string>& VoiceDictionary::chatGPTHeardAs() {
    static const std::vector<std::string> forms = makeChatGPTHeardAs();
    return forms;
}

const std::vector<std::string>& VoiceDictionary::usdtHeardAs() {
    static const std::vector<std::string> forms = {
        "юс ди ти",   "юс дити", "юс ди т",    "юс д ти",  "юс д т",  "юс дт",     "юс ти",    "юсди ти",
        "юсдити",     "юсдт",    "юсд ти",     "юсд т",    "юсд",     "юис ди ти", "юис дити", "юис дт",
        "юис д",      "юисдт",   "юисд",       "усд ти",   "усдт",    "усд",       "ус ди ти", "ус дт",
        "ю эс ди ти", "ю эс дт", "у эс ди ти", "юз ди ти", "юзди ти", "юздт"};
    return forms;
}

const std::vector<std::string>& VoiceDictionary::vpnHeardAs() {
    static const std::vector<std::string> forms = {"впн",      "впен",    "впэн",     "впиэн",
                                                   "вэпэн",    "випиэн",  "vpn",      "ви пи эн",
                                                   "вэ пэ эн", "в пэ эн", "ви пи ен", "ви пиэн"};
    return forms;
}

// These forms also feed exactOnlySeedPatterns(), so a form added here lands in both places.
const std::vector<std::string>& VoiceDictionary::zCodeHeardAs() {
    static const std::vector<std::string> forms = {"z код", "зет код", "z code", "зет code"};
    return forms;
}

// Returns pairs rather than a bare list of forms, because the group has four different written
// names and a form alone would not tell which one it stands for.
const std::vector<StringPair>& VoiceDictionary::aiNamesHeardAs() {
    static const std::vector<StringPair> pairs = [] {
        std::vector<StringPair> out;
        addNames(out,
                 {"сидэнс", "сиданс", "сиденс", "сидинс", "сидэнц", "seedance", "seadance", "си дэнс",
                  "си данс", "sea dance", "си dance"},
                 "Seedance");
        addNames(out,
                 {"сидрим", "сидрем", "сидрым", "seedream", "seadream", "си дрим", "си дрем", "sea dream",
                  "си dream"},
                 "Seedream");
        addNames(out, {"клинг", "клингг", "клин г", "klink", "клинк г"}, "Kling");
        addNames(out,
                 {"хигсфилд", "хиггсфилд", "хигсвилд", "хиггсвилд", "хиксфилд", "хигзфилд", "хигсфилт",
                  "хиггсфилт", "higgsfield", "хигс филд", "хиггс филд", "хигс вилд"},
                 "Higgsfield");
        return out;
    }();
    return pairs;
}

// Joins the presets in a fixed order: three literal pairs, the generated and listed forms, then
// the ready-made name pairs. Each list called here is itself built on demand, so the order of
// first calls doesn't matter.
const std::vector<StringPair>& VoiceDictionary::seedPairs() {
    static const std::vector<StringPair> pairs = [] {
        std::vector<StringPair> out = {{"кворвел", "Quorvel"}, {"к-вел", "Quorvel"}, {"вайп", "вайб"}};
        addAll(out, claudeHeardAs(), "Claude Code");
        addAll(out, chatGPTHeardAs(), "ChatGPT");
        addAll(out, usdtHeardAs(), "USDT");
        addAll(out, vpnHeardAs(), "VPN");
        addAll(out, zCodeHeardAs(), "ZCode");
        const auto& names = aiNamesHeardAs();
        out.insert(out.end(), names.begin(), names.end());
        return out;
    }();
    return pairs;
}

// Holds the forms after fold(), so a pattern has to be folded the same way before it is looked up
// here; a raw form may miss.
const std::unordered_set<std::string>& VoiceDictionary::exactOnlySeedPatterns() {
    static const std::unordered_set<std::string> patterns = [] {
        std::unordered_set<std::string> out;
        for (const auto& form : zCodeHeardAs()) out.insert(fold(form));
        return out;
    }();
    return patterns;
}

} // namespace quorvel
