// The feedback window on one core: show() of the built window (target 30 ms) and Send handing its
// request over (1 ms; the diagnostics box off, since building the summary is measured on its own).

#include <memory>

#include <benchmark/benchmark.h>

#include "FreshProfile.hpp"
#include "platform/context/ProcessContext.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/ui/AppWindow.hpp"
#include "platform/ui/Button.hpp"
#include "platform/ui/PlainTextView.hpp"
#include "settings/AppSettings.hpp"
#include "ui/feedback/FeedbackWindowController.hpp"

namespace {

namespace dispatch = platform::dispatch;
using quorvel::FeedbackWindowController;

// Takes the request and never answers: what is measured is the window's side of the hand-over.
class HeldFeedbackClient final : public quorvel::FeedbackClient {
  public:
    void sendMessage(std::string body, std::function<void(bool, std::optional<std::string>)>) override {
        benchmark::DoNotOptimize(body.data());
    }
    void upload(quorvel::FeedbackPendingUpload, std::function<void(bool)>) override {}
};

std::shared_ptr<FeedbackWindowController> feedbackBenchWindow() {
    freshEnglishProfile();
    FeedbackWindowController::Collaborators parts;
    parts.client = std::make_shared<HeldFeedbackClient>();
    parts.now = [] { return std::chrono::system_clock::now(); };
    parts.reportFolder = [] { return std::filesystem::temp_directory_path(); };
    return FeedbackWindowController::make(std::move(parts));
}

void BM_FeedbackShow(benchmark::State& state) {
    auto controller = feedbackBenchWindow();
    for (auto _ : state) {
        controller->show();
        benchmark::DoNotOptimize(controller->window().get());
        state.PauseTiming();
        controller->window()->close();
        dispatch::Scheduler::advance(0);
        state.ResumeTiming();
    }
    controller.reset();
    platform::ProcessContext::current().reset();
}
BENCHMARK(BM_FeedbackShow)->Unit(benchmark::kMillisecond);

void BM_FeedbackSendHandOver(benchmark::State& state) {
    auto controller = feedbackBenchWindow();
    controller->show();
    controller->diagCheck->setState(platform::ui::ControlState::off);
    controller->textView->userReplaceText("The layout switch misses short words in the messenger.");
    for (auto _ : state) {
        controller->send();
        state.PauseTiming();
        controller->sendBtn->setEnabled(true);
        state.ResumeTiming();
    }
    controller.reset();
    platform::ProcessContext::current().reset();
}
BENCHMARK(BM_FeedbackSendHandOver)->Unit(benchmark::kMicrosecond);

} // namespace
