// The settings pages' building blocks on one core: a page opened in the page column (built, laid
// out, swapped in): the voice page with five models installed, and the privacy page with the
// secure-input block (target 10 ms each); the release notes' styled text over the built-in notes
// (1 ms); the title bar's mode switch restyled (50 µs) and drawn at 2× with its halo (2 ms). The
// models signature over ten files is BM_ModelsSignature/10 in bench_settings_voice (200 µs).

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "FreshProfile.hpp"
#include "app/AppDelegate.hpp"
#include "dictation/ModelPaths.hpp"
#include "dictation/ParakeetEngine.hpp"
#include "platform/context/ProcessContext.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/sim/ToneModels.hpp"
#include "platform/ui/Bitmap.hpp"
#include "settings/AppSettings.hpp"
#include "settings/L10n.hpp"
#include "ui/UiServices.hpp"
#include "ui/settings/DetailVC.hpp"
#include "ui/settings/ModePicker.hpp"

namespace {

namespace dispatch = platform::dispatch;
namespace fs = std::filesystem;
using quorvel::AppSettings;
using quorvel::DetailVC;
using quorvel::SettingsSection;

// A fresh profile on virtual time, in English, with the shell's data services.
void blocksProfile() {
    auto& settings = freshEnglishProfile();
    settings.setSimpleMode(false);
    quorvel::AppDelegate::installDataServices();
}

// Parakeet (the tone set) and four Whisper files: the five rows of the model list.
void installFiveModels() {
    platform::sim::installToneModels(quorvel::ParakeetEngine::modelDir().parent_path());
    for (const char* name : {"base", "small", "medium", "large-v3-turbo"})
        if (auto path = quorvel::ModelPaths::modelPath(name)) {
            fs::create_directories(path->parent_path());
            std::ofstream(*path, std::ios::binary) << std::string(4096, 'w');
        }
}

std::shared_ptr<DetailVC> blocksColumn() {
    auto page = DetailVC::make(600, true);
    page->view()->setFrame({0, 0, 648, 900});
    return page;
}

void BM_SettingsBlocksPageOpened(benchmark::State& state) {
    const auto section = state.range(0) == 0 ? SettingsSection::voice : SettingsSection::privacy;
    blocksProfile();
    if (section == SettingsSection::voice) installFiveModels();
    // The secure-input block stands on the privacy page.
    quorvel::UiServices::shared().secureInputShown = [] { return true; };
    auto page = blocksColumn();
    for (auto _ : state) {
        page->show(section);
        page->view()->layoutSubtree();
        benchmark::DoNotOptimize(page->contentStack);
    }
    if (!page->contentStack) state.SkipWithError("the page was not built");
    state.SetLabel(section == SettingsSection::voice ? "voice, five models" : "privacy, secure-input block");
    page.reset();
    platform::ProcessContext::current().reset();
}
BENCHMARK(BM_SettingsBlocksPageOpened)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_ChangelogAttributed(benchmark::State& state) {
    blocksProfile();
    auto page = blocksColumn();
    std::size_t runs = 0;
    for (auto _ : state) {
        auto text = page->changelogAttributed();
        runs += text.size();
        benchmark::DoNotOptimize(text.data());
    }
    if (runs == 0) state.SkipWithError("no release notes");
    page.reset();
    platform::ProcessContext::current().reset();
}
BENCHMARK(BM_ChangelogAttributed)->Unit(benchmark::kMicrosecond);

// The switch as the title bar holds it: both titles, the second selected.
std::shared_ptr<quorvel::ModePicker> blocksPicker() {
    auto picker = std::make_shared<quorvel::ModePicker>(
        std::vector<std::string>{quorvel::L10n::t("mode.simple"), quorvel::L10n::t("mode.pro")});
    picker->setSelected(1);
    picker->layout();
    return picker;
}

// An appearance change restyles it at once: the halo, the track, the thumb and both labels.
void BM_ModePickerRestyle(benchmark::State& state) {
    blocksProfile();
    auto picker = blocksPicker();
    for (auto _ : state) picker->viewDidChangeEffectiveAppearance();
    picker.reset();
    platform::ProcessContext::current().reset();
}
BENCHMARK(BM_ModePickerRestyle)->Unit(benchmark::kMicrosecond);

void BM_ModePickerDrawn(benchmark::State& state) {
    blocksProfile();
    auto picker = blocksPicker();
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto pixels = platform::ui::Bitmap::renderViewPixels(*picker, 2);
        bytes = pixels ? pixels->argb.size() : 0;
    }
    if (bytes == 0) state.SkipWithError("nothing was drawn");
    picker.reset();
    platform::ProcessContext::current().reset();
}
BENCHMARK(BM_ModePickerDrawn)->Unit(benchmark::kMillisecond);

} // namespace
