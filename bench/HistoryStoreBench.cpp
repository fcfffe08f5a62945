// The history store with a full history (3000 dictations of about 200 characters, 100 clipboard
// entries, 20 imports and 20 calls): one save of the whole list (encode, seal, atomic synced write;
// target under 50 ms), one start of the store that loads it, and the resident memory the loaded list
// holds (and what the start takes while it decodes). Live time, on the main thread, as the
// application runs it. Beside them, what making a text valid at entry adds to every `add`: the check
// of a valid text of 100 characters, and the repair of one with broken bytes (target under 1 µs).

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ResidentMemory.hpp"
#include "bench/SmokeRun.hpp"
#include "history/HistoryEntry.hpp"
#include "history/VoiceHistory.hpp"
#include "platform/crypto/AesGcm.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/system/Files.hpp"
#include "platform/text/Text.hpp"
#include "settings/AppSettings.hpp"

namespace quorvel {
namespace {

namespace dispatch = platform::dispatch;

std::vector<HistoryEntry> fullHistory() {
    const double now = dispatch::Clock::secondsSince2001();
    const std::string sentence =
        "Это диктовка средней длины, в ней есть слова, цифры 42 и знаки препинания. ";
    std::vector<HistoryEntry> list;
    auto add = [&](std::string text, std::optional<HistoryKind> kind, std::optional<std::string> app,
                   bool clip) {
        HistoryEntry e;
        e.date = now - 3600 + static_cast<double>(list.size());
        e.text = std::move(text);
        e.kind = kind;
        e.app = std::move(app);
        if (clip) {
            e.audio = "6F1C2A3B-4D5E-4F60-8172-83940A1B2C3D";
            e.wave = std::vector<std::uint8_t>(64, 9);
        }
        list.push_back(std::move(e));
    };
    for (int i = 0; i < 3000; ++i)
        add(std::to_string(i) + " " + sentence + sentence + "и ещё немного слов, чтобы вышло около двухсот.",
            HistoryKind::dictation, std::nullopt, i % 2 == 0);
    for (int i = 0; i < 100; ++i)
        add("copied text " + std::to_string(i), HistoryKind::clipboard, "Safari", false);
    for (int i = 0; i < 20; ++i) add(sentence + sentence, HistoryKind::imported, "meeting.m4a", true);
    for (int i = 0; i < 20; ++i) add(sentence + sentence, HistoryKind::call, "Call", true);
    return list;
}

// The full history sealed into the file under the run's key; false when there is no key or no file.
bool writeFullHistory() {
    AppSettings::shared().setVoiceHistoryMinutes(0);
    const auto key = VoiceHistory::storageKey();
    if (!key) return false;
    const auto json = nlohmann::json(fullHistory()).dump();
    const auto sealed = platform::crypto::sealAesGcm(
        *key, std::span(reinterpret_cast<const std::uint8_t*>(json.data()), json.size()));
    return platform::system::writeFileAtomically(
        VoiceHistory::fileURL(),
        std::string_view(reinterpret_cast<const char*>(sealed.data()), sealed.size()), 0600);
}

void BM_SaveFullHistory(benchmark::State& state) {
    if (!writeFullHistory()) return state.SkipWithError("no history file");
    auto& history = VoiceHistory::shared();
    if (history.all().size() != 3140) return state.SkipWithError("the history did not load");
    for (auto _ : state) {
        // Removes nothing: the whole list is saved again.
        history.remove(-1, "");
        state.PauseTiming();
        dispatch::RunLoop::runFor(0); // the notification it queued
        state.ResumeTiming();
    }
    if (auto size = platform::system::readFileBytes(VoiceHistory::fileURL()))
        state.counters["file_kb"] = static_cast<double>(size->size()) / 1024.0;
}
BENCHMARK(BM_SaveFullHistory)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(quorvel::bench::runs(20))
    ->Repetitions(quorvel::bench::repeats(5));

void BM_LoadFullHistory(benchmark::State& state) {
    if (!writeFullHistory()) return state.SkipWithError("no history file");
    std::size_t loaded = 0;
    for (auto _ : state) {
        VoiceHistory history(AppSettings::shared());
        loaded = history.all().size();
        benchmark::DoNotOptimize(loaded);
    }
    if (loaded != 3140) state.SkipWithError("the history did not load");
}
BENCHMARK(BM_LoadFullHistory)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(quorvel::bench::runs(20))
    ->Repetitions(quorvel::bench::repeats(5));

void BM_FullHistoryResidentMemory(benchmark::State& state) {
    if (!writeFullHistory()) return state.SkipWithError("no history file");
    long held = 0, during = 0;
    for (auto _ : state) {
        // What earlier runs freed goes back first, so that the list cannot hide in it.
        malloc_trim(0);
        const long before = residentKilobytes("RssAnon:");
        auto history = std::make_unique<VoiceHistory>(AppSettings::shared());
        during = residentKilobytes("RssAnon:") - before;
        // The decoding's own memory goes back; what stays is the list.
        malloc_trim(0);
        held = residentKilobytes("RssAnon:") - before;
        benchmark::DoNotOptimize(history.get());
    }
    state.counters["held_kb"] = static_cast<double>(held);
    state.counters["start_kb"] = static_cast<double>(during);
}
BENCHMARK(BM_FullHistoryResidentMemory)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(quorvel::bench::runs(1))
    ->Repetitions(quorvel::bench::repeats(5));

// 100 characters of a dictation, or of a copy whose bytes break off inside letters.
std::string hundredCharacters(bool broken) {
    std::string text =
        "Встреча перенесена на 15:00, в переговорную 3. Возьмите ноутбук и отчёт за квартал, пожалуйста!! Ок!";
    if (broken) {
        text[3] = '\xff';
        text[40] = '\xfe';
        text.back() = '\xd0';
    }
    return text;
}

// What the store does to every added text: a check, and a repair only when the check fails.
void BM_TextMadeValidAtEntry(benchmark::State& state) {
    const std::string text = hundredCharacters(state.range(0) != 0);
    if (platform::text::characterCount(hundredCharacters(false)) != 100)
        return state.SkipWithError("not 100 characters");
    for (auto _ : state) {
        std::string entry = text;
        if (!platform::text::isValidUtf8(entry)) entry = platform::text::repairedUtf8(entry);
        benchmark::DoNotOptimize(entry);
    }
}
BENCHMARK(BM_TextMadeValidAtEntry)->ArgName("broken")->Arg(0)->Arg(1)->Unit(benchmark::kNanosecond);

} // namespace
} // namespace quorvel
