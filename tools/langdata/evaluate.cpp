// Measures the wrong-layout decision on real text: every word of a corpus is judged as typed
// correctly and as typed on the other layout's keys, in its sentence's context.
//
//   langdata_evaluate --ru corpus_ru.txt --en corpus_en.txt [--worst 30] [--data DIR]
//
// Each word is what the engine would see at a word boundary: the text between spaces with its
// punctuation. The wrong-layout form is what the same keys give on the other layout (the US and
// Russian – PC layouts of the simulated desktop), and the context is the corrected previous words.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "layout/DynamicKeymap.hpp"
#include "layout/ExceptionStore.hpp"
#include "layout/Keymap.hpp"
#include "layout/LayoutData.hpp"
#include "layout/LayoutDetector.hpp"
#include "platform/context/ProcessContext.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/sim/Desktop.hpp"
#include "platform/sim/Machine.hpp"
#include "platform/system/SystemLog.hpp"
#include "platform/text/Text.hpp"
#include "tools/support/ThrowawayHome.hpp"

namespace {

using namespace quorvel;
namespace text = platform::text;

struct Bucket {
    long total = 0;
    long hit = 0;
};

struct Tally {
    std::map<std::string, Bucket> wrong;      // wrong-layout words converted, by length bucket
    std::map<std::string, Bucket> lowerWrong; // the same without capitalised words inside a sentence
    std::map<std::string, Bucket> correct;    // correct words wrongly converted, by length bucket
    std::map<std::string, long> missed;       // wrong-layout words kept
    std::map<std::string, long> missedLower;  // of those, the ones not capitalised inside a sentence
    std::map<std::string, long> falsely;      // correct words converted
    long liveWrong = 0, liveConverted = 0, liveCorrect = 0, liveFalse = 0;
};

std::string bucketOf(std::size_t letters) {
    if (letters <= 2) return "1-2";
    if (letters == 3) return "3";
    return "4+";
}

std::size_t letterCount(const std::string& w) {
    std::size_t n = 0;
    for (auto& c : text::characters(w)) n += text::characterIsLetter(c);
    return n;
}

bool isWordOf(const std::string& w, bool russian) {
    bool any = false;
    for (char32_t c : text::toUtf32(w)) {
        if (text::isLetter(c)) {
            bool cyr = c >= 0x400 && c <= 0x4FF;
            bool lat = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
            if (russian ? !cyr : !lat) return false;
            any = true;
        } else if (text::isNumber(c)) {
            return false;
        }
    }
    return any;
}

bool insideSentenceCapital(const std::string& w, const std::string& prev) {
    auto c = text::characters(w);
    std::string last = text::suffixCharacters(prev, 1);
    bool endsSentence = last == "." || last == "!" || last == "?" || last == "…";
    return !c.empty() && text::characterIsUppercase(c[0]) && !endsSentence;
}

void evaluate(const std::string& path, bool russian, Tally& t) {
    std::ifstream in(path);
    if (!in) {
        std::cerr << "cannot read " << path << "\n";
        std::exit(1);
    }
    std::string line;
    auto& store = ExceptionStore::shared();
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string w;
        std::optional<std::string> prev, earlier;
        while (words >> w) {
            if (isWordOf(w, russian)) {
                std::string b = bucketOf(letterCount(w));
                std::string typed = Keymap::convert(w, !russian);
                auto wrong = LayoutDetector::decide(typed, store, prev, earlier, false);
                bool converted = wrong.shouldConvert && wrong.toCyrillic == russian;
                auto& wb = t.wrong[b];
                ++wb.total;
                wb.hit += converted;
                if (!converted) ++t.missed[text::lowercased(w)];
                // A capital after a word of the same sentence is taken for a name and kept by design.
                if (!(prev && insideSentenceCapital(w, *prev))) {
                    auto& lb = t.lowerWrong[b];
                    ++lb.total;
                    lb.hit += converted;
                    if (!converted && letterCount(w) >= 3) ++t.missedLower[w];
                }
                auto right = LayoutDetector::decide(w, store, prev, earlier, false);
                auto& cb = t.correct[b];
                ++cb.total;
                if (right.shouldConvert) {
                    ++cb.hit;
                    ++t.falsely[text::lowercased(w)];
                }
                // The live decision sees the word as it is typed, before its boundary.
                std::string core = Keymap::core(typed);
                if (letterCount(w) >= 4) {
                    ++t.liveWrong;
                    t.liveConverted += LayoutDetector::liveDecide(core).shouldConvert;
                    ++t.liveCorrect;
                    t.liveFalse += LayoutDetector::liveDecide(Keymap::core(w)).shouldConvert;
                }
            }
            earlier = prev;
            prev = w;
        }
    }
}

void report(const char* name, const Tally& t, int worst) {
    std::printf("\n%s\n", name);
    long allTotal = 0, allFalse = 0, shortTotal = 0, shortFalse = 0;
    for (auto& [b, x] : t.wrong)
        std::printf("  wrong layout, %-3s letters: %6.2f%% converted (%ld of %ld)\n", b.c_str(),
                    100.0 * x.hit / std::max(1L, x.total), x.hit, x.total);
    for (auto& [b, x] : t.lowerWrong)
        std::printf(
            "  wrong layout, %-3s letters, not a capital inside a sentence: %6.2f%% converted (%ld of %ld)\n",
            b.c_str(), 100.0 * x.hit / std::max(1L, x.total), x.hit, x.total);
    for (auto& [b, x] : t.correct) {
        std::printf("  typed right,  %-3s letters: %6.3f%% wrongly converted (%ld of %ld)\n", b.c_str(),
                    100.0 * x.hit / std::max(1L, x.total), x.hit, x.total);
        allTotal += x.total;
        allFalse += x.hit;
        if (b != "4+") {
            shortTotal += x.total;
            shortFalse += x.hit;
        }
    }
    std::printf("  typed right, all words: %.3f%% wrongly converted; 1-3 letters: %.3f%%\n",
                100.0 * allFalse / std::max(1L, allTotal), 100.0 * shortFalse / std::max(1L, shortTotal));
    std::printf(
        "  live, 4+ letters: %.2f%% of wrong-layout words converted while typed, %.3f%% of right ones\n",
        100.0 * t.liveConverted / std::max(1L, t.liveWrong),
        100.0 * t.liveFalse / std::max(1L, t.liveCorrect));
    auto top = [&](const std::map<std::string, long>& m, const char* title) {
        std::vector<std::pair<long, std::string>> v;
        for (auto& [w, n] : m) v.emplace_back(n, w);
        std::sort(v.rbegin(), v.rend());
        std::printf("  %s:", title);
        for (int i = 0; i < worst && i < static_cast<int>(v.size()); ++i)
            std::printf(" %s(%ld)", v[i].second.c_str(), v[i].first);
        std::printf("\n");
    };
    top(t.missed, "most missed");
    top(t.missedLower, "most missed of 3+ letters, not capitals inside a sentence");
    top(t.falsely, "most wrongly converted");
}

} // namespace

int main(int argc, char** argv) {
    platform::sim::installMachine();
    std::string ru, en;
    int worst = 30;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string a = argv[i];
        if (a == "--ru")
            ru = argv[i + 1];
        else if (a == "--en")
            en = argv[i + 1];
        else if (a == "--worst")
            worst = std::atoi(argv[i + 1]);
        else if (a == "--data")
            setenv("QUORVEL_DATA_DIR", argv[i + 1], 1);
    }
    std::vector<std::string> explain;
    for (int i = 1; i + 1 < argc; i += 2)
        if (std::string(argv[i]) == "--explain") explain.push_back(argv[i + 1]);
    if (ru.empty() && en.empty() && explain.empty()) {
        std::cerr << "usage: langdata_evaluate --ru FILE --en FILE [--worst N] [--data DIR]\n";
        return 2;
    }
    // A desktop of its own: US and Russian – PC, no saved preferences touched.
    platform::dispatch::setMode(platform::dispatch::Mode::virtualTime);
    quorvel::tools::ThrowawayHome home("quorvel-evaluate-");
    if (home.root().empty()) {
        std::cerr << "langdata_evaluate: cannot create a temporary folder\n";
        return 2;
    }
    platform::ProcessContext::current().reset();
    platform::system::setSystemLogSink([](const std::string& l) { std::cerr << l << "\n"; });
    DynamicKeymap::rebuild("", "");
    auto start = std::chrono::steady_clock::now();
    LayoutData::shared();
    std::printf("data loaded in %.0f ms\n",
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    // --explain "word|prev" shows the decisions of one typed word.
    for (auto& e : explain) {
        auto bar = e.find('|');
        std::string w = e.substr(0, bar);
        std::optional<std::string> p;
        if (bar != std::string::npos) p = e.substr(bar + 1);
        auto d = LayoutDetector::decide(w, ExceptionStore::shared(), p, std::nullopt, false);
        auto& data = LayoutData::shared();
        bool cyr = platform::text::hasCyrillic(w);
        std::string conv = text::lowercased(Keymap::convert(w, !cyr));
        std::printf("%s -> %s  conv=%s  inRu=%d inEn=%d  ps=%.2f pd=%.2f\n", w.c_str(),
                    d.shouldConvert ? (d.toCyrillic ? "cyrillic" : "latin") : "keep", conv.c_str(),
                    (int)data.wordsRu().count(text::lowercased(cyr ? w : conv)),
                    (int)data.wordsEn().count(text::lowercased(cyr ? conv : w)),
                    data.plausibility(text::lowercased(w), cyr), data.plausibility(conv, !cyr));
    }
    Tally tr, te;
    if (!ru.empty()) evaluate(ru, true, tr);
    if (!en.empty()) evaluate(en, false, te);
    if (!ru.empty()) report("Russian", tr, worst);
    if (!en.empty()) report("English", te, worst);
    return 0;
}
