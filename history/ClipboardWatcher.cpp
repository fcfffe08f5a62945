#include "history/ClipboardWatcher.hpp"

#include <string>
#include <utility>

#include "history/VoiceHistory.hpp"
#include "keyboard/PasteboardOwnership.hpp"
#include "platform/context/ProcessContext.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/events/WindowList.hpp"
#include "platform/text/Text.hpp"
#include "platform/ui/Pasteboard.hpp"
#include "platform/ui/Workspace.hpp"
#include "settings/AppSettings.hpp"
#include "settings/Log.hpp"

namespace quorvel {

namespace {

namespace dispatch = platform::dispatch;
using WatcherReason = ClipboardCapturePolicy::Reason;

// The same skip is logged at most once in this many seconds.
constexpr double watcherSkipLogQuiet = 10.0;

// The process's watcher in its context slot.
struct SharedClipboardWatcher {
    std::shared_ptr<ClipboardWatcher> watcher;
};

// The frontmost application's name; none without one or when it has no name.
std::optional<std::string> watcherFrontmostName() {
    auto app = platform::ui::Workspace::shared().frontmostApplication();
    if (!app || app->localizedName.empty()) return std::nullopt;
    return app->localizedName;
}

} // namespace

ClipboardWatcher& ClipboardWatcher::shared() {
    // The settings' slot is made first, so that it outlives the watcher's.
    return *platform::ProcessContext::current()
                .get<SharedClipboardWatcher>([] {
                    return new SharedClipboardWatcher{
                        std::make_shared<ClipboardWatcher>(Passkey{}, AppSettings::shared(), nullptr)};
                })
                .watcher;
}

std::shared_ptr<ClipboardWatcher> ClipboardWatcher::make(AppSettings& settings, VoiceHistory& history) {
    return std::make_shared<ClipboardWatcher>(Passkey{}, settings, &history);
}

ClipboardWatcher::ClipboardWatcher(Passkey, AppSettings& settings, VoiceHistory* history)
    : settings_(settings), history_(history) {}

// The run loop keeps a scheduled timer alive: it must not go on firing for a watcher that is gone.
ClipboardWatcher::~ClipboardWatcher() {
    if (timer_) timer_->invalidate();
}

VoiceHistory& ClipboardWatcher::history() { return history_ ? *history_ : VoiceHistory::shared(); }

void ClipboardWatcher::apply() {
    QV_ASSERT_MAIN();
    const bool wanted = settings_.voiceHistoryEnabled() && settings_.clipboardHistoryEnabled();
    if (wanted && !timer_) {
        lastSeen_ = platform::ui::Pasteboard::general().changeCount();
        pending_.reset();
        // Common modes: the history also fills while a menu is open or a modal window runs.
        timer_ = dispatch::scheduledWeak(interval_, true, weak_from_this(), &ClipboardWatcher::tick,
                                         dispatch::TimerModes::common);
        qvLog("буфер: история буфера включена");
    } else if (!wanted && timer_) {
        timer_->invalidate();
        timer_.reset();
        pending_.reset();
        qvLog("буфер: история буфера выключена");
    }
}

bool ClipboardWatcher::isRunning() const {
    QV_ASSERT_MAIN();
    return timer_ != nullptr;
}

void ClipboardWatcher::tick() {
    QV_ASSERT_MAIN();
    const std::int64_t count = platform::ui::Pasteboard::general().changeCount();
    if (count == lastSeen_) {
        pending_.reset();
        return;
    }
    // Looked at again once the window closes: lastSeen stays.
    if (PasteboardOwnership::inOwnedWindow()) {
        pending_.reset();
        return;
    }
    if (pending_ != count) {
        pending_ = count;
        return;
    }
    pending_.reset();
    lastSeen_ = count;
    handle(count);
}

void ClipboardWatcher::handle(std::int64_t changeCount) {
    const bool secureInput = platform::events::isSecureEventInputEnabled();
    const auto& pasteboard = platform::ui::Pasteboard::general();
    ClipboardCapturePolicy::Snapshot snapshot;
    snapshot.changeCount = changeCount;
    for (const auto& item : pasteboard.items())
        for (auto& type : item.types()) snapshot.types.push_back(std::move(type));
    // Nothing is read while another program guards what the user types.
    if (!secureInput) snapshot.text = pasteboard.string(platform::ui::kPasteboardTypeString);

    auto& store = history();
    const auto verdict = ClipboardCapturePolicy::verdict(snapshot, PasteboardOwnership::ownCounts(), false,
                                                         secureInput, store.lastClipboardText());
    if (const std::string* text = verdict.storedText()) {
        store.addClipboard(*text, watcherFrontmostName());
        qvLog("буфер: записано {} симв.", platform::text::characterCount(*text));
        return;
    }
    const WatcherReason reason = *verdict.skipReason();
    if (reason == WatcherReason::ours || reason == WatcherReason::duplicate) return;
    noteSkip(reason);
}

void ClipboardWatcher::noteSkip(WatcherReason reason) {
    const double now = dispatch::Clock::uptime();
    if (lastSkipNote_ && lastSkipNote_->reason == reason && now - lastSkipNote_->at < watcherSkipLogQuiet)
        return;
    lastSkipNote_ = SkipNote{reason, now};
    qvLog("буфер: пропущено ({})", ClipboardCapturePolicy::rawValue(reason));
}

} // namespace quorvel
