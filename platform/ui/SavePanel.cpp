/*
 * Plays a save panel without a user: beginning one takes the next scripted answer, checks it,
 * records the run and reports the outcome later on the main queue. The waiting answers and the
 * recorded runs are shared by all panels of the process, so answers go to panels in the order they
 * begin and must be scripted beforehand.
 */
#include "platform/ui/SavePanel.hpp"

#include <algorithm>
#include <deque>
#include <system_error>

#include "platform/context/ProcessContext.hpp"
#include "platform/dispatch/Dispatch.hpp"

namespace platform::ui {

namespace {

// The scripted answers still to come and the panels begun, for the process.
struct SavePanelScript {
    std::deque<SavePanel::Answer> answers;
    std::vector<SavePanel::Run> runs;
};

SavePanelScript& savePanelScript() { return ProcessContext::current().get<SavePanelScript>(); }

} // namespace

// The private constructor is out of make_shared's reach. A shared owner is required because
// `begin` calls shared_from_this.
std::shared_ptr<SavePanel> SavePanel::make() { return std::shared_ptr<SavePanel>(new SavePanel()); }

std::string SavePanel::refusal(const std::filesystem::path& file) const {
    if (!file.is_absolute()) return "not an absolute path";
    if (!file.has_filename()) return "no file name";
    // With an error code the checks do not throw; a folder that cannot be examined counts as
    // missing.
    std::error_code ec;
    if (!std::filesystem::is_directory(file.parent_path(), ec))
        return "no folder " + file.parent_path().string();
    if (std::filesystem::is_directory(file, ec)) return "a folder, not a file";
    if (allowedContentTypes.empty()) return {};
    auto ext = file.extension().string();
    // The extension comes with its dot, so ".txt" becomes "txt" before the lookup.
    if (!ext.empty()) ext.erase(0, 1);
    const auto type = contentTypeForExtension(ext);
    const bool allowed = type && std::any_of(allowedContentTypes.begin(), allowedContentTypes.end(),
                                             [&](const std::string& to) { return conformsTo(*type, to); });
    if (!allowed) return "the extension \"" + ext + "\" is not of an allowed type";
    return {};
}

void SavePanel::begin(std::function<void(ModalResponse)> completion) {
    QV_ASSERT_MAIN();
    // A panel begun again must not show its earlier choice while it waits or after a cancel.
    url_.reset();
    auto& state = savePanelScript();
    Run run{allowedContentTypes, nameFieldStringValue, std::nullopt, false, {}};
    std::optional<std::filesystem::path> answer;
    if (!state.answers.empty()) {
        answer = std::move(state.answers.front().choose);
        // The answer is used up even when it means Cancel or is refused below.
        state.answers.pop_front();
    }
    if (answer) {
        // A folder: the user went there and kept the proposed name.
        auto file = answer->string().ends_with('/') ? *answer / nameFieldStringValue : *answer;
        // Tidies the text of the path only: "/a/b/../c.txt" becomes "/a/c.txt" without following
        // links. A folder answer with an empty proposed name still ends in "/" and is refused for
        // having no file name.
        file = file.lexically_normal();
        run.refused = refusal(file);
        if (run.refused.empty()) {
            std::error_code ec;
            run.replaced = std::filesystem::exists(file, ec);
            run.chosen = file;
        }
    }
    // Copied because the next line moves `run` away.
    const auto chosen = run.chosen;
    state.runs.push_back(std::move(run));
    // The captured owner keeps the panel alive, and the URL is set first so that the completion
    // can read it.
    dispatch::Queue::main().async([self = shared_from_this(), chosen, completion = std::move(completion)] {
        if (chosen) self->url_ = foundation::URL::fileURL(*chosen);
        completion(chosen ? ModalResponse::OK : ModalResponse::cancel);
    });
}

void SavePanel::scriptAnswer(Answer answer) { savePanelScript().answers.push_back(std::move(answer)); }

std::size_t SavePanel::pendingAnswers() { return savePanelScript().answers.size(); }

// Refers to the live list, so a later `begin` may invalidate iterators and references to its
// elements.
const std::vector<SavePanel::Run>& SavePanel::runs() { return savePanelScript().runs; }

} // namespace platform::ui
