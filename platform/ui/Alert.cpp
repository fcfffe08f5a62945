#include "platform/ui/Alert.hpp"

#include <deque>

#include "platform/context/ProcessContext.hpp"
#include "platform/dispatch/Dispatch.hpp"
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
} // namespace

int Alert::runModal() const {
    QV_ASSERT_MAIN();
    history().push_back(*this);
    Answer answer;
    if (!answers().empty()) {
        answer = std::move(answers().front());
        answers().pop_front();
    }
    if (answer.after > 0) dispatch::RunLoop::runFor(answer.after, dispatch::RunLoopMode::modalPanel);
    std::vector<SecureTextField*> fields;
    collectSecureFields(accessoryView, fields);
    for (std::size_t i = 0; i < fields.size() && i < answer.fields.size(); ++i)
        fields[i]->setStringValue(answer.fields[i]);
    return firstButtonReturn + answer.button;
}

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
