/*
 * Front end for translations and pack downloads. translate asks for the pack's status, makes the
 * hidden window if needed, and hands the text to the model, whose configuration makes the window's
 * task fetch a session; a timer cancels the request if none takes it. presentDownload runs a
 * separate downloader in its own window, one at a time. Both paths reach the engine through weak
 * pointers, so pending callbacks do not keep it alive.
 */
#include "layout/TranslationEngine.hpp"

#include <mutex>

#include "layout/PackDownloadHost.hpp"
#include "layout/PackDownloader.hpp"
#include "layout/TranslateHost.hpp"
#include "platform/context/ProcessContext.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "settings/L10n.hpp"
#include "settings/Log.hpp"

namespace quorvel {

namespace tr = platform::translation;
namespace ui = platform::ui;
using platform::dispatch::Queue;

// Held by the process context.
struct TranslationEngine::Shared {
    // Guards the creation of the engine, not its use.
    std::mutex m;
    std::shared_ptr<TranslationEngine> engine;
};

namespace {

TranslationEngine::Shared& sharedHolder() {
    return platform::ProcessContext::current().get<TranslationEngine::Shared>();
}

TranslationEngine::PackStatus map(const tr::AvailabilityStatus& status) {
    using Kind = tr::AvailabilityStatus::Kind;
    switch (status.kind) {
    case Kind::installed: return TranslationEngine::PackStatus::installed;
    case Kind::supported: return TranslationEngine::PackStatus::notDownloaded;
    case Kind::unsupported:
    // unknown shares the unsupported result, so anything but installed or supported reads as
    // unsupported.
    case Kind::unknown: break;
    }
    return TranslationEngine::PackStatus::unsupported;
}

std::string arrow(const std::string& from, const std::string& to) {
    std::string s = from;
    s += "→";
    s += to;
    return s;
}

// Completions never run inside the call that was given them.
template <class T> void deliver(const std::function<void(T)>& completion, T value) {
    if (!completion) return;
    Queue::main().async([completion, value = std::move(value)]() mutable { completion(std::move(value)); });
}

} // namespace

std::string_view toString(TranslationEngine::PackStatus status) {
    switch (status) {
    case TranslationEngine::PackStatus::installed: return "installed";
    case TranslationEngine::PackStatus::notDownloaded: return "notDownloaded";
    case TranslationEngine::PackStatus::unsupported: return "unsupported";
    }
    return "unsupported";
}

TranslationEngine& TranslationEngine::shared() {
    auto& s = sharedHolder();
    std::lock_guard lock(s.m);
    if (!s.engine) s.engine = make();
    return *s.engine;
}

// The engine has to be owned by a shared_ptr: otherwise weak_from_this gives an empty pointer, and
// translate answers nullopt even with the pack installed.
std::shared_ptr<TranslationEngine> TranslationEngine::make() { return std::make_shared<TranslationEngine>(); }

TranslationEngine::TranslationEngine() : model_(std::make_shared<TranslateModel>()) {}

void TranslationEngine::packStatus(const std::string& from, const std::string& to,
                                   std::function<void(PackStatus)> completion) {
    tr::LanguageAvailability availability;
    availability.status(tr::Language(from), tr::Language(to),
                        [from, to, completion = std::move(completion)](tr::AvailabilityStatus status) {
                            PackStatus result = map(status);
                            qvLog("translate: пара {} — система отвечает «{}» → {}", arrow(from, to),
                                  qvLogValue(status.description), toString(result));
                            if (completion) completion(result);
                        });
}

void TranslationEngine::isInstalled(const std::string& from, const std::string& to,
                                    std::function<void(bool)> completion) {
    packStatus(from, to, [completion = std::move(completion)](PackStatus status) {
        if (completion) completion(status == PackStatus::installed);
    });
}

void TranslationEngine::translate(std::string text, std::string from, std::string to,
                                  std::function<void(std::optional<std::string>)> completion) {
    std::weak_ptr<TranslationEngine> weak = weak_from_this();
    packStatus(from, to, [weak, text = std::move(text), from, to, completion](PackStatus status) mutable {
        if (status != PackStatus::installed) {
            qvLog("translate: пакет {} не установлен — нужны «Системные настройки» в Настройках → Перевод",
                  arrow(from, to));
            if (completion) completion(std::nullopt);
            return;
        }
        // The engine may have gone while the status was being asked; the caller still gets its
        // answer.
        auto self = weak.lock();
        if (!self) {
            if (completion) completion(std::nullopt);
            return;
        }
        // Comes before the request, so the host is observing the model when it publishes.
        self->ensureHostWindow();
        auto finished = std::make_shared<bool>(false);
        // Stays 0, which no request has, until the model returns the id; the timer reads it later.
        auto request = std::make_shared<std::uint64_t>(0);
        // A session that takes the request after 3 seconds leaves nothing parked under its id, so
        // at 8 seconds the timer just returns; a request still parked is cancelled, and its
        // completion gives nullopt.
        Queue::main().asyncAfter(timeoutSeconds, [weak, finished, request] {
            if (*finished) return;
            auto engine = weak.lock();
            // Only a request still waiting for a session times out; a taken one runs to its end.
            if (!engine || !engine->model_->isParked(*request)) return;
            qvLog("translate: таймаут {}с — отмена", static_cast<long long>(timeoutSeconds));
            engine->model_->cancel(*request);
        });
        *request = self->model_->translate(std::move(text), std::move(from), std::move(to),
                                           [finished, completion](std::optional<std::string> result) {
                                               *finished = true;
                                               if (completion) completion(std::move(result));
                                           });
    });
}

// The window has to be shown for the task to run, so it is hidden by other means: fully
// transparent, deaf to the mouse and far off screen.
void TranslationEngine::ensureHostWindow() {
    if (window_) return;
    auto w = ui::AppWindow::make({0, 0, 1, 1}, ui::StyleMask::borderless);
    w->setAlphaValue(0);
    w->setIgnoresMouseEvents(true);
    w->setCollectionBehavior(ui::CollectionBehavior::transient | ui::CollectionBehavior::ignoresCycle);
    w->setContentView(TranslateHost::make(model_));
    w->setFrameOrigin(-10000, -10000);
    window_ = w;
    // On screen for good: the platform runs the translation task only while its view is shown.
    w->orderFrontRegardless();
}

void TranslationEngine::presentDownload(std::vector<LanguagePair> pairs,
                                        std::function<void(bool)> completion) {
    // One download at a time: the pairs of a second call are dropped, not queued.
    if (downloadWindow_) {
        deliver(completion, false);
        return;
    }
    auto downloader = std::make_shared<PackDownloader>();
    auto w = ui::AppWindow::make({0, 0, 380, 160}, ui::StyleMask::titled);
    w->setTitle(L10n::t("tr.dlTitle"));
    w->center();
    // Stored before the view is set and shown: the downloader can finish at once, for instance
    // with no pairs, and onFinish must find the slot to clear it.
    downloadWindow_ = w;
    // Weak, because the window leads to onFinish through its view and the downloader; a strong
    // pointer would close a cycle.
    std::weak_ptr<ui::AppWindow> weakWindow = w;
    std::weak_ptr<TranslationEngine> weakSelf = weak_from_this();
    downloader->onFinish = [weakWindow, weakSelf, completion](bool ok) {
        auto window = weakWindow.lock();
        if (window) window->close();
        // Clears the slot only if it still holds this window.
        if (auto self = weakSelf.lock(); self && self->downloadWindow_ == window)
            self->downloadWindow_.reset();
        deliver(completion, ok);
    };
    // From here the view holds the downloader; the local pointer ends with this call.
    w->setContentView(PackDownloadHost::make(downloader, std::move(pairs)));
    ui::activateIgnoringOtherApps();
    w->makeKeyAndOrderFront();
}

} // namespace quorvel
