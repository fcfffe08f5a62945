// The settings window's pages on one core: building each with its layout in the page column
// (target 8 ms; the voice page, all five cards with the models and the history, 12 ms), the exceptions page with 50 applications and 500 words (25 ms), the snippets page
// with 200 snippets in each editor (15 ms), and a word added from the page's field with the chips
// refreshed in place (3 ms); the interface language changed on the general page up to the window's
// first frame in the new language (25 ms); the release-notes window opened with the whole built-in
// notes (15 ms).

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "FreshProfile.hpp"
#include "app/AppDelegate.hpp"
#include "history/SnippetStore.hpp"
#include "history/TextSnippetStore.hpp"
#include "layout/ExceptionStore.hpp"
#include "platform/context/ProcessContext.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/ui/Bitmap.hpp"
#include "platform/ui/PopUpButton.hpp"
#include "platform/ui/TextField.hpp"
#include "settings/AppSettings.hpp"
#include "ui/settings/DetailVC.hpp"
#include "ui/settings/SettingRow.hpp"
#include "ui/settings/SettingsWindowController.hpp"

namespace {

namespace dispatch = platform::dispatch;
namespace ui = platform::ui;
using quorvel::AppSettings;
using quorvel::ExceptionStore;
using quorvel::SettingsSection;
using quorvel::SettingsWindowController;

// A fresh profile in the full layout, and the window open on it.
std::shared_ptr<SettingsWindowController> openFullWindow() {
    auto& settings = freshEnglishProfile();
    settings.setSimpleMode(false);
    quorvel::AppDelegate::installDataServices();
    auto controller = SettingsWindowController::make();
    controller->show(std::nullopt);
    dispatch::Scheduler::advance(1);
    return controller;
}

// 50 applications and 500 words, as a long-used profile has them.
void fillExceptions() {
    auto& store = ExceptionStore::shared();
    std::vector<std::string> words;
    for (int i = 0; i < 500; ++i) words.push_back("word" + std::to_string(i));
    store.setIgnored(words);
    for (int i = 0; i < 50; ++i) store.setAppMode("com.example.app" + std::to_string(i), "off");
}

// 200 typed snippets and 200 texts for the picker.
void fillSnippets() {
    std::vector<quorvel::StringPair> typed, texts;
    for (int i = 0; i < 200; ++i) {
        typed.emplace_back("tr" + std::to_string(i), "expansion number " + std::to_string(i));
        texts.emplace_back("name" + std::to_string(i), "text to insert number " + std::to_string(i));
    }
    quorvel::SnippetStore::shared().setAll(typed);
    quorvel::TextSnippetStore::shared().setAll(texts);
}

void fill(SettingsSection section) {
    if (section == SettingsSection::snippets)
        fillSnippets();
    else
        fillExceptions();
}

void closeWindow(std::shared_ptr<SettingsWindowController>& controller) {
    controller->window()->close();
    controller.reset();
    platform::ProcessContext::current().reset();
}

const SettingsSection pages[] = {
    SettingsSection::switching, SettingsSection::exceptions, SettingsSection::ambiguous,
    SettingsSection::translate, SettingsSection::snippets,   SettingsSection::voice,
    SettingsSection::general,   SettingsSection::updates,    SettingsSection::about};

void BM_SettingsPageBuild(benchmark::State& state) {
    const SettingsSection section = pages[state.range(0)];
    const bool full = state.range(1) == 1;
    auto controller = openFullWindow();
    if (full) fill(section);
    for (auto _ : state) {
        controller->detail->show(section);
        benchmark::DoNotOptimize(controller->detail->contentStack);
    }
    if (!controller->detail->contentStack) state.SkipWithError("the page was not built");
    const char* filled = section == SettingsSection::snippets ? ", 200 snippets in each editor"
                                                              : ", 50 applications and 500 words";
    state.SetLabel(std::string(quorvel::rawValue(section)) + (full ? filled : ""));
    closeWindow(controller);
}
BENCHMARK(BM_SettingsPageBuild)
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({2, 0})
    ->Args({3, 0})
    ->Args({4, 0})
    ->Args({5, 0})
    ->Args({6, 0})
    ->Args({7, 0})
    ->Args({8, 0})
    ->Args({1, 1})
    ->Args({4, 1})
    ->Unit(benchmark::kMillisecond);

void BM_SettingsExceptionWordAdded(benchmark::State& state) {
    auto controller = openFullWindow();
    fillExceptions();
    controller->detail->show(SettingsSection::exceptions);
    int n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const std::string word = "added" + std::to_string(n++);
        state.ResumeTiming();
        if (auto field = controller->detail->wordInput) field->setStringValue(word);
        controller->detail->addIgnoredFromInput();
    }
    if (ExceptionStore::shared().ignoredSorted().size() < 501) state.SkipWithError("no word was added");
    closeWindow(controller);
}
BENCHMARK(BM_SettingsExceptionWordAdded)->Unit(benchmark::kMillisecond);

// Russian chosen, then English, on the general page: the setting, the announcement, the window's
// texts renewed on the next turn with the page rebuilt, and one drawing of the window at 1×.
void BM_SettingsLanguageChanged(benchmark::State& state) {
    auto controller = openFullWindow();
    controller->detail->show(SettingsSection::general);
    dispatch::Scheduler::advance(1);
    int language = 1; // the pop-up's Russian, then English
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto* row =
            dynamic_cast<quorvel::SettingRow*>(controller->detail->view()->viewWithIdentifier("priv.lang"));
        auto* popup = row ? dynamic_cast<ui::PopUpButton*>(row->control().get()) : nullptr;
        if (!popup) {
            state.SkipWithError("no language pop-up");
            break;
        }
        popup->userSelectItem(language);
        dispatch::Scheduler::advance(0);
        auto pixels = ui::Bitmap::renderViewPixels(*controller->window()->contentView(), 1);
        bytes = pixels ? pixels->argb.size() : 0;
        language = language == 1 ? 2 : 1;
    }
    if (bytes == 0 && !state.error_occurred()) state.SkipWithError("nothing was drawn");
    if (AppSettings::shared().language() == "auto" && !state.error_occurred())
        state.SkipWithError("the language did not change");
    closeWindow(controller);
}
BENCHMARK(BM_SettingsLanguageChanged)->Unit(benchmark::kMillisecond);

// The release-notes window opened again with the whole built-in notes: refilled, laid out and
// scrolled to the top.
void BM_SettingsReleaseNotesOpened(benchmark::State& state) {
    auto controller = openFullWindow();
    controller->detail->showWhatsNew();
    for (auto _ : state) {
        controller->detail->showWhatsNew();
        benchmark::DoNotOptimize(controller->detail->whatsNewWindow);
    }
    if (!controller->detail->whatsNewWindow) state.SkipWithError("the window did not open");
    closeWindow(controller);
}
BENCHMARK(BM_SettingsReleaseNotesOpened)->Unit(benchmark::kMillisecond);

} // namespace
