#include "platform/ui/Screen.hpp"

#include "platform/sim/Desktop.hpp"

namespace platform::ui {

std::vector<ScreenFrame> screens() {
    return sim::Desktop::current().screens();
}

} // namespace platform::ui
