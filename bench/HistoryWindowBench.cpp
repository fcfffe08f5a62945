// The history window with 10,000 entries in the store, on one core: the window opened (show() to
// the laid-out first page of 50 cards; target 100 ms), one search keystroke (applyFilter() with
// its rebuild; 10 ms), "Show 50 more" pressed from the first page to the end (the last press within
// twice the first), a keystroke with the whole store shown (15 ms), a refresh tick without a change
// (2 ms), and the resident memory with the window open against a store of 100 entries (within 5 MB).
// Beside them, a playing clip's 0.1 s tick (0.1 ms) and a 300-point waveform drawn into pixels at 2×
// (0.5 ms).
//
// Options before Google Benchmark's own, for the search, the paging and the keystroke after it:
//   --store=ENTRIES,CHARS,latin|cyrillic|mixed[,LONG,LONGCHARS]  that many dictations of about CHARS
//       characters of random words of the script (mixed: every other entry), plus LONG imported
//       transcripts of about LONGCHARS characters; without it, the default set below.
//   --query=TEXT  the keystroke's query; without it, "st", "sta", "station", "вокзал" in turn.

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "FreshProfile.hpp"
#include "ResidentMemory.hpp"
#include "bench/BenchOptions.hpp"
#include "bench/SmokeRun.hpp"
#include "history/HistoryEntry.hpp"
#include "history/VoiceClips.hpp"
#include "history/VoiceHistory.hpp"
#include "platform/context/ProcessContext.hpp"
#include "platform/crypto/AesGcm.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/system/Files.hpp"
#include "platform/ui/Bitmap.hpp"
#include "platform/ui/Button.hpp"
#include "platform/ui/SearchField.hpp"
#include "platform/ui/StackView.hpp"
#include "settings/AppSettings.hpp"
#include "ui/history/HistoryControls.hpp"
#include "ui/history/VoiceClipPlayerView.hpp"
#include "ui/history/VoiceHistoryWindowController.hpp"

namespace {

namespace dispatch = platform::dispatch;
using quorvel::AppSettings;
using quorvel::HistoryEntry;
using quorvel::VoiceHistory;
using quorvel::VoiceHistoryWindowController;

void historyBenchProfile() {
    auto& settings = freshEnglishProfile();
    settings.setVoiceHistoryMinutes(0);
}

// The store the options ask for; none: the default set.
struct HistoryBenchStoreShape {
    int entries = 0;
    int chars = 0;
    std::string script;
    int longCount = 0;
    int longChars = 0;
};

struct HistoryBenchOptions {
    std::optional<HistoryBenchStoreShape> store;
    std::optional<std::string> query;
};

HistoryBenchOptions& historyBenchOptions() {
    static HistoryBenchOptions options;
    return options;
}

std::optional<HistoryBenchStoreShape> historyBenchParseStore(std::string_view text) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        const auto comma = text.find(',', start);
        parts.emplace_back(
            text.substr(start, comma == std::string_view::npos ? text.size() - start : comma - start));
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    if (parts.size() != 3 && parts.size() != 5) return std::nullopt;
    const auto number = [](const std::string& s) -> std::optional<int> {
        char* end = nullptr;
        const long v = std::strtol(s.c_str(), &end, 10);
        if (s.empty() || *end || v < 0 || v > 10000000) return std::nullopt;
        return static_cast<int>(v);
    };
    HistoryBenchStoreShape shape;
    const auto entries = number(parts[0]), chars = number(parts[1]);
    if (!entries || !chars) return std::nullopt;
    shape.entries = *entries;
    shape.chars = *chars;
    shape.script = parts[2];
    if (shape.script != "latin" && shape.script != "cyrillic" && shape.script != "mixed") return std::nullopt;
    if (parts.size() == 5) {
        const auto count = number(parts[3]), longChars = number(parts[4]);
        if (!count || !longChars) return std::nullopt;
        shape.longCount = *count;
        shape.longChars = *longChars;
    }
    return shape;
}

// Words of everyday dictation; "вокзал" and "station" are there to be found.
constexpr std::string_view historyBenchLatinWords[] = {
    "the",    "meeting", "station", "train", "tomorrow", "morning", "call",    "project", "review",
    "please", "send",    "report",  "about", "budget",   "client",  "Monday",  "early",   "coffee",
    "with",   "team",    "update",  "notes", "after",    "lunch",   "quarter", "plan",    "release",
    "Friday", "office",  "draft",   "email", "ticket",   "we",      "should",  "check",   "again"};
constexpr std::string_view historyBenchCyrillicWords[] = {
    "встречаемся", "на",       "вокзале", "в",           "девять",  "берём",   "ранний",  "поезд",
    "завтра",      "утром",    "Позвони", "клиенту",     "отчёт",   "по",      "проекту", "ещё",
    "раз",         "проверим", "бюджет",  "Понедельник", "после",   "обеда",   "команда", "письмо",
    "черновик",    "всё",      "готово",  "Пятница",     "офис",    "заметки", "план",    "выпуск",
    "надо",        "сделать",  "вокзал",  "сегодня",     "вечером", "обсудим"};

std::size_t historyBenchCharacters(std::string_view s) {
    std::size_t n = 0;
    for (const char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

// About `chars` characters of words drawn from the script's list, a sentence's stops among them.
std::string historyBenchText(std::mt19937& random, int chars, bool cyrillic) {
    const std::span<const std::string_view> words =
        cyrillic ? std::span<const std::string_view>(historyBenchCyrillicWords)
                 : std::span<const std::string_view>(historyBenchLatinWords);
    std::uniform_int_distribution<std::size_t> pick(0, words.size() - 1);
    std::string text;
    std::size_t length = 0;
    int inSentence = 0;
    while (length < static_cast<std::size_t>(chars)) {
        if (!text.empty()) {
            text += ++inSentence % 9 == 0 ? ". " : " ";
            length += inSentence % 9 == 0 ? 2 : 1;
        }
        const auto word = words[pick(random)];
        text += word;
        length += historyBenchCharacters(word);
    }
    return text + ".";
}

// The default set: `count` dictations of about 80 characters, half of them Russian.
std::vector<HistoryEntry> historyBenchDefaultEntries(int count) {
    const double now = dispatch::Clock::secondsSince2001();
    std::vector<HistoryEntry> list;
    for (int i = 0; i < count; ++i) {
        HistoryEntry e;
        e.date = now - count + i;
        // Half in Russian, as most of the program's users dictate, half in English.
        e.text = i % 2 ? "Диктовка номер " + std::to_string(i) +
                             ": встречаемся на вокзале в девять, берём ранний поезд."
                       : "Dictation number " + std::to_string(i) +
                             ": meet at the station at nine and take the early train.";
        list.push_back(std::move(e));
    }
    return list;
}

// The store of --store: the dictations, then the transcripts among them at even steps, oldest first.
std::vector<HistoryEntry> historyBenchShapedEntries(const HistoryBenchStoreShape& shape) {
    std::mt19937 random(20261228);
    const int total = shape.entries + shape.longCount;
    const double now = dispatch::Clock::secondsSince2001();
    std::vector<HistoryEntry> list;
    list.reserve(static_cast<std::size_t>(total));
    const int every = shape.longCount > 0 ? std::max(1, total / shape.longCount) : 0;
    int transcripts = 0, dictations = 0;
    for (int i = 0; i < total; ++i) {
        HistoryEntry e;
        e.date = now - total + i;
        const bool transcript = transcripts < shape.longCount &&
                                (dictations >= shape.entries || (every > 0 && i % every == every / 2));
        const bool cyrillic = shape.script == "cyrillic" ||
                              (shape.script == "mixed" && (transcript ? transcripts : dictations) % 2);
        if (transcript) {
            e.text = historyBenchText(random, shape.longChars, cyrillic);
            e.kind = quorvel::HistoryKind::imported;
            e.app = "transcript-" + std::to_string(++transcripts) + ".m4a";
        } else {
            e.text = historyBenchText(random, shape.chars, cyrillic);
            ++dictations;
        }
        list.push_back(std::move(e));
    }
    return list;
}

// The entries sealed into the history file at once.
bool historyBenchSeal(const std::vector<HistoryEntry>& list) {
    const auto key = VoiceHistory::storageKey();
    if (!key) return false;
    const auto json = nlohmann::json(list).dump();
    const auto sealed = platform::crypto::sealAesGcm(
        *key, std::span(reinterpret_cast<const std::uint8_t*>(json.data()), json.size()));
    return platform::system::writeFileAtomically(
        VoiceHistory::fileURL(),
        std::string_view(reinterpret_cast<const char*>(sealed.data()), sealed.size()), 0600);
}

// A store of `count` dictations of the default set.
bool historyBenchStore(int count) { return historyBenchSeal(historyBenchDefaultEntries(count)); }

// The store of the options (the default set of 10,000 without --store); its size.
std::optional<std::size_t> historyBenchOptionStore() {
    const auto& shape = historyBenchOptions().store;
    const auto list = shape ? historyBenchShapedEntries(*shape) : historyBenchDefaultEntries(10000);
    if (!historyBenchSeal(list)) return std::nullopt;
    return list.size();
}

// The i-th keystroke's query: --query, else the four default ones in turn.
std::string historyBenchQuery(std::size_t i) {
    if (const auto& query = historyBenchOptions().query) return *query;
    static const char* const queries[] = {"st", "sta", "station", "вокзал"};
    return queries[i % 4];
}

// The "Show 50 more" button at the end of the list; none when every card is shown.
platform::ui::Button* historyBenchMoreButton(VoiceHistoryWindowController& c) {
    const auto& arranged = c.listStack->arrangedSubviews();
    if (arranged.empty() || dynamic_cast<quorvel::HoverCard*>(arranged.back().get())) return nullptr;
    return dynamic_cast<platform::ui::Button*>(arranged.back().get());
}

void BM_HistoryWindowOpened(benchmark::State& state) {
    historyBenchProfile();
    if (!historyBenchStore(10000)) return state.SkipWithError("no history file");
    if (VoiceHistory::shared().all().size() != 10000) return state.SkipWithError("the store did not load");
    auto controller = VoiceHistoryWindowController::make();
    for (auto _ : state) {
        controller->show();
        benchmark::DoNotOptimize(controller->listStack.get());
        state.PauseTiming();
        controller->window()->performClose();
        dispatch::Scheduler::advance(0);
        state.ResumeTiming();
    }
    state.counters["cards"] = static_cast<double>(controller->listStack->arrangedSubviews().size());
    controller.reset();
    platform::ProcessContext::current().reset();
}
BENCHMARK(BM_HistoryWindowOpened)->Unit(benchmark::kMillisecond);

void BM_HistorySearchKeystroke(benchmark::State& state) {
    historyBenchProfile();
    const auto stored = historyBenchOptionStore();
    if (!stored) return state.SkipWithError("no history file");
    auto controller = VoiceHistoryWindowController::make();
    controller->show();
    if (controller->all.size() != *stored) return state.SkipWithError("the store did not load");
    std::size_t i = 0;
    for (auto _ : state) {
        controller->search->setStringValue(historyBenchQuery(i++));
        controller->shownLimit = VoiceHistoryWindowController::pageSize;
        controller->applyFilter();
        benchmark::DoNotOptimize(controller->filtered.size());
    }
    state.counters["entries"] = static_cast<double>(*stored);
    state.counters["found"] = static_cast<double>(controller->filtered.size());
    controller->window()->performClose();
    controller.reset();
    platform::ProcessContext::current().reset();
}
BENCHMARK(BM_HistorySearchKeystroke)->Unit(benchmark::kMillisecond);

// "Show 50 more" pressed from the first page until every entry of the store is shown: the whole run,
// and its first and last press.
void BM_HistoryShowMore(benchmark::State& state) {
    historyBenchProfile();
    const auto stored = historyBenchOptionStore();
    if (!stored) return state.SkipWithError("no history file");
    auto controller = VoiceHistoryWindowController::make();
    controller->show();
    if (controller->all.size() != *stored) return state.SkipWithError("the store did not load");
    double first = 0, last = 0;
    std::size_t presses = 0;
    for (auto _ : state) {
        state.PauseTiming();
        controller->search->setStringValue("");
        controller->shownLimit = VoiceHistoryWindowController::pageSize;
        controller->applyFilter();
        state.ResumeTiming();
        presses = 0;
        while (auto* more = historyBenchMoreButton(*controller)) {
            const auto start = std::chrono::steady_clock::now();
            more->performClick();
            const double ms =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            if (presses++ == 0) first = ms;
            last = ms;
        }
    }
    state.counters["first_ms"] = first;
    state.counters["last_ms"] = last;
    state.counters["presses"] = static_cast<double>(presses);
    controller->window()->performClose();
    controller.reset();
    platform::ProcessContext::current().reset();
}
BENCHMARK(BM_HistoryShowMore)->Iterations(quorvel::bench::runs(1))->Unit(benchmark::kMillisecond);

// One search keystroke with every entry of the store shown, as after scrolling to the end.
void BM_HistoryKeystrokeAfterScroll(benchmark::State& state) {
    historyBenchProfile();
    const auto stored = historyBenchOptionStore();
    if (!stored) return state.SkipWithError("no history file");
    auto controller = VoiceHistoryWindowController::make();
    controller->show();
    if (controller->all.size() != *stored) return state.SkipWithError("the store did not load");
    std::size_t i = 0;
    double released = 0;
    for (auto _ : state) {
        state.PauseTiming();
        controller->search->setStringValue("");
        controller->shownLimit = VoiceHistoryWindowController::pageSize;
        controller->applyFilter();
        while (auto* more = historyBenchMoreButton(*controller)) more->performClick();
        state.ResumeTiming();
        controller->search->setStringValue(historyBenchQuery(i++));
        controller->shownLimit = VoiceHistoryWindowController::pageSize;
        controller->applyFilter();
        benchmark::DoNotOptimize(controller->filtered.size());
        // The cards left behind are freed on the turns of the main queue after the keystroke.
        state.PauseTiming();
        const auto start = std::chrono::steady_clock::now();
        dispatch::Scheduler::advance(0);
        released =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        state.ResumeTiming();
    }
    state.counters["released_ms"] = released;
    controller->window()->performClose();
    controller.reset();
    platform::ProcessContext::current().reset();
}
BENCHMARK(BM_HistoryKeystrokeAfterScroll)->Iterations(quorvel::bench::runs(3))->Unit(benchmark::kMillisecond);

void BM_HistoryRefreshTickUnchanged(benchmark::State& state) {
    historyBenchProfile();
    if (!historyBenchStore(10000)) return state.SkipWithError("no history file");
    auto controller = VoiceHistoryWindowController::make();
    controller->show();
    for (auto _ : state) dispatch::Scheduler::advance(VoiceHistoryWindowController::refreshInterval);
    controller->window()->performClose();
    controller.reset();
    platform::ProcessContext::current().reset();
}
BENCHMARK(BM_HistoryRefreshTickUnchanged)->Unit(benchmark::kMillisecond);

// The kept search forms: each form, its control block and its heap, and the one list of them the
// store and the window share.
double historyBenchFormsKilobytes(const VoiceHistory::SearchForms& forms) {
    double bytes = static_cast<double>(forms.size() * sizeof(forms.front()));
    for (const auto& form : forms) bytes += static_cast<double>(sizeof(*form) + 16 + form->heapBytes());
    return bytes / 1024;
}

// Resident memory of the process with the store loaded and the window open, for 100 and 10,000
// entries: the difference is what the larger history costs.
void BM_HistoryWindowResidentMemory(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    long held = 0;
    double forms = 0;
    for (auto _ : state) {
        historyBenchProfile();
        malloc_trim(0);
        const long before = residentKilobytes("RssAnon:");
        if (!historyBenchStore(count < 0 ? -count : count)) return state.SkipWithError("no history file");
        // A negative count: the store alone, for what the window itself adds.
        if (count < 0) {
            const auto list = VoiceHistory::shared().snapshot();
            benchmark::DoNotOptimize(list->entries.size());
            malloc_trim(0);
            held = residentKilobytes("RssAnon:") - before;
            forms = historyBenchFormsKilobytes(list->forms);
            continue;
        }
        auto controller = VoiceHistoryWindowController::make();
        controller->show();
        malloc_trim(0);
        held = residentKilobytes("RssAnon:") - before;
        forms = historyBenchFormsKilobytes(controller->all.forms());
        benchmark::DoNotOptimize(controller.get());
        controller->window()->performClose();
        controller.reset();
        platform::ProcessContext::current().reset();
    }
    state.counters["held_kb"] = static_cast<double>(held);
    // Of what is held, the search forms; the rest is the entries, the cards and the controls.
    state.counters["forms_kb"] = forms;
}
BENCHMARK(BM_HistoryWindowResidentMemory)
    ->Arg(100)
    ->Arg(10000)
    ->Arg(-10000)
    ->Iterations(quorvel::bench::runs(1))
    ->Unit(benchmark::kMillisecond);

void BM_ClipTick(benchmark::State& state) {
    historyBenchProfile();
    AppSettings::shared().setVoiceSaveAudio(true);
    VoiceHistory::shared();
    const auto clip = quorvel::VoiceClips::save(std::vector<float>(16000 * 600, 0.1f));
    if (!clip) return state.SkipWithError("no clip");
    auto player = std::make_shared<quorvel::VoiceClipPlayerView>(clip->id, clip->wave);
    player->setFrame({0, 0, 300, quorvel::VoiceClipPlayerView::height});
    player->layoutSubtree();
    player->toggle();
    for (auto _ : state) dispatch::Scheduler::advance(0.1);
    player->pause();
    quorvel::VoiceClips::remove(clip->id);
    player.reset();
    platform::ProcessContext::current().reset();
}
// 3000 ticks are 300 s of a 600 s clip: it plays throughout.
BENCHMARK(BM_ClipTick)
    ->Iterations(quorvel::bench::runs(3000))
    ->Repetitions(quorvel::bench::repeats(5))
    ->Unit(benchmark::kMicrosecond);

void BM_WaveformDrawn300(benchmark::State& state) {
    historyBenchProfile();
    std::vector<std::uint8_t> wave(64);
    for (std::size_t i = 0; i < wave.size(); ++i) wave[i] = static_cast<std::uint8_t>(i % 16);
    auto view = std::make_shared<quorvel::ClipWaveView>(wave);
    view->setFrame({0, 0, 300, 18});
    view->setProgress(0.4);
    for (auto _ : state) {
        auto pixels = platform::ui::Bitmap::renderViewPixels(*view, 2);
        benchmark::DoNotOptimize(pixels);
    }
    platform::ProcessContext::current().reset();
}
BENCHMARK(BM_WaveformDrawn300)->Unit(benchmark::kMicrosecond);

} // namespace

bool quorvel::bench::takeOwnOptions(int& argc, char** argv) {
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg.starts_with("--store=")) {
            historyBenchOptions().store = historyBenchParseStore(arg.substr(8));
            if (!historyBenchOptions().store) {
                std::fprintf(stderr,
                             "--store=ENTRIES,CHARS,latin|cyrillic|mixed[,LONG,LONGCHARS]: not \"%s\"\n",
                             argv[i] + 8);
                return false;
            }
        } else if (arg.starts_with("--query=")) {
            historyBenchOptions().query = std::string(arg.substr(8));
        } else {
            argv[kept++] = argv[i];
        }
    }
    argv[kept] = nullptr;
    argc = kept;
    return true;
}
