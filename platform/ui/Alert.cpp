/*
 * Shows alerts as blocking modals or as window sheets and settles which button answers them. A
 * queued scripted answer comes first; without one, a person answers through the keys if alerts are
 * set to wait, else the alert takes a default answer or is aborted by the repeat handler. runModal
 * spins the run loop until answered, while a sheet reports to its completion and later ones queue
 * behind it on the same window. AlertKeys turns key events into a moving mark, field edits or a
 * button index.
 */
#include "platform/ui/Alert.hpp"

#include <algorithm>
#include <array>
#include <deque>
#include <string_view>

#include "platform/context/ProcessContext.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/text/Text.hpp"
#include "platform/ui/AppWindow.hpp"
#include "platform/ui/SecureTextField.hpp"
#include "platform/ui/TextField.hpp"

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
    // Texts go to secure fields by position: two texts and three fields fill the first two and
    // leave the third as it was; surplus texts are ignored.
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

struct AlertsWaitForUser {
    bool on = false;
};

bool alertsWaitForUser() { return ProcessContext::current().get<AlertsWaitForUser>().on; }

// The modal alerts spinning their loops for the user's answer, outermost first.
struct WaitingModals {
    struct Running {
        AlertKeys keys;
        std::optional<int> answer;
    };
    // Points at locals of the runModal calls in progress, so each entry has to leave before its
    // call returns.
    std::vector<Running*> stack;
};

WaitingModals& waitingModals() { return ProcessContext::current().get<WaitingModals>(); }

// The alert answered last without a script, and who hears when it comes straight back.
struct UnscriptedAnswers {
    struct Shown {
        std::string message, informative;
        std::vector<std::string> buttons;
        bool operator==(const Shown&) const = default;
    };
    std::optional<Shown> last;
    std::function<bool(const Alert&)> repeatHandler;
};

UnscriptedAnswers& unscriptedAnswers() { return ProcessContext::current().get<UnscriptedAnswers>(); }

// An alert that takes its answer without a person, just shown: false when it took its first button
// unscripted right after the same alert did and the handler aborts it; else remembers whether it
// goes unscripted.
bool alertMayAnswerItself(const Alert& alert) {
    auto& memory = unscriptedAnswers();
    if (!answers().empty()) {
        memory.last.reset();
        return true;
    }
    UnscriptedAnswers::Shown shown{alert.messageText, alert.informativeText, alert.buttons()};
    // When the handler aborts, last stays as it is, so a third identical showing asks the handler
    // again.
    if (memory.last == shown && memory.repeatHandler && memory.repeatHandler(alert)) return false;
    memory.last = std::move(shown);
    return true;
}

bool alertTypesText(const std::string& characters) {
    if (characters.empty()) return false;
    // One control unit, or one private-use unit from 0xF700 up, rejects the whole text: "a"
    // followed by a tab types nothing. Surrogates lie below 0xF700, so characters outside the
    // basic plane pass.
    for (char16_t unit : text::toUtf16(characters))
        if (unit < 0x20 || unit == 0x7f || (unit >= 0xF700 && unit <= 0xF8FF)) return false;
    return true;
}

// The fields a person types into, in the order of the view tree; hidden ones are not there.
void collectAlertFields(const std::shared_ptr<View>& view, std::vector<std::shared_ptr<View>>& out) {
    // A hidden view hides its whole subtree, whatever its subviews say of themselves.
    if (!view || view->isHidden()) return;
    if (dynamic_cast<SecureTextField*>(view.get())) {
        out.push_back(view);
        return;
    }
    if (auto* field = dynamic_cast<TextField*>(view.get())) {
        if (field->isEditable() && field->isEnabled()) out.push_back(view);
        return;
    }
    for (const auto& sub : view->subviews()) collectAlertFields(sub, out);
}

// Backspace or a typed key in a field of an alert; whether it changed the field.
bool alertFieldKey(View& view, const KeyEvent& event) {
    const bool erase = event.keyCode == events::Keys::deleteKey;
    if (!erase && !alertTypesText(event.characters)) return false;
    // Cuts by CharacterViews units rather than bytes. An empty value is returned unchanged, as its
    // size less one would be out of range; the key still counts as taken.
    auto shortened = [](const std::string& value) {
        text::CharacterViews characters(value);
        return characters.empty() ? value : std::string(characters.slice(0, characters.size() - 1));
    };
    if (auto* secure = dynamic_cast<SecureTextField*>(&view)) {
        if (erase)
            secure->setStringValue(shortened(secure->stringValue()));
        else
            secure->userType(event.characters);
        return true;
    }
    auto* field = dynamic_cast<TextField*>(&view);
    if (!field) return false;
    if (erase)
        field->userReplaceText(shortened(field->stringValue()));
    else
        field->userType(event.characters);
    return true;
}

// The system's Cancel in the languages it speaks.
constexpr std::array<std::string_view, 2> alertCancelTitles{"Cancel", "Отмена"};
} // namespace

void Alert::setKeyEquivalent(std::size_t index, std::string key) {
    if (keyEquivalents_.size() <= index) keyEquivalents_.resize(index + 1);
    keyEquivalents_[index] = std::move(key);
}

std::string Alert::keyEquivalent(std::size_t index) const {
    return index < keyEquivalents_.size() ? keyEquivalents_[index] : std::string();
}

bool Alert::isCancelTitle(const std::string& title) {
    return std::find(alertCancelTitles.begin(), alertCancelTitles.end(), title) != alertCancelTitles.end();
}

// Three passes rank the choices: an Escape key equivalent, then a known cancel title, then the
// first button not marked destructive. With "Keep" and "Cancel" the answer is 1, unless "Keep" has
// the Escape equivalent, which gives 0. If all buttons fail these tests, or there are none, there
// is no answer.
std::optional<int> Alert::cancelButton() const {
    const auto count = buttons_.size();
    for (std::size_t i = 0; i < count; ++i)
        if (keyEquivalent(i) == "\x1b") return static_cast<int>(i);
    for (std::size_t i = 0; i < count; ++i)
        if (isCancelTitle(buttons_[i])) return static_cast<int>(i);
    for (std::size_t i = 0; i < count; ++i)
        if (!isDestructive(i)) return static_cast<int>(i);
    return std::nullopt;
}

int Alert::runModal() const {
    QV_ASSERT_MAIN();
    history().push_back(*this);
    if (answers().empty() && alertsWaitForUser()) {
        // The alert is copied, so the keys do not depend on the caller's object. modalKey or
        // answerModal fills in answer from within the loop below, which starts another 3600-second
        // run if one ends without it.
        WaitingModals::Running running{AlertKeys(std::make_shared<const Alert>(*this)), std::nullopt};
        auto& stack = waitingModals().stack;
        stack.push_back(&running);
        struct Leave {
            std::vector<WaitingModals::Running*>& stack;
            WaitingModals::Running* running;
            // Erased by value on every way out, exceptions included, so no pointer to this frame
            // stays behind.
            ~Leave() { std::erase(stack, running); }
        } leave{stack, &running};
        // The main queue turns meanwhile: the screen redraws, the keys come in, a quit ends the
        // process from inside the loop.
        while (!running.answer)
            dispatch::RunLoop::runFor(3600, dispatch::RunLoopMode::modalPanel,
                                      [&running] { return running.answer.has_value(); });
        return firstButtonReturn + *running.answer;
    }
    if (!alertMayAnswerItself(*this)) return abortResponse;
    Answer answer = nextAnswer();
    // The answer has already left the queue, so an alert shown by work run during this wait takes
    // the next one.
    if (answer.after > 0) dispatch::RunLoop::runFor(answer.after, dispatch::RunLoopMode::modalPanel);
    typeAnswer(*this, answer);
    return firstButtonReturn + answer.button;
}

const AlertKeys* Alert::waitingModal() {
    // Points into the frame of the innermost runModal, so it must not be kept beyond that call.
    const auto& stack = waitingModals().stack;
    return stack.empty() ? nullptr : &stack.back()->keys;
}

bool Alert::modalKey(const KeyEvent& event) {
    QV_ASSERT_MAIN();
    auto& stack = waitingModals().stack;
    // An answer stays until its loop notices it; keys arriving in between are refused rather than
    // changing it.
    if (stack.empty() || stack.back()->answer) return false;
    auto* running = stack.back();
    const auto outcome = running->keys.key(event);
    if (outcome.answer) running->answer = outcome.answer;
    return outcome.taken;
}

bool Alert::answerModal(int button) {
    QV_ASSERT_MAIN();
    auto& stack = waitingModals().stack;
    if (stack.empty() || stack.back()->answer) return false;
    auto* running = stack.back();
    if (button < 0 || button >= static_cast<int>(running->keys.alert().buttons().size())) return false;
    running->answer = button;
    return true;
}

void Alert::beginSheetModal(const std::shared_ptr<AppWindow>& window,
                            std::function<void(int)> completion) const {
    QV_ASSERT_MAIN();
    // With no visible window the alert blocks as a modal, and the completion runs before this call
    // returns.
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
    const bool userAnswers = answers().empty() && alertsWaitForUser();
    // alertMayAnswerItself looks at the queue, so it has to run before nextAnswer removes the
    // front entry. It is skipped when a person answers, since it also updates the repeat memory.
    const bool aborted = !userAnswers && !alertMayAnswerItself(alert);
    Answer answer = aborted ? Answer{} : nextAnswer();
    // The window stores the closure below through sheetAnswer_, so a strong pointer would be a
    // cycle that keeps the window alive.
    std::weak_ptr<AppWindow> weak = window;
    auto answered = [weak, sheet, completion = std::move(completion)](int response, const Answer& given) {
        typeAnswer(*sheet, given);
        auto w = weak.lock();
        // The sheet is detached before the completion so that the completion may begin another on
        // the same window. If it does, the check below leaves the waiting ones queued until that
        // one is answered.
        if (w && w->sheet_ == sheet) w->sheet_.reset();
        if (completion) completion(response);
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
        window->sheetKeys_ = std::make_shared<AlertKeys>(sheet);
        window->sheetAnswer_ = [answered](int button) { answered(firstButtonReturn + button, Answer{}); };
        return;
    }
    // Even without a delay the answer goes through the main queue, so the completion does not run
    // inside the call that presented the sheet.
    auto& main = dispatch::Queue::main();
    const int response = aborted ? abortResponse : firstButtonReturn + answer.button;
    auto later = [answered, answer, response] { answered(response, answer); };
    if (answer.after > 0)
        main.asyncAfter(answer.after, std::move(later));
    else
        main.async(std::move(later));
}

void Alert::setAlertsWaitForUser(bool wait) { ProcessContext::current().get<AlertsWaitForUser>().on = wait; }

void Alert::setUnscriptedRepeatHandler(std::function<bool(const Alert&)> handler) {
    unscriptedAnswers().repeatHandler = std::move(handler);
}

void Alert::scriptAnswers(std::vector<int> buttonIndexes) {
    // On an empty queue, {1, 0} makes the next two alerts take the second and then the first
    // button, with no typed text and no delay.
    for (int i : buttonIndexes) answers().push_back(Answer{i, {}, 0});
}

void Alert::scriptAnswer(Answer answer) { answers().push_back(std::move(answer)); }

const std::vector<Alert>& Alert::shown() { return history(); }

void Alert::reset() {
    answers().clear();
    history().clear();
}

// --- the keys of a person answering

AlertKeys::AlertKeys(std::shared_ptr<const Alert> alert) : alert_(std::move(alert)) {
    collectAlertFields(alert_->accessoryView, fields_);
    // Marks count fields first, then buttons: with two fields and two buttons, 0 and 1 are fields,
    // 2 and 3 buttons. The mark starts on the first button, here 2, unless the initial first
    // responder is one of the collected fields.
    mark_ = fields_.size();
    for (std::size_t i = 0; i < fields_.size(); ++i)
        if (fields_[i] == alert_->initialFirstResponder) mark_ = i;
}

std::shared_ptr<View> AlertKeys::markedField() const {
    return mark_ < fields_.size() ? fields_[mark_] : nullptr;
}

std::optional<int> AlertKeys::markedButton() const {
    if (mark_ < fields_.size() || mark_ - fields_.size() >= alert_->buttons().size()) return std::nullopt;
    return static_cast<int>(mark_ - fields_.size());
}

AlertKeys::Outcome AlertKeys::key(const KeyEvent& event) {
    const std::size_t count = fields_.size() + alert_->buttons().size();
    // A count of zero would make the modulo in move divide by zero.
    if (count == 0 || (event.modifierFlags & (events::Flags::command | events::Flags::control))) return {};
    const auto field = markedField();
    const auto button = markedButton();
    auto move = [&](bool forward) {
        // Going back adds count - 1 because the unsigned mark cannot go below zero: with four
        // stops, 0 becomes (0 + 3) % 4 = 3.
        mark_ = (mark_ + (forward ? 1 : count - 1)) % count;
        return Outcome{true, std::nullopt};
    };
    switch (event.keyCode) {
    case events::Keys::tab: return move(!(event.modifierFlags & events::Flags::shift));
    case events::Keys::rightArrow:
    case events::Keys::downArrow: return move(true);
    case events::Keys::leftArrow:
    case events::Keys::upArrow: return move(false);
    case events::Keys::returnKey:
    case events::Keys::keypadEnter:
        if (button) return {true, button};
        return alert_->buttons().empty() ? Outcome{} : Outcome{true, 0};
    case events::Keys::escape: {
        auto cancel = alert_->cancelButton();
        return cancel ? Outcome{true, cancel} : Outcome{};
    }
    // Space presses a marked button; in a field it falls out of the switch and is typed as text
    // below.
    case events::Keys::space:
        if (button) return {true, button};
        break;
    default: break;
    }
    if (field && alertFieldKey(*field, event)) return {true, std::nullopt};
    return {};
}

} // namespace platform::ui
