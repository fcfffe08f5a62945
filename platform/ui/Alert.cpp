#include "platform/ui/Alert.hpp"

#include <algorithm>
#include <deque>

#include "platform/context/ProcessContext.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/ui/AppWindow.hpp"
#include "platform/ui/SecureTextField.hpp"

namespace platform::ui {

namespace {
std::deque<Alert::Answer>& answers() {
    static std::deque<Alert::Answer> a;
    return a;
}
std::vector<Alert>& history() {
    static std::vector<Alert> h;
    return h;
}

[[maybe_unused]] const bool alertResetRegistered =
    ProcessContext::onReset(ProcessContext::ResetStage::alerts, [] { Alert::reset(); });

void collectSecureFields(const std::shared_ptr<View>& view, std::vector<SecureTextField*>& out) {
    if (!view) return;
    if (auto* field = dynamic_cast<SecureTextField*>(view.get())) out.push_back(field);
    for (const auto& sub : view->subviews()) collectSecureFields(sub, out);
}

Alert::Answer nextAnswer() {
    Alert::Answer answer;
    if (!answers().empty()) {
        answer = std::move(answers().front());
        answers().pop_front();
    }
    return answer;
}

void typeAnswer(const Alert& alert, const Alert::Answer& answer) {
    std::vector<SecureTextField*> fields;
    collectSecureFields(alert.accessoryView, fields);
    for (std::size_t i = 0; i < fields.size() && i < answer.fields.size(); ++i)
        fields[i]->setStringValue(answer.fields[i]);
}

// Sheets begun while another was on their window, oldest first.
struct WaitingSheets {
    struct Waiting {
        std::weak_ptr<AppWindow> window;
        Alert alert;
        std::function<void(int)> completion;
    };
    std::vector<Waiting> list;
};

WaitingSheets& waitingSheets() { return ProcessContext::current().get<WaitingSheets>(); }

struct SheetsWaitForUser {
    bool on = false;
};
} // namespace

int Alert::runModal() const {
    QV_ASSERT_MAIN();
    history().push_back(*this);
    Answer answer = nextAnswer();
    if (answer.after > 0) dispatch::RunLoop::runFor(answer.after, dispatch::RunLoopMode::modalPanel);
    typeAnswer(*this, answer);
    return firstButtonReturn + answer.button;
}

void Alert::beginSheetModal(const std::shared_ptr<AppWindow>& window,
                            std::function<void(int)> completion) const {
    QV_ASSERT_MAIN();
    if (!window || !window->isVisible()) {
        int answer = runModal();
        if (completion) completion(answer);
        return;
    }
    if (window->sheet_) {
        waitingSheets().list.push_back({window, *this, std::move(completion)});
        return;
    }
    presentSheet(window, *this, std::move(completion));
}

void Alert::presentSheet(const std::shared_ptr<AppWindow>& window, const Alert& alert,
                         std::function<void(int)> completion) {
    history().push_back(alert);
    auto sheet = std::make_shared<const Alert>(alert);
    window->sheet_ = sheet;
    const bool userAnswers = answers().empty() && ProcessContext::current().get<SheetsWaitForUser>().on;
    Answer answer = nextAnswer();
    std::weak_ptr<AppWindow> weak = window;
    auto answered = [weak, sheet, completion = std::move(completion)](const Answer& given) {
        typeAnswer(*sheet, given);
        auto w = weak.lock();
        if (w && w->sheet_ == sheet) w->sheet_.reset();
        if (completion) completion(firstButtonReturn + given.button);
        if (!w || w->sheet_) return;
        auto& list = waitingSheets().list;
        std::erase_if(list, [](const WaitingSheets::Waiting& s) { return s.window.expired(); });
        auto next = std::find_if(list.begin(), list.end(),
                                 [&](const WaitingSheets::Waiting& s) { return s.window.lock() == w; });
        if (next == list.end()) return;
        auto waiting = std::move(*next);
        list.erase(next);
        presentSheet(w, waiting.alert, std::move(waiting.completion));
    };
    if (userAnswers) {
        window->sheetSelection_ = 0;
        window->sheetAnswer_ = [answered](int button) { answered(Answer{button, {}, 0}); };
        return;
    }
    auto& main = dispatch::Queue::main();
    auto later = [answered, answer] { answered(answer); };
    if (answer.after > 0)
        main.asyncAfter(answer.after, std::move(later));
    else
        main.async(std::move(later));
}

void Alert::setSheetsWaitForUser(bool wait) { ProcessContext::current().get<SheetsWaitForUser>().on = wait; }

void Alert::scriptAnswers(std::vector<int> buttonIndexes) {
    for (int i : buttonIndexes) answers().push_back(Answer{i, {}, 0});
}

void Alert::scriptAnswer(Answer answer) { answers().push_back(std::move(answer)); }

const std::vector<Alert>& Alert::shown() { return history(); }

void Alert::reset() {
    answers().clear();
    history().clear();
}

} // namespace platform::ui
