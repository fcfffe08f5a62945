#pragma once
// What a view hears of a drag over it from another program (the file manager's files dropped on a
// window, AppWindow::dropFiles), and what it answers it would do with them.

#include <filesystem>
#include <vector>

#include "platform/ui/Geometry.hpp"

namespace platform::ui {

struct DraggingInfo {
    // The file URLs on the drag pasteboard, in order; folders come as their paths too.
    std::vector<std::filesystem::path> fileURLs;
    Point locationInWindow;
};

enum class DragOperation { none, copy };

} // namespace platform::ui
