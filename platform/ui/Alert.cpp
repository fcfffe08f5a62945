#include "platform/ui/Alert.hpp"

#include <deque>

#include "platform/dispatch/Dispatch.hpp"

namespace platform::ui {

namespace {
std::deque<int>& answers() {
    static std::deque<int> a;
    return a;
}
std::vector<Alert>& history() {
    static std::vector<Alert> h;
    return h;
}
} // namespace

int Alert::runModal() const {
    QV_ASSERT_MAIN();
    history().push_back(*this);
    int index = 0;
    if (!answers().empty()) {
        index = answers().front();
        answers().pop_front();
    }
    return firstButtonReturn + index;
}

void Alert::scriptAnswers(std::vector<int> buttonIndexes) {
    for (int i : buttonIndexes) answers().push_back(i);
}

const std::vector<Alert>& Alert::shown() { return history(); }

void Alert::resetForTests() {
    answers().clear();
    history().clear();
}

} // namespace platform::ui
