/*
 * Runs the update cycle: fetch the feed, choose an item, download, check and stage it, then hand
 * the delegate an action that installs it. Fetching and unpacking run on a global queue with
 * copied values and post their results to the main queue through a weak pointer. checking_ admits
 * one cycle at a time, so each path has to reach endCycle, directly or through abort; endCycle
 * also plans the next check. Counters make older timers and older install actions do nothing. A
 * staged bundle the delegate takes waits until it is installed, a new cycle begins or the updater
 * is destroyed.
 */
#include "platform/updater/StandardUpdater.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>
#include <vector>

#include "platform/dispatch/Dispatch.hpp"
#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/FileLocations.hpp"
#include "platform/foundation/UserDefaults.hpp"
#include "platform/net/CurlTransport.hpp"
#include "platform/system/Files.hpp"
#include "platform/ui/Alert.hpp"
#include "platform/updater/ArchiveCheck.hpp"
#include "platform/updater/BundleInstall.hpp"
#include "platform/updater/Feed.hpp"
#include "platform/updater/UpdraftLog.hpp"
#include "platform/updater/UpdraftTexts.hpp"

namespace platform::updater {

namespace fs = std::filesystem;
using foundation::Bundle;

namespace {

// Names the settings domain and the download folder, and is the identifier both bundles must carry
// before an install; a change here affects all three.
std::string updraftBundleIdentifier() {
    auto id = Bundle::main().bundleIdentifier();
    return id && !id->empty() ? *id : std::string("ru.quorvel.app");
}

foundation::UserDefaults& updraftDefaults() { return foundation::UserDefaults::domain(defaultsDomainName()); }

// The version items are compared with: the build version, else the marketing one.
std::string installedVersion() {
    // Empty counts as absent. With neither key the result is "", and compareVersions puts any item
    // version above that.
    if (auto v = Bundle::main().infoString("CFBundleVersion"); v && !v->empty()) return *v;
    return Bundle::main().infoString("CFBundleShortVersionString").value_or("");
}

std::string displayedVersion() {
    return Bundle::main().infoString("CFBundleShortVersionString").value_or("?");
}

UpdateError makeError(int code, const UpdraftMessage& message) {
    UpdateError e;
    e.code = code;
    e.localizedDescription = updraftText(message);
    return e;
}

// A regular file read whole, when it is no larger than `limit`.
std::optional<std::string> readFeedFile(const fs::path& path, std::size_t limit) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    std::optional<std::string> out;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::size_t>(st.st_size) <= limit) {
        std::string text(static_cast<std::size_t>(st.st_size), '\0');
        std::size_t got = 0;
        // read may return less than asked, so it is repeated. A file that shrank meanwhile ends
        // the loop early and gives none, not a text padded with zero bytes.
        while (got < text.size()) {
            const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        if (got == text.size()) out = std::move(text);
    }
    ::close(fd);
    return out;
}

net::Request updraftRequest(const foundation::URL& url) {
    net::Request request(url);
    // Only our version goes along: no system profile.
    request.headers = {{"User-Agent", "Quorvel/" + displayedVersion()}};
    request.timeout = 30;
    request.maxRedirects = 5;
    return request;
}

struct FeedFetch {
    std::optional<Appcast> appcast;
    UpdraftMessage failure{UpdraftText::feedMalformed};
};

FeedFetch fetchFeed(const foundation::URL& url) {
    std::string body;
    if (url.isFileURL()) {
        auto text = readFeedFile(url.path(), maxFeedBytes);
        if (!text) return {std::nullopt, {UpdraftText::feedFileUnreadable}};
        body = std::move(*text);
    } else {
        auto request = updraftRequest(url);
        request.maxBodyBytes = static_cast<std::int64_t>(maxFeedBytes);
        request.timeLimit = 120;
        auto result = net::CurlTransport().get(request);
        if (!result)
            return {std::nullopt, {UpdraftText::feedNotLoaded, {result.error().localizedDescription()}}};
        // Redirects may have been followed, so the final address is checked again before the body
        // is used: an https feed may have led to plain http on another host.
        if (!acceptedAddress(result.value().url.absoluteString()))
            return {std::nullopt, {UpdraftText::feedRedirected}};
        if (result.value().statusCode != 200)
            return {std::nullopt,
                    {UpdraftText::feedStatus, {std::to_string(result.value().statusCode.value_or(0))}}};
        body.assign(result.value().body.begin(), result.value().body.end());
    }
    auto parsed = parseFeed(body);
    if (auto* failure = std::get_if<FeedFailure>(&parsed)) {
        updraftLog().write(system::LogType::error, "feed refused: " + failure->reason);
        return {std::nullopt, {UpdraftText::feedMalformed}};
    }
    return {std::get<Appcast>(std::move(parsed))};
}

bool channelAllowed(const AppcastItem& item, const std::set<std::string>& channels) {
    return !item.channel || channels.count(*item.channel) > 0;
}

std::optional<NoUpdateFoundReason> unsuitable(const AppcastItem& item) {
    if (item.minimumSystemVersion) {
        auto c = compareWithSystem(*item.minimumSystemVersion);
        // Positive means the limit is above this system: 15.0 on 14.6.1 gives 1, too old. A limit
        // that passed the feed's form check but overflows int gives none and rules the item out.
        if (!c || *c > 0) return NoUpdateFoundReason::systemIsTooOld;
    }
    if (item.maximumSystemVersion) {
        auto c = compareWithSystem(*item.maximumSystemVersion);
        if (!c || *c < 0) return NoUpdateFoundReason::systemIsTooNew;
    }
    if (!item.architectures.empty() && std::find(item.architectures.begin(), item.architectures.end(),
                                                 machineArchitecture()) == item.architectures.end())
        return NoUpdateFoundReason::hardwareDoesNotSupportARM64;
    return std::nullopt;
}

// A refused item that could have been an update for us: its version is unknown or newer than ours,
// and its channel is one we take (or unknown).
const RefusedAppcastItem* refusedUpdate(const Appcast& appcast, const std::set<std::string>& channels,
                                        const std::string& ours) {
    // The first match in feed order is returned, not the newest; one is enough to turn "nothing
    // newer" into a failed check. The pointer leads into `appcast` and lasts as long as that.
    for (const auto& item : appcast.refusedItems) {
        if (item.channel && channels.count(*item.channel) == 0) continue;
        if (!item.versionString.empty() && compareVersions(item.versionString, ours) <= 0) continue;
        return &item;
    }
    return nullptr;
}

} // namespace

std::string defaultsDomainName() { return updraftBundleIdentifier() + ".updraft"; }

fs::path downloadFolder() {
    return foundation::FileLocations::caches() / (updraftBundleIdentifier() + ".updraft");
}

// What the background work of a download answers; its failures are put into words on the main
// thread.
struct StandardUpdater::Outcome {
    struct Failure {
        int code = 0;
        UpdraftMessage message;
    };
    // At most one of the two failures is set, as staging starts only without a download failure;
    // `staged` has a path only when both are empty.
    std::optional<Failure> downloadFailure; // fetching or checking failed
    std::optional<Failure> installFailure;  // staging failed
    fs::path staged;
};

// No timer is set here: weak_from_this gives nothing until a shared_ptr owns the object, so
// scheduling waits for start().
StandardUpdater::StandardUpdater(UpdaterDelegate* delegate) : delegate_(delegate) {
    updraftDefaults().registerDefaults(
        foundation::Value{{automaticChecksKey, true}, {automaticDownloadsKey, false}});
}

// An update staged but not installed is deleted with the updater; an install action held elsewhere
// then finds no updater and does nothing.
StandardUpdater::~StandardUpdater() { dropStaged(); }

void StandardUpdater::start() {
    if (started_) return;
    // Set even when checks are off, so that switching them on later can start the schedule.
    started_ = true;
    if (!automaticallyChecksForUpdates()) return;
    double delay = updateCheckInterval;
    // The delay is what remains of the interval since the last check: a third gone leaves two
    // thirds, an overdue check gives 0, and a last check in the future, after the clock was set
    // back, is held to one full interval.
    if (auto last = lastUpdateCheckDate())
        delay = std::clamp(updateCheckInterval - (dispatch::Clock::secondsSince1970() - *last), 0.0,
                           updateCheckInterval);
    scheduleCheck(delay);
}

bool StandardUpdater::automaticallyChecksForUpdates() const {
    return updraftDefaults().boolForKey(automaticChecksKey);
}

void StandardUpdater::setAutomaticallyChecksForUpdates(bool on) {
    // Read before the change, because only going from off to on starts a timer. During a cycle
    // none is set: endCycle reads the new value and schedules then.
    const bool was = automaticallyChecksForUpdates();
    updraftDefaults().set(automaticChecksKey, on);
    if (!on) {
        cancelSchedule();
    } else if (!was && started_ && !checking_) {
        scheduleCheck(updateCheckInterval);
    }
}

bool StandardUpdater::automaticallyDownloadsUpdates() const {
    return updraftDefaults().boolForKey(automaticDownloadsKey);
}

void StandardUpdater::setAutomaticallyDownloadsUpdates(bool on) {
    updraftDefaults().set(automaticDownloadsKey, on);
}

std::optional<double> StandardUpdater::lastUpdateCheckDate() const {
    auto value = updraftDefaults().object(lastCheckTimeKey);
    if (!value || !value->is_number()) return std::nullopt;
    return value->get<double>();
}

void StandardUpdater::checkForUpdatesInBackground() { beginCycle(false); }

void StandardUpdater::checkForUpdates() { beginCycle(true); }

void StandardUpdater::resetUpdateCycle() {
    cancelSchedule();
    // A running cycle sets the next timer itself when it ends.
    if (automaticallyChecksForUpdates() && !checking_) scheduleCheck(updateCheckInterval);
}

void StandardUpdater::scheduleCheck(double delay) {
    // A queued timer is not taken back; it carries its number and does nothing once the counter
    // has moved on. Timers 4 and 5 both fire, but only 5 matches. The number is taken before the
    // delegate is told, so a reschedule from inside that callback outdates this timer.
    const auto generation = ++scheduleGeneration_;
    if (delegate_) delegate_->willScheduleUpdateCheckAfterDelay(*this, delay);
    std::weak_ptr<StandardUpdater> weak = weak_from_this();
    dispatch::Queue::main().asyncAfter(delay, [weak, generation] {
        auto self = weak.lock();
        if (!self || generation != self->scheduleGeneration_ || !self->automaticallyChecksForUpdates())
            return;
        self->beginCycle(false);
    });
}

void StandardUpdater::beginCycle(bool userInitiated) {
    if (checking_) {
        // One cycle at a time: a user asking meanwhile sees how the running one ends.
        userInitiated_ = userInitiated_ || userInitiated;
        return;
    }
    checking_ = true;
    userInitiated_ = userInitiated;
    cancelSchedule();
    // A bundle staged by an earlier cycle goes now; its install action then finds nothing staged
    // and only logs.
    dropStaged();
    // Stored before the fetch, so a check that fails counts too and a restart does not repeat it
    // at once.
    updraftDefaults().set(lastCheckTimeKey, dispatch::Clock::secondsSince1970());

    const auto address = Bundle::main().infoString("SUFeedURL").value_or("");
    auto url = acceptedAddress(address);
    if (!url) {
        updraftLog().write(system::LogType::error, "feed address refused: " + address.substr(0, 200));
        return abort(makeError(invalidFeedURLError, {UpdraftText::feedAddressRefused}));
    }
    std::weak_ptr<StandardUpdater> weak = weak_from_this();
    // The lambda holds a copy of the address and a weak pointer: a slow fetch does not keep the
    // updater alive, and its result is dropped if the updater is gone.
    dispatch::Queue::global(dispatch::QoS::utility).async([weak, feed = *url] {
        auto fetched = fetchFeed(feed);
        dispatch::Queue::main().async([weak, fetched = std::move(fetched)] {
            if (auto self = weak.lock()) self->feedArrived(fetched.appcast, fetched.failure);
        });
    });
}

void StandardUpdater::feedArrived(const std::optional<Appcast>& appcast, const UpdraftMessage& failure) {
    if (!appcast) return abort(makeError(appcastError, failure));
    if (delegate_) delegate_->didFinishLoadingAppcast(*this, *appcast);
    chooseItem(*appcast);
}

void StandardUpdater::chooseItem(const Appcast& appcast) {
    const auto channels = delegate_ ? delegate_->allowedChannelsForUpdater(*this) : std::set<std::string>{};
    const std::string ours = installedVersion();
    const AppcastItem* latest = nullptr; // the newest of the allowed channels
    const AppcastItem* best = nullptr;   // the newest that is newer than ours and fits this machine
    // The newest of any channel: what a no-update answer shows, so the program can tell that a
    // channel it does not take has something newer.
    const AppcastItem* newestInFeed = nullptr;
    // With 800 installed and no channels allowed, a feed of 900 (beta), 850 and 800 gives
    // newestInFeed 900, latest 850 and, if it fits, best 850. Comparisons are strict, so among
    // equal versions the first in the feed stays.
    for (const auto& item : appcast.items) {
        if (!newestInFeed || compareVersions(item.versionString, newestInFeed->versionString) > 0)
            newestInFeed = &item;
        if (!channelAllowed(item, channels)) continue;
        if (!latest || compareVersions(item.versionString, latest->versionString) > 0) latest = &item;
        if (compareVersions(item.versionString, ours) <= 0 || unsuitable(item)) continue;
        if (!best || compareVersions(item.versionString, best->versionString) > 0) best = &item;
    }
    if (best) {
        const AppcastItem item = *best;
        if (delegate_) delegate_->didFindValidUpdate(*this, item);
        // userInitiated_ is read now, not at the start, since a user may have joined an automatic
        // check while the feed was loading. That user is asked; otherwise the download setting
        // decides.
        if (userInitiated_) {
            ui::Alert alert;
            alert.alertStyle = ui::AlertStyle::informational;
            alert.messageText = updraftText(UpdraftText::foundTitle, {item.displayVersionString});
            alert.informativeText = updraftText(UpdraftText::foundBody, {displayedVersion()});
            alert.addButton(updraftText(UpdraftText::install));
            alert.addButton(updraftText(UpdraftText::later));
            // Escape puts it off, as the framework's own window has it.
            alert.setKeyEquivalent(1, "\x1b");
            if (alert.runModal() != ui::Alert::firstButtonReturn) return endCycle();
        } else if (!automaticallyDownloadsUpdates()) {
            return endCycle();
        }
        return download(item);
    }

    // Nothing taken, but an item refused that could have been newer: the check failed, it did not find
    // that there is nothing newer.
    if (const auto* refused = refusedUpdate(appcast, channels, ours)) {
        updraftLog().write(system::LogType::error,
                           "item " + refused->versionString.substr(0, 64) +
                               (refused->tooLarge ? " refused: larger than allowed" : " refused: malformed"));
        return abort(makeError(appcastError,
                               {refused->tooLarge ? UpdraftText::itemTooLarge : UpdraftText::itemMalformed}));
    }

    UpdateError error = makeError(noUpdateError, {UpdraftText::noUpdate});
    auto reason = NoUpdateFoundReason::unknown;
    // Judged by the newest allowed item. With 900 installed, 900 gives onLatestVersion and 850
    // onNewerThanLatestVersion; 950 gets here only because it does not fit, so unsuitable names
    // the reason. With no allowed item the reason stays unknown.
    if (latest) {
        const int c = compareVersions(latest->versionString, ours);
        if (c == 0) {
            reason = NoUpdateFoundReason::onLatestVersion;
        } else if (c < 0) {
            reason = NoUpdateFoundReason::onNewerThanLatestVersion;
        } else {
            reason = unsuitable(*latest).value_or(NoUpdateFoundReason::unknown);
            error.localizedDescription = updraftText(UpdraftText::noUpdateForThisComputer);
        }
    }
    if (newestInFeed) error.latestAppcastItem = *newestInFeed;
    error.noUpdateFoundReason = static_cast<int>(reason);
    if (delegate_) delegate_->didNotFindUpdate(*this, error);
    if (userInitiated_) {
        ui::Alert alert;
        alert.alertStyle = ui::AlertStyle::informational;
        alert.messageText = updraftText(UpdraftText::noneTitle);
        alert.informativeText = updraftText(UpdraftText::noneBody, {displayedVersion()});
        alert.addButton(updraftText(UpdraftText::ok));
        alert.runModal();
    }
    // The cycle still ends through abort, so the delegate gets didAbortWithError after
    // didNotFindUpdate; abort shows no second window for this code.
    abort(error);
}

void StandardUpdater::download(const AppcastItem& item) {
    if (delegate_) delegate_->willDownloadUpdate(*this, item);
    const auto key = Bundle::main().infoString("SUPublicEDKey").value_or("");
    const auto installed = Bundle::main().bundlePath();
    const auto identifier = updraftBundleIdentifier();
    std::weak_ptr<StandardUpdater> weak = weak_from_this();
    dispatch::Queue::global(dispatch::QoS::utility).async([weak, item, key, installed, identifier] {
        Outcome outcome;
        auto failDownload = [&](int code, UpdraftMessage message) {
            outcome.downloadFailure = Outcome::Failure{code, std::move(message)};
        };
        const fs::path folder = downloadFolder();
        // The version passed the feed's token check, so it holds no '/' and the file stays inside
        // the folder.
        const fs::path archive = folder / ("update-" + item.versionString + ".tar.gz");
        auto url = acceptedAddress(item.fileURL);
        std::error_code ec;
        fs::remove(archive, ec); // what an interrupted download left
        if (!url) {
            failDownload(downloadError, {UpdraftText::archiveAddressRefused});
        } else if (!system::createPrivateDirectories(folder) || !system::ensurePrivateFolder(folder)) {
            failDownload(downloadError, {UpdraftText::downloadFolder});
        } else if (url->isFileURL()) {
            // Bounded by the item's length: a larger file is not copied at all.
            struct stat st {};
            if (::stat(url->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
                failDownload(downloadError, {UpdraftText::archiveUnreadable});
            } else if (st.st_size != item.contentLength) {
                failDownload(signatureError, {UpdraftText::checksumMismatch});
            } else if (!fs::copy_file(url->path(), archive, ec)) {
                failDownload(downloadError, {UpdraftText::archiveNotCopied});
            }
        } else {
            auto request = updraftRequest(*url);
            request.maxBodyBytes = item.contentLength;
            auto result = net::CurlTransport().download(request, folder, {});
            if (!result) {
                // Going past the item's length counts as a mismatch, like a local file of the
                // wrong size; other transport errors are download errors.
                if (result.error().code() == net::TransportErrorCode::dataLengthExceedsMaximum)
                    failDownload(signatureError, {UpdraftText::checksumMismatch});
                else
                    failDownload(downloadError, {UpdraftText::archiveNotDownloaded,
                                                 {result.error().localizedDescription()}});
            } else if (result.value().statusCode != 200 ||
                       !acceptedAddress(result.value().url.absoluteString())) {
                // The file still lies where the transport put it, which the removal of `archive`
                // at the end does not cover.
                fs::remove(result.value().file, ec);
                failDownload(downloadError, {UpdraftText::archiveStatus,
                                             {std::to_string(result.value().statusCode.value_or(0))}});
            } else if (!system::moveFile(result.value().file, archive)) {
                fs::remove(result.value().file, ec);
                failDownload(downloadError, {UpdraftText::archiveNotSaved});
            }
        }
        // Either source has now left the file under one name. Nothing is unpacked before it
        // passes, so stageBundle sees only an archive whose length, digest and signature were
        // accepted.
        if (!outcome.downloadFailure) {
            switch (checkArchive(archive, item.contentLength, item.sha256, item.edSignature, key)) {
            case ArchiveCheck::passed: break;
            case ArchiveCheck::checksumMismatch:
                failDownload(signatureError, {UpdraftText::checksumMismatch});
                break;
            case ArchiveCheck::signatureMismatch:
                failDownload(signatureError, {UpdraftText::signatureMismatch});
                break;
            }
        }
        if (!outcome.downloadFailure) {
            auto staged = stageBundle(archive, installed, identifier, item.versionString);
            if (auto* failure = std::get_if<InstallFailure>(&staged))
                outcome.installFailure = Outcome::Failure{installationError, failure->message};
            else
                outcome.staged = std::get<fs::path>(staged);
        }
        // Removed after success as well: what gets installed is the unpacked bundle.
        fs::remove(archive, ec);
        dispatch::Queue::main().async([weak, item, outcome = std::move(outcome)] {
            if (auto self = weak.lock()) self->downloadEnded(item, outcome);
        });
    });
}

void StandardUpdater::downloadEnded(const AppcastItem& item, const Outcome& outcome) {
    // A failed download or check has its own callback before the abort; a staging failure goes to
    // didAbortWithError alone.
    if (outcome.downloadFailure) {
        const auto error = makeError(outcome.downloadFailure->code, outcome.downloadFailure->message);
        if (delegate_) delegate_->didFailToDownloadUpdate(*this, item, error);
        return abort(error);
    }
    if (outcome.installFailure)
        return abort(makeError(outcome.installFailure->code, outcome.installFailure->message));
    // Path and number are set before the delegate is asked, because it may run the action inside
    // the callback. An action kept from an earlier update holds an older number, so it cannot
    // install this one.
    staged_ = outcome.staged;
    const auto stage = ++stageGeneration_;
    std::weak_ptr<StandardUpdater> weak = weak_from_this();
    auto action = [weak, stage] {
        if (auto self = weak.lock()) self->installNow(stage);
    };
    const bool taken = delegate_ && delegate_->willInstallUpdateOnQuit(*this, item, action);
    if (!taken) {
        // Nothing is installed behind the program's back at quit.
        updraftLog().write(system::LogType::defaultType,
                           "update " + item.displayVersionString + " not taken; dropped");
        dropStaged();
    }
    // A taken update stays staged past this point, but the next cycle to begin drops it if it has
    // not been installed by then.
    endCycle();
}

void StandardUpdater::installNow(std::uint64_t stage) {
    if (stage != stageGeneration_ || !staged_) {
        updraftLog().write(system::LogType::defaultType,
                           "install asked for an update that is no longer staged");
        return;
    }
    const fs::path staged = *staged_;
    // Cleared before the exchange: a second call is turned away, and dropStaged leaves the folder
    // to installStagedBundle, which removes it on success and failure alike.
    staged_.reset();
    if (auto failure = installStagedBundle(staged, Bundle::main().bundlePath())) {
        const auto error = makeError(installationError, failure->message);
        updraftLog().write(system::LogType::error, error.localizedDescription);
        // Told directly, not through abort: that would call endCycle, though the install can come
        // long after its cycle has ended.
        if (delegate_) delegate_->didAbortWithError(*this, error);
        return;
    }
    updraftLog().write(system::LogType::defaultType, "update installed; relaunching");
    requestRelaunch();
}

void StandardUpdater::abort(const UpdateError& error) {
    if (delegate_) delegate_->didAbortWithError(*this, error);
    // The window comes before endCycle, which clears userInitiated_. While it is open checking_ is
    // still true, so a check asked for then joins this cycle and starts no other.
    if (userInitiated_ && error.code != noUpdateError) {
        ui::Alert alert;
        alert.alertStyle = ui::AlertStyle::warning;
        alert.messageText = updraftText(UpdraftText::failedTitle);
        alert.informativeText = error.localizedDescription;
        alert.addButton(updraftText(UpdraftText::ok));
        alert.runModal();
    }
    endCycle();
}

void StandardUpdater::endCycle() {
    // Cleared before scheduling, because scheduleCheck calls the delegate, and a check begun from
    // there would otherwise be swallowed by the cycle just ending.
    checking_ = false;
    userInitiated_ = false;
    if (automaticallyChecksForUpdates()) scheduleCheck(updateCheckInterval);
}

void StandardUpdater::dropStaged() {
    if (!staged_) return;
    std::error_code ec;
    // staged_ is the bundle inside the staging folder, so its parent is what has to go. Errors are
    // ignored; stageBundle clears the folder again before it unpacks.
    fs::remove_all(staged_->parent_path(), ec);
    staged_.reset();
}

} // namespace platform::updater
