/*
 * Plays a parsed script against a program that runs inside the runner's own process, on a
 * simulated desktop and virtual time, and counts the failures. The play method makes a fresh
 * machine, starts the program and passes the commands to execute, which calls the member function
 * of the command's table row. Actions change the machine or the program and then advance the
 * scheduler, so that queued work has run before the next look. Marks such as printedLog_ and
 * logMark_ remember how far earlier output was read, so that checks see what is new. A relaunch
 * ends the process state, and what the script had installed there is put back.
 */
#include "tools/sim/Runner.hpp"
#include "dictation/ModelPaths.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <span>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <archive.h>
#include <archive_entry.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/core.h>
#include <httplib.h>

#include "Murmelix/AudioConverter.hpp"
#include "app/AppBanner.hpp"
#include "app/MenuBarController.hpp"
#include "calls/AudioImporter.hpp"
#include "calls/CallSession.hpp"
#include "calls/ImportProgressFormat.hpp"
#include "dictation/DictationServices.hpp"
#include "dictation/MicVolume.hpp"
#include "dictation/ParakeetEngine.hpp"
#include "dictation/SystemVolume.hpp"
#include "dictation/VoiceController.hpp"
#include "dictation/VoiceIndicator.hpp"
#include "hardware/HardwareServices.hpp"
#include "hardware/guard/client/GuardClient.hpp"
#include "hardware/guard/helper/GuardServer.hpp"
#include "hardware/guard/records/GuardGlobeRecords.hpp"
#include "hardware/keys/CapsLock.hpp"
#include "hardware/keys/CapsRemap.hpp"
#include "hardware/keys/GlobeKey.hpp"
#include "history/HistoryEntry.hpp"
#include "history/HistoryGate.hpp"
#include "history/HistoryServices.hpp"
#include "history/SnippetPicker.hpp"
#include "history/SnippetStore.hpp"
#include "history/SnippetsEditor.hpp"
#include "history/TextSnippetStore.hpp"
#include "history/VoiceClips.hpp"
#include "history/VoiceHistory.hpp"
#include "platform/audio/AudioFile.hpp"
#include "platform/context/ProcessContext.hpp"
#include "platform/crypto/Sha256.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/dispatch/MemoryPressureSource.hpp"
#include "platform/events/Event.hpp"
#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/CrashReporter.hpp"
#include "platform/foundation/FileLocations.hpp"
#include "platform/foundation/NotificationCenter.hpp"
#include "platform/foundation/ProcessInfo.hpp"
#include "platform/foundation/PropertyList.hpp"
#include "platform/foundation/URL.hpp"
#include "platform/foundation/UserDefaults.hpp"
#include "platform/inputsources/InputSources.hpp"
#include "platform/inputsources/Layouts.hpp"
#include "platform/sim/AudioHardware.hpp"
#include "platform/sim/Desktop.hpp"
#include "platform/sim/EventPipeline.hpp"
#include "platform/sim/InputSourceSystem.hpp"
#include "platform/sim/KeyboardsState.hpp"
#include "platform/sim/PasteboardStore.hpp"
#include "platform/sim/SystemShortcuts.hpp"
#include "platform/sim/SystemState.hpp"
#include "platform/sim/TerminalDesktop.hpp"
#include "platform/sim/TextElement.hpp"
#include "platform/system/ExportWriteCalls.hpp"
#include "platform/system/Files.hpp"
#include "platform/system/Process.hpp"
#include "platform/system/SystemLog.hpp"
#include "platform/text/Text.hpp"
#include "platform/ui/Alert.hpp"
#include "platform/ui/AppWindow.hpp"
#include "platform/ui/Application.hpp"
#include "platform/ui/Label.hpp"
#include "platform/ui/Menu.hpp"
#include "platform/ui/MenuPicture.hpp"
#include "platform/ui/OpenPanel.hpp"
#include "platform/ui/Pasteboard.hpp"
#include "platform/ui/SavePanel.hpp"
#include "platform/ui/ScrollView.hpp"
#include "platform/ui/SecureTextField.hpp"
#include "platform/ui/StatusItem.hpp"
#include "platform/ui/TextField.hpp"
#include "platform/updater/BundleInstall.hpp"
#include "platform/whisper/Runtime.hpp"
#include "settings/AppPaths.hpp"
#include "settings/AppSettings.hpp"
#include "settings/L10n.hpp"
#include "settings/Log.hpp"
#include "settings/NotificationNames.hpp"
#include "tools/sim/Commands.hpp"
#include "tools/support/LoopbackHttp.hpp"
#include "tools/support/SigningKey.hpp"
#include "ui/HotkeyGuard.hpp"
#include "ui/HotkeyLabels.hpp"
#include "ui/SystemHotkeys.hpp"

namespace quorvel::scenario {

namespace {

namespace fs = std::filesystem;
namespace dispatch = platform::dispatch;
namespace foundation = platform::foundation;
namespace ui = platform::ui;
using platform::sim::Desktop;

// Counts through the whole view tree, the given view included, and gives 0 for no view.
// noteNewAlerts holds the count against the number of texts an answer types, so an alert without
// an accessory view has room for none.
std::size_t secureFieldCount(const ui::View* view) {
    if (!view) return 0;
    std::size_t n = dynamic_cast<const ui::SecureTextField*>(view) ? 1 : 0;
    for (const auto& sub : view->subviews()) n += secureFieldCount(sub.get());
    return n;
}
using Kind = Command::Kind;

// Compares the paths as text after normalising them: links are not followed and neither path need
// exist. With the root /tmp/box, /tmp/box/a leaves "a" and is inside, while /tmp/other leaves
// "../other" and is not. The root itself leaves "." and counts as inside. An absolute path against
// a relative one leaves nothing and is refused.
bool inside(const fs::path& folder, const fs::path& root) {
    auto rel = folder.lexically_normal().lexically_relative(root.lexically_normal());
    return !rel.empty() && *rel.begin() != "..";
}

// Empties a folder of the sandbox; anything outside it is left alone.
void empty(const fs::path& folder, const fs::path& sandbox) {
    // The test stands before the loop because what follows deletes whole trees. Without a sandbox
    // nothing at all is emptied.
    if (sandbox.empty() || !inside(folder, sandbox)) return;
    // With the error code a folder that does not exist gives an iterator already at its end, so
    // the loop does nothing instead of throwing. The folder itself stays; its entries go.
    std::error_code ec;
    for (auto& entry : fs::directory_iterator(folder, ec)) fs::remove_all(entry.path(), ec);
}

// The user's download folder: reports the program writes for the user go there.
fs::path downloadsFolder() { return foundation::FileLocations::home() / "Downloads"; }

// What every process of the program finds in the stand-ins: the system's languages, the user's
// download folder, and the system log going to the runner.
void processFacts(std::shared_ptr<std::vector<std::string>> systemLog) {
    // These facts belong to the process, so they are gone when it ends: freshMachine sets them for
    // the first start and relaunch sets them again for a later one. The sink holds its own share
    // of the list of lines, and play takes the sink out when the script is over.
    foundation::ProcessInfo::setPreferredLanguages(std::vector<std::string>{"en-US"});
    foundation::ProcessInfo::setEnvironment("XDG_DOWNLOAD_DIR", downloadsFolder().string());
    platform::system::setSystemLogSink([systemLog](const std::string& line) { systemLog->push_back(line); });
}

// Declared ahead because freshMachine writes the user's folder list before the definition further
// down.
bool writeFile(const fs::path& path, const std::string& bytes);

// What a new process on a new machine would find: every piece of process-wide state the program
// and the stand-ins keep is put back, the profile emptied but for the first launch being over,
// Accessibility and Input Monitoring granted.
void freshMachine(const fs::path& sandbox, std::shared_ptr<std::vector<std::string>> systemLog) {
    // The reset has to come first: the facts, settings and permissions set below are themselves
    // process-wide state, and a reset after them would throw them away again.
    platform::ProcessContext::current().reset();
    for (const auto& folder :
         {foundation::FileLocations::applicationSupport(), foundation::FileLocations::logs(),
          foundation::FileLocations::caches(), downloadsFolder()})
        empty(folder, sandbox);
    // The home has an empty Downloads folder, named in the user's folder list as a desktop has it.
    if (!sandbox.empty() && inside(downloadsFolder(), sandbox)) {
        // This error is not looked at: if the folder cannot be made, the program meets a home
        // without it.
        std::error_code made;
        fs::create_directories(downloadsFolder(), made);
        const fs::path list = foundation::FileLocations::config() / "user-dirs.dirs";
        // The list's place is tested separately, since a configuration folder may lie outside the
        // sandbox even when the download folder lies inside it. The text keeps $HOME unexpanded,
        // as such a list is written on a desktop.
        if (inside(list, sandbox)) writeFile(list, "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n");
    }
    processFacts(std::move(systemLog));
    AppSettings::shared().registerDefaults();
    // Past its first launch, so the first-run window never comes in front of a scenario's editor;
    // a script that sets it back and relaunches gets a first launch.
    AppSettings::shared().setDidShowWelcome(true);
    std::error_code ec;
    // The log starts out absent, so that the log marks, which play sets to 0, count this script's
    // lines and not those of the one before. A log that is not there is no error, as the code is
    // not looked at.
    fs::remove(qvLogPath(), ec);

    auto& desktop = Desktop::current();
    desktop.setAccessibilityTrusted(true);
    desktop.setInputMonitoring(platform::sim::AccessState::granted);
    // Advancing by 0 runs the work that is due now without moving the clock. The same call stands
    // at the head or the end of many commands below: at the head so that a look sees the finished
    // result, at the end so that the next command starts from a settled program.
    dispatch::Scheduler::advance(0);
}

// The machine's bundle and the feed's archives: a bundle folder is "Contents/Info.plist" and the
// program file.
std::string plistText(const std::string& text) {
    // Escapes the characters that would open markup or an entity inside an element's text.
    // Quotation marks can stay as they are, because the values are placed between tags and not in
    // attributes.
    std::string out;
    for (char ch : text) {
        switch (ch) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        default: out += ch;
        }
    }
    return out;
}

std::string infoPlist(const std::string& identifier, const std::string& version, const std::string& stamp) {
    // Values are escaped here, keys are not: the keys are the fixed names given below. The one
    // version text fills both version entries, so installedInfo reads the same version from
    // whichever of the two it uses.
    auto entry = [](const char* key, const std::string& value) {
        return std::string("<key>") + key + "</key><string>" + plistText(value) + "</string>";
    };
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" +
           entry("CFBundleIdentifier", identifier) + entry("CFBundleVersion", version) +
           entry("CFBundleShortVersionString", version) + entry("QuorvelBuildStamp", stamp) +
           "</dict></plist>\n";
}

// Makes the missing parent folders, then replaces the file as a whole. The result is the state of
// the stream after the flush, so a failed open, a failed write and a failed flush all come back as
// false. An error in making the folders is not looked at by itself; it shows as the failed open.
bool writeFile(const fs::path& path, const std::string& bytes) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    return static_cast<bool>(out.flush());
}

// A fresh machine holds the program's bundle in its Applications folder, carrying exactly the
// build's identity, so that every version text stays the build's until an update is installed.
fs::path makeInstalledBundle(const fs::path& sandbox) {
    auto& bundle = foundation::Bundle::main();
    // An empty path stands for a machine without a bundle, here and after a failed write below.
    // printBundle and expectBundle test for it before they read anything.
    if (sandbox.empty()) return {};
    const fs::path applications = sandbox / "Applications";
    std::error_code ec;
    // The whole folder goes, so that neither an update that an earlier script installed nor
    // anything it left beside the bundle is carried into this one.
    fs::remove_all(applications, ec);
    const fs::path installed = applications / "Quorvel.app";
    // Read before setBundlePath points the bundle at the new folder. The Info.plist written there
    // is made from these two values, so both must come from the running build.
    const std::string version = bundle.shortVersion(), stamp = bundle.buildStamp();
    if (!writeFile(installed / "Contents" / "Info.plist",
                   infoPlist(bundle.bundleIdentifier().value_or(""), version, stamp)) ||
        !writeFile(installed / "Contents" / "MacOS" / "quorvel", "quorvel " + version + "\n"))
        return {};
    bundle.setBundlePath(installed);
    return installed;
}

// A gzip-compressed tar archive built in memory.
class TarGzWriter {
  public:
    // libarchive hands its finished bytes to append, with this object as the client data, and
    // append collects them in out_. The chain stops at the first step that fails and leaves ok_
    // false. Later members are then skipped and finish gives an empty string, so a caller can
    // write a whole archive and test once at the end.
    TarGzWriter() : archive_(archive_write_new()) {
        ok_ = archive_ && archive_write_add_filter_gzip(archive_) == ARCHIVE_OK &&
              archive_write_set_format_pax_restricted(archive_) == ARCHIVE_OK &&
              archive_write_open(archive_, this, nullptr, &TarGzWriter::append, nullptr) == ARCHIVE_OK;
    }
    // Needed even after a failed set-up or a missing finish: the handle exists as soon as
    // archive_write_new has given one.
    ~TarGzWriter() {
        if (archive_) archive_write_free(archive_);
    }
    // The archive keeps this object's address for its append callback and the object owns the
    // handle. A copy would share the handle and free it a second time.
    TarGzWriter(const TarGzWriter&) = delete;
    TarGzWriter& operator=(const TarGzWriter&) = delete;

    void folder(const std::string& name) { member(name, "", AE_IFDIR, 0755); }
    void file(const std::string& name, const std::string& data) { member(name, data, AE_IFREG, 0644); }
    // The archive's bytes; empty when libarchive refused anything.
    std::string finish() {
        // The close writes what is still buffered and the end of the archive, so out_ is not a
        // complete archive before it. Call this once, after the last member; the writer cannot
        // take more afterwards.
        ok_ = ok_ && archive_write_close(archive_) == ARCHIVE_OK;
        return ok_ ? out_ : std::string();
    }

  private:
    // A static function because libarchive takes a plain C callback. The return value is the
    // number of bytes taken: the full length says that nothing needs to be handed over again.
    static la_ssize_t append(struct archive*, void* self, const void* bytes, size_t length) {
        static_cast<TarGzWriter*>(self)->out_.append(static_cast<const char*>(bytes), length);
        return static_cast<la_ssize_t>(length);
    }
    void member(const std::string& name, const std::string& data, unsigned type, int mode) {
        // After a failure the remaining members do nothing. This keeps the first error decisive,
        // so that a later member that happens to succeed cannot set ok_ to true again.
        if (!ok_) return;
        std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(),
                                                                            archive_entry_free);
        archive_entry_set_pathname(entry.get(), name.c_str());
        archive_entry_set_filetype(entry.get(), type);
        archive_entry_set_perm(entry.get(), static_cast<mode_t>(mode));
        // A tar header states the size ahead of the data, so it has to be set before
        // archive_write_header. It must match the bytes written afterwards.
        archive_entry_set_size(entry.get(), static_cast<la_int64_t>(data.size()));
        // A fixed time, so that the members' dates do not depend on when the scenario is run.
        archive_entry_set_mtime(entry.get(), 1'700'000'000, 0);
        // A member without data, such as a folder, ends with its header. For the others a count of
        // written bytes that differs from the data's size is a failure just like an error code.
        ok_ = archive_write_header(archive_, entry.get()) == ARCHIVE_OK &&
              (data.empty() || archive_write_data(archive_, data.data(), data.size()) ==
                                   static_cast<la_ssize_t>(data.size()));
    }

    struct archive* archive_;
    bool ok_ = false;
    std::string out_;
};

using quorvel::tools::SigningKey;

// A loopback HTTP server of named bodies (GET only), on an ephemeral port of 127.0.0.1.
class LoopbackServer {
  public:
    bool running() const { return http_.running(); }
    std::string url(const std::string& path) const { return http_.url(path); }
    // A second body under the same path takes the place of the first. UpdateFeed::publish relies
    // on this when it serves feed.xml again after another item was added.
    void put(const std::string& path, std::string body) {
        std::lock_guard lock(m_);
        bodies_[path] = std::move(body);
    }

  private:
    // Guards bodies_, which the runner fills while the server's handlers look paths up on threads
    // of their own.
    std::mutex m_;
    std::map<std::string, std::string> bodies_;
    // Last: it stops (and its handlers end) before the bodies go.
    quorvel::tools::LoopbackHttp http_{[this](httplib::Server& server) {
        server.Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
            std::lock_guard lock(m_);
            auto it = bodies_.find(request.path);
            // A path that nothing was put under gets a plain 404, which is how the program sees an
            // archive the feed does not have.
            if (it == bodies_.end()) {
                response.status = 404;
                return;
            }
            response.set_content(it->second, "application/octet-stream");
        });
    }};
};

std::string soundLabel(const platform::sim::PlayedSound& s) {
    // An audio player's stretch: "clip ID from 0.0 s, 7.0 s at 1.5×" (no seconds while it plays).
    if (s.clip) {
        // The seconds played are known after the stretch has ended, so a clip that still plays is
        // shown without them.
        std::string played = s.clip->seconds ? fmt::format(", {:.1f} s", *s.clip->seconds) : "";
        return fmt::format("{} {} from {:.1f} s{} at {:g}×", s.channel, s.clip->id, s.clip->from, played,
                           s.clip->rate);
    }
    // Both names appear when they differ: channel "a" with sound "b" reads "a (b)", while equal
    // names read once. A sound with neither, played from bytes alone, reads "(data)". expectSound
    // compares the channel and the name themselves and not this label.
    if (!s.channel.empty() && !s.name.empty() && s.channel != s.name) return s.channel + " (" + s.name + ")";
    if (!s.channel.empty()) return s.channel;
    return s.name.empty() ? "(data)" : s.name;
}

// The type is shown with the value because a preference of the wrong type may read differently: 1
// gives "1 (Int)" and 1.0 gives "1.0 (Double)". The last line takes the value for a string and get
// throws for another type, so a null, an array or an object must not be passed in.
std::string describe(const nlohmann::json& value) {
    if (value.is_boolean()) return value.get<bool>() ? "true (Bool)" : "false (Bool)";
    if (value.is_number_integer()) return value.dump() + " (Int)";
    if (value.is_number_float()) return value.dump() + " (Double)";
    return quoteText(value.get<std::string>()) + " (String)";
}

std::string yesNo(bool value) { return value ? "yes" : "no"; }

// The visible rows of a menu, each submenu's rows indented below its item.
void collectRows(const ui::Menu& menu, const std::string& indent, std::vector<std::string>& rows) {
    // Goes down before it goes on, so that a submenu's rows follow directly on their own item,
    // four spaces further in for each level.
    for (const auto& item : menu.visibleItems()) {
        rows.push_back(indent + ui::MenuPicture::rowText(*item));
        if (auto sub = item->submenu()) collectRows(*sub, indent + "    ", rows);
    }
}

// The visible items' titles, submenus included, and whether each is checked.
struct RowTitle {
    std::string title;
    bool checked = false;
    // The title contains the text; a checked row's also counts with its check mark in front, as
    // print menu shows it.
    bool contains(const std::string& text) const {
        return title.find(text) != std::string::npos ||
               (checked && ("✓ " + title).find(text) != std::string::npos);
    }
};
// Separators are left out, so the number of rows that expectMenuRow names in its failure counts
// the rows with titles, submenu rows among them. The order is the one in which print menu lists
// them.
void collectTitles(const ui::Menu& menu, std::vector<RowTitle>& titles) {
    for (const auto& item : menu.visibleItems()) {
        if (!item->isSeparator()) titles.push_back({item->title(), item->state() == ui::ControlState::on});
        if (auto sub = item->submenu()) collectTitles(*sub, titles);
    }
}

// A visible item by title: the menu's own rows first, then its submenus'.
std::shared_ptr<ui::MenuItem> findItem(const ui::Menu& menu, const std::string& title) {
    // When two submenus hold the same title, the first one in menu order is taken. A script that
    // means the other one has to give the path, which pickFromMenu walks without this search.
    if (auto item = menu.itemWithTitle(title)) return item;
    for (const auto& item : menu.visibleItems())
        if (auto sub = item->submenu())
            if (auto found = findItem(*sub, title)) return found;
    return nullptr;
}

// The count lets a message name just the part of the path that was reached: of "File", "Open" and
// "Recent" a count of 2 gives "File > Open". A count beyond the end gives the whole path.
std::string joinPath(const std::vector<std::string>& path, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count && i < path.size(); ++i) {
        if (i) out += " > ";
        out += path[i];
    }
    return out;
}

// The index counts from 0 and the text from 1, as the script does. A button the alert does not
// have is described instead of read: index 2 on an alert with two buttons gives "button 3 (it has
// 2)".
std::string buttonLabel(const ui::Alert& alert, int index) {
    if (index >= 0 && static_cast<std::size_t>(index) < alert.buttons().size())
        return quoteText(alert.buttons()[static_cast<std::size_t>(index)]);
    return "button " + std::to_string(index + 1) + " (it has " + std::to_string(alert.buttons().size()) + ")";
}

// Rounded and not cut, so 0.496 reads 50%. expectVolume rounds in the same way, which means that
// the number a print shows is the number a script can expect. A volume that cannot be read is
// "none" and not 0%.
std::string percent(std::optional<float> volume) {
    if (!volume) return "none";
    return std::to_string(static_cast<int>(std::lround(double(*volume) * 100))) + "%";
}

// A device's volume elements of one scope as a person reads them: "main 50%", "1: 40% 2: 40%".
std::string volumeText(const platform::sim::AudioHardware& audio, std::uint32_t id, bool input) {
    // Indexed by the element number: 0 is the main control, 1 and 2 are the two channels. Elements
    // that are not present are passed over, so a device with a fixed main control at one half
    // reads "volume main 50% (fixed)".
    static const char* const names[] = {"main", "1", "2"};
    std::string out;
    for (std::uint32_t e = 0; e < 3; ++e) {
        auto element = audio.volumeElement(id, input, e);
        if (!element || !element->present) continue;
        if (!out.empty()) out += " ";
        out += std::string(names[e]) + " " + percent(element->value);
        if (!element->settable) out += " (fixed)";
    }
    return out.empty() ? "no volume" : "volume " + out;
}

std::string permissionText(const platform::sim::AudioHardware& audio) {
    // The names stand in the order of the raw authorization values 0 to 3. setPermission writes
    // the same numbers, so the two have to agree. A value outside the range is shown as a number
    // and not used as an index.
    static const char* const states[] = {"not determined", "restricted", "denied", "granted"};
    int raw = audio.microphoneAuthorization();
    std::string state = raw >= 0 && raw <= 3 ? states[raw] : "status " + std::to_string(raw);
    return state + ", a prompt is answered " + (audio.microphonePromptAnswer() ? "yes" : "no") + ", asked " +
           std::to_string(audio.microphonePromptCount()) + " time(s)";
}

std::string systemAudioPermissionText(const platform::sim::AudioHardware& audio) {
    switch (audio.systemAudioPermission()) {
    case platform::sim::SystemAudioPermission::granted: return "granted";
    case platform::sim::SystemAudioPermission::denied: return "denied";
    case platform::sim::SystemAudioPermission::silent: return "silent (a tap hears digital zero)";
    }
    // Reached by a value outside the enumeration alone, since the cases above return for the three
    // it names.
    return "";
}

std::string systemAudioText(const platform::sim::SystemAudio& playing) {
    switch (playing.kind) {
    case platform::sim::SystemAudio::Kind::tones: return "the tones of " + quoteText(playing.text);
    case platform::sim::SystemAudio::Kind::file: return "the file " + quoteText(playing.file.string());
    case platform::sim::SystemAudio::Kind::nothing: break;
    }
    return "nothing";
}

// A list of sub-devices or taps of an aggregate description: their UIDs, "(drift)" when compensated.
std::string subListText(const nlohmann::json& description, const char* key) {
    // A missing key, a value that is not an array and an empty array all read "none". An entry
    // without a text for its UID is still listed, as "(no UID)", so that the number of entries can
    // be seen.
    if (!description.contains(key) || !description[key].is_array() || description[key].empty()) return "none";
    std::string text;
    for (const auto& sub : description[key]) {
        if (!text.empty()) text += ", ";
        text += sub.contains("uid") && sub["uid"].is_string() ? sub["uid"].get<std::string>() : "(no UID)";
        if (sub.value("drift", false)) text += " (drift)";
    }
    return text;
}

} // namespace

Runner::Runner(std::ostream& out, std::filesystem::path sandbox, bool quiet)
    : out_(out), sandbox_(std::move(sandbox)), quiet_(quiet) {}

// Returns the number of failures, 0 for a pass; a script that cannot be parsed is not played and
// returns its number of bad lines. A Runner can play several scripts in turn, which is why the
// marks, the scripted answers and the services are set back before the start. A new command that
// leaves something in a member needs its reset here too.
int Runner::play(const std::string& name, std::string_view text) {
    name_ = name;
    // Relative paths in the script are read from this folder. A script from standard input has
    // none, and scriptPath then leaves a relative path as it is.
    folder_ = name == "(stdin)" ? fs::path() : fs::path(name).parent_path();
    headerShown_ = false;
    failures_ = 0;
    // The virtual seconds that pass with a key press, until the script sets another speed.
    speed_ = 0.12;
    shownText_.reset();
    // The marks count entries already seen in lists that grow. printedLog_ moves with a print of
    // the state, logMark_ with that print and with a matching expect log as well; expect no log
    // reads from the first, expect log from the second.
    printedLog_ = logMark_ = printedSounds_ = printedSystemLog_ = printedURLs_ = printedRevealed_ = 0;
    printedPrompts_ = 0;
    killed_ = tonesAtKill_ = false;
    // A new list for this script. A sink left from an earlier one holds its own list and could not
    // add lines to this one.
    systemLog_ = std::make_shared<std::vector<std::string>>();

    if (!quiet_) header();
    // Parsed before the machine is touched, so a script with a bad line costs its messages and
    // nothing else: no program is started for it.
    auto script = parseScript(text);
    if (!script.errors.empty()) {
        header();
        for (auto& e : script.errors) out_ << "FAIL line " << e.line << ": " << shownLine(e.message) << "\n";
        out_ << "== " << name_ << ": not run, " << script.errors.size() << " bad line(s)\n";
        return static_cast<int>(script.errors.size());
    }

    // Let go before the process state is reset, the order that relaunch and killProgram keep as
    // well.
    toneModels_.reset();
    freshMachine(sandbox_, systemLog_);
    shownAlerts_ = printedAlerts_ = 0;
    answers_.clear();
    repeatedAlert_.reset();
    panelAnswers_.clear();
    shownPanels_ = 0;
    savePanelAnswers_.clear();
    shownSavePanels_ = 0;
    whisper_.reset();
    held_.clear();
    environment_.clear();
    feed_.reset();
    feedback_.reset();
    *relaunchAsked_ = false;
    installedBundle_ = makeInstalledBundle(sandbox_);
    // With no feed yet, this installs the relaunch handler and nothing more. The call after it
    // points the program at a port where nobody answers, until the script sets up a feedback
    // service. Both are in place before the program starts, so its first look already finds them.
    prepareUpdates();
    prepareFeedback();
    // The hook runs when the machine is ready and the program does not exist yet; its counterpart
    // afterStart runs after a start that worked. relaunch calls both again, since what a hook puts
    // into the process goes with the process.
    if (beforeStart) beforeStart();
    program_ = startProgram();
    // A failed start counts as one failure and the loop below is still entered. If the program
    // quit while starting, the first command that may not follow a quit ends the script there.
    if (!program_.failure.empty()) {
        header();
        out_ << "FAIL: the program did not start: " << program_.failure << "\n";
        ++failures_;
    } else if (afterStart) {
        afterStart();
    }
    // Set from the start's result, so that a quit during start-up, which was just reported as the
    // reason for the failure, is not noted a second time after the first command.
    bool quitNoted = program_.hasQuit();
    for (std::size_t i = 0; i < script.commands.size(); ++i) {
        const auto& c = script.commands[i];
        // The process has ended: only a check that it did, or of what it left on the machine, can follow.
        if (program_.hasQuit() && !(rowOf(c).flags & CommandRow::afterQuit)) {
            // The lines after this one. With 10 commands and a stop at i = 6, this line and the 3
            // after it are not played.
            std::size_t after = script.commands.size() - i - 1;
            fail(c, after ? "the program has quit; this line and the " + std::to_string(after) +
                                " after it are not played"
                          : std::string("the program has quit; this line is not played"));
            // A quit ends the script with a single failure, since the lines that follow would just
            // repeat it.
            break;
        }
        if (killed_ && !(rowOf(c).flags & (CommandRow::afterQuit | CommandRow::withoutProgram))) {
            fail(c, "the program was killed and does not run (relaunch starts it again); this line is not "
                    "played");
            // Unlike after a quit, the script goes on: a relaunch further down starts the program
            // again, and the lines after it can be played. The lines in between fail one by one.
            continue;
        }
        // The order of these calls matters. The repeat watch needs the number of alerts before the
        // command runs. A restart that an installed update asked for waits until the command is
        // over. The notes come last and pair the alerts and panels that appeared with their
        // scripted answers, before the next command can script more.
        watchUnscriptedRepeats();
        execute(c);
        relaunchIfAsked(c);
        noteNewAlerts();
        noteNewPanels();
        noteNewSavePanels();
        if (program_.hasQuit() && !quitNoted) {
            quitNoted = true;
            note("the program quit with status " + std::to_string(**program_.exitStatus));
        }
        if (failOnUnscriptedRepeat(c)) break;
    }
    // A leftover answer means that an alert the script counted on did not come. The queue counts
    // as one failure, however long it is, and the line named is that of the oldest answer left.
    // The two panel queues below are handled in the same way.
    if (!answers_.empty()) {
        header();
        ++failures_;
        out_ << "FAIL line " << answers_.front().line << ": " << answers_.size()
             << " scripted answer(s) left: no alert came for them\n";
    }
    if (!panelAnswers_.empty()) {
        header();
        ++failures_;
        out_ << "FAIL line " << panelAnswers_.front().line << ": " << panelAnswers_.size()
             << " scripted open-panel answer(s) left: no open panel came for them\n";
    }
    if (!savePanelAnswers_.empty()) {
        header();
        ++failures_;
        out_ << "FAIL line " << savePanelAnswers_.front().line << ": " << savePanelAnswers_.size()
             << " scripted save-panel answer(s) left: no save panel came for them\n";
    }

    // A request the service holds would keep the program's network work waiting.
    feedback_.reset();
    // Pending jobs hold the program's objects; drop them before the program goes.
    dispatch::Scheduler::reset();
    // These are the runner's shares in objects made for the program. They are dropped before
    // endProgram, so that the runner keeps no views alive past the program they belong to.
    editor_.reset();
    editorWindow_.reset();
    welcome_.reset();
    editorList_.clear();
    endProgram(program_);
    program_ = {};
    feed_.reset();
    // Lines logged after this point belong to no script and are not collected.
    platform::system::setSystemLogSink({});
    // A quiet run that passes gets no closing line; a failed one does, under its header. In both
    // cases the caller has the number of failures from the return value.
    if (!quiet_ || failures_) {
        header();
        if (failures_)
            out_ << "== " << name_ << ": " << failures_ << " failure(s)\n";
        else
            out_ << "== " << name_ << ": passed\n";
    }
    return failures_;
}

// Prints the script's name once, for whoever needs it first: a loud run prints it at the start, a
// quiet one with the first failure or the first command that prints. Code that writes to out_
// outside a command has to call this before it.
void Runner::header() {
    if (headerShown_) return;
    headerShown_ = true;
    out_ << "== " << name_ << "\n";
}

// Notes are dropped in quiet runs, so nothing that decides about pass or fail may be said here
// alone; that goes through fail.
void Runner::note(const std::string& line) {
    if (!quiet_) out_ << "  " << shownLine(line) << "\n";
}

// Reports and counts, but stops nothing. A caller that cannot go on after the failure has to
// return by itself.
void Runner::fail(const Command& c, const std::string& what) {
    header();
    ++failures_;
    out_ << "FAIL line " << c.line << ": " << shownLine(c.source) << ": " << shownLine(what) << "\n";
}

// No value means that no element has the focus, which is something else than a focused element
// with an empty text. printState shows the first as "(no focused field)" and the second as an
// empty quoted text.
std::optional<std::string> Runner::fieldText() const {
    auto element = Desktop::current().focusedElement();
    if (!element) return std::nullopt;
    return element->text();
}

// Notes the text when it differs from the one shown last, so that commands can call it after a
// step without repeating a line. Without a focused field the last text is kept, and a return to a
// field with the same text adds no note.
void Runner::showFieldIfChanged() {
    auto text = fieldText();
    if (!text || text == shownText_) return;
    shownText_ = text;
    note("field: " + quoteText(*text));
}

// Reads the whole log anew at each call, after the work that is due now has run and could write
// its lines. A line keeps its index as long as the file just grows, which is what lets printedLog_
// and logMark_ be plain counts. A log that is absent or unreadable gives no lines.
std::vector<std::string> Runner::logMessages() const {
    dispatch::Scheduler::advance(0);
    auto text = platform::system::readFile(qvLogPath()).value_or("");
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        auto lf = text.find('\n', start);
        // A last line without its line feed is taken too, as far as the end of the text.
        if (lf == std::string::npos) lf = text.size();
        // "[date] message": the date of virtual time tells a reader nothing.
        lines.push_back(platform::sim::logMessage(std::string_view(text).substr(start, lf - start)));
        start = lf + 1;
    }
    return lines;
}

void Runner::press(const std::vector<std::int64_t>& modifiers, std::int64_t keyCode) {
    // The keyboard is driven from the main queue, as the system's event source is.
    dispatch::Queue::main().async(
        [modifiers, keyCode] { Desktop::current().keyboard().chord(modifiers, keyCode); });
    // The clock moves on by the typing speed, so the program sees the stroke arrive and then the
    // pause that follows it. At a speed of 0 the stroke is still delivered, since queued work that
    // is due runs without the clock moving.
    dispatch::Scheduler::advance(speed_);
}

// Printing has an effect on later checks: the marks for sounds, alerts, links, log lines and
// system log lines move to the end, so that an expect command afterwards looks at what came since.
// The marks for Accessibility prompts and for revealed files are left alone; printOpened moves
// those.
void Runner::printState() {
    auto& desktop = Desktop::current();
    auto text = fieldText();
    out_ << "  text:   " << (text ? quoteText(*text) : "(no focused field)") << "\n";
    out_ << "  source: " << desktop.inputSources().selectedID() << "\n";
    auto sounds = desktop.playedSounds();
    std::string played;
    for (std::size_t i = printedSounds_; i < sounds.size(); ++i)
        played += (played.empty() ? "" : ", ") + soundLabel(sounds[i]);
    printedSounds_ = sounds.size();
    printedAlerts_ = ui::Alert::shown().size();
    out_ << "  sounds: " << (played.empty() ? "none" : played) << "\n";
    const auto urls = desktop.openedURLs();
    for (std::size_t i = printedURLs_; i < urls.size(); ++i)
        out_ << (i == printedURLs_ ? "  opened: " : "          ") << shownLine(urls[i]) << "\n";
    printedURLs_ = urls.size();
    auto log = logMessages();
    if (printedLog_ >= log.size()) out_ << "  log:    none new\n";
    for (std::size_t i = printedLog_; i < log.size(); ++i)
        out_ << (i == printedLog_ ? "  log:    " : "          ") << shownLine(log[i]) << "\n";
    printedLog_ = logMark_ = log.size();
    for (std::size_t i = printedSystemLog_; i < systemLog_->size(); ++i)
        out_ << "  system: " << shownLine((*systemLog_)[i]) << "\n";
    printedSystemLog_ = systemLog_->size();
}

// Gives the program one step of the typing speed to react in. After a quit nothing is run, as
// there is no program left to react.
void Runner::settle() {
    if (!program_.hasQuit()) dispatch::Scheduler::advance(speed_);
}

// The program's own item, or the first one in the system's bar when there is no delegate or no
// menu bar controller; null when there is none at all. The pointer is borrowed, so it must not be
// kept beyond the command that asked for it.
ui::StatusItem* Runner::statusItem() const {
    if (program_.delegate && program_.delegate->menuBar())
        return program_.delegate->menuBar()->statusItem().get();
    auto items = ui::StatusBar::system().items();
    return items.empty() ? nullptr : items.front().get();
}

// Takes the menu that is open already, or opens it by a plain click on the status item, and leaves
// it open for the commands that follow. When it returns null the failure has been reported, so a
// caller simply returns.
ui::Menu* Runner::lookAtMenu(const Command& c) {
    dispatch::Scheduler::advance(0);
    if (auto* menu = ui::Menu::openMenu()) return menu;
    auto* item = statusItem();
    if (!item) {
        fail(c, "the program has no status item");
        return nullptr;
    }
    item->click(false);
    dispatch::Scheduler::advance(0);
    auto* menu = ui::Menu::openMenu();
    if (!menu) fail(c, "a click on the status item opened no menu");
    return menu;
}

void Runner::printGuard() {
    std::string line;
    {
        auto& client = PersistentResourceGuard::state();
        // The lock covers just the reading of the connection, which is turned into text at once.
        // The receipts on disk are read after it is let go.
        std::lock_guard lock(client.lock);
        const auto& connection = client.connection;
        line = connection ? "helper pid " + std::to_string(connection->helperIdentity.pid) +
                                (connection->isReady ? ", ready" : ", not ready")
                          : std::string("no helper");
    }
    // What it holds, as its records on disk show it.
    std::vector<std::string> held;
    // A receipt names the value the key had before, which is what will be given back. A record
    // that cannot be understood is listed as well, because something is still held there; other
    // kinds add nothing to the list.
    const auto receipt = GlobeKey::canonicalState();
    if (receipt.kind == GlobeKey::CanonicalState::Kind::receipt)
        held.push_back("the Globe key (gives back " + std::to_string(receipt.receipt->previous) + ")");
    else if (receipt.kind == GlobeKey::CanonicalState::Kind::unsupported)
        held.push_back("an unreadable Globe receipt");
    if (std::filesystem::exists(PersistentGuardPaths::slapReceipt())) held.push_back("the accelerometer");
    std::string holds;
    for (const auto& h : held) holds += (holds.empty() ? "" : ", ") + h;
    out_ << "  guard:  " << line << "; holds " << (holds.empty() ? "nothing" : holds) << "\n";
}

// The system's user key mapping: "none" until something set it, "empty", or "SRC → DST, …".
static std::string keyMappingText() {
    // expectKeyMapping compares this text character by character, so a change of its form breaks
    // the scripts that quote it. The codes are in hexadecimal with a prefix: a mapping from 57 to
    // 224 reads "0x39 → 0xe0".
    const auto list = platform::sim::SystemState::shared().keyMapping().userKeyMapping;
    if (!list) return "none";
    std::string mapping;
    for (const auto& entry : *list)
        mapping += (mapping.empty() ? "" : ", ") + fmt::format("{:#x} → {:#x}", entry.src, entry.dst);
    return mapping.empty() ? "empty" : mapping;
}

void Runner::printCaps() {
    std::string lights;
    for (const auto& keyboard : platform::sim::keyboardsState().keyboards) {
        const std::string name = keyboard.product.value_or("(no name)");
        // Lights are looked up by product name, so a keyboard that has no name cannot be asked and
        // reads "(no light)", the same as a named one that has none.
        const auto lit = keyboard.product ? platform::sim::KeyboardLights::capsLockLight(name) : std::nullopt;
        lights += (lights.empty() ? "" : ", ") + name + (lit ? (*lit ? " lit" : " dark") : " (no light)");
    }
    out_ << "  caps:   lights: " << (lights.empty() ? "no keyboard" : lights) << "\n"
         << "          Caps Lock " << (RealCapsLock::isOn() ? "on" : "off")
         << "; key mapping: " << keyMappingText()
         << (AppSettings::shared().capsRemapApplied() ? " (ours applied)" : "") << "\n";
}

void Runner::printStatus() {
    auto* item = statusItem();
    if (!item) {
        out_ << "  status: (no status item)\n";
        return;
    }
    const auto* button = item->button();
    out_ << "  status:  " << (button ? quoteText(button->shownTitle()) : "(no button)") << "\n";
    out_ << "  tip:     " << (button ? quoteText(button->toolTip()) : "\"\"") << "\n";
    out_ << "  dimmed:  " << yesNo(button && button->appearsDisabled()) << "\n";
    out_ << "  visible: " << yesNo(item->isVisible()) << "\n";
}

// Installed anew for each command, because the number of alerts shown before the command is part
// of the test. It catches an alert that comes back in a loop as long as nothing is scripted for
// it, which would keep the command from ever returning.
void Runner::watchUnscriptedRepeats() {
    const std::size_t from = ui::Alert::shown().size();
    ui::Alert::setUnscriptedRepeatHandler([this, from](const ui::Alert& alert) {
        // The one before it, which took its first button, came during this command too.
        const std::size_t at = ui::Alert::shown().size() - 1;
        // With from = 3 the first alert of this command has index 3 and is let through. A repeat
        // at index 4 is the earliest that counts.
        if (at < from + 1) return false;
        // The first repeat is the one remembered; failOnUnscriptedRepeat names its text, and
        // noteNewAlerts finds it by its index.
        if (!repeatedAlert_) {
            repeatedAlert_ = alert.messageText;
            repeatedAt_ = at;
        }
        return true;
    });
}

// Ends the script on the alert that the repeat handler stopped: play leaves its loop when this
// returns true. repeatedAlert_ stays set until the next play clears it, so a script cannot go on
// past this point.
bool Runner::failOnUnscriptedRepeat(const Command& c) {
    if (!repeatedAlert_) return false;
    fail(c, "the alert " + quoteText(*repeatedAlert_) +
                " came back at once after taking its first button with no answer scripted, and would "
                "for ever; script an `answer` for it. The script stops here");
    return true;
}

// Goes through the alerts that came since the last call and pairs them with the scripted answers
// by order alone, the same order in which the alerts took them. The pairing holds as long as an
// alert is passed over here once and takes one answer off the queue.
void Runner::noteNewAlerts() {
    const auto& shown = ui::Alert::shown();
    for (; shownAlerts_ < shown.size(); ++shownAlerts_) {
        const auto& alert = shown[shownAlerts_];
        if (repeatedAlert_ && shownAlerts_ == repeatedAt_) {
            note("alert: " + quoteText(alert.messageText) + ", shown again: aborted");
            // The stopped repeat took no answer, so it is left before the queue is touched.
            // Otherwise the answers after it would be paired with the wrong alerts.
            continue;
        }
        // Alerts take the scripted answers in order, the first button when none is left.
        ScriptedAnswer answer;
        if (!answers_.empty()) {
            answer = answers_.front();
            answers_.pop_front();
        }
        // The alert keeps its accessory view after it was answered, so the fields can still be
        // counted here.
        const std::size_t fields = secureFieldCount(alert.accessoryView.get());
        std::string typed;
        if (answer.fields > 0)
            typed = answer.fields == 1 ? ", typed into its field" : ", typed into its fields";
        note("alert: " + quoteText(alert.messageText) + ", answered " + buttonLabel(alert, answer.button) +
             typed);
        if (!alert.informativeText.empty()) note("  " + quoteText(alert.informativeText));
        // More texts than secure fields means that some of them were typed nowhere. The failure
        // names the line of the answer and not that of the command that brought the alert up,
        // since the answer is what has to be corrected.
        if (answer.fields > fields) {
            header();
            ++failures_;
            out_ << "FAIL line " << answer.line << ": " << answer.fields
                 << " text(s) typed, but the alert has " << fields << " field(s)\n";
        }
    }
}

// Returns false when a failure was reported. A click that the item does not take is noted and
// still counts as played, so a script can click a hidden item and then check that nothing came of
// it.
bool Runner::clickStatus(const Command& c) {
    auto* item = statusItem();
    if (!item) {
        fail(c, "the program has no status item");
        return false;
    }
    std::uint64_t flags = 0;
    if (c.modifiers.control) flags |= platform::events::Flags::control;
    if (c.modifiers.option) flags |= platform::events::Flags::alternate;
    // Read before the click, so that the note speaks of a menu this click opened and not of one
    // that was open before.
    bool wasOpen = ui::Menu::openMenu() != nullptr;
    if (!item->click(c.rightButton, flags)) {
        note("nothing happened (the status item is hidden or ignores that click)");
        return true;
    }
    if (!wasOpen && ui::Menu::openMenu()) note("the menu opened");
    settle();
    return true;
}

// One title is searched for in the open menu and then in its submenus. A path of several titles is
// followed level by level from the open menu, with no search beside it. The row found has to be an
// enabled one without a submenu, or the pick is reported as a failure.
bool Runner::pickFromMenu(const Command& c) {
    auto* menu = ui::Menu::openMenu();
    if (!menu) {
        fail(c, "no menu is open (click status first)");
        return false;
    }
    std::shared_ptr<ui::MenuItem> item;
    if (c.path.size() == 1) {
        item = findItem(*menu, c.path[0]);
    } else {
        const ui::Menu* level = menu;
        // For "A > B" the loop finds A at i = 0 and goes down into its submenu, then finds B at i
        // = 1 and stays, since no part follows. A title that is missing leaves item null and ends
        // the walk; the message below then names the whole path.
        for (std::size_t i = 0; i < c.path.size() && level; ++i) {
            item = level->itemWithTitle(c.path[i]);
            if (!item) break;
            if (i + 1 < c.path.size()) {
                level = item->submenu().get();
                if (!level) {
                    fail(c, quoteText(joinPath(c.path, i + 1)) + " has no submenu");
                    return false;
                }
            }
        }
    }
    if (!item) {
        fail(c, "the open menu has no row " + quoteText(joinPath(c.path, c.path.size())));
        return false;
    }
    // A row with a submenu is refused before its state is looked at, so the message tells the
    // script's author to name one of the submenu's items, even when the row is disabled too.
    if (item->submenu()) {
        fail(c, "the row opens a submenu: pick one of its items (TITLE > ITEM)");
        return false;
    }
    if (!item->isEnabled()) {
        fail(c, "the row is disabled");
        return false;
    }
    menu->pick(item);
    settle();
    return true;
}

bool Runner::pressMenuKey(const Command& c) {
    auto* menu = ui::Menu::openMenu();
    if (!menu) {
        fail(c, "no menu is open (click status first)");
        return false;
    }
    namespace Mod = ui::KeyModifier;
    // The same modifiers are needed in two sets of constants: this mask is what the menu compares
    // with a row's shortcut, the event flags below are what the layout needs to tell the
    // character. Command has no part in the character and is left out of the second set; Fn is in
    // neither.
    std::uint64_t mask = 0;
    if (c.modifiers.shift) mask |= Mod::shift;
    if (c.modifiers.control) mask |= Mod::control;
    if (c.modifiers.option) mask |= Mod::option;
    if (c.modifiers.command) mask |= Mod::command;
    // The characters the key gives on the selected layout, as the menu receives them.
    platform::events::EventFlags flags = 0;
    if (c.modifiers.shift) flags |= platform::events::Flags::shift;
    if (c.modifiers.option) flags |= platform::events::Flags::alternate;
    if (c.modifiers.control) flags |= platform::events::Flags::control;
    auto& sources = Desktop::current().inputSources();
    std::u16string produced = sources.keyCharacters(c.keyCode, flags, false);
    // With Command held the system matches shortcuts on the ASCII-capable layout, so that Command+Q
    // quits on the Russian one too.
    auto ascii = sources.currentASCIICapableLayout();
    if (c.modifiers.command && ascii && ascii->unicodeKeyLayoutData()) {
        namespace is = platform::inputsources;
        std::uint32_t dead = 0;
        // Emptied before the second translation, so that nothing is left of the character the
        // selected layout gave if the ASCII-capable one gives none.
        produced.clear();
        is::keyTranslate(*ascii->unicodeKeyLayoutData(), static_cast<std::uint16_t>(c.keyCode),
                         is::kKeyActionDown, c.modifiers.shift ? 0x02 : 0, sources.keyboardType(),
                         is::kTranslateNoDeadKeysMask, dead, 4, produced);
    }
    auto characters = platform::text::fromUtf16(produced);
    if (!menu->pressKey(characters, mask)) {
        // No row answering is not a failure, because a script may press a key to see that the menu
        // ignores it. The character is named in the note, which shows what the layout made of the
        // key.
        note("the key gives " + quoteText(characters) + ": no row answers it, the menu stays open");
        return true;
    }
    note("the key gives " + quoteText(characters));
    settle();
    return true;
}

// For a script in the folder /s, "b.wav" becomes /s/b.wav, "~/b.wav" goes to the home folder and
// an absolute path stays as it is. "~name" is an ordinary relative name, and so is a leading "~/"
// when HOME is unset or empty.
fs::path Runner::scriptPath(const fs::path& given) const {
    // "~/…" is in the run's own home (a throwaway one), so a scenario writes nothing next to itself.
    const std::string text = given.string();
    if (text == "~" || text.starts_with("~/"))
        if (const char* home = std::getenv("HOME"); home && *home)
            return fs::path(home) / text.substr(text == "~" ? 1 : 2);
    return given.is_relative() && !folder_.empty() ? folder_ / given : given;
}

// Resolves the path and reports a missing file itself, so callers need only test the result. A
// link to a regular file passes, a folder does not.
std::optional<fs::path> Runner::existingFile(const Command& c, const fs::path& given) {
    fs::path file = scriptPath(given);
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) {
        fail(c, "no file " + quoteText(file.string()));
        return std::nullopt;
    }
    return file;
}

void Runner::setMicFeed(const Command& c) {
    auto& audio = Desktop::current().audio();
    std::string uid = c.uid;
    // Without a UID in the script the feed goes to the input that is the default at this moment.
    // The UID is settled here, so the feed stays with that device when the default changes later.
    if (uid.empty()) {
        auto device = audio.device(audio.defaultInput());
        if (!device) {
            fail(c, "there is no default input");
            return;
        }
        uid = device->spec.uid;
    } else if (auto device = audio.deviceWithUID(uid); !device || device->spec.inputChannels == 0) {
        fail(c, "no input device has the UID " + quoteText(uid));
        return;
    }
    platform::sim::AudioFeed feed;
    std::string what;
    if (c.name == "wav") {
        const auto found = existingFile(c, c.text);
        if (!found) return;
        const fs::path& file = *found;
        feed.kind = platform::sim::AudioFeed::Kind::wav;
        feed.wav = file;
        what = "the file " + quoteText(file.string());
    } else if (c.name == "tones") {
        // Played once, as a person speaks it; then the quiet noise floor follows.
        feed = platform::sim::spokenFeed(c.text);
        what = "the tones of " + quoteText(c.text);
    } else if (c.name == "zeros") {
        feed.kind = platform::sim::AudioFeed::Kind::zeros;
        what = "digital zero";
    } else if (c.name == "noise") {
        feed.kind = platform::sim::AudioFeed::Kind::noise;
        feed.noiseLevel = static_cast<float>(c.level);
        what = "noise of RMS " + fmt::format("{:g}", c.level);
    } else {
        // Taken for every word that has no branch above. A new kind of feed needs a branch of its
        // own, or it would silently deliver nothing.
        feed.kind = platform::sim::AudioFeed::Kind::none;
        what = "no buffers at all";
    }
    audio.setFeed(uid, std::move(feed));
    note(uid + " delivers " + what);
    dispatch::Scheduler::advance(0);
}

// Three rows of the language end here and are told apart by the kind; the name says whether the
// input or the output side is meant. The failures return before the last line, so the program gets
// its time to react after a change that took place.
void Runner::changeDevices(const Command& c) {
    auto& audio = Desktop::current().audio();
    const bool input = c.name == "input";
    switch (c.kind) {
    case Kind::deviceAdd: {
        if (audio.deviceWithUID(c.uid)) {
            fail(c, "a device with the UID " + quoteText(c.uid) + " is plugged in already");
            return;
        }
        // A plain USB device: a mono microphone or a stereo output, 48 kHz, one settable volume.
        platform::sim::AudioDeviceSpec spec;
        spec.uid = c.uid;
        spec.name = c.text;
        spec.nominalSampleRate = 48000;
        platform::sim::VolumeElement main;
        main.present = true;
        main.value = 0.5f;
        if (input) {
            spec.inputChannels = 1;
            spec.inputVolume[0] = main;
        } else {
            spec.outputChannels = 2;
            spec.outputVolume[0] = main;
        }
        std::uint32_t id = audio.addDevice(std::move(spec));
        note("plugged in the " + c.name + " " + quoteText(c.text) + " (" + c.uid + ", id " +
             std::to_string(id) + ")");
        break;
    }
    case Kind::deviceRemove:
        if (!audio.removeDevice(c.uid)) {
            fail(c, "no device has the UID " + quoteText(c.uid));
            return;
        }
        note("unplugged " + c.uid);
        break;
    case Kind::deviceDefault: {
        auto device = audio.deviceWithUID(c.uid);
        // A device is accepted for a side on which it has channels: a plain output cannot be made
        // the default input. An unknown UID gives the same message.
        if (!device || (input ? device->spec.inputChannels : device->spec.outputChannels) == 0) {
            fail(c, "no " + c.name + " device has the UID " + quoteText(c.uid));
            return;
        }
        if (!(input ? audio.setDefaultInput(c.uid) : audio.setDefaultOutput(c.uid))) {
            fail(c, "the system did not take it as the default " + c.name);
            return;
        }
        note("the default " + c.name + " is " + c.uid);
        break;
    }
    default: return;
    }
    settle();
}

void Runner::printAudio(const Command&) {
    dispatch::Scheduler::advance(0);
    auto& audio = Desktop::current().audio();
    // Also the test for an empty list after the loop: it is still true when no device was printed.
    bool first = true;
    for (const auto& device : audio.devices()) {
        const auto& spec = device.spec;
        std::string line = std::to_string(device.id) + " " + (spec.uid.empty() ? "(no UID)" : spec.uid) +
                           " " + (spec.name ? quoteText(*spec.name) : "(no name)") + ":";
        if (spec.inputChannels)
            line += " input " + std::to_string(spec.inputChannels) + " ch, " +
                    volumeText(audio, device.id, true) + ";";
        if (spec.outputChannels)
            line += " output " + std::to_string(spec.outputChannels) + " ch, " +
                    volumeText(audio, device.id, false) + ";";
        line += fmt::format(" {:g} Hz", spec.nominalSampleRate);
        out_ << (first ? "  audio:  " : "          ") << shownLine(line) << "\n";
        first = false;
    }
    if (first) out_ << "  audio:  no devices\n";
    // The default may name a device that is no longer there, which reads "none"; a device that is
    // there without a UID reads "(no UID)".
    auto uidOf = [&](std::uint32_t id) {
        auto device = audio.device(id);
        if (!device) return std::string("none");
        return device->spec.uid.empty() ? std::string("(no UID)") : device->spec.uid;
    };
    // The volumes on the two default lines are what the program's own reading gives, while the
    // device lines above show the hardware's elements. Printed together, they show whether the
    // program sees what the hardware has.
    out_ << "  default input:  " << shownLine(uidOf(audio.defaultInput())) << ", volume "
         << percent(MicVolume::current()) << "\n";
    out_ << "  default output: " << shownLine(uidOf(audio.defaultOutput())) << ", volume "
         << percent(SystemVolume::current()) << "\n";
    out_ << "  microphone permission: " << permissionText(audio) << "\n";
    out_ << "  system audio: " << shownLine(systemAudioText(audio.systemAudio()))
         << (audio.aggregateStalled() ? ", audio devices stalled" : "") << "\n";
    out_ << "  system audio permission: " << systemAudioPermissionText(audio) << "\n";
    // Destroyed taps and aggregate devices stay in the records with a mark and are passed over
    // below. A capture that was taken down completely therefore ends in the line that says none.
    bool anyCaptureObject = false;
    for (const auto& tap : audio.processTapRecords()) {
        if (tap.destroyed) continue;
        anyCaptureObject = true;
        const auto& d = tap.description;
        out_ << "  process tap " << tap.id << ": " << shownLine(quoteText(d.name)) << ", UUID " << d.uuid
             << (d.isPrivate ? ", private" : ", public") << (d.mono ? ", mono" : ", stereo")
             << (d.muteBehavior == platform::audio::hardware::TapMuteBehavior::unmuted ? ", unmuted"
                                                                                       : ", muted")
             << "\n";
    }
    for (const auto& device : audio.aggregateDeviceRecords()) {
        if (device.destroyed) continue;
        anyCaptureObject = true;
        const auto& d = device.description;
        const auto text = [&](const char* key) {
            return d.contains(key) && d[key].is_string() ? d[key].get<std::string>() : std::string("none");
        };
        out_ << "  aggregate device " << device.id << ": " << shownLine(quoteText(text("name"))) << ", UID "
             << shownLine(text("uid")) << (d.value("private", false) ? ", private" : ", public")
             << ", sub-devices " << shownLine(subListText(d, "subdevices")) << ", taps "
             << shownLine(subListText(d, "taps")) << ", main device " << shownLine(text("master"))
             << fmt::format(", {:g} Hz", device.sampleRate) << "\n";
    }
    if (!anyCaptureObject) out_ << "  process taps and aggregate devices: none\n";
}

void Runner::setSystemAudio(const Command& c) {
    auto& audio = Desktop::current().audio();
    // These two words change whether the devices deliver and return early, so that what was set to
    // play is still set when the devices deliver again.
    if (c.name == "stall" || c.name == "resume") {
        audio.setAggregateStalled(c.name == "stall");
        note(c.name == "stall" ? "the audio devices stop delivering" : "the audio devices deliver again");
        dispatch::Scheduler::advance(0);
        return;
    }
    platform::sim::SystemAudio playing;
    if (c.name == "file") {
        const auto found = existingFile(c, c.text);
        if (!found) return;
        const fs::path& file = *found;
        playing.kind = platform::sim::SystemAudio::Kind::file;
        playing.file = file;
    } else if (c.name == "tones") {
        playing.kind = platform::sim::SystemAudio::Kind::tones;
        playing.text = c.text;
    }
    // Reached by every other word as well. With neither a file nor tones, the fresh SystemAudio
    // value made above replaces what was playing.
    audio.setSystemAudio(playing);
    note("the system audio plays " + systemAudioText(playing));
    dispatch::Scheduler::advance(0);
}

void Runner::setSystemAudioPermission(const Command& c) {
    auto& audio = Desktop::current().audio();
    // A word other than "granted" and "denied" ends up as silent, so the reader of the language
    // has to let no others through.
    audio.setSystemAudioPermission(c.name == "granted"  ? platform::sim::SystemAudioPermission::granted
                                   : c.name == "denied" ? platform::sim::SystemAudioPermission::denied
                                                        : platform::sim::SystemAudioPermission::silent);
    note("system audio permission: " + systemAudioPermissionText(audio));
    dispatch::Scheduler::advance(0);
}

void Runner::setAccessibilityPermission(const Command& c) {
    // The system's prompt only leads to the list, so what it leaves is what the list holds.
    Desktop::current().setAccessibilityTrusted(c.name == "granted");
    note("accessibility permission: " + c.name);
    dispatch::Scheduler::advance(0);
}

void Runner::expectVolume(const Command& c) {
    dispatch::Scheduler::advance(0);
    const bool input = c.name == "input";
    auto volume = input ? MicVolume::current() : SystemVolume::current();
    if (!volume)
        fail(c, "the default " + c.name + " has no volume that can be read");
    else if (std::lround(double(*volume) * 100) != c.number)
        fail(c, "found " + percent(volume));
}

namespace {

// The two label colours are shown by their role and any other colour by its components, so output
// stays readable where the indicator uses the standard colours.
std::string colourName(ui::Color colour) {
    if (colour == ui::Color::label()) return "label";
    if (colour == ui::Color::secondaryLabel()) return "secondary label";
    return fmt::format("rgba({:g},{:g},{:g},{:g})", colour.red, colour.green, colour.blue, colour.alpha);
}

// The window the indicator shows in: the island's panel while it hosts, else the floating panel.
std::shared_ptr<ui::AppWindow> indicatorWindow(const VoiceIndicator& indicator) {
    if (indicator.islandOn() && indicator.islandIfMade()) return indicator.islandIfMade()->panel();
    return indicator.panel();
}

} // namespace

void Runner::printIndicator(const Command&) {
    dispatch::Scheduler::advance(0);
    auto& indicator = VoiceIndicator::shared();
    auto window = indicatorWindow(indicator);
    if (!window) {
        out_ << "  indicator: never shown\n";
        return;
    }
    // Indexed by the number of the mode, so the words have to stand in the order of
    // VoiceIndicator::Mode.
    static constexpr const char* modes[] = {"recording", "processing", "toast"};
    auto f = window->frame();
    out_ << "  indicator: " << modes[static_cast<int>(indicator.mode())] << " in the "
         << (indicator.islandOn() ? "notch island" : "panel") << ", "
         << (indicator.isVisible() ? "on screen" : "hidden")
         << fmt::format(" at ({:g},{:g}) {:g} × {:g}", f.x, f.y, f.width, f.height) << "\n";
    const auto& label = indicator.label();
    out_ << "  label: " << shownLine(quoteText(label.text())) << " in " << colourName(label.textColor())
         << "\n";
    if (indicator.islandOn()) {
        auto& live = indicator.liveLabel();
        out_ << "  live row: " << (live.isHidden() ? std::string("none") : shownLine(quoteText(live.text())))
             << "\n";
    }
    if (!label.toolTip().empty()) out_ << "  tool tip: " << shownLine(quoteText(label.toolTip())) << "\n";
}

// Three rows share this action. The first wants nothing on screen, the second the label's exact
// text, the third the window's origin. The last two fail on a hidden indicator before they compare
// anything, so old text in a hidden label cannot satisfy them.
void Runner::expectIndicator(const Command& c) {
    dispatch::Scheduler::advance(0);
    auto& indicator = VoiceIndicator::shared();
    bool visible = indicator.isVisible();
    if (c.kind == Kind::expectNoIndicator) {
        if (visible) fail(c, "the indicator shows " + quoteText(indicator.label().text()));
        return;
    }
    if (!visible) {
        fail(c, "the indicator is not on screen");
        return;
    }
    if (c.kind == Kind::expectIndicator) {
        if (indicator.label().text() != c.text) fail(c, "found " + quoteText(indicator.label().text()));
        return;
    }
    auto window = indicatorWindow(indicator);
    auto f = window ? window->frame() : ui::Rect{};
    // Compared without tolerance; the numbers in the message are the ones print indicator shows.
    if (f.x != c.x || f.y != c.y) fail(c, fmt::format("found ({:g},{:g})", f.x, f.y));
}

void Runner::clickToast(const Command& c) {
    dispatch::Scheduler::advance(0);
    auto& indicator = VoiceIndicator::shared();
    auto window = indicatorWindow(indicator);
    if (!window || !indicator.isVisible() || indicator.mode() != VoiceIndicator::Mode::toast)
        return fail(c, "no toast is on screen");
    auto& label = indicator.label();
    const auto text = quoteText(label.text());
    const auto b = label.bounds();
    // The click is given to the window, so the middle of the label is first turned into the
    // window's coordinates.
    const auto point = label.convertToWindow(ui::Point{b.x + b.width / 2, b.y + b.height / 2});
    // The toast without an action lets the click through to whatever lies under it.
    if (!window->click(point)) {
        note("the click went through the toast " + text + " (it has no click action)");
        settle();
        return;
    }
    note("clicked the toast " + text);
    settle();
}

namespace {

std::string entryLine(const HistoryEntry& entry) {
    std::string line(rawValue(entry.resolvedKind()));
    if (entry.app) line += " from " + quoteText(*entry.app);
    line += ", audio " + yesNo(entry.audio.has_value());
    line += ", wave " + std::to_string(entry.wave ? entry.wave->size() : 0);
    return line + ": " + quoteText(entry.text);
}

// As the history window reads it, expired entries dropped first; the change they make is
// announced before the runner goes on.
std::vector<HistoryEntry> shownHistory() {
    dispatch::Scheduler::advance(0);
    auto entries = VoiceHistory::shared().all();
    dispatch::Scheduler::advance(0);
    return entries;
}

} // namespace

void Runner::printHistory(const Command&) {
    auto entries = shownHistory();
    if (entries.empty()) out_ << "  history: empty\n";
    for (std::size_t i = 0; i < entries.size(); ++i)
        out_ << "  history " << i + 1 << ": " << shownLine(entryLine(entries[i])) << "\n";
}

// The two directions differ in strictness. The positive check wants an entry whose whole text is
// equal, while the negative one fails as soon as an entry merely contains the text.
void Runner::expectHistory(const Command& c) {
    auto entries = shownHistory();
    if (c.kind == Kind::expectHistory) {
        if (std::none_of(entries.begin(), entries.end(),
                         [&](const HistoryEntry& e) { return e.text == c.text; }))
            fail(c, entries.empty() ? std::string("the history is empty")
                                    : "no entry is " + quoteText(c.text) + "; the last is " +
                                          quoteText(entries.back().text));
        return;
    }
    auto found = std::find_if(entries.begin(), entries.end(), [&](const HistoryEntry& e) {
        return e.text.find(c.text) != std::string::npos;
    });
    if (found != entries.end()) fail(c, "the history holds " + quoteText(found->text));
}

void Runner::damageHistory(const Command& c) {
    const auto path = VoiceHistory::fileURL();
    std::error_code ec;
    if (c.name == "folder") {
        // This case comes before the test for a file, so it works without a history too: removing
        // what is not there is no error. Afterwards a folder stands where the program looks for
        // its file.
        fs::remove(path, ec);
        fs::create_directory(path, ec);
    } else if (!fs::is_regular_file(fs::symlink_status(path, ec))) {
        // The test looks at the entry itself, so a link in the file's place is not damaged through
        // to its target.
        fail(c, "there is no history file to damage yet");
        return;
    } else if (c.name == "flip") {
        auto bytes = platform::system::readFile(path).value_or("");
        // Changes one bit of the middle byte and keeps the length: in a file of 100 bytes it is
        // byte 50, counted from 0. An empty file has no byte to change and is written back as it
        // was.
        if (!bytes.empty()) bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x08);
        if (!platform::system::writeFileAtomically(path, bytes, 0600))
            ec = std::make_error_code(std::errc::io_error);
    } else {
        // The two remaining words cut the file, to nothing or to the given number of bytes. A
        // number beyond the present length makes the file longer, filled with zeros.
        fs::resize_file(path, c.name == "empty" ? 0 : static_cast<std::uintmax_t>(c.number), ec);
    }
    if (ec) {
        fail(c, "cannot damage the history: " + ec.message());
        return;
    }
    note("history.enc damaged: " + c.name + (c.name == "truncate" ? " to " + std::to_string(c.number) : ""));
}

void Runner::printFiles(const Command&) {
    std::vector<std::string> lines;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(VoiceHistory::dataDirectory(), ec)) {
        // The entry's own status, so a link is listed as a link, whatever it points to.
        const auto status = fs::symlink_status(entry.path(), ec);
        const char* kind = fs::is_symlink(status)        ? "link"
                           : fs::is_directory(status)    ? "folder"
                           : fs::is_regular_file(status) ? "file"
                                                         : "other";
        lines.push_back(fmt::format("  files history: {} ({}, {:04o})", entry.path().filename().string(),
                                    kind, static_cast<unsigned>(status.permissions()) & 0777u));
    }
    // A folder's entries come in no set order. Sorted, the output is the same from run to run.
    std::sort(lines.begin(), lines.end());
    if (lines.empty()) out_ << "  files history: empty\n";
    for (const auto& line : lines) out_ << line << "\n";
}

// An unreadable audio file is a failure and adds no entry. A clip that could not be saved, or was
// not because of the setting, still leaves an entry, without audio; the note says which of the two
// outcomes it was.
void Runner::addToHistory(const Command& c) {
    std::optional<std::string> clip;
    std::optional<std::vector<std::uint8_t>> wave;
    std::string audio = "no audio";
    if (!c.file.empty()) {
        const fs::path file = scriptPath(c.file);
        // 16 kHz mono, as a dictation hands its samples over.
        std::vector<float> samples;
        try {
            samples = murmelix::AudioConverter().resampleAudioFile(file.string());
        } catch (const std::exception& e) {
            fail(c, "cannot read the audio " + quoteText(file.string()) + ": " + e.what());
            return;
        }
        // What delivery does with a dictation's samples.
        if (auto saved = VoiceClips::save(samples)) {
            // The samples are at 16,000 a second, so 24,000 of them read "a clip of 1.5 s".
            audio = fmt::format("a clip of {:.1f} s", static_cast<double>(samples.size()) / 16000);
            // The identifier and the wave are moved out of the saved clip. Both end up in the same
            // entry, which ties the stored text to its audio file.
            clip = std::move(saved->id);
            wave = std::move(saved->wave);
        } else {
            audio = "no clip (saving audio is off, or the clip could not be written)";
        }
    }
    auto& history = VoiceHistory::shared();
    if (c.name == "dictation")
        history.add(c.text, clip, wave);
    else
        history.addImported(c.text, c.from, clip, wave,
                            c.name == "call" ? HistoryKind::call : HistoryKind::imported);
    note("handed to the history: " + c.name + " " + quoteText(c.text) +
         (c.from.empty() ? "" : " from " + quoteText(c.from)) + ", " + audio);
    dispatch::Scheduler::advance(0);
}

void Runner::switchHistoryLock(const Command& c) {
    const bool on = c.kind == Kind::historyLock;
    std::optional<bool> done;
    // Holds a local by reference, so the prompt has to call it before it returns. That is possible
    // because the dialog takes its scripted answers as it comes up; a dialog that has not finished
    // by then is reported below.
    auto completion = [&](bool ok) { done = ok; };
    if (on)
        HistoryGate::promptSetPassword(completion);
    else
        HistoryGate::promptDisable(completion);
    // Noted at once, so that the dialog's lines stand before the result. The call that play makes
    // after the command finds these alerts already passed.
    noteNewAlerts();
    if (!done) {
        fail(c, "the lock's dialog never finished");
        return;
    }
    // The state is read from the gate itself, and a completion that says no is a note and not a
    // failure. A script can refuse the password and then check that nothing changed.
    note(std::string("the history lock is ") + (HistoryGate::enabled() ? "on" : "off") +
         (*done ? ""
          : on  ? " (no password was set)"
                : " (the password was not given)"));
    dispatch::Scheduler::advance(0);
}

void Runner::addSnippet(const Command& c) {
    // As the editor hands its list over: the whole list, the new pair last.
    PairListStore& store = c.name == "autoreplace" ? static_cast<PairListStore&>(SnippetStore::shared())
                                                   : TextSnippetStore::shared();
    // The store takes a whole list, so the present pairs are read, the new one is added and all
    // are handed back. The number in the note is asked of the store again and shows what it kept.
    auto pairs = store.pairs();
    pairs.emplace_back(c.path[0], c.path[1]);
    store.setAll(pairs);
    note(std::string(c.name == "autoreplace" ? "autoreplace snippets: " : "text snippets: ") +
         std::to_string(store.pairs().size()) + " stored");
    dispatch::Scheduler::advance(0);
}

namespace {

// What a label shows in its frame: its first line, cut to the width.
std::string shownLabel(const ui::Label* label) {
    if (!label) return "";
    // Laid out at the label's present width, so a text too long for the row is shown cut, as a
    // user would see it.
    auto lines = label->lines(label->frame().width);
    return lines.empty() ? std::string() : lines.front();
}

// The middle of a view, on the screen.
ui::Point screenMiddle(const ui::View& view, const ui::AppWindow& window) {
    auto b = view.bounds();
    // First into the window, then to the screen: a middle at (50, 10) in a window whose frame
    // starts at (300, 300) gives (350, 310).
    auto inWindow = view.convertToWindow({b.width / 2, b.height / 2});
    auto frame = window.frame();
    return {frame.x + inWindow.x, frame.y + inWindow.y};
}

} // namespace

void Runner::printPicker(const Command&) {
    dispatch::Scheduler::advance(0);
    auto& picker = SnippetPicker::shared();
    if (!picker.isOpen()) {
        out_ << "  picker: closed\n";
        return;
    }
    const auto& rows = picker.rows();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto& row = *rows[i];
        std::string key = shownLabel(row.keyLabel.get());
        out_ << "  row " << i + 1 << ": " << (key.empty() ? std::string("   ") : "[" + key + "]") << " "
             << shownLine(quoteText(shownLabel(row.nameLabel.get()))) << "  "
             << shownLine(quoteText(shownLabel(row.textLabel.get()))) << "\n";
    }
    out_ << "  footer: " << quoteText(picker.footer() ? picker.footer()->text() : "") << "\n";
    out_ << "  scrolls: " << yesNo(picker.list() && picker.list()->showsVerticalScroller()) << "\n";
}

void Runner::usePicker(const Command& c) {
    dispatch::Scheduler::advance(0);
    auto& picker = SnippetPicker::shared();
    if (!picker.isOpen() || !picker.panel()) {
        fail(c, "the picker is not open");
        return;
    }
    const auto& rows = picker.rows();
    // Handled before the rows, since leaving the picker names no row.
    if (c.kind == Kind::pickerLeave) {
        // Well clear of the panel.
        auto frame = picker.panel()->frame();
        ui::AppWindow::movePointer({frame.x - 200, frame.y - 200});
        dispatch::Scheduler::advance(0);
        note("the pointer left the picker");
        return;
    }
    // Rows are counted from 1 in the script, and the list below from 0.
    if (c.number > static_cast<int>(rows.size())) {
        fail(c, "the picker has " + std::to_string(rows.size()) + " row(s)");
        return;
    }
    const auto& row = *rows[static_cast<std::size_t>(c.number - 1)];
    // A row out of sight is scrolled to first, as a person would with the wheel: to the list's
    // bottom edge (the rows run top-down in a flipped document).
    if (auto list = picker.list(); list && list->contentView()) {
        auto& clip = *list->contentView();
        auto visible = clip.documentVisibleRect();
        auto f = row.frame();
        if (f.y < visible.y || f.maxY() > visible.maxY()) {
            // With a visible stretch from 0 to 200 and a row from 240 to 270, the list scrolls to
            // 270 − 200 = 70 and the row rests on the bottom edge. A row above the stretch is
            // brought to the top edge instead.
            clip.scrollToPoint({0, f.y < visible.y ? f.y : f.maxY() - visible.height});
            list->reflectScrolledClipView();
            dispatch::Scheduler::advance(0);
            note("scrolled the list to row " + std::to_string(c.number));
        }
    }
    // Worked out after the scroll, because the scroll moves the row on the screen.
    auto point = screenMiddle(row, *picker.panel());
    ui::AppWindow::movePointer(point);
    if (c.kind == Kind::pickerHover) {
        dispatch::Scheduler::advance(0);
        note("the pointer rests on row " + std::to_string(c.number));
        return;
    }
    // The pointer moves in screen coordinates and the panel's click takes its own, so the origin
    // of the frame is taken off again. The pointer is moved first, so the click falls on a row the
    // pointer already rests on.
    auto frame = picker.panel()->frame();
    picker.panel()->click({point.x - frame.x, point.y - frame.y});
    note("clicked row " + std::to_string(c.number));
    dispatch::Scheduler::advance(speed_);
    showFieldIfChanged();
}

void Runner::printTip(const Command&) {
    dispatch::Scheduler::advance(0);
    auto tip = SnippetPicker::shared().tipPanel();
    if (!tip || !tip->isVisible()) {
        out_ << "  tip: none\n";
        return;
    }
    std::vector<std::string> lines;
    // A std::function, because the collector calls itself for the subviews. Labels are taken in
    // the order of the view tree, with their lines as they wrap at the present width.
    std::function<void(const ui::View&)> collect = [&](const ui::View& view) {
        if (auto* label = dynamic_cast<const ui::Label*>(&view))
            for (auto& line : label->lines(label->frame().width)) lines.push_back(line);
        for (const auto& sub : view.subviews()) collect(*sub);
    };
    if (tip->contentView()) collect(*tip->contentView());
    auto f = tip->frame();
    out_ << "  tip: " << fmt::format("{:g}×{:g} at ({:g}, {:g})", f.width, f.height, f.x, f.y) << "\n";
    for (const auto& line : lines) out_ << "    " << shownLine(quoteText(line)) << "\n";
}

namespace {

// The snippets page's editor of the list (the text snippets' is the one that reorders) in a window
// of the program on screen, with that window.
std::shared_ptr<SnippetsEditor> pageEditor(bool text, std::shared_ptr<ui::AppWindow>& window) {
    // Looks through the visible windows in their order and stops at the first match. The window is
    // written together with a result, so on null the caller's value is as it was.
    std::function<std::shared_ptr<SnippetsEditor>(const std::shared_ptr<ui::View>&)> search =
        [&](const std::shared_ptr<ui::View>& view) -> std::shared_ptr<SnippetsEditor> {
        // A hidden view is left out with everything in it, so an editor on a page that is not
        // showing is not found.
        if (!view || view->isHidden()) return nullptr;
        if (auto editor = std::dynamic_pointer_cast<SnippetsEditor>(view))
            return editor->allowsReorder() == text ? editor : nullptr;
        for (const auto& sub : view->subviews())
            if (auto found = search(sub)) return found;
        // No editor in this branch; the search goes on with the next view.
        return nullptr;
    };
    for (const auto& shown : ui::AppWindow::visibleWindows())
        if (auto found = search(shown->contentView())) {
            window = shown;
            return found;
        }
    return nullptr;
}

// The page scrolled so that the editor's top is in view, as a person scrolls to it before a drag.
void scrollEditorIntoView(SnippetsEditor& editor) {
    // Goes up from the editor to the nearest scroll view that has a document, scrolls that one and
    // stops. An editor that lies in none is left where it is.
    for (ui::View* v = editor.superview(); v; v = v->superview()) {
        auto* scroll = dynamic_cast<ui::ScrollView*>(v);
        if (!scroll || !scroll->documentView()) continue;
        const auto& document = scroll->documentView();
        const ui::Point top = document->convertFromWindow(
            editor.convertToWindow({0, editor.isFlipped() ? 0 : editor.bounds().height}));
        // The distance of the editor's top from the document's top, whichever way the document
        // counts. A distance of 300 scrolls to 290, which leaves ten points above the editor; one
        // of 4 gives 0, as the scroll does not go above the document.
        const double y = document->isFlipped() ? top.y : document->bounds().height - top.y;
        scroll->contentView()->scrollToPoint({0, std::max(0.0, y - 10)});
        scroll->reflectScrolledClipView();
        return;
    }
}

} // namespace

// Looked up anew for each command, as the page can be opened or closed in between. An editor on a
// visible page comes before the runner's own. When neither is there, the result and the window are
// null, and the callers test for that.
std::shared_ptr<SnippetsEditor> Runner::usedEditor(std::shared_ptr<ui::AppWindow>& window) const {
    if (!editorList_.empty())
        if (auto onPage = pageEditor(editorList_ == "text", window)) return onPage;
    window = editorWindow_;
    return editor_;
}

void Runner::openEditor(const Command& c) {
    // At most one editor is in use, so the one before is let go first. The close also clears
    // editorList_, which is why the list is set after it.
    closeEditor();
    const bool text = c.name == "text";
    editorList_ = c.name;
    std::shared_ptr<ui::AppWindow> pageWindow;
    if (auto onPage = pageEditor(text, pageWindow)) {
        // The settings window's snippets page holds it already.
        note(std::string("the snippets page shows the ") + (text ? "text snippets" : "autoreplace") +
             " editor with " + std::to_string(onPage->rows().size() - 1) + " row(s) filled");
        return;
    }
    PairListStore& store =
        text ? static_cast<PairListStore&>(TextSnippetStore::shared()) : SnippetStore::shared();
    // As the settings window's snippets page embeds them.
    editor_ = text ? SnippetsEditor::make({0, 0, 520, 200}, store, "snip.phName", "snip.phText", true, true)
                   : SnippetsEditor::make({0, 0, 520, 200}, store, "snip.phTrigger", "snip.phExpansion",
                                          false, true);
    // The width is fixed and the height follows the content. A fitting height of 150 gives an
    // editor of 520 by 150 in a window of 560 by 190, with 20 points free on each side.
    auto size = editor_->fittingSize();
    editor_->setFrame({20, 20, 520, size.height});
    editor_->layoutSubtree();
    editorWindow_ = ui::AppWindow::make({300, 300, 560, size.height + 40},
                                        ui::StyleMask::titled | ui::StyleMask::closable);
    auto content = std::make_shared<ui::View>(ui::Rect{0, 0, 560, size.height + 40});
    content->addSubview(editor_);
    editorWindow_->setContentView(content);
    // The program is brought to the front and the window made key before anything is typed, since
    // the fields need a key window to take the focus as they do for a person.
    ui::activateIgnoringOtherApps();
    editorWindow_->makeKeyAndOrderFront();
    dispatch::Scheduler::advance(0);
    note(std::string("the ") + (text ? "text snippets" : "autoreplace") + " editor is open with " +
         std::to_string(editor_->rows().size() - 1) + " row(s) filled");
}

// Works on the real fields, buttons and grips of the row, so that what the editor does on a
// change, a delete or a drop happens here too. A part that is missing or hidden is a failure,
// because a person could not use it either.
void Runner::useEditor(const Command& c) {
    std::shared_ptr<ui::AppWindow> window;
    auto editor = usedEditor(window);
    if (!editor || !window) {
        fail(c, "no editor is open");
        return;
    }
    auto rows = static_cast<int>(editor->rowViewCount());
    // Turns a row of the script, counted from 1, into an index from 0 and reports a row past the
    // end. It expects 1 or more. The drag uses it for both of its rows.
    auto rowIndex = [&](int row) -> std::optional<std::size_t> {
        if (row > rows) {
            fail(c, "the editor has " + std::to_string(rows) + " row(s)");
            return std::nullopt;
        }
        return static_cast<std::size_t>(row - 1);
    };
    auto at = rowIndex(c.number);
    if (!at) return;
    if (c.kind == Kind::editorType) {
        auto field = c.name == "left" ? editor->leftField(*at) : editor->rightField(*at);
        if (!field) return fail(c, "row " + std::to_string(c.number) + " has no such field");
        // The field needs the focus before it is typed into, as the change is reported through the
        // window's first responder.
        window->makeFirstResponder(field.get());
        // Select all, then type: clearing is one change, each character another.
        if (!field->stringValue().empty()) field->userReplaceText("");
        if (!c.text.empty()) field->userType(c.text);
        note("typed into row " + std::to_string(c.number) + " " + c.name);
    } else if (c.kind == Kind::editorDelete) {
        auto button = editor->deleteButton(*at);
        if (!button || button->isHidden())
            return fail(c, "row " + std::to_string(c.number) + " has no delete button");
        button->performClick();
        note("deleted row " + std::to_string(c.number));
    } else {
        auto to = rowIndex(c.toRow);
        if (!to) return;
        auto grip = editor->grip(*at);
        if (!grip || grip->isHidden()) return fail(c, "row " + std::to_string(c.number) + " shows no grip");
        // An editor on a page may lie below the visible part of it. The runner's own editor fills
        // its window and needs no scroll.
        if (editor != editor_) scrollEditorIntoView(*editor);
        // Worked out before the press, from the rows as they stand at rest.
        auto end = editor->dragPointInWindow(*at, *to);
        window->pressMouse(editor->gripPointInWindow(*at));
        window->dragMouse(end);
        window->releaseMouse(end);
        note("dragged row " + std::to_string(c.number) + " to row " + std::to_string(c.toRow));
        // The drop's animation.
        dispatch::Scheduler::advance(0.2);
    }
    dispatch::Scheduler::advance(0);
}

void Runner::printEditor(const Command&) {
    dispatch::Scheduler::advance(0);
    std::shared_ptr<ui::AppWindow> window;
    auto editor = usedEditor(window);
    if (!editor) {
        out_ << "  editor: closed\n";
        return;
    }
    for (std::size_t i = 0; i < editor->rowViewCount(); ++i) {
        // Shows an empty field by its placeholder in round brackets, so it cannot be mistaken for
        // a typed text, which stands in quotation marks. A dash means that the row has no such
        // field.
        auto shown = [](const std::shared_ptr<ui::TextField>& field) {
            if (!field) return std::string("-");
            if (!field->stringValue().empty()) return quoteText(field->stringValue());
            if (!field->placeholderString().empty()) return "(" + field->placeholderString() + ")";
            return std::string("\"\"");
        };
        auto grip = editor->grip(i);
        auto trash = editor->deleteButton(i);
        out_ << "  row " << i + 1 << ": " << (grip && !grip->isHidden() ? "≡ " : "")
             << shownLine(shown(editor->leftField(i))) << " | " << shownLine(shown(editor->rightField(i)))
             << (trash && !trash->isHidden() ? "  [delete]" : "") << "\n";
    }
    out_ << "  table: " << fmt::format("{:g}", editor->tableHeight()) << " high, scrolls "
         << yesNo(editor->scrolls()) << "\n";
}

void Runner::closeEditor(const Command&) {
    // A page's editor stays on its page; the commands only let go of it.
    editorList_.clear();
    // With no window of its own there is nothing to close or to note; openEditor comes through
    // here each time.
    if (!editor_) return;
    if (editorWindow_) editorWindow_->close();
    editor_.reset();
    editorWindow_.reset();
    dispatch::Scheduler::advance(0);
    note("the editor is closed");
}

void Runner::copyInFront(const Command& c) {
    auto& desktop = Desktop::current();
    auto front = desktop.frontmost();
    if (!front) {
        fail(c, "no application is in front to copy");
        return;
    }
    ui::PasteboardItem item;
    const std::string& text = c.text;
    // The same bytes are offered under each type the script names, in the script's order. The
    // application in front is just named in the note; the pasteboard is written directly.
    for (const auto& type : c.path) item.entries.emplace_back(type, ui::Bytes(text.begin(), text.end()));
    desktop.pasteboard().replace({std::move(item)});
    std::string types;
    for (const auto& type : c.path) types += (types.empty() ? "" : ", ") + type;
    note(front->localizedName + " copies " + quoteText(text) + " as " + types);
    dispatch::Scheduler::advance(0);
}

// Ends the process, unless a kill has done so already, and starts a new one on the same machine.
// What the script had put into the process is gone by then and is put back here: the environment,
// the tone models, the scripted Whisper runtime, the addresses of the feed and of the feedback
// service, and the panel answers still open. A command that installs something of that kind needs
// its line here.
void Runner::relaunch(const Command& c) {
    // Requests that a silent service holds are let go first, as the program's network work waits
    // for them and would hold up the quit.
    releaseFeedbackRequests();
    // A killed program has ended already: it only starts.
    bool tones = tonesAtKill_;
    if (killed_) {
        killed_ = false;
        // What the script's looks made meanwhile (print caps reads the settings) is not the new
        // process's.
        endProcess(program_);
    } else {
        // The menu's Quit, confirmed.
        ui::Application::shared().terminate();
        if (!program_.hasQuit()) {
            // The old program is still running then, so nothing of it is taken down and no second
            // one is started.
            fail(c, "the program did not quit");
            return;
        }
        note("the program quit with status " + std::to_string(**program_.exitStatus));
        // A status other than 0 is a failure, but the new start still takes place, so the lines
        // after this one can be played.
        if (**program_.exitStatus != 0)
            fail(c, "it quit with status " + std::to_string(**program_.exitStatus));
        // What it logged on the way out reaches the file, as its exit handler sees to.
        qvLogFlush();
        // Remembered before the registration is dropped. The registration belongs to the old
        // process, and the fact that there was one decides whether the new process gets its own;
        // after a kill, tonesAtKill_ carries the same fact.
        tones = toneModels_.has_value();
        toneModels_.reset();
        editor_.reset();
        editorWindow_.reset();
        welcome_.reset();
        endProcess(program_);
    }

    // The new process finds in the stand-ins what this script put there.
    processFacts(systemLog_);
    // Set in the order of the script, so that the last value wins for a name that was set twice.
    for (const auto& [name, value] : environment_) foundation::ProcessInfo::setEnvironment(name, value);
    if (tones) toneModels_.emplace();
    // The same runtime object goes into the new process, so the answer that was scripted before
    // the restart still holds.
    if (whisper_) platform::whisper::installRuntime(whisper_);
    prepareUpdates();
    prepareFeedback();
    dispatch::Scheduler::advance(0);
    if (beforeStart) beforeStart();
    program_ = startProgram();
    if (!program_.failure.empty()) {
        fail(c, "the program did not start again: " + program_.failure);
        return;
    }
    if (afterStart) afterStart();
    // The answers scripted for open panels that did not come yet are the new process's.
    shownPanels_ = 0;
    // An answer leaves the queue when noteNewPanels pairs it with a panel, so those still in it
    // are waiting for one. The count of panels starts again at 0 beside it, because the new
    // process has shown none.
    for (const auto& answer : panelAnswers_) ui::OpenPanel::scriptAnswer({answer.choose});
    shownSavePanels_ = 0;
    for (const auto& answer : savePanelAnswers_) ui::SavePanel::scriptAnswer({answer.choose});
    note("started again on the same profile");
}

void Runner::killProgram(const Command&) {
    // Nothing runs on its way out, and nothing it still held (its unflushed log lines, its unsaved
    // preferences, the fragment a segment was writing) reaches its files.
    tonesAtKill_ = toneModels_.has_value();
    toneModels_.reset();
    editor_.reset();
    editorWindow_.reset();
    welcome_.reset();
    editorList_.clear();
    releaseFeedbackRequests();
    killProcess(program_);
    // From here play runs just those rows whose flags allow it without a running program, until
    // relaunch clears this.
    killed_ = true;
    note("the program was killed (kill -9)");
}

void Runner::crashHelper(const Command& c) {
    namespace CrashReporter = platform::foundation::CrashReporter;
    const auto fault = CrashReporter::faultNamed(c.name);
    if (!fault) {
        fail(c, "no such fault: " + c.name);
        return;
    }
    // A copy of the program's process that dies from the fault; the report is dated by the
    // machine's clock.
    auto run = CrashReporter::runHelper([fault] { CrashReporter::commitFault(*fault); },
                                        [] { return dispatch::Clock::secondsSince1970(); });
    // Three outcomes are told apart: a helper that did not start, one that ended without leaving a
    // report, and one with a report. A script that tests crash handling needs the last, so the
    // first two are failures.
    if (!run.termination) {
        fail(c, "the helper did not start: " + run.error);
        return;
    }
    if (!run.report) {
        fail(c, "the helper (pid " + std::to_string(run.pid) + ") left no crash report");
        return;
    }
    note("a helper (pid " + std::to_string(run.pid) + ") died from " +
         CrashReporter::signalName(run.termination->code).value_or("?") + "; the system wrote " +
         run.report->filename().string());
}

// The value is a pair of major and minor number. The third part is reported as 0.
void Runner::setSystemVersion(const Command& c) {
    const int major = c.value[0].get<int>();
    const int minor = c.value[1].get<int>();
    foundation::ProcessInfo::setOperatingSystemVersion({major, minor, 0});
    note(fmt::format("the system reports version {}.{}", major, minor));
    dispatch::Scheduler::advance(0);
}

void Runner::setDiskFree(const Command& c) {
    // No value stands for a volume whose attributes cannot be read, which the program may treat
    // otherwise than a volume with 0 bytes free.
    std::optional<std::int64_t> bytes;
    if (!c.value.is_null()) bytes = c.value.get<std::int64_t>();
    Desktop::current().setFreeDiskBytes(bytes);
    note(bytes ? fmt::format("the home volume has {} bytes free", *bytes)
               : std::string("the home volume's attributes cannot be read"));
    dispatch::Scheduler::advance(0);
}

namespace {
// How print opened shows the system's Accessibility prompt.
constexpr const char* accessibilityPromptLine = "prompt: accessibility";
} // namespace

void Runner::expectOpened(const Command& c) {
    dispatch::Scheduler::advance(0);
    auto urls = Desktop::current().openedURLs();
    // The prompts shown since the previous print opened count as what the system put up.
    const int prompts = Desktop::current().accessibilityPromptCount();
    // The text is looked for in the line that print opened would show, so "accessibility" is found
    // when a prompt came since that print.
    if (prompts > printedPrompts_ && std::string(accessibilityPromptLine).find(c.text) != std::string::npos)
        return;
    std::string opened;
    for (int i = printedPrompts_; i < prompts; ++i)
        opened += (opened.empty() ? "" : ", ") + std::string(accessibilityPromptLine);
    // Links have a mark of their own, and printState moves it as well as printOpened does; the
    // prompt mark above moves with printOpened alone.
    for (std::size_t i = printedURLs_; i < urls.size(); ++i) {
        if (urls[i].find(c.text) != std::string::npos) return;
        opened += (opened.empty() ? "" : ", ") + urls[i];
    }
    fail(c, "no link containing it was opened since the previous print (opened: " +
                (opened.empty() ? std::string("none") : opened) + ")");
}

void Runner::expectRevealed(const Command& c) {
    dispatch::Scheduler::advance(0);
    const auto revealed = Desktop::current().revealedFiles();
    for (std::size_t i = printedRevealed_; i < revealed.size(); ++i)
        if (revealed[i].string().find(c.text) != std::string::npos) return;
    fail(c, "no file containing it was shown in the file manager since the previous print opened");
}

// Puts prompts, links and revealed files in one list, in this order and not by time, and moves the
// three marks, so a second print right after it says none.
void Runner::printOpened(const Command&) {
    dispatch::Scheduler::advance(0);
    auto& desktop = Desktop::current();
    std::vector<std::string> lines;
    const int prompts = desktop.accessibilityPromptCount();
    for (int i = printedPrompts_; i < prompts; ++i) lines.emplace_back(accessibilityPromptLine);
    printedPrompts_ = prompts;
    const auto urls = desktop.openedURLs();
    for (std::size_t i = printedURLs_; i < urls.size(); ++i) lines.push_back(urls[i]);
    printedURLs_ = urls.size();
    const auto revealed = desktop.revealedFiles();
    for (std::size_t i = printedRevealed_; i < revealed.size(); ++i)
        lines.push_back("revealed " + revealed[i].string());
    printedRevealed_ = revealed.size();
    if (lines.empty()) out_ << "  opened: none\n";
    for (std::size_t i = 0; i < lines.size(); ++i)
        out_ << (i == 0 ? "  opened: " : "          ") << shownLine(lines[i]) << "\n";
}

void Runner::showBanner(const Command&) {
    dispatch::Scheduler::advance(0);
    const auto& notice = AppBanner::shared().notice();
    if (!notice) {
        out_ << "  banner: none\n";
        return;
    }
    std::string actions;
    for (const auto& action : notice->actions)
        actions += (actions.empty() ? "" : ", ") + quoteText(action.title) + (action.coral ? " (coral)" : "");
    out_ << "  banner:  " << shownLine(quoteText(notice->title)) << "\n"
         << "  body:    " << shownLine(quoteText(notice->body)) << "\n"
         << "  actions: " << (actions.empty() ? std::string("none") : shownLine(actions)) << "\n"
         << "  auto-dismiss: "
         << (notice->autoDismiss > 0 ? fmt::format("after {:g} s", notice->autoDismiss) : std::string("none"))
         << "\n";
}

void Runner::expectBanner(const Command& c) {
    dispatch::Scheduler::advance(0);
    const auto& notice = AppBanner::shared().notice();
    // Turns the check round: any banner is a failure here, whatever it says, and the text of the
    // command plays no part.
    if (c.kind == Kind::expectNoBanner) {
        if (notice) fail(c, "the banner " + quoteText(notice->title) + " is shown");
        return;
    }
    if (!notice)
        fail(c, "no banner is shown");
    else if (notice->title.find(c.text) == std::string::npos &&
             notice->body.find(c.text) == std::string::npos)
        fail(c, "the banner shows " + quoteText(notice->title) + ": " + quoteText(notice->body));
}

// An alert is answered as it comes up and is gone when the next command runs. The check therefore
// looks back over the alerts shown since the state was last printed, in their main and their
// informative text.
void Runner::expectAlert(const Command& c) {
    dispatch::Scheduler::advance(0);
    const auto& shown = ui::Alert::shown();
    std::string seen;
    for (std::size_t i = printedAlerts_; i < shown.size(); ++i) {
        const auto& alert = shown[i];
        if (alert.messageText.find(c.text) != std::string::npos ||
            alert.informativeText.find(c.text) != std::string::npos)
            return;
        seen += (seen.empty() ? "" : ", ") + quoteText(alert.messageText);
    }
    fail(c, seen.empty() ? std::string("no alert was shown") : "the alerts shown: " + seen);
}

void Runner::pressBanner(const Command& c) {
    dispatch::Scheduler::advance(0);
    auto& banner = AppBanner::shared();
    std::optional<std::size_t> index;
    std::string titles;
    if (const auto& notice = banner.notice()) {
        // The first action with the title is taken. The loop still goes on to the end, because the
        // failure message lists the titles of all the actions.
        for (std::size_t i = 0; i < notice->actions.size(); ++i) {
            if (!index && notice->actions[i].title == c.text) index = i;
            titles += (titles.empty() ? "" : ", ") + quoteText(notice->actions[i].title);
        }
    } else {
        fail(c, "no banner is shown");
        return;
    }
    const auto panel = banner.panel();
    // Action and button are matched by position, so an index is valid when there is a button for
    // it as well. Without a panel nothing is on screen that could be clicked.
    if (!index || *index >= banner.actionButtons().size() || !panel) {
        fail(c, "the banner has no action " + quoteText(c.text) +
                    " (its actions: " + (titles.empty() ? std::string("none") : titles) + ")");
        return;
    }
    // Clicked as a person clicks it: on screen, shown and enabled.
    const auto button = banner.actionButtons()[*index];
    if (!panel->isVisible() || button->isHidden() || !button->isEnabled()) {
        fail(c, "the action's button cannot be clicked (hidden, disabled or off screen)");
        return;
    }
    button->performClick();
    note("pressed " + quoteText(c.text));
    settle();
    showFieldIfChanged();
}

// Puts a model into the profile or takes it out, without telling the program. The two kinds
// differ: a Whisper model is a file with a line of text, the Parakeet set a folder that the tone
// installer fills.
void Runner::setModel(const Command& c) {
    std::error_code ec;
    if (c.kind == Kind::modelWhisper) {
        auto path = ModelPaths::modelPath(c.name);
        // The place comes from the program's own rule for the name. It is held against the sandbox
        // before anything is written, so a name that leads elsewhere writes nothing.
        if (!path || !inside(*path, sandbox_)) {
            fail(c, "no model file of that name can be in the profile's models folder");
            return;
        }
        // Only the scripted runtime reads it, and it loads any file.
        if (!platform::system::writeFileAtomically(*path, "scenario Whisper model " + c.name + "\n", 0600)) {
            fail(c, "could not write " + quoteText(path->string()));
            return;
        }
        note("the Whisper model " + quoteText(path->filename().string()) + " is installed");
        dispatch::Scheduler::advance(0);
        return;
    }
    const fs::path folder = ParakeetEngine::modelDir();
    // Tested before the branch that removes the folder with everything in it. The engine decides
    // where its store lies, and outside the sandbox it could be one that is in use.
    if (!inside(folder, sandbox_)) {
        fail(c, "the Parakeet model store " + quoteText(folder.string()) + " is outside the profile");
        return;
    }
    if (c.name == "none") {
        fs::remove_all(folder, ec);
        if (ec) {
            fail(c, "could not remove " + quoteText(folder.string()) + ": " + ec.message());
            return;
        }
        note("no Parakeet model is installed");
    } else {
        try {
            platform::sim::installToneModels(folder.parent_path());
        } catch (const std::exception& e) {
            fail(c, std::string("could not install the tone set: ") + e.what());
            return;
        }
        // Registered once; a second installation of the set keeps the registration that is there.
        if (!toneModels_) toneModels_.emplace();
        note("the tone set is installed as the Parakeet v3 set");
    }
    // Asks the engine itself at the end. After "tone" it has to find a model and after "none" it
    // must not, so an installation the engine does not accept fails here and not in a later line.
    if (ParakeetEngine::modelInstalled() != (c.name == "tone")) {
        fail(c, std::string("the engine finds ") + (c.name == "tone" ? "no" : "a") +
                    " Parakeet model installed");
        return;
    }
    dispatch::Scheduler::advance(0);
}

void Runner::answerWhisper(const Command& c) {
    // Installed with the first answer and kept in whisper_, from where relaunch puts it into the
    // next process.
    if (!whisper_) whisper_ = platform::whisper::ScriptedRuntime::install();
    // The present script is read, changed and set again, so its other settings stay as they are.
    // The new answer is one segment that replaces the segments before it.
    auto script = whisper_->script();
    script.segments = {platform::whisper::ScriptedRuntime::Segment{.text = c.text}};
    script.duration = c.seconds;
    whisper_->setScript(std::move(script));
    note("Whisper answers " + quoteText(c.text) + " after " + fmt::format("{:g}", c.seconds) + " s");
}

// Presses the key with its modifiers and leaves them down, recorded in held_ until releaseKey
// finds the entry by its key code. The record is what keeps the same key from being pressed twice.
void Runner::holdKey(const Command& c) {
    // A key is down as the main key of a hold or as a modifier that a hold pressed along with it.
    // Both count, so Shift held with a letter cannot be held again by itself.
    auto isDown = [&](std::int64_t key) {
        return std::any_of(held_.begin(), held_.end(), [&](const HeldKey& h) {
            return h.keyCode == key ||
                   std::find(h.modifiers.begin(), h.modifiers.end(), key) != h.modifiers.end();
        });
    };
    if (isDown(c.keyCode)) {
        fail(c, c.text + " is held already");
        return;
    }
    HeldKey held{c.keyCode, {}};
    const std::pair<bool, std::int64_t> wanted[] = {
        {c.modifiers.shift, KeyTable::shiftKey},   {c.modifiers.control, KeyTable::controlKey},
        {c.modifiers.option, KeyTable::optionKey}, {c.modifiers.command, KeyTable::commandKey},
        {c.modifiers.fn, KeyTable::fnKey},
    };
    // A modifier already down stays with the hold that pressed it.
    for (auto [on, key] : wanted)
        if (on && key != c.keyCode && !isDown(key)) held.modifiers.push_back(key);
    // After a hold of Shift+A, a hold of Shift+B is recorded as B alone, since Shift is down
    // already. Shift then goes up with the release of A, whose record has it.
    held_.push_back(held);
    // The queued work has a copy of the record, so a later change to held_ does not reach it. The
    // modifiers go down before the key, as the program must see them when the key arrives.
    dispatch::Queue::main().async([held] {
        auto& keyboard = Desktop::current().keyboard();
        for (auto key : held.modifiers) keyboard.press(key);
        keyboard.press(held.keyCode);
    });
    // The key is down from here: the time it is held is the script's, not a step's of its own.
    dispatch::Scheduler::advance(0);
    showFieldIfChanged();
}

void Runner::releaseKey(const Command& c) {
    auto it =
        std::find_if(held_.begin(), held_.end(), [&](const HeldKey& h) { return h.keyCode == c.keyCode; });
    if (it == held_.end()) {
        fail(c, c.text + " is not held (hold it first)");
        return;
    }
    // Copied first, because the erase makes the iterator invalid and the queued work still needs
    // the record.
    HeldKey held = *it;
    held_.erase(it);
    dispatch::Queue::main().async([held] {
        auto& keyboard = Desktop::current().keyboard();
        keyboard.release(held.keyCode);
        // The key is up by now; its modifiers follow in the reverse of the order in which they
        // went down, as when a chord is let go.
        for (auto key = held.modifiers.rbegin(); key != held.modifiers.rend(); ++key) keyboard.release(*key);
    });
    dispatch::Scheduler::advance(speed_);
    showFieldIfChanged();
}

// A command carries the number of its row, which is used in the language's table and in this one.
// The words of the row are compared at each use: tables that have got out of step throw here,
// before a wrong action could be played.
const CommandRow& Runner::rowOf(const Command& c) {
    const auto rows = commandTable();
    const auto language = scenarioLanguage();
    if (c.row >= rows.size() || c.row >= language.size() || rows[c.row].words != language[c.row].words)
        throw std::logic_error("the command table and the language differ at row " + std::to_string(c.row));
    return rows[c.row];
}

void Runner::execute(const Command& c) {
    const auto& row = rowOf(c);
    if (!quiet_ || (row.flags & CommandRow::prints)) {
        header();
        // Echoed before the action runs, so that its output, notes and failures stand below the
        // line they belong to.
        out_ << "> " << shownLine(c.source) << "\n";
    }
    (this->*row.act)(c);
}

void Runner::launchApp(const Command& c) {
    auto& desktop = Desktop::current();
    auto running = desktop.runningApplications();
    auto it = std::find_if(running.begin(), running.end(),
                           [&](const platform::sim::Application& a) { return a.bundleIdentifier == c.text; });
    int pid = 0;
    // An application that runs already is just brought to the front, found by its bundle
    // identifier; the name in the script is used for a new one.
    if (it == running.end()) {
        pid = desktop.launch(c.text, c.name);
        note("launched " + c.name + " (pid " + std::to_string(pid) + "), an empty text field focused");
    } else {
        pid = it->pid;
        note(it->localizedName + " comes to the front");
    }
    desktop.activate(pid);
    dispatch::Scheduler::advance(0);
    // Taken over without a note. The text the application already held is the starting point, and
    // the next command reports a change from it.
    shownText_ = fieldText();
}

void Runner::setFieldKind(const Command& c) {
    auto& desktop = Desktop::current();
    auto element = desktop.focusedElement();
    if (!element) {
        fail(c, "no application in front (use app first)");
        return;
    }
    // A secure field is the same element with the secure subrole, so switching back and forth
    // keeps its text. The note asks the event system, which shows whether secure input followed.
    element->setSubrole(c.secure ? std::optional<std::string>(platform::sim::TextElement::kSecureSubrole)
                                 : std::nullopt);
    dispatch::Scheduler::advance(0);
    note(std::string("secure input ") + (desktop.events().secureInput() ? "on" : "off"));
}

void Runner::selectSource(const Command& c) {
    auto& sources = Desktop::current().inputSources();
    if (!sources.userSelect(c.text)) {
        // A refused selection has two reasons. A layout that is not known at all is a failure; a
        // known one is enabled and selected again. A source that is enabled from the start is
        // selected without any note.
        if (!platform::inputsources::Layouts::find(c.text)) {
            fail(c, "no such input source is installed");
            return;
        }
        // The user adds it in System Settings first.
        sources.enable(c.text);
        note("enabled " + c.text);
        if (!sources.userSelect(c.text)) {
            fail(c, "the input source cannot be selected");
            return;
        }
    }
    dispatch::Scheduler::advance(0);
}

void Runner::setSpeed(const Command& c) { speed_ = c.seconds; }

void Runner::typeText(const Command& c) {
    // The clock moves by the speed for each stroke: ten letters at 0.12 take 1.2 virtual seconds.
    // The field is noted once at the end and not after each letter.
    for (auto& stroke : c.strokes) {
        std::vector<std::int64_t> modifiers;
        if (stroke.shift) modifiers.push_back(KeyTable::shiftKey);
        press(modifiers, stroke.keyCode);
    }
    showFieldIfChanged();
}

void Runner::pressKey(const Command& c) {
    std::vector<std::int64_t> modifiers;
    if (c.modifiers.shift) modifiers.push_back(KeyTable::shiftKey);
    if (c.modifiers.control) modifiers.push_back(KeyTable::controlKey);
    if (c.modifiers.option) modifiers.push_back(KeyTable::optionKey);
    if (c.modifiers.command) modifiers.push_back(KeyTable::commandKey);
    if (c.modifiers.fn) modifiers.push_back(KeyTable::fnKey);
    // With a delay the press is merely booked on the main queue and the clock stays where it is.
    // The key goes down when a later command carries the clock past that moment, so a script can
    // have it fall into the middle of something else.
    if (c.seconds > 0) {
        const auto keyCode = c.keyCode;
        dispatch::Queue::main().asyncAfter(
            c.seconds, [modifiers, keyCode] { Desktop::current().keyboard().chord(modifiers, keyCode); });
        note(fmt::format("the key goes down in {:g} s", c.seconds));
        return;
    }
    press(modifiers, c.keyCode);
    showFieldIfChanged();
}

void Runner::clickMouse(const Command&) {
    dispatch::Queue::main().async([] { Desktop::current().events().mouseDown(); });
    dispatch::Scheduler::advance(speed_);
    showFieldIfChanged();
}

void Runner::waitFor(const Command& c) {
    dispatch::Scheduler::advance(c.seconds);
    showFieldIfChanged();
}

void Runner::setDefault(const Command& c) {
    // Written past the settings window, so what that window does after a switch is done by hand
    // below. A further setting with such a consequence needs a case of its own here, or the
    // program would go on as before.
    foundation::UserDefaults::standard().set(c.text, c.value);
    dispatch::Scheduler::advance(0);
    note(c.text + " = " + describe(c.value));
    // As the settings window does after either switch.
    if ((c.text == "voiceHistoryEnabled" || c.text == "clipboardHistoryEnabled") &&
        HistoryServices::shared().launch) {
        HistoryServices::shared().launch->applyClipboardWatcher();
        dispatch::Scheduler::advance(0);
    }
    // The settings window turns the light on or off after its switch.
    if (c.text == "capsLEDIndicator" && HardwareServices::shared().keys) {
        HardwareServices::shared().keys->reconcileCapsLED();
        dispatch::Scheduler::advance(0);
    }
    // After a switch-key setting the settings window maps Caps Lock again and asks the guard for
    // the Globe key again.
    if ((c.text == "instantSwitchEnabled" || c.text == "instantSwitchMode" ||
         c.text == "instantSwitchKeyCode" || c.text == "hotkeyMode" || c.text == "hotkeyKeyCode") &&
        HardwareServices::shared().keys) {
        HardwareServices::shared().keys->reconcileCapsRemap();
        HardwareServices::shared().keys->reconcileGlobeKey();
        dispatch::Scheduler::advance(0);
    }
}

void Runner::showCaps(const Command&) {
    dispatch::Scheduler::advance(0);
    printCaps();
}

void Runner::attachKeyboard(const Command& c) {
    if (!platform::sim::KeyboardLights::attach(c.name)) {
        fail(c, "the keyboard could not be attached");
        return;
    }
    if (!c.text.empty())
        platform::sim::KeyboardLights::refuseWrites(c.name,
                                                    *platform::sim::keyboardWriteRefusalFromRaw(c.text));
    dispatch::Scheduler::advance(0);
}

void Runner::detachKeyboard(const Command& c) {
    // An unknown name is a failure, but the due work is still run.
    if (!platform::sim::KeyboardLights::detach(c.name)) fail(c, "no such keyboard is attached");
    dispatch::Scheduler::advance(0);
}

void Runner::wake(const Command&) {
    // The system puts its own Caps Lock state on the lights as it wakes.
    platform::sim::KeyboardLights::systemSetsCapsLockLights(Desktop::current().keyboard().capsLockLocked());
    // Posted after the lights were set, so that the program's observers start from lights that
    // already show the system's state.
    foundation::NotificationCenter::workspaceCenter().post("NSWorkspaceDidWakeNotification");
    dispatch::Scheduler::advance(0);
}

// All keyboards with a light have to agree with the wanted state, and the message lists those that
// do not. One without a name or without a light is passed over, which means that the check passes
// when there is no light at all.
void Runner::expectCapsLight(const Command& c) {
    dispatch::Scheduler::advance(0);
    std::string wrong;
    for (const auto& keyboard : platform::sim::keyboardsState().keyboards) {
        if (!keyboard.product) continue;
        const auto lit = platform::sim::KeyboardLights::capsLockLight(*keyboard.product);
        if (lit && *lit != (c.number == 1))
            wrong += (wrong.empty() ? "" : ", ") + *keyboard.product + (*lit ? " is lit" : " is dark");
    }
    if (!wrong.empty()) fail(c, wrong);
}

void Runner::showGuard(const Command&) {
    dispatch::Scheduler::advance(0);
    printGuard();
}

void Runner::showHotkeys(const Command&) {
    dispatch::Scheduler::advance(0);
    const AppSettings& s = AppSettings::shared();
    // The label a user sees and the trigger that is acted on are read from different places.
    // Printed side by side for a slot, they show whether the two belong together.
    for (HotkeyGuard::Slot slot : HotkeyGuard::Slots::allCases) {
        using HotkeyGuard::Slot;
        std::string label;
        switch (slot) {
        case Slot::convert: label = hotkeyDisplayString(); break;
        case Slot::voice: label = voiceHotkeyDisplayString(); break;
        case Slot::translate: label = translateHotkeyDisplayString(); break;
        case Slot::instant: label = instantSwitchDisplayString(); break;
        case Slot::snippet: break; // it keeps no label
        case Slot::plainPaste: label = s.plainPasteKeyLabel(); break;
        case Slot::caseChange: label = s.caseChangeKeyLabel(); break;
        case Slot::pasteDictation: label = s.pasteDictationKeyLabel(); break;
        }
        out_ << "  " << HotkeyGuard::rawValue(slot) << " (" << HotkeyGuard::name(slot) << "): ";
        if (auto t = HotkeyGuard::trigger(slot))
            out_ << t->mode << " " << t->keyCode << " " << fmt::format("{:#x}", t->mods);
        else
            out_ << "off";
        out_ << ", label " << quoteText(label) << "\n";
    }
    for (auto [a, b] : HotkeyGuard::activeClashes())
        out_ << "  clash: " << HotkeyGuard::rawValue(a) << " and " << HotkeyGuard::rawValue(b) << "\n";
}

void Runner::addKeyMapping(const Command& c) {
    // As the user's own tool adds a mapping: after whatever the list holds.
    const platform::sim::KeyMappingEntry entry{c.value[0].get<std::uint64_t>(),
                                               c.value[1].get<std::uint64_t>()};
    if (!platform::sim::SystemState::shared().updateKeyMapping([&](platform::sim::KeyMappingState& s) {
            // A mapping that was never set has no list at all. The first entry makes one, which
            // turns "none" into a list of one.
            if (!s.userKeyMapping) s.userKeyMapping.emplace();
            s.userKeyMapping->push_back(entry);
        }))
        fail(c, "the key mapping could not be stored");
    dispatch::Scheduler::advance(0);
}

void Runner::expectKeyMapping(const Command& c) {
    dispatch::Scheduler::advance(0);
    const auto found = keyMappingText();
    if (found != c.text) fail(c, "found " + found);
}

// The stored setting and the action that is live in the system both have to match, since either
// can change without the other.
void Runner::expectGlobe(const Command& c) {
    dispatch::Scheduler::advance(0);
    const auto setting = GlobeKey::rawValue();
    const int live = platform::sim::SystemState::shared().globeKey().liveAction;
    // An absent setting acts as the input source switch.
    const bool holds =
        c.number == GlobeKey::absentMarker ? !setting && live == 1 : setting == c.number && live == c.number;
    if (!holds)
        fail(c, "found the setting " + (setting ? std::to_string(*setting) : std::string("absent")) +
                    " and the live action " + std::to_string(live));
}

void Runner::expectText(const Command& c) {
    dispatch::Scheduler::advance(0);
    auto text = fieldText();
    if (!text)
        fail(c, "found no focused field");
    else if (*text != c.text)
        fail(c, "found " + quoteText(*text));
}

void Runner::expectSource(const Command& c) {
    dispatch::Scheduler::advance(0);
    auto id = Desktop::current().inputSources().selectedID();
    if (id != c.text) fail(c, "found " + id);
}

void Runner::expectLog(const Command& c) {
    // The marks are limited to the log's present length below, so a log that has become shorter
    // gives an empty range and not an iterator past its end.
    auto log = logMessages();
    auto contains = [&](const std::string& line) { return line.find(c.text) != std::string::npos; };
    if (c.kind == Kind::expectNoLog) {
        // Everything since the previous print: a line an expect log has passed still counts.
        auto from = log.begin() + static_cast<std::ptrdiff_t>(std::min(printedLog_, log.size()));
        auto hit = std::find_if(from, log.end(), contains);
        if (hit != log.end()) fail(c, "found the log line " + quoteText(*hit));
        return;
    }
    // Only lines that came after the previous print or matched expect log: an old line that
    // happens to match can't stand in for one the step should have written.
    auto mark = log.begin() + static_cast<std::ptrdiff_t>(std::min(logMark_, log.size()));
    auto hit = std::find_if(mark, log.end(), contains);
    if (hit != log.end()) {
        // The mark moves to just behind the match: a match at index 7 leaves it at 8. Two checks
        // in a row for the same text thus need two lines, and checks for different texts need them
        // in the order of the script.
        logMark_ = static_cast<std::size_t>(hit - log.begin()) + 1;
        return;
    }
    std::string what = "no new log line contains it (" + std::to_string(log.end() - mark) +
                       " since the previous print or expect log)";
    if (auto old = std::find_if(log.begin(), mark, contains); old != mark)
        what += "; an earlier one does: " + quoteText(*old);
    fail(c, what);
}

void Runner::expectSound(const Command& c) {
    dispatch::Scheduler::advance(0);
    auto sounds = Desktop::current().playedSounds();
    std::string played;
    bool found = false;
    for (std::size_t i = printedSounds_; i < sounds.size(); ++i) {
        found = found || sounds[i].channel == c.text || sounds[i].name == c.text;
        played += (played.empty() ? "" : ", ") + soundLabel(sounds[i]);
    }
    // One comparison serves both rows: expect sound fails when nothing was found, its opposite
    // when something was. Sounds before the last print of the state do not count.
    if (found != (c.kind == Kind::expectSound))
        fail(c, "sounds played: " + (played.empty() ? std::string("none") : played));
}

void Runner::showState(const Command&) {
    dispatch::Scheduler::advance(0);
    printState();
    shownText_ = fieldText();
}

void Runner::showStatus(const Command&) {
    dispatch::Scheduler::advance(0);
    printStatus();
}

void Runner::showMenu(const Command& c) {
    auto* menu = lookAtMenu(c);
    if (!menu) return;
    std::vector<std::string> rows;
    collectRows(*menu, "", rows);
    for (std::size_t i = 0; i < rows.size(); ++i)
        out_ << (i == 0 ? "  menu:   " : "          ") << rows[i] << "\n";
    if (rows.empty()) out_ << "  menu:   (empty)\n";
}

void Runner::clickStatusItem(const Command& c) {
    clickStatus(c);
    showFieldIfChanged();
}

void Runner::pickMenuRow(const Command& c) {
    pickFromMenu(c);
    showFieldIfChanged();
}

void Runner::pressKeyInMenu(const Command& c) {
    pressMenuKey(c);
    showFieldIfChanged();
}

void Runner::closeMenus(const Command&) {
    bool any = false;
    // Asks again after each close, because another menu may still be open then. Finding none from
    // the start is noted and is no failure.
    while (auto* menu = ui::Menu::openMenu()) {
        menu->close();
        any = true;
    }
    if (!any) note("no menu is open");
    dispatch::Scheduler::advance(0);
}

void Runner::scriptAnswer(const Command& c) {
    // The answer goes into the alerts' own queue, and with its line into the runner's. The two are
    // used up separately, one entry for an alert in each, so nothing may be added to one without
    // the other. The script counts buttons from 1, the alert from 0.
    ui::Alert::scriptAnswer({c.number - 1, c.path, 0});
    answers_.push_back({c.number - 1, c.path.size(), c.line});
}

void Runner::scriptOpenPanel(const Command& c) {
    std::optional<std::filesystem::path> choose;
    // Read from the script's folder (the current one for a script on standard input) or the run's
    // home, as the save panel's answers are.
    if (!c.path.empty()) choose = std::filesystem::absolute(scriptPath(c.path.front())).lexically_normal();
    // No path means that the panel is cancelled. As with alerts, the same answer is kept in the
    // runner's queue, with its line for the messages.
    ui::OpenPanel::scriptAnswer({choose});
    panelAnswers_.push_back({choose, c.line});
}

void Runner::scriptSavePanel(const Command& c) {
    std::optional<std::filesystem::path> choose;
    if (!c.path.empty()) {
        // Read from the script's folder, or from the current one for a script on standard input; a
        // trailing "/" (a folder keeping the proposed name) survives both.
        const auto& given = c.path.front();
        const bool folder = given.ends_with('/');
        auto path = std::filesystem::absolute(scriptPath(given)).lexically_normal();
        // Appending an empty part gives the path its final "/" back: a given "out/" ends in "/"
        // again and still means a folder. A path that kept the "/" through the normalising has no
        // file name and is left alone.
        if (folder && path.has_filename()) path /= "";
        choose = path;
    }
    ui::SavePanel::scriptAnswer({choose});
    savePanelAnswers_.push_back({choose, c.line});
}

// Pairs the panels that have run with the scripted answers in their order, as noteNewAlerts does
// for alerts. A panel that came with nothing scripted was cancelled, and the note says so, to set
// it apart from a cancel the script asked for.
void Runner::noteNewSavePanels() {
    const auto& runs = ui::SavePanel::runs();
    for (; shownSavePanels_ < runs.size(); ++shownSavePanels_) {
        const auto& run = runs[shownSavePanels_];
        std::optional<PanelAnswer> answer;
        if (!savePanelAnswers_.empty()) {
            answer = savePanelAnswers_.front();
            savePanelAnswers_.pop_front();
        }
        const std::string proposing = " proposing " + quoteText(run.proposedName);
        if (run.chosen)
            note("save panel" + proposing + ": chose " + quoteText(run.chosen->string()) +
                 (run.replaced ? " (replacing the file there)" : ""));
        else
            note("save panel" + proposing + ": cancelled" + (answer ? "" : " (nothing scripted)"));
        // A refusal counts when the script had named a path for this panel. It is reported at the
        // line of the answer, since that path is what the panel could not take.
        if (!run.refused.empty() && answer && answer->choose) {
            header();
            ++failures_;
            out_ << "FAIL line " << answer->line << ": the save panel cannot choose "
                 << quoteText(answer->choose->string()) << ": " << run.refused << "\n";
        }
    }
}

void Runner::noteNewPanels() {
    const auto& shown = ui::OpenPanel::shown();
    for (; shownPanels_ < shown.size(); ++shownPanels_) {
        const auto& run = shown[shownPanels_];
        // Panels take the scripted answers in order; one with nothing scripted is cancelled.
        std::optional<PanelAnswer> answer;
        if (!panelAnswers_.empty()) {
            answer = panelAnswers_.front();
            panelAnswers_.pop_front();
        }
        const std::string where = run.directory ? " in " + quoteText(run.directory->string()) : "";
        if (run.chosen)
            note("open panel" + where + ": chose " + quoteText(run.chosen->string()));
        else
            note("open panel" + where + ": cancelled" + (answer ? "" : " (nothing scripted)"));
        // The path the script gave was not taken, so the program went on as after a cancel; the
        // failure stands at the answer's line, where the path is.
        if (!run.refused.empty() && answer && answer->choose) {
            header();
            ++failures_;
            out_ << "FAIL line " << answer->line << ": the open panel cannot choose "
                 << quoteText(answer->choose->string()) << ": " << run.refused << "\n";
        }
    }
}

void Runner::expectStatus(const Command& c) {
    dispatch::Scheduler::advance(0);
    auto* item = statusItem();
    const auto* button = item ? item->button() : nullptr;
    if (!button)
        fail(c, "the program has no status item");
    else if (!item->isVisible())
        fail(c, "the status item is hidden (its title is " + quoteText(button->shownTitle()) + ")");
    else if (button->shownTitle() != c.text)
        fail(c, "found " + quoteText(button->shownTitle()));
}

void Runner::expectMenuRow(const Command& c) {
    auto* menu = lookAtMenu(c);
    if (!menu) return;
    std::vector<RowTitle> titles;
    collectTitles(*menu, titles);
    // Titles are matched by a part of their text, and a checked row also with its check mark in
    // front, so a line copied from print menu can be used as it is.
    auto hit =
        std::find_if(titles.begin(), titles.end(), [&](const RowTitle& t) { return t.contains(c.text); });
    if (c.kind == Kind::expectMenuRow && hit == titles.end())
        fail(c, "no row contains it (" + std::to_string(titles.size()) + " row(s))");
    if (c.kind == Kind::expectNoMenuRow && hit != titles.end())
        fail(c, "found the row " + quoteText(hit->title));
}

void Runner::setPermission(const Command& c) {
    auto& audio = Desktop::current().audio();
    if (c.name == "granted" || c.name == "denied") {
        // The raw values are those that permissionText names: 3 is granted and 2 is denied.
        audio.setMicrophoneAuthorization(c.name == "granted" ? 3 : 2);
    } else {
        // Back to not determined, so that the program has to ask again. The prompt is then
        // answered as the script says; anything but "ask yes" answers no.
        audio.setMicrophoneAuthorization(0);
        audio.setMicrophonePromptAnswer(c.name == "ask yes");
    }
    note("microphone permission: " + permissionText(audio));
    dispatch::Scheduler::advance(0);
}

void Runner::moveMouse(const Command& c) {
    Desktop::current().setMouseLocation({c.x, c.y});
    dispatch::Scheduler::advance(0);
}

void Runner::notchScreen(const Command&) {
    // The primary screen becomes a notched built-in panel; a second screen stays beside it.
    auto& desktop = Desktop::current();
    auto screens = desktop.screens();
    auto notched = Desktop::notchedBuiltInScreen();
    if (screens.empty())
        screens.push_back(notched);
    else
        screens.front() = notched;
    desktop.setScreens(screens);
    note("the primary screen is a notched built-in panel, 1512 × 982 points, notch 200 × 32");
    dispatch::Scheduler::advance(0);
}

void Runner::sizeScreen(const Command& c) {
    // The primary screen becomes a plain external display of that size; a second screen stays.
    auto& desktop = Desktop::current();
    auto screens = desktop.screens();
    const double width = c.x, height = c.y;
    ui::ScreenFrame external{0, 0, width, height};
    // A display id of its own, apart from the screens that stay.
    std::uint32_t id = 2;
    // Starts at 1 because the first screen is the one being replaced. With a second screen of id 5
    // the new one gets 6; with a second screen of id 1, or with none, it gets 2.
    for (std::size_t i = 1; i < screens.size(); ++i)
        if (screens[i].displayId) id = std::max(id, *screens[i].displayId + 1);
    external.displayId = id;
    external.modes = {{width, height, static_cast<int>(width), static_cast<int>(height)}};
    if (screens.empty())
        screens.push_back(external);
    else
        screens.front() = external;
    desktop.setScreens(screens);
    note("the primary screen is an external display, " + std::to_string(static_cast<int>(width)) + " × " +
         std::to_string(static_cast<int>(height)) + " points");
    dispatch::Scheduler::advance(0);
}

// The holder tool built beside the runner (or where the build put it, for the runner's tests).
static std::string secureHolderPath() {
    // Gives an empty path when no holder is known, which setEnvironment reports. The one beside
    // the runner's own executable comes first, the one named at build time after it.
    std::error_code ec;
    if (auto self = platform::system::processPath(static_cast<int>(::getpid()))) {
        auto beside = std::filesystem::path(*self).parent_path() / "quorvel-secure-holder";
        if (std::filesystem::is_regular_file(beside, ec)) return beside.string();
    }
#ifdef QUORVEL_SECURE_HOLDER
    return QUORVEL_SECURE_HOLDER;
#else
    return {};
#endif
}

void Runner::setEnvironment(const Command& c) {
    std::string value = c.text;
    // A script cannot know where the holder was built, so it writes this word and gets the path.
    if (value == "@holder") {
        value = secureHolderPath();
        if (value.empty()) {
            fail(c, "no quorvel-secure-holder beside the runner");
            return;
        }
    }
    foundation::ProcessInfo::setEnvironment(c.name, value);
    // Kept for relaunch, which sets it again in the next process. What is kept is the final value,
    // with the holder's path already in place.
    environment_.emplace_back(c.name, value);
    note(c.name + "=" + quoteText(value));
    dispatch::Scheduler::advance(0);
}

void Runner::holdSecureInput(const Command& c) {
    const auto& machine = platform::sim::SystemState::shared();
    // The hold is entered under the runner's own process id. A hold counts as released once its
    // process no longer runs, so it needs one that lives through the whole script.
    const int pid = static_cast<int>(::getpid());
    const bool hold = c.name == "hold";
    if (!(hold ? machine.addSecureInputHold(pid) : machine.removeSecureInputHold(pid))) {
        fail(c, "the machine's secure input cannot be changed in " + machine.folder().string());
        return;
    }
    note(hold ? "another process holds secure input (pid " + std::to_string(pid) + ")"
              : "the other process gives secure input back");
    dispatch::Scheduler::advance(0);
}

void Runner::showSecureInput(const Command&) {
    dispatch::Scheduler::advance(0);
    const auto holders = Desktop::current().secureInputHolders();
    if (!holders.on()) {
        out_ << "  secure input off\n";
        return;
    }
    std::string who;
    // Several holders can be there at once, and the line names them all, separated by commas.
    auto add = [&](const std::string& one) { who += (who.empty() ? "" : ", ") + one; };
    if (holders.passwordField) add("password field of " + *holders.passwordField);
    for (int pid : holders.processes) add("process " + std::to_string(pid));
    if (holders.knob) add("the test's switch");
    out_ << "  secure input on: " << who << "\n";
}

void Runner::reportMemoryPressure(const Command& c) {
    Desktop::current().fireMemoryPressure(c.name == "critical" ? dispatch::MemoryPressureEvent::critical
                                                               : dispatch::MemoryPressureEvent::warning);
    note("the system reports " + c.name + " memory pressure");
    dispatch::Scheduler::advance(0);
}

void Runner::expectQuit(const Command& c) {
    // Tested first: a kill leaves a fresh Program without an exit status, which the next test
    // would report as still running.
    if (killed_)
        fail(c, "the program was killed: it did not quit");
    else if (!program_.hasQuit())
        fail(c, "the program is still running");
    else if (**program_.exitStatus != c.number)
        fail(c, "it quit with status " + std::to_string(**program_.exitStatus));
}

void Runner::setSystemShortcut(const Command& c) {
    namespace SystemShortcuts = platform::sim::SystemShortcuts;
    // A name means that an existing shortcut is switched on or off. Without one, the shortcut's
    // key and modifiers are set and its id need not be known beforehand.
    if (!c.name.empty()) {
        if (!SystemShortcuts::setEnabled(c.number, c.name == "on"))
            fail(c, "System Settings have no shortcut " + std::to_string(c.number));
    } else {
        const auto& m = c.modifiers;
        // One bit for each modifier: Shift with Command gives 0x20000 | 0x100000 = 0x120000.
        // printSystemShortcuts shows the mask in the same hexadecimal form.
        const std::int64_t mask = (m.shift ? 0x20000 : 0) | (m.control ? 0x40000 : 0) |
                                  (m.option ? 0x80000 : 0) | (m.command ? 0x100000 : 0) |
                                  (m.fn ? 0x800000 : 0);
        SystemShortcuts::setShortcut(c.number, c.keyCode, mask);
    }
    dispatch::Scheduler::advance(0);
}

// One line an entry, by id: on or off, the key code and mask stored (-1 where the entry holds no
// number), and the name the program's lookup gives it.
void Runner::printSystemShortcuts(const Command&) {
    dispatch::Scheduler::advance(0);
    auto entries = platform::sim::SystemShortcuts::entries();
    // Ordered by the parsed id and not by its text, which would put 10 before 9. The stable sort
    // leaves entries whose ids parse alike in the order the system lists them.
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        return SystemHotkeys::parsedId(a.id) < SystemHotkeys::parsedId(b.id);
    });
    if (entries.empty()) out_ << "  system shortcuts: none\n";
    for (const auto& e : entries) {
        const auto name =
            SystemHotkeys::knownName(SystemHotkeys::parsedId(e.id)).value_or(L10n::t("hk.sysGeneric"));
        out_ << "  system-shortcut " << e.id << ": " << (e.enabled ? "on" : "off") << ", key " << e.keyCode
             << ", mask " << (e.mask < 0 ? std::string("-1") : fmt::format("{:#x}", e.mask)) << ", " << name
             << "\n";
    }
}

} // namespace quorvel::scenario

namespace quorvel::scenario {

// The last part of the path may have one "*", for names that hold a date or a number. The folders
// before it are taken literally. The positive check wants exactly one match, then compares the
// whole content, then the mode if one was given.
void Runner::expectFile(const Command& c) {
    const fs::path pattern = scriptPath(c.path.front());
    const std::string name = pattern.filename().string();
    const auto star = name.find('*');
    std::vector<fs::path> found;
    std::error_code ec;
    if (star == std::string::npos) {
        // The entry itself is looked for, so a link whose target is missing still counts as being
        // there.
        if (fs::exists(fs::symlink_status(pattern, ec))) found.push_back(pattern);
    } else {
        const std::string head = name.substr(0, star), tail = name.substr(star + 1);
        for (const auto& entry : fs::directory_iterator(pattern.parent_path(), ec)) {
            const std::string candidate = entry.path().filename().string();
            // The length test keeps the head and the tail from sharing characters. For "ab*ba" the
            // name "aba" begins and ends right, but has 3 characters where 4 are needed.
            if (candidate.size() >= head.size() + tail.size() && candidate.starts_with(head) &&
                candidate.ends_with(tail))
                found.push_back(entry.path());
        }
    }
    if (c.kind == Kind::expectNoFile) {
        if (!found.empty()) fail(c, "there is " + quoteText(found.front().string()));
        return;
    }
    // More than one match is a failure too, as it would not be clear which file the text belongs
    // to.
    if (found.size() != 1)
        return fail(c, found.empty()
                           ? "no file matches " + quoteText(pattern.string())
                           : std::to_string(found.size()) + " files match " + quoteText(pattern.string()));
    const auto bytes = platform::system::readFile(found.front());
    if (!bytes) return fail(c, "cannot read " + quoteText(found.front().string()));
    if (*bytes != c.text) return fail(c, quoteText(found.front().string()) + " holds " + quoteText(*bytes));
    struct stat info {};
    // A number below 0 means that the script gave no mode. The mode is that of the entry itself
    // and takes in the special bits above the nine for reading, writing and executing.
    if (c.number >= 0 && (::lstat(found.front().c_str(), &info) != 0 ||
                          static_cast<long>(info.st_mode & 07777) != static_cast<long>(c.number)))
        return fail(c, quoteText(found.front().string()) +
                           fmt::format(" has mode {:04o}", info.st_mode & 07777));
    note("the file " + quoteText(found.front().filename().string()) + " holds the text");
}

void Runner::failNextWrite(const Command& c) {
    const int code = static_cast<int>(c.number);
    // Once: the export after it writes for real again.
    auto spent = std::make_shared<bool>(false);
    platform::system::ExportWriteCalls::Overrides overrides;
    // Stands in for mkstemp and keeps its manner of failing, −1 with errno set, so the export
    // meets the error as from the system. The flag is shared because the override lives on after
    // this method has returned.
    overrides.makeTemporary = [code, spent](char* pathTemplate) {
        if (*spent) return ::mkstemp(pathTemplate);
        *spent = true;
        errno = code;
        return -1;
    };
    platform::system::ExportWriteCalls::setOverrides(std::move(overrides));
    note("the next export's file will be refused (" + std::string(std::strerror(code)) + ")");
}

void Runner::importFile(const Command& c) {
    auto& importer = AudioImporter::shared();
    if (c.name == "cancel") {
        importer.cancel();
        dispatch::Scheduler::advance(0);
        return;
    }
    const fs::path file = scriptPath(c.path.front());
    // Heard again after every start: a relaunch ends the process and its observers with it.
    auto& center = platform::foundation::NotificationCenter::defaultCenter();
    // The observer of an earlier import is taken out first, or the end of one import would be
    // handled twice.
    if (importObserver_) center.removeObserver(*importObserver_);
    // In place before the import starts, so that an import that ends at once is heard as well.
    importObserver_ = center.addObserver(quorvelAudioImportFinished, nullptr, nullptr, [this](const auto& n) {
        const auto outcome = std::any_cast<AudioImporter::Outcome>(n.object);
        importOutcome_ = std::string(rawValue(outcome.kind));
        // The kind comes first, followed by a space and the count of characters. expectImport cuts
        // the text at that space, so the order must stay.
        if (outcome.kind == AudioImporter::Outcome::Kind::done ||
            outcome.kind == AudioImporter::Outcome::Kind::partial)
            *importOutcome_ += " (" + std::to_string(outcome.chars) + " characters)";
    });
    if (!importer.start(file)) {
        // A refusal is noted and not failed: a script may try a second import on purpose and then
        // check that the first goes on.
        note("the importer refuses " + quoteText(file.filename().string()) + ": an import is running");
        return;
    }
    note("importing " + quoteText(file.filename().string()));
    dispatch::Scheduler::advance(0);
}

void Runner::printImport(const Command&) {
    dispatch::Scheduler::advance(0);
    auto& importer = AudioImporter::shared();
    // The progress shown below may be that of an import that has ended, so the first line says
    // whether one is running.
    out_ << "  import:  " << (importer.isRunning() ? "running" : "idle") << "\n";
    if (auto p = importer.lastProgress()) {
        out_ << "  file:    " << quoteText(p->fileName) << ", " << ImportProgressFormat::clock(p->processed)
             << " of " << ImportProgressFormat::clock(p->total);
        if (p->remaining) out_ << ", about " << ImportProgressFormat::clock(*p->remaining) << " left";
        out_ << "\n";
    }
    out_ << "  last:    " << importOutcome_.value_or("none") << "\n";
}

void Runner::expectImport(const Command& c) {
    dispatch::Scheduler::advance(0);
    std::string state = AudioImporter::shared().isRunning() ? "running" : "none";
    // A running import comes before the result of the one before it. "done (12 characters)" is cut
    // at the first space and gives "done"; a text without a space is taken whole.
    if (state != "running" && importOutcome_) state = importOutcome_->substr(0, importOutcome_->find(' '));
    if (state != c.name) fail(c, "the import is " + state);
}

} // namespace quorvel::scenario

namespace quorvel::scenario {

namespace {

// A file of a call's folder as a reader finds it: the seconds it reads at 16 kHz, and whether its
// last fragment is torn.
std::string callFileText(const fs::path& path) {
    std::error_code ec;
    const auto status = fs::symlink_status(path, ec);
    if (fs::is_symlink(status)) return "a link";
    if (fs::is_directory(status)) return "a folder";
    std::string text;
    try {
        // The length in samples divided by 16,000: 24,000 of them read "1.50 s". A file that
        // cannot be opened throws and is shown with its size in bytes.
        text = fmt::format("{:.2f} s",
                           static_cast<double>(platform::audio::AudioFile::openForReading(path)->length()) /
                               16000);
    } catch (const std::exception&) {
        text = fmt::format("unreadable, {} bytes", fs::file_size(path, ec));
    }
    // Asked separately from the reading, so that a file that opens and one that does not can both
    // be marked as torn.
    if (platform::audio::AudioFile::isTorn(path)) text += ", torn";
    return text;
}

std::string joined(const std::vector<std::string>& items) {
    std::string out;
    for (const auto& item : items) out += (out.empty() ? "" : ", ") + item;
    return out;
}

} // namespace

void Runner::printCalls(const Command&) {
    dispatch::Scheduler::advance(0);
    // Looked at, not made: the recorder makes the folder when it first needs it.
    const fs::path calls = AppPaths::dataDirectory() / "calls";
    std::error_code ec;
    std::vector<fs::path> entries;
    for (const auto& entry : fs::directory_iterator(calls, ec)) entries.push_back(entry.path());
    // Sorted, as the folder gives its entries in no set order; the files of a call are sorted
    // below for the same reason.
    std::sort(entries.begin(), entries.end());
    if (entries.empty()) out_ << "  calls: none\n";
    for (const auto& entry : entries) {
        const std::string name = entry.filename().string();
        if (!fs::is_directory(fs::symlink_status(entry, ec))) {
            out_ << "  calls: " << shownLine(quoteText(name)) << ": " << callFileText(entry)
                 << ", not a call's folder\n";
            continue;
        }
        // Loaded for each folder at the time of the print. A folder without a usable record is
        // still listed, with its files, and the line says whether the record is absent or cannot
        // be read.
        const auto record = CallSession::load(entry);
        std::string line = "call " + name + ": ";
        if (record)
            line += std::string(rawValue(record->state)) + ", app " + quoteText(record->app) +
                    fmt::format(", {:.1f} s recorded", record->recordedSeconds) + ", segments " +
                    (record->segments.empty() ? std::string("none") : joined(record->segments));
        else
            line += fs::exists(fs::symlink_status(entry / callSessionFileName, ec))
                        ? "its record is unreadable"
                        : "no record";
        out_ << "  " << shownLine(line) << "\n";
        std::vector<std::string> files;
        // The record itself is left out, since its content stands in the line above.
        for (const auto& file : fs::directory_iterator(entry, ec))
            if (file.path().filename() != callSessionFileName)
                files.push_back(file.path().filename().string());
        std::sort(files.begin(), files.end());
        for (const auto& file : files)
            out_ << "    " << shownLine(file + ": " + callFileText(entry / file)) << "\n";
        if (!record) continue;
        // The files were listed from the folder; this goes the other way and names the segments
        // that the record lists and the folder does not have.
        for (const auto& segment : record->segments)
            if (std::find(files.begin(), files.end(), segment) == files.end())
                out_ << "    " << shownLine(segment) << ": listed, not there\n";
    }
}

// The script's feed: its items, each with the archive served for it, and where it is served from.
struct Runner::UpdateFeed {
    struct Item {
        std::string version;
        Command::FeedItem how;
        std::string name; // the archive's file name
        std::string archive;
        std::string signature; // empty: unsigned
    };

    // One key pair for the life of the feed, so archives signed for earlier items stay valid
    // beside later ones.
    SigningKey key;
    LoopbackServer server;
    fs::path folder; // the file: feed and its archives
    bool fromFile = false;
    std::vector<Item> items;

    // The feed and its archives lie in the same place, the folder or the server. These addresses
    // are written into the feed, so after a change of fromFile the feed has to be published again
    // before it is right.
    std::string addressOf(const std::string& name) const {
        return fromFile ? foundation::URL::fileURL(folder / name).absoluteString() : server.url("/" + name);
    }

    // Serves the feed and every archive both ways, so that a switch of the source needs no new
    // archives.
    bool publish() {
        // Builds the whole feed anew from the items and returns false at the first file that
        // cannot be written. Call it after each change of the items or of the source.
        std::string xml = "<feed>\n";
        for (const auto& item : items) {
            xml += "  <item version=\"" + item.version + "\" displayVersion=\"" + item.version + "\"";
            if (item.how.beta) xml += " channel=\"beta\"";
            if (item.how.critical) xml += " critical=\"true\"";
            if (!item.how.minimumSystem.empty())
                xml += " minimumSystemVersion=\"" + item.how.minimumSystem + "\"";
            // "oversized": a length beyond the 1 GiB the framework takes, so that it refuses the item.
            const auto length = item.how.damage == "oversized" ? std::string("2147483648")
                                                               : std::to_string(item.archive.size());
            // Length and digest describe the bytes as they are served, also for an archive that
            // was changed after signing. Such an item agrees with its entry in both, and the
            // signature is what gives it away. The length of an "oversized" item is the exception.
            xml += " url=\"" + addressOf(item.name) + "\" length=\"" + length + "\" sha256=\"" +
                   platform::crypto::lowerHex(
                       platform::crypto::Sha256::digest(item.archive.data(), item.archive.size())) +
                   "\"";
            if (!item.signature.empty()) xml += " signature=\"" + item.signature + "\"";
            xml += "/>\n";
            server.put("/" + item.name, item.archive);
            if (!writeFile(folder / item.name, item.archive)) return false;
        }
        xml += "</feed>\n";
        // Comes after the archives, so a feed that can be read names files that are in place.
        server.put("/feed.xml", xml);
        return writeFile(folder / "feed.xml", xml);
    }
};

void Runner::prepareUpdates() {
    auto asked = relaunchAsked_;
    // The handler merely raises a flag, which it holds by a share of its own. It is called from
    // inside the program, where the program cannot be taken down; relaunchIfAsked does that when
    // the command is over.
    platform::updater::setRelaunchHandler([asked] { *asked = true; });
    // Until the script makes a feed, the bundle's own update settings are left as they are.
    if (!feed_) return;
    auto& bundle = foundation::Bundle::main();
    // Written again after each start and each change of the source, as the address follows from
    // where the feed is served. The public key goes with it, so that the program tests signatures
    // against this feed's key.
    bundle.setInfoString("SUFeedURL", feed_->addressOf("feed.xml"));
    bundle.setInfoString("SUPublicEDKey", feed_->key.publicBase64());
}

// Called by play after each command. The flag is cleared before the restart, so one request leads
// to one restart. A program that was killed or has quit in the meantime is not started again.
void Runner::relaunchIfAsked(const Command& c) {
    if (!*relaunchAsked_) return;
    *relaunchAsked_ = false;
    if (killed_ || program_.hasQuit()) return;
    note("the installed update starts the program again");
    relaunch(c);
}

void Runner::addFeedItem(const Command& c) {
    // The feed is made with its first item. It is put into feed_ when the key, the server and the
    // folder are ready, so a failed attempt leaves no half-made feed and the next command can try
    // again.
    if (!feed_) {
        if (sandbox_.empty()) return fail(c, "the machine has no sandbox to serve a feed from");
        auto feed = std::make_shared<UpdateFeed>();
        if (!feed->key.valid() || feed->key.publicBase64().empty())
            return fail(c, "the feed's key pair could not be made");
        if (!feed->server.running()) return fail(c, "the loopback feed server could not start");
        feed->folder = sandbox_ / "UpdateFeed";
        std::error_code ec;
        fs::remove_all(feed->folder, ec);
        feed_ = std::move(feed);
    }
    UpdateFeed::Item item;
    item.version = c.text;
    item.how = c.feedItem;
    // The running number keeps the names apart: two items of version 2.0 become
    // Quorvel-2.0-1.tar.gz and Quorvel-2.0-2.tar.gz, and neither takes the other's place on the
    // server.
    item.name = "Quorvel-" + c.text + "-" + std::to_string(feed_->items.size() + 1) + ".tar.gz";
    TarGzWriter tar;
    // The same layout that makeInstalledBundle writes, with the current bundle identifier, so the
    // unpacked folder can stand in for the installed one. The build stamp names the feed, which
    // lets print bundle show where a bundle came from.
    tar.folder("Quorvel.app");
    tar.folder("Quorvel.app/Contents");
    tar.file("Quorvel.app/Contents/Info.plist",
             infoPlist(foundation::Bundle::main().bundleIdentifier().value_or(""), c.text, "feed-" + c.text));
    tar.folder("Quorvel.app/Contents/MacOS");
    tar.file("Quorvel.app/Contents/MacOS/quorvel", "quorvel " + c.text + "\n");
    item.archive = tar.finish();
    if (item.archive.empty()) return fail(c, "the update's archive could not be written");
    if (item.how.damage != "unsigned") item.signature = feed_->key.sign(item.archive);
    // Changed after signing; the feed gives the changed bytes' digest and length.
    if (item.how.damage == "tampered") item.archive[item.archive.size() / 2] ^= 0x20;
    feed_->items.push_back(std::move(item));
    if (!feed_->publish()) return fail(c, "the feed's files could not be written");
    prepareUpdates();
    note("the feed offers " + c.text + " at " + feed_->addressOf(feed_->items.back().name));
}

void Runner::setFeedSource(const Command& c) {
    if (!feed_) return fail(c, "no feed yet (update feed VERSION first)");
    feed_->fromFile = c.name == "file";
    // The archives stay as they are, but the addresses inside the feed change with the source, so
    // it is written anew before the program is pointed at it.
    if (!feed_->publish()) return fail(c, "the feed's files could not be written");
    prepareUpdates();
    note("the feed is served at " + feed_->addressOf("feed.xml"));
}

// The script's feedback service: each request is noted as print feedback-server shows it, then
// answered as the last feedback-server line says. A silent service holds a request until its
// process ends or the service stops, so that the program's own time-out is what ends it.
struct Runner::FeedbackService {
    FeedbackService() = default;
    ~FeedbackService() {
        // Held requests first: the server's stop waits for every handler.
        release(true);
        http.stop();
    }
    FeedbackService(const FeedbackService&) = delete;
    FeedbackService& operator=(const FeedbackService&) = delete;

    bool running() const { return http.running(); }
    std::string address() const { return http.url(); }

    // Holds for requests that come from now on. One that is being held took a copy of the earlier
    // reply and goes on waiting.
    void answer(const Command::FeedbackReply& reply) {
        std::lock_guard lock(m);
        settings = reply;
    }
    // Lets go of the requests that are held now. A waiting one compares the generation it saw with
    // the present one, so a request that comes after this call is held anew. With stop set the
    // flag stays, and later requests are not held at all.
    void release(bool stop = false) {
        std::lock_guard lock(m);
        ++generation;
        stopping = stopping || stop;
        released.notify_all();
    }
    // Gives a copy made under the lock, so the caller can read it while the server goes on noting
    // requests.
    std::vector<std::vector<std::string>> requests() const {
        std::lock_guard lock(m);
        return received;
    }

    static std::string describe(const Command::FeedbackReply& reply) {
        if (reply.silent) return "silent (nothing is answered)";
        std::string message = std::to_string(reply.status);
        if (reply.reply == "token")
            message += " with the token " + quoteText(reply.text);
        else if (reply.reply == "body")
            message += " with the body " + quoteText(reply.text);
        else
            message += " without a token";
        return "a message " + message + ", an upload " + std::to_string(reply.uploadStatus);
    }

  private:
    static constexpr const char* messagePath = "/api/feedback";
    static constexpr const char* uploadPath = "/api/feedback/attachment";

    // A text's lines, a last line without its line feed counted too.
    static std::size_t lineCount(const std::string& text) {
        // Two lines count 2 with or without a line feed at the end, and an empty text counts 0.
        const auto feeds = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
        return feeds + (!text.empty() && text.back() != '\n' ? 1 : 0);
    }
    static std::string shownValue(const nlohmann::ordered_json& value) {
        if (value.is_string()) return quoteText(value.get<std::string>());
        // By default dump throws on text that is not valid UTF-8. Such bytes are replaced here, so
        // that a strange body is shown and does not end the handler with an exception.
        return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    }
    static std::string member(const std::string& name, const nlohmann::ordered_json& value) {
        // Long or changing values are shortened to what a script can compare: a text of
        // diagnostics to its number of lines, an attachment to its type and size. The short form
        // is used when the value has exactly the expected shape; otherwise it is shown in full, so
        // a surprise stays visible.
        if (name == "diag" && value.is_string()) {
            const auto n = lineCount(value.get<std::string>());
            return "diag: " + std::to_string(n) + (n == 1 ? " line" : " lines");
        }
        if (name == "attachment" && value.is_object() && value.size() == 2 && value.contains("type") &&
            value["type"].is_string() && value.contains("size") && value["size"].is_number_integer())
            return "attachment: " + value["type"].get<std::string>() + ", " + value["size"].dump() + " bytes";
        return name + ": " + shownValue(value);
    }

    static std::vector<std::string> lines(const httplib::Request& request, const std::string& body,
                                          std::size_t size) {
        // The first line names the method and the path; the printing commands put the number of
        // the request in front of it.
        std::vector<std::string> out{request.method + " " + request.path};
        out.push_back("Content-Type: " + (request.has_header("Content-Type")
                                              ? request.get_header_value("Content-Type")
                                              : std::string("(none)")));
        if (request.has_header("X-Quorvel-Upload"))
            out.push_back("X-Quorvel-Upload: " + request.get_header_value("X-Quorvel-Upload"));
        const auto bytes = std::to_string(size) + (size == 1 ? " byte" : " bytes");
        if (request.path == messagePath) {
            // Parsed without exceptions: a body that is not JSON gives a value that is no object
            // and ends in the other branch. The ordered type keeps the members as the program
            // wrote them.
            const auto json = nlohmann::ordered_json::parse(body, nullptr, false);
            if (json.is_object())
                for (const auto& [name, value] : json.items()) out.push_back(member(name, value));
            else
                out.push_back("body: not a JSON object, " + bytes);
        } else if (request.path == uploadPath) {
            out.push_back(bytes + " uploaded");
        } else {
            out.push_back("body: " + bytes);
        }
        return out;
    }

    void handle(const httplib::Request& request, httplib::Response& response, const std::string& body,
                std::size_t size) {
        // Described before the lock is taken, so that parsing a body does not hold up other
        // requests or the runner.
        auto noted = lines(request, body, size);
        std::unique_lock lock(m);
        // A copy, because the script may set another reply while this request waits.
        const auto reply = settings;
        // The index is kept and not a reference: the wait below lets go of the lock, other
        // requests may be added meanwhile, and a growing vector moves its elements.
        const std::size_t index = received.size();
        received.push_back(std::move(noted));
        if (reply.silent) {
            received[index].emplace_back("held without an answer");
            const auto seen = generation;
            // The wait gives up the lock, so the runner can still read the requests, set a reply
            // or release this one. The condition is tested again after each wake-up, which covers
            // one without a cause.
            released.wait(lock, [&] { return stopping || generation != seen; });
            // Nobody waits for it any more; whatever comes back is a failure.
            response.status = 503;
            response.set_header("Connection", "close");
            return;
        }
        // The message and the upload each have a status of their own. Another path, or another
        // method on these two, gets 404, so a wrong address in the program shows in the printed
        // requests.
        if (request.path == messagePath && request.method == "POST") {
            response.status = reply.status;
            if (reply.reply == "token")
                response.set_content(nlohmann::json{{"upload", {{"token", reply.text}}}}.dump(
                                         -1, ' ', false, nlohmann::json::error_handler_t::replace),
                                     "application/json");
            else if (reply.reply == "body")
                response.set_content(reply.text, "application/json");
        } else if (request.path == uploadPath && request.method == "POST") {
            response.status = reply.uploadStatus;
        } else {
            response.status = 404;
        }
        // Noted last, under the lock, with the status that was really set. A request is thus seen
        // either without an answer yet or with its final one.
        received[index].push_back("answered " + std::to_string(response.status));
    }

    // Guards the members below, which the server's handlers and the runner both use. It is mutable
    // so that requests can lock it while being const.
    mutable std::mutex m;
    std::condition_variable released;
    Command::FeedbackReply settings;
    std::uint64_t generation = 0;
    bool stopping = false;
    std::vector<std::vector<std::string>> received;
    // Last, so that its handlers find everything above.
    quorvel::tools::LoopbackHttp http{[this](httplib::Server& server) {
        server.Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
            handle(request, response, {}, 0);
        });
        // Read as it comes: an upload is counted, never held in memory, so that a large file costs
        // the process under test nothing here.
        const auto reading = [this](const httplib::Request& request, httplib::Response& response,
                                    const httplib::ContentReader& reader) {
            // An upload's bytes are counted but not kept; the body of any other request is needed
            // for its description.
            const bool keep = request.path != uploadPath;
            std::string body;
            std::size_t size = 0;
            reader([&](const char* data, std::size_t length) {
                size += length;
                if (keep) body.append(data, length);
                return true;
            });
            handle(request, response, body, size);
        };
        server.Post(".*", reading);
        server.Put(".*", reading);
    }};
};

// A loopback port taken but never listened on: a connection to it is refused at once, and nothing
// else can take the port while the runner holds it.
struct Runner::ClosedPort {
    ClosedPort() {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return;
        // The zeroed address has port 0, which leaves the choice to the system; getsockname then
        // tells which port it gave. If either call fails, the port stays 0 and prepareFeedback
        // uses its fallback.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            port = ntohs(address.sin_port);
    }
    ~ClosedPort() {
        if (fd >= 0) ::close(fd);
    }
    ClosedPort(const ClosedPort&) = delete;
    ClosedPort& operator=(const ClosedPort&) = delete;

    int fd = -1;
    int port = 0;
};

// Tells the program where to send feedback. Called before each start, as the bundle's strings have
// to be there for the new process, and again when the script sets up a service while the program
// runs.
void Runner::prepareFeedback() {
    std::string address;
    if (feedback_) {
        address = feedback_->address();
    } else {
        // Made once and kept, so the address stays the same from one start to the next.
        if (!closedPort_) closedPort_ = std::make_shared<ClosedPort>();
        // Without a port of its own, the discard port, which a test machine does not serve.
        address = "http://127.0.0.1:" + std::to_string(closedPort_->port > 0 ? closedPort_->port : 9);
    }
    foundation::Bundle::main().setInfoString("QuorvelFeedbackURL", address);
}

void Runner::releaseFeedbackRequests() {
    // Without a service there is nothing to release. The service itself stays and holds the next
    // request if it is still set to be silent.
    if (feedback_) feedback_->release();
}

void Runner::setFeedbackServer(const Command& c) {
    if (!feedback_) {
        auto service = std::make_shared<FeedbackService>();
        // A service that is not running is dropped before it is stored, so the program keeps the
        // closed port as its address.
        if (!service->running()) return fail(c, "the loopback feedback server could not start");
        feedback_ = std::move(service);
    }
    feedback_->answer(c.feedbackReply);
    prepareFeedback();
    note("the feedback service at " + feedback_->address() + " answers " +
         FeedbackService::describe(c.feedbackReply));
}

void Runner::printFeedbackServer(const Command&) {
    dispatch::Scheduler::advance(0);
    const auto requests = feedback_ ? feedback_->requests() : std::vector<std::vector<std::string>>{};
    if (requests.empty()) out_ << "  feedback-server: none\n";
    for (std::size_t i = 0; i < requests.size(); ++i)
        for (std::size_t j = 0; j < requests[i].size(); ++j)
            out_ << (i == 0 && j == 0 ? "  feedback-server: " : "                   ")
                 << (j == 0 ? "request " + std::to_string(i + 1) + ": " : "    ") << shownLine(requests[i][j])
                 << "\n";
}

void Runner::expectFeedbackServer(const Command& c) {
    dispatch::Scheduler::advance(0);
    const auto requests = feedback_ ? feedback_->requests() : std::vector<std::vector<std::string>>{};
    for (std::size_t i = 0; i < requests.size(); ++i)
        for (std::size_t j = 0; j < requests[i].size(); ++j) {
            // The text is looked for in the line as the print shows it, with "request 1: " in
            // front of a request's first line. Part of a printed line can be copied into a script
            // as it is.
            const auto shown = (j == 0 ? "request " + std::to_string(i + 1) + ": " : "") + requests[i][j];
            if (shownLine(shown).find(c.text) != std::string::npos) return;
        }
    fail(c, requests.empty() ? std::string("the feedback service received nothing")
                             : "no line of the " + std::to_string(requests.size()) +
                                   " request(s) the feedback service received contains it");
}

namespace {
struct InstalledInfo {
    std::string identifier, version, stamp;
};
std::optional<InstalledInfo> installedInfo(const fs::path& bundle) {
    auto info = foundation::PropertyList::read(bundle / "Contents" / "Info.plist");
    if (!info || !info->is_object()) return std::nullopt;
    // A key that is missing or holds no text reads "?", so a damaged list is shown with its gap
    // instead of being refused as a whole.
    auto text = [&](const char* key) {
        auto it = info->find(key);
        return it != info->end() && it->is_string() ? it->get<std::string>() : std::string("?");
    };
    std::string version = text("CFBundleVersion");
    // The short version stands in when there is no build version.
    if (version == "?") version = text("CFBundleShortVersionString");
    return InstalledInfo{text("CFBundleIdentifier"), version, text("QuorvelBuildStamp")};
}
} // namespace

void Runner::printBundle(const Command& c) {
    // Without a sandbox, or when the bundle could not be written, there is no path to look at;
    // relative and parent_path below need one.
    if (installedBundle_.empty()) return fail(c, "the machine holds no bundle (it has no sandbox)");
    const fs::path folder = installedBundle_.parent_path();
    const std::string shown = fs::relative(installedBundle_, sandbox_).string();
    if (auto info = installedInfo(installedBundle_))
        out_ << "  bundle: " << shownLine(shown) << " — " << shownLine(info->identifier) << " "
             << shownLine(info->version) << ", build " << shownLine(info->stamp) << "\n";
    else
        out_ << "  bundle: " << shownLine(shown) << " — missing or without a readable Info.plist\n";
    std::vector<std::string> others;
    std::error_code ec;
    // Whatever else lies in the folder is listed, a folder with a "/" at its end, so that
    // something an update left beside the bundle can be seen.
    for (const auto& entry : fs::directory_iterator(folder, ec))
        if (entry.path().filename() != installedBundle_.filename())
            others.push_back(entry.path().filename().string() + (entry.is_directory(ec) ? "/" : ""));
    std::sort(others.begin(), others.end());
    if (others.empty()) out_ << "  beside it: nothing\n";
    for (const auto& other : others) out_ << "  beside it: " << shownLine(other) << "\n";
}

void Runner::expectBundle(const Command& c) {
    if (installedBundle_.empty()) return fail(c, "the machine holds no bundle (it has no sandbox)");
    // Read from the disk at this moment and not from the running program, which may still be the
    // version that was there before the update.
    const auto info = installedInfo(installedBundle_);
    if (!info)
        fail(c, "the installed bundle is missing or has no readable Info.plist");
    else if (info->version != c.text)
        fail(c, "the installed bundle is " + info->version);
}

} // namespace quorvel::scenario
