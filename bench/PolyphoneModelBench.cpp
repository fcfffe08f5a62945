// The polyphone model over the tone polyphone model installed with the reference catalogue and
// vocabulary (resources/mandarin): disambiguate on a 200-character sentence with 20 polyphonic
// targets, at the store's length of 512, timed per target. Each call encodes the sentence once and
// makes its three int32 [1, 512] inputs by one block copy each; every target is one run.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include <benchmark/benchmark.h>

#include "Murmelix/MandarinBertTokenizer.hpp"
#include "Murmelix/MandarinG2pwModel.hpp"
#include "Murmelix/MandarinPolyphoneCatalog.hpp"
#include "platform/ml/Model.hpp"
#include "platform/sim/ToneG2pwModels.hpp"
#include "platform/system/Files.hpp"

namespace {

namespace fs = std::filesystem;

const fs::path referenceFolder = fs::path(QUORVEL_RESOURCE_DIR) / "mandarin";

// Twenty words, each opening with a polyphone and followed by eight plain characters: 200 in all.
std::vector<std::string> benchSentence(std::vector<std::int64_t>& targets) {
    const std::vector<std::string> pairs{"行业", "长度", "还钱", "了解", "重新", "乐队", "好学",
                                         "得到", "都市", "着急", "种树", "行人", "长大", "还有",
                                         "重要", "乐观", "好人", "得分", "都是", "着想"};
    std::vector<std::string> chars;
    for (const std::string& pair : pairs) {
        targets.push_back(static_cast<std::int64_t>(chars.size()));
        chars.push_back(pair.substr(0, 3));
        chars.push_back(pair.substr(3, 3));
        for (const char* filler : {"我", "们", "在", "家", "里", "看", "书", "。"})
            chars.emplace_back(filler);
    }
    return chars;
}

void BM_PolyphoneModelPerTarget(benchmark::State& state) {
    const bool float16 = state.range(0) != 0;
    const std::optional<std::string> catalogText =
        platform::system::readFile(referenceFolder / "POLYPHONIC_CHARS.txt");
    const std::optional<std::string> vocabText = platform::system::readFile(referenceFolder / "vocab.txt");
    if (!catalogText || !vocabText) {
        state.SkipWithError("resources/mandarin has no polyphone files");
        return;
    }
    const fs::path folder =
        fs::temp_directory_path() / ("quorvel-polyphone-bench-" + std::to_string(::getpid()));
    platform::sim::ToneG2pwRegistration registration;
    {
        platform::sim::ToneG2pwInstallOptions options;
        options.context = platform::sim::defaultToneG2pwContext();
        options.float16Logits = float16;
        platform::sim::installToneG2pwModel(folder, *catalogText, *vocabText, options);
    }
    {
        const murmelix::MandarinG2pwModel model(
            platform::ml::Model::open(folder / platform::sim::toneG2pwBundle),
            murmelix::MandarinBertTokenizer::load(folder / "vocab.txt"),
            murmelix::MandarinPolyphoneCatalog::load(folder / "POLYPHONIC_CHARS.txt"));
        std::vector<std::int64_t> targets;
        const std::vector<std::string> chars = benchSentence(targets);
        std::size_t answered = 0;
        for (auto _ : state) {
            const auto result = model.disambiguate(chars, targets);
            answered = result.size();
            benchmark::DoNotOptimize(result);
        }
        if (answered != targets.size()) state.SkipWithError("a target went unanswered");
        state.counters["targets"] = static_cast<double>(targets.size());
        // Seconds per target.
        state.counters["per_target"] =
            benchmark::Counter(static_cast<double>(targets.size()),
                               benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
        state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(targets.size()));
    }
    std::error_code ec;
    fs::remove_all(folder, ec);
}
BENCHMARK(BM_PolyphoneModelPerTarget)->Arg(0)->Arg(1)->ArgName("float16")->Unit(benchmark::kMicrosecond);

} // namespace
