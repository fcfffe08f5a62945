#include "platform/sim/Desktop.hpp"

#include <algorithm>

#include "platform/dispatch/Dispatch.hpp"
#include "platform/foundation/NotificationCenter.hpp"
#include "platform/sim/EventPipeline.hpp"
#include "platform/sim/FocusedField.hpp"
#include "platform/sim/InputSourceSystem.hpp"
#include "platform/system/Files.hpp"

namespace platform::sim {

namespace {
std::mutex gCurrentMutex;
// Never destroyed: objects with static lifetime (held sounds, timers) may still call in at exit.
Desktop* gCurrent = nullptr;
} // namespace

// Preference observers may call back into the desktop, so a new one publishes its preferences only
// once it is in place and the lock is let go.
Desktop& Desktop::current() {
    Desktop* created = nullptr;
    Desktop* desktop;
    {
        std::lock_guard lock(gCurrentMutex);
        if (!gCurrent) created = gCurrent = new Desktop();
        desktop = gCurrent;
    }
    if (created) created->inputSources().publishPreferences();
    return *desktop;
}

void Desktop::reset() {
    Desktop* created;
    {
        std::lock_guard lock(gCurrentMutex);
        delete gCurrent;
        created = gCurrent = new Desktop();
    }
    created->inputSources().publishPreferences();
}

Desktop::Desktop()
    : lastInput_(dispatch::Clock::uptime()), events_(std::make_unique<EventPipeline>()),
      keyboard_(std::make_unique<Keyboard>(*events_)), inputSources_(std::make_unique<InputSourceSystem>()),
      focusedField_(std::make_unique<FocusedField>()) {
    keyboard_->setCharacterSource([this](std::int64_t keyCode, events::EventFlags flags) {
        return inputSources_->keyCharacters(keyCode, flags, keyboard_->isDown(keyCode));
    });
    events_->setApplicationSink([this](const events::EventRef& event) { focusedField_->handle(*event); });
}

Desktop::~Desktop() = default;

int Desktop::launch(std::string bundleIdentifier, std::string localizedName, std::filesystem::path bundlePath) {
    std::lock_guard lock(m_);
    Application app{nextPid_++, std::move(bundleIdentifier), std::move(localizedName), std::move(bundlePath),
                    dispatch::Clock::uptime()};
    apps_.push_back(app);
    if (!frontmost_) frontmost_ = app.pid;
    return app.pid;
}

void Desktop::quit(int pid) {
    std::lock_guard lock(m_);
    std::erase_if(apps_, [&](const Application& a) { return a.pid == pid; });
    if (frontmost_ == pid) frontmost_.reset();
}

void Desktop::activate(int pid) {
    std::optional<Application> app;
    {
        std::lock_guard lock(m_);
        app = application(pid);
        if (!app || frontmost_ == pid) return;
        frontmost_ = pid;
    }
    foundation::NotificationCenter::workspaceCenter().post("NSWorkspaceDidActivateApplicationNotification", nullptr,
                                                           *app);
}

std::optional<Application> Desktop::frontmost() const {
    std::lock_guard lock(m_);
    if (!frontmost_) return std::nullopt;
    return application(*frontmost_);
}

std::vector<Application> Desktop::runningApplications() const {
    std::lock_guard lock(m_);
    return apps_;
}

std::optional<Application> Desktop::application(int pid) const {
    std::lock_guard lock(m_);
    for (auto& a : apps_)
        if (a.pid == pid) return a;
    return std::nullopt;
}

bool Desktop::accessibilityTrusted() const {
    std::lock_guard lock(m_);
    return trusted_;
}

void Desktop::setAccessibilityTrusted(bool trusted) {
    {
        std::lock_guard lock(m_);
        if (trusted_ == trusted) return;
        trusted_ = trusted;
    }
    foundation::DistributedNotificationCenter::shared().postLocally("com.apple.accessibility.api");
}

int Desktop::accessibilityPromptCount() const {
    std::lock_guard lock(m_);
    return prompts_;
}

void Desktop::noteAccessibilityPrompt() {
    std::lock_guard lock(m_);
    ++prompts_;
}

AccessState Desktop::inputMonitoring() const {
    std::lock_guard lock(m_);
    return inputMonitoring_;
}

void Desktop::setInputMonitoring(AccessState state) {
    std::lock_guard lock(m_);
    inputMonitoring_ = state;
}

void Desktop::setInputMonitoringAnswer(AccessState answer) {
    std::lock_guard lock(m_);
    inputMonitoringAnswer_ = answer;
}

AccessState Desktop::answerInputMonitoringRequest() {
    std::lock_guard lock(m_);
    ++inputMonitoringRequests_;
    if (inputMonitoring_ == AccessState::undetermined) inputMonitoring_ = inputMonitoringAnswer_;
    return inputMonitoring_;
}

int Desktop::inputMonitoringRequestCount() const {
    std::lock_guard lock(m_);
    return inputMonitoringRequests_;
}

void Desktop::noteUserInput() {
    std::lock_guard lock(m_);
    lastInput_ = dispatch::Clock::uptime();
}

double Desktop::secondsSinceLastInput() const {
    std::lock_guard lock(m_);
    return std::max(0.0, dispatch::Clock::uptime() - lastInput_);
}

int Desktop::soundStarted(PlayedSound sound) {
    std::lock_guard lock(m_);
    sound.id = nextSound_++;
    sound.startedAt = dispatch::Clock::uptime();
    sounds_.push_back(std::move(sound));
    return sounds_.back().id;
}

void Desktop::soundStopped(int id) {
    std::lock_guard lock(m_);
    for (auto& s : sounds_)
        if (s.id == id && !s.stoppedAt) s.stoppedAt = dispatch::Clock::uptime();
}

std::vector<PlayedSound> Desktop::playedSounds() const {
    std::lock_guard lock(m_);
    return sounds_;
}

bool Desktop::writeSoundWav(int id, const std::filesystem::path& path) const {
    std::lock_guard lock(m_);
    for (auto& s : sounds_)
        if (s.id == id && !s.data.empty())
            return system::writeFileAtomically(
                path, std::string_view(reinterpret_cast<const char*>(s.data.data()), s.data.size()), 0644);
    return false;
}

void Desktop::openURL(std::string url) {
    std::lock_guard lock(m_);
    urls_.push_back(std::move(url));
}

std::vector<std::string> Desktop::openedURLs() const {
    std::lock_guard lock(m_);
    return urls_;
}

void Desktop::setLoginItemError(std::optional<std::string> error) {
    std::lock_guard lock(m_);
    loginError_ = std::move(error);
}

std::optional<std::string> Desktop::loginItemError() const {
    std::lock_guard lock(m_);
    return loginError_;
}

} // namespace platform::sim
