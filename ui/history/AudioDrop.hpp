#pragma once
// The history window's drop zone: one audio or video file dragged onto the window is imported. The
// zone is highlighted in coral while an acceptable drag is over it. Main thread only.

#include <filesystem>
#include <functional>
#include <optional>

#include "platform/ui/DraggingInfo.hpp"
#include "platform/ui/View.hpp"

namespace quorvel {

class AudioDropHost {
  public:
    virtual ~AudioDropHost() = default;
    std::function<void(const std::filesystem::path&)> onDrop;
};

namespace AudioDrop {
// The one file of the drag whose extension is of audio, movie or audio-visual content; none for
// none, several, a folder, a file without an extension or of another type.
std::optional<std::filesystem::path> url(const platform::ui::DraggingInfo& info);
// A 2-point coral border with corners of 10, or none.
void highlight(platform::ui::View& view, bool on);
} // namespace AudioDrop

// A plain view as the drop zone (the window's content rests on it).
class AudioDropPlainView : public platform::ui::View, public AudioDropHost {
  public:
    AudioDropPlainView();
    platform::ui::DragOperation draggingEntered(const platform::ui::DraggingInfo& info) override;
    void draggingExited(const platform::ui::DraggingInfo& info) override;
    void draggingEnded(const platform::ui::DraggingInfo& info) override;
    bool performDragOperation(const platform::ui::DraggingInfo& info) override;
    bool isHighlighted() const { return highlighted_; }

  private:
    bool highlighted_ = false;
};

} // namespace quorvel
