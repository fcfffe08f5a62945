/*
 * Answers an open panel from a queue of scripted answers instead of from a person. runModal takes
 * one answer, tidies its path, has refusal check it against the panel's settings, keeps an
 * accepted path in urls_ and logs the run whatever the outcome. begin does the same at once and
 * only delivers the response later. Queue and log belong to the current ProcessContext, so answers
 * must be queued before the panel runs.
 */
#include "platform/ui/OpenPanel.hpp"

#include <algorithm>
#include <deque>

#include "platform/context/ProcessContext.hpp"
#include "platform/dispatch/Dispatch.hpp"

namespace platform::ui {

namespace {

// The scripted answers still to come and the panels run, for the process.
struct OpenPanelScript {
    std::deque<OpenPanel::Answer> answers;
    std::vector<OpenPanel::Run> runs;
};

OpenPanelScript& script() { return ProcessContext::current().get<OpenPanelScript>(); }

bool allows(const std::vector<std::string>& types, const char* type) {
    return std::find(types.begin(), types.end(), type) != types.end();
}

// "/Applications/Notes.app/" names the bundle as much as "/Applications/Notes.app".
std::filesystem::path withoutTrailingSeparator(const std::filesystem::path& path) {
    // lexically_normal keeps a closing slash, which leaves the filename, and so the extension
    // refusal looks at, empty. The parent of "/Applications/Notes.app/" is the same path without
    // the slash; a bare root stays as it is.
    auto normal = path.lexically_normal();
    if (!normal.has_filename() && normal.has_parent_path() && normal != normal.root_path())
        normal = normal.parent_path();
    return normal;
}

} // namespace

std::string OpenPanel::refusal(const std::filesystem::path& path) const {
    if (!path.is_absolute()) return "not an absolute path";
    const bool application = path.extension() == ".app";
    if (!allowedContentTypes.empty()) {
        if (allows(allowedContentTypes, ContentType::application)) {
            if (!application) return "not an application bundle";
        } else {
            // Files are judged by their extension's type, as the panel greys out the others; a
            // folder is only gone into, whatever its name.
            std::error_code ec;
            // With the error_code a failed lookup gives false instead of throwing, so a path that
            // does not exist is judged by its extension alone.
            if (std::filesystem::is_directory(path, ec)) return "a folder, not a file of the panel's types";
            const std::string extension = path.extension().string();
            // ".txt" is looked up as "txt"; an empty extension is passed unchanged because
            // substr(1) on an empty string throws. Without a type nothing fits.
            const auto type = contentTypeForExtension(extension.empty() ? extension : extension.substr(1));
            bool fits = false;
            for (const auto& allowed : allowedContentTypes)
                fits = fits || (type && conformsTo(*type, allowed));
            if (!fits) return "not a file of the panel's types";
        }
    } else if (!canChooseFiles && !canChooseDirectories) {
        return "the panel lets nothing be chosen";
    }
    return {};
}

ModalResponse OpenPanel::runModal() {
    QV_ASSERT_MAIN();
    urls_.clear();
    auto& state = script();
    Run run{directoryURL ? std::optional(directoryURL->path()) : std::nullopt,
            allowedContentTypes,
            message,
            allowsMultipleSelection,
            canChooseDirectories,
            std::nullopt,
            {}};
    std::optional<std::filesystem::path> chosen;
    if (!state.answers.empty()) {
        // The answer is used up even if its path is then refused. One without a path leaves chosen
        // empty, just as an empty queue does.
        chosen = std::move(state.answers.front().choose);
        state.answers.pop_front();
    }
    if (chosen) {
        const auto path = withoutTrailingSeparator(*chosen);
        run.refused = refusal(path);
        if (run.refused.empty()) {
            run.chosen = path;
            urls_.push_back(foundation::URL::fileURL(path));
        }
    }
    state.runs.push_back(std::move(run));
    return urls_.empty() ? ModalResponse::cancel : ModalResponse::OK;
}

void OpenPanel::begin(std::function<void(ModalResponse)> completion) {
    const ModalResponse response = runModal();
    dispatch::Queue::main().async([completion = std::move(completion), response] {
        if (completion) completion(response);
    });
}

std::optional<foundation::URL> OpenPanel::url() const {
    if (urls_.empty()) return std::nullopt;
    return urls_.front();
}

void OpenPanel::scriptAnswer(Answer answer) { script().answers.push_back(std::move(answer)); }

std::size_t OpenPanel::pendingAnswers() { return script().answers.size(); }

// The log itself, not a copy: a later run appends to it and can invalidate references to its
// entries.
const std::vector<OpenPanel::Run>& OpenPanel::shown() { return script().runs; }

} // namespace platform::ui
