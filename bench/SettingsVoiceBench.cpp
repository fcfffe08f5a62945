// The voice page's models on one core: one progress report of a running model download as the page
// column takes it (the tenth checked, the row's status label and percentage button retitled, the row
// laid out again in place; target 0.3 ms), and the models signature of a Whisper model folder of 20
// files that every build and every revalidation of the voice page takes (target 1 ms; of 10 files,
// 200 µs).

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "FreshProfile.hpp"
#include "dictation/ModelPaths.hpp"
#include "platform/context/ProcessContext.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/ui/Button.hpp"
#include "platform/ui/Label.hpp"
#include "platform/ui/StackView.hpp"
#include "settings/AppSettings.hpp"
#include "ui/settings/DetailVC.hpp"
#include "ui/settings/VoiceModelDownloads.hpp"

namespace {

namespace dispatch = platform::dispatch;
namespace fs = std::filesystem;
namespace ui = platform::ui;
using quorvel::DetailVC;
using quorvel::VoiceModelDownloads;

// A fresh profile on virtual time, in English.
void freshProfile() { freshEnglishProfile(); }

fs::path modelsFolder() { return quorvel::ModelPaths::modelPath("base")->parent_path(); }

void BM_VoiceDownloadProgress(benchmark::State& state) {
    freshProfile();
    // The download is scripted: the page's progress handler is kept and called here.
    VoiceModelDownloads::Progress report;
    VoiceModelDownloads::shared().whisper =
        [&report](const std::string&, VoiceModelDownloads::Progress progress, VoiceModelDownloads::Done) {
            report = std::move(progress);
        };
    auto page = DetailVC::make(600, true);
    page->view()->setFrame({0, 0, 648, 900});
    auto column = page->vstack(page->voiceModelsGroup());
    column->setFrame({0, 0, 600, column->heightForWidth(600)});
    column->layoutSubtree();
    page->voiceModelButton.at("medium")->performClick();
    if (!report) {
        state.SkipWithError("the download did not start");
        return;
    }
    report(0.305); // the tenth is logged once, before the loop
    std::size_t step = 0;
    for (auto _ : state) report(step++ % 2 ? 0.31 : 0.32);
    const auto& status = page->voiceModelStatus.at("medium");
    benchmark::DoNotOptimize(status->text());
    if (page->voiceModelButton.at("medium")->title().back() != '%')
        state.SkipWithError("the row shows no progress");
    page.reset();
    column.reset();
    platform::ProcessContext::current().reset();
}
BENCHMARK(BM_VoiceDownloadProgress)->Unit(benchmark::kMicrosecond);

void BM_ModelsSignature(benchmark::State& state) {
    freshProfile();
    const fs::path folder = modelsFolder();
    for (int i = 0; i < state.range(0); ++i) {
        std::ofstream file(folder / ("ggml-model-" + std::to_string(i) + ".bin"), std::ios::binary);
        file << std::string(static_cast<std::size_t>(1024 * (i + 1)), 'w');
    }
    std::size_t length = 0;
    for (auto _ : state) {
        const std::string signature = DetailVC::modelsSignature();
        length += signature.size();
        benchmark::DoNotOptimize(signature.data());
    }
    if (length == 0) state.SkipWithError("the signature was empty");
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    platform::ProcessContext::current().reset();
}
BENCHMARK(BM_ModelsSignature)->Arg(20)->Arg(10)->Unit(benchmark::kMicrosecond);

} // namespace
