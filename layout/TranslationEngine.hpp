#pragma once
// Translation of a short text between Russian and English through the system's on-device translation,
// and the status of the language packs. Sessions come only from the translation task of a hidden
// one-point window that the first translation with its pack installed puts off screen and keeps for
// the life of the process. Main thread only: every call is made there, and every completion runs
// there later, as a main-queue job, never inside the call itself.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "layout/TranslateDirection.hpp"
#include "layout/TranslateModel.hpp"
#include "platform/ui/AppWindow.hpp"

namespace quorvel {

class TranslationEngine : public std::enable_shared_from_this<TranslationEngine> {
  public:
    enum class PackStatus { installed, notDownloaded, unsupported };

    // How long a request may wait for a session to take it.
    static constexpr double timeoutSeconds = 8;

    static TranslationEngine& shared();
    // A separate engine (tests); the shared one is made on first use.
    static std::shared_ptr<TranslationEngine> make();
    // The shared engine's slot in the process context.
    struct Shared;

    // One query of the platform and one log line.
    void packStatus(const std::string& from, const std::string& to,
                    std::function<void(PackStatus)> completion);
    // True exactly when packStatus is installed.
    void isInstalled(const std::string& from, const std::string& to, std::function<void(bool)> completion);
    // The translation, or nullopt: the pack is not installed, no session took the request within
    // timeoutSeconds, a newer request took its place first, or the session failed. A session that
    // took the request in time is waited for, however long it works.
    void translate(std::string text, std::string from, std::string to,
                   std::function<void(std::optional<std::string>)> completion);
    // Opens the pack-download window for the pairs, in order; the completion gets true when every pair
    // prepared and read installed. While a download window is open, completes with false at once.
    void presentDownload(std::vector<LanguagePair> pairs, std::function<void(bool)> completion);

    // The hidden host window once made, and the download window while open.
    std::shared_ptr<platform::ui::AppWindow> window() const { return window_; }
    std::shared_ptr<platform::ui::AppWindow> downloadWindow() const { return downloadWindow_; }
    const TranslateModel& model() const { return *model_; }

    TranslationEngine();

  private:
    void ensureHostWindow();

    std::shared_ptr<platform::ui::AppWindow> window_;
    std::shared_ptr<TranslateModel> model_;
    std::shared_ptr<platform::ui::AppWindow> downloadWindow_;
};

// "installed", "notDownloaded", "unsupported".
std::string_view toString(TranslationEngine::PackStatus status);

} // namespace quorvel
