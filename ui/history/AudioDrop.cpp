/*
 * Decides whether a drag carries one importable media file and shows that as a border on the drop
 * view. The view runs the same test twice: on entry, to offer a copy and light the border, and on
 * the drop, before the path goes to the owner's closure. Leaving, ending and dropping each clear
 * both the border and the flag, so the two stay in step.
 */
#include "ui/history/AudioDrop.hpp"

#include <system_error>

#include "platform/ui/ContentType.hpp"
#include "platform/ui/Pasteboard.hpp"
#include "ui/kit/DS.hpp"

namespace quorvel {

namespace ui = platform::ui;

std::optional<std::filesystem::path> AudioDrop::url(const ui::DraggingInfo& info) {
    if (info.fileURLs.size() != 1) return std::nullopt;
    const auto& file = info.fileURLs.front();
    // With an error code the folder check does not throw; a path that cannot be examined goes on
    // to the extension test.
    std::error_code ec;
    if (std::filesystem::is_directory(file, ec)) return std::nullopt;
    const std::string extension = file.extension().string();
    // The extension comes with its dot: ".mp3" is looked up as "mp3", while a bare "." is refused.
    if (extension.size() < 2) return std::nullopt;
    const auto type = ui::contentTypeForExtension(extension.substr(1));
    if (!type) return std::nullopt;
    for (const char* accepted :
         {ui::ContentType::audio, ui::ContentType::movie, ui::ContentType::audiovisualContent})
        if (ui::conformsTo(*type, accepted)) return file;
    return std::nullopt;
}

void AudioDrop::highlight(ui::View& view, bool on) {
    view.setWantsLayer(true);
    auto& layer = view.layer();
    layer.borderColor = on ? DS::coral : ui::Color::clear();
    layer.borderWidth = on ? 2 : 0;
    layer.cornerRadius = on ? 10 : 0;
}

AudioDropPlainView::AudioDropPlainView() { registerForDraggedTypes({ui::kPasteboardTypeFileURL}); }

ui::DragOperation AudioDropPlainView::draggingEntered(const ui::DraggingInfo& info) {
    if (!AudioDrop::url(info)) return ui::DragOperation::none;
    AudioDrop::highlight(*this, true);
    highlighted_ = true;
    return ui::DragOperation::copy;
}

void AudioDropPlainView::draggingExited(const ui::DraggingInfo&) {
    AudioDrop::highlight(*this, false);
    highlighted_ = false;
}

void AudioDropPlainView::draggingEnded(const ui::DraggingInfo&) {
    AudioDrop::highlight(*this, false);
    highlighted_ = false;
}

bool AudioDropPlainView::performDragOperation(const ui::DraggingInfo& info) {
    AudioDrop::highlight(*this, false);
    highlighted_ = false;
    const auto file = AudioDrop::url(info);
    if (!file) return false;
    if (onDrop) onDrop(*file);
    return true;
}

} // namespace quorvel
