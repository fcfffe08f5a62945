/*
 * Answers questions about applications and files, and passes requests to open, quit or reveal them
 * to the backend. Names and icons are worked out here instead: icon() builds on displayName(),
 * which builds on lastName(). The workspace keeps no state of its own, so each query asks the
 * backend afresh.
 */
#include "platform/ui/Workspace.hpp"

#include <cstdint>
#include <iterator>
#include <string_view>

#include "platform/dispatch/Dispatch.hpp"
#include "platform/ui/Canvas.hpp"
#include "platform/ui/Image.hpp"
#include "platform/ui/UiBackend.hpp"

namespace platform::ui {

Workspace& Workspace::shared() {
    static Workspace w;
    return w;
}

std::vector<RunningApplication> Workspace::runningApplications() const {
    return backend().runningApplications();
}

std::vector<RunningApplication> Workspace::runningApplications(const std::string& bundleIdentifier) const {
    std::vector<RunningApplication> out;
    // Several running instances can share one identifier, so each match is kept. The comparison is
    // exact, including case.
    for (auto& a : runningApplications())
        if (a.bundleIdentifier == bundleIdentifier) out.push_back(a);
    return out;
}

std::optional<RunningApplication> Workspace::frontmostApplication() const {
    return backend().frontmostApplication();
}

std::optional<foundation::URL> Workspace::urlForApplication(const std::string& bundleIdentifier) const {
    auto bundle = backend().applicationBundle(bundleIdentifier);
    if (!bundle) return std::nullopt;
    return foundation::URL::fileURL(*bundle);
}

std::optional<std::string> Workspace::bundleIdentifier(const std::filesystem::path& bundlePath) const {
    return backend().bundleIdentifier(bundlePath);
}

namespace {
// The last name of a path, "/Applications/Notes.app/" as much as "/Applications/Notes.app".
std::string lastName(const std::filesystem::path& path) {
    auto name = path.filename();
    // After a trailing slash filename() is empty and parent_path() only drops the slash. For "/"
    // both steps give nothing, so the result is empty.
    if (name.empty()) name = path.parent_path().filename();
    return name.string();
}
} // namespace

std::shared_ptr<const Image> Workspace::icon(const std::filesystem::path& path) const {
    // The stand-in's icons: a rounded tile in a colour of the file's own, with its initial.
    const std::string name = displayName(path);
    // A 32-bit FNV-1a hash over the bytes of the displayed name, with unsigned wrap-around. It
    // depends on nothing else, so files with equal names get the same tile wherever they lie.
    std::uint32_t hash = 2166136261u;
    for (unsigned char c : name) hash = (hash ^ c) * 16777619u;
    static constexpr Color tiles[] = {Color::rgb(0.31, 0.55, 0.93), Color::rgb(0.95, 0.62, 0.20),
                                      Color::rgb(0.36, 0.74, 0.42), Color::rgb(0.85, 0.36, 0.38),
                                      Color::rgb(0.58, 0.44, 0.86), Color::rgb(0.20, 0.68, 0.74),
                                      Color::rgb(0.93, 0.78, 0.24), Color::rgb(0.55, 0.57, 0.62)};
    const Color tile = tiles[hash % std::size(tiles)];
    std::string initial;
    if (!name.empty()) {
        // Takes the first UTF-8 character whole: bytes of the form 10xxxxxx continue the one
        // before. For "Édit" the bytes start C3 89 64, so end stops at 2 and both bytes of the É
        // are kept.
        std::size_t end = 1;
        while (end < name.size() && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) ++end;
        initial = name.substr(0, end);
    }
    constexpr double side = 32;
    return Image::drawn(
        {side, side},
        [tile, initial](Canvas& canvas) {
            canvas.setFillColor(tile);
            canvas.fill(Path::roundedRect({2, 2, side - 4, side - 4}, 7, 7));
            // An empty name, as "/" gives, leaves the tile without a letter.
            if (initial.empty()) return;
            const Font font = Font::system(17, FontWeight::semibold);
            const double width = TextMetrics::width(initial, font);
            canvas.drawText(initial, font, Color::white(1), {(side - width) / 2, side / 2 - 6});
        },
        "icon", name);
}

std::string Workspace::displayName(const std::filesystem::path& path) const {
    std::string name = lastName(path);
    constexpr std::string_view extension = ".app";
    // The name must be longer than the extension, so "Notes.app" becomes "Notes" while a file
    // called just ".app" keeps its name instead of ending up empty.
    if (name.size() > extension.size() && name.ends_with(extension))
        name.resize(name.size() - extension.size());
    return name;
}

bool Workspace::open(const foundation::URL& url) { return backend().openURL(url.absoluteString()); }

bool Workspace::terminate(const RunningApplication& application) {
    return backend().requestTermination(application.pid);
}

void Workspace::activateFileViewerSelecting(const std::vector<foundation::URL>& fileURLs) {
    // URLs that aren't file URLs are dropped silently. The backend is called even when no path
    // remains.
    std::vector<std::filesystem::path> paths;
    for (auto& url : fileURLs)
        if (url.isFileURL()) paths.push_back(url.path());
    backend().revealInFileViewer(std::move(paths));
}

void Workspace::openApplication(const foundation::URL& url, OpenConfiguration configuration,
                                OpenCompletion completion) {
    std::optional<RunningApplication> app;
    std::optional<std::string> error;
    // A URL of another kind never reaches the backend, but its error takes the same way to the
    // completion as a failed open.
    if (!url.isFileURL()) {
        error = "not a file URL";
    } else {
        auto opened = backend().openApplication(url.path(), configuration.createsNewApplicationInstance);
        error = std::move(opened.error);
        app = std::move(opened.application);
    }
    // The open has already been tried by now; only the report is queued. Without a completion, an
    // error is dropped here.
    if (!completion) return;
    dispatch::Queue::global(dispatch::QoS::userInitiated)
        .async([completion = std::move(completion), app = std::move(app), error = std::move(error)] {
            completion(app, error);
        });
}

} // namespace platform::ui
