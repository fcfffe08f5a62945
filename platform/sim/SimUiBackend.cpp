#include "platform/sim/SimUiBackend.hpp"

#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/ProcessInfo.hpp"
#include "platform/sim/Desktop.hpp"
#include "platform/sim/OwnApplication.hpp"
#include "platform/sim/PasteboardStore.hpp"

namespace platform::sim {

namespace {

class SimUiBackend final : public ui::Backend {
  public:
    bool isActive() override { return own().isActive(); }
    std::shared_ptr<ui::Window> keyWindow() override { return own().keyWindow(); }
    void setKeyWindow(std::shared_ptr<ui::Window> window) override { own().setKeyWindow(std::move(window)); }
    ui::ActivationPolicy activationPolicy() override { return own().activationPolicy(); }
    void setActivationPolicy(ui::ActivationPolicy policy) override { own().setActivationPolicy(policy); }
    std::shared_ptr<const ui::Image> dockImage() override { return own().dockImage(); }
    void setDockImage(std::shared_ptr<const ui::Image> image) override {
        own().setDockImage(std::move(image));
    }
    void activateIgnoringOtherApps() override {
        auto& app = own();
        app.noteActivationRequest();
        app.setActive(true);
    }
    void lastWindowClosed() override {
        auto& desktop = Desktop::current();
        if (desktop.ownApplication().isActive()) desktop.deactivateOwnApplication();
    }

    std::vector<ui::ScreenFrame> screens() override { return Desktop::current().screens(); }
    ui::Point mouseLocation() override { return Desktop::current().mouseLocation(); }
    void setMouseLocation(ui::Point location) override { Desktop::current().setMouseLocation(location); }

    std::int64_t pasteboardChangeCount() override { return pasteboard().changeCount(); }
    std::vector<ui::PasteboardItem> pasteboardItems() override { return pasteboard().items(); }
    std::optional<std::string> pasteboardString(const std::string& type) override {
        return pasteboard().string(type);
    }
    std::int64_t clearPasteboard() override { return pasteboard().clear(); }
    std::int64_t appendPasteboardItems(std::vector<ui::PasteboardItem> items) override {
        return pasteboard().append(std::move(items));
    }
    std::int64_t setPasteboardString(const std::string& text, const std::string& type) override {
        return pasteboard().setString(text, type);
    }

    // The desktop's applications and the program itself, with the policy it runs under.
    std::vector<ui::RunningApplication> runningApplications() override {
        auto apps = Desktop::current().runningApplications();
        ui::RunningApplication self;
        self.pid = foundation::ProcessInfo::processIdentifier();
        self.bundleIdentifier = foundation::Bundle::main().bundleIdentifier().value_or("");
        self.localizedName = foundation::Bundle::main().infoString("CFBundleName").value_or("Quorvel");
        self.activationPolicy = own().activationPolicy();
        apps.push_back(std::move(self));
        return apps;
    }
    std::optional<ui::RunningApplication> frontmostApplication() override {
        return Desktop::current().frontmost();
    }
    bool openURL(std::string url) override { return Desktop::current().openURL(std::move(url)); }
    bool requestTermination(int pid) override { return Desktop::current().requestTermination(pid); }
    void revealInFileViewer(std::vector<std::filesystem::path> paths) override {
        Desktop::current().revealInFileViewer(std::move(paths));
    }
    ui::ApplicationOpenResult openApplication(const std::filesystem::path& bundlePath,
                                              bool newInstance) override {
        auto& desktop = Desktop::current();
        auto opened = desktop.openApplication(bundlePath, newInstance);
        ui::ApplicationOpenResult result;
        result.error = std::move(opened.error);
        if (opened.pid) result.application = desktop.application(*opened.pid);
        return result;
    }

    std::optional<std::filesystem::path> applicationBundle(const std::string& bundleIdentifier) override {
        return Desktop::current().applicationBundle(bundleIdentifier);
    }
    std::optional<std::string> bundleIdentifier(const std::filesystem::path& bundlePath) override {
        return Desktop::current().bundleIdentifier(bundlePath);
    }

    int soundStarted(ui::SoundPlayback sound) override {
        PlayedSound played;
        played.name = std::move(sound.name);
        played.data = std::move(sound.data);
        played.volume = sound.volume;
        played.channel = std::move(sound.channel);
        if (sound.clip)
            played.clip = PlayedClip{sound.clip->id, sound.clip->from, std::nullopt, sound.clip->rate};
        return Desktop::current().soundStarted(std::move(played));
    }
    void soundStopped(int id) override { Desktop::current().soundStopped(id); }
    std::filesystem::path systemSoundsFolder() override { return Desktop::current().systemSoundsFolder(); }

    bool automaticPeriodSubstitution() override { return Desktop::current().automaticPeriodSubstitution(); }

  private:
    static OwnApplication& own() { return Desktop::current().ownApplication(); }
    static PasteboardStore& pasteboard() { return Desktop::current().pasteboard(); }
};

} // namespace

ui::Backend& uiBackend() {
    // Never destroyed: exit handlers still reach the desktop through it.
    static auto* const backend = new SimUiBackend;
    return *backend;
}

} // namespace platform::sim
