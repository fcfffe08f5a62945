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

namespace platform::updater {

namespace fs = std::filesystem;
using foundation::Bundle;

namespace {

std::string updraftBundleIdentifier() {
    auto id = Bundle::main().bundleIdentifier();
    return id && !id->empty() ? *id : std::string("ru.quorvel.app");
}

foundation::UserDefaults& updraftDefaults() { return foundation::UserDefaults::domain(defaultsDomainName()); }

// The version items are compared with: the build version, else the marketing one.
std::string installedVersion() {
    if (auto v = Bundle::main().infoString("CFBundleVersion"); v && !v->empty()) return *v;
    return Bundle::main().infoString("CFBundleShortVersionString").value_or("");
}

std::string displayedVersion() {
    return Bundle::main().infoString("CFBundleShortVersionString").value_or("?");
}

UpdateError makeError(int code, std::string description) {
    UpdateError e;
    e.code = code;
    e.localizedDescription = std::move(description);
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
    std::string failure;
};

FeedFetch fetchFeed(const foundation::URL& url) {
    std::string body;
    if (url.isFileURL()) {
        auto text = readFeedFile(url.path(), maxFeedBytes);
        if (!text) return {std::nullopt, "фид обновлений не прочитать"};
        body = std::move(*text);
    } else {
        auto request = updraftRequest(url);
        request.maxBodyBytes = static_cast<std::int64_t>(maxFeedBytes);
        request.timeLimit = 120;
        auto result = net::CurlTransport().get(request);
        if (!result)
            return {std::nullopt, "фид обновлений не загрузился: " + result.error().localizedDescription()};
        if (!acceptedAddress(result.value().url.absoluteString()))
            return {std::nullopt, "фид обновлений перенаправлен на недопустимый адрес"};
        if (result.value().statusCode != 200)
            return {std::nullopt, "фид обновлений не загрузился (HTTP " +
                                      std::to_string(result.value().statusCode.value_or(0)) + ")"};
        body.assign(result.value().body.begin(), result.value().body.end());
    }
    auto parsed = parseFeed(body);
    if (auto* failure = std::get_if<FeedFailure>(&parsed)) {
        updraftLog().write(system::LogType::error, "feed refused: " + failure->reason);
        return {std::nullopt, "фид обновлений не читается"};
    }
    return {std::get<Appcast>(std::move(parsed)), {}};
}

bool channelAllowed(const AppcastItem& item, const std::set<std::string>& channels) {
    return !item.channel || channels.count(*item.channel) > 0;
}

std::optional<NoUpdateFoundReason> unsuitable(const AppcastItem& item) {
    if (item.minimumSystemVersion) {
        auto c = compareWithSystem(*item.minimumSystemVersion);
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

} // namespace

std::string defaultsDomainName() { return updraftBundleIdentifier() + ".updraft"; }

fs::path downloadFolder() {
    return foundation::FileLocations::caches() / (updraftBundleIdentifier() + ".updraft");
}

// What the background work of a download answers.
struct StandardUpdater::Outcome {
    std::optional<UpdateError> downloadFailure; // fetching or checking failed
    std::optional<UpdateError> installFailure;  // staging failed
    fs::path staged;
};

StandardUpdater::StandardUpdater(UpdaterDelegate* delegate) : delegate_(delegate) {
    updraftDefaults().registerDefaults(
        foundation::Value{{automaticChecksKey, true}, {automaticDownloadsKey, false}});
}

StandardUpdater::~StandardUpdater() { dropStaged(); }

void StandardUpdater::start() {
    if (started_) return;
    started_ = true;
    if (!automaticallyChecksForUpdates()) return;
    double delay = updateCheckInterval;
    if (auto last = lastUpdateCheckDate())
        delay = std::clamp(updateCheckInterval - (dispatch::Clock::secondsSince1970() - *last), 0.0,
                           updateCheckInterval);
    scheduleCheck(delay);
}

bool StandardUpdater::automaticallyChecksForUpdates() const {
    return updraftDefaults().boolForKey(automaticChecksKey);
}

void StandardUpdater::setAutomaticallyChecksForUpdates(bool on) {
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
    if (automaticallyChecksForUpdates() && !checking_) scheduleCheck(updateCheckInterval);
}

void StandardUpdater::scheduleCheck(double delay) {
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
    dropStaged();
    updraftDefaults().set(lastCheckTimeKey, dispatch::Clock::secondsSince1970());

    const auto address = Bundle::main().infoString("SUFeedURL").value_or("");
    auto url = acceptedAddress(address);
    if (!url) {
        updraftLog().write(system::LogType::error, "feed address refused: " + address.substr(0, 200));
        return abort(
            makeError(invalidFeedURLError,
                      "адрес фида обновлений недопустим: нужен https://, http://127.0.0.1 или file:"));
    }
    std::weak_ptr<StandardUpdater> weak = weak_from_this();
    dispatch::Queue::global(dispatch::QoS::utility).async([weak, feed = *url] {
        auto fetched = fetchFeed(feed);
        dispatch::Queue::main().async([weak, fetched = std::move(fetched)] {
            if (auto self = weak.lock()) self->feedArrived(fetched.appcast, fetched.failure);
        });
    });
}

void StandardUpdater::feedArrived(const std::optional<Appcast>& appcast, const std::string& failure) {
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
        if (userInitiated_) {
            ui::Alert alert;
            alert.alertStyle = ui::AlertStyle::informational;
            alert.messageText = "Доступна новая версия Quorvel " + item.displayVersionString;
            alert.informativeText = "У вас версия " + displayedVersion() + ". Установить обновление?";
            alert.addButton("Установить");
            alert.addButton("Позже");
            if (alert.runModal() != ui::Alert::firstButtonReturn) return endCycle();
        } else if (!automaticallyDownloadsUpdates()) {
            return endCycle();
        }
        return download(item);
    }

    UpdateError error = makeError(noUpdateError, "Обновлений нет: у вас самая свежая версия");
    auto reason = NoUpdateFoundReason::unknown;
    if (latest) {
        const int c = compareVersions(latest->versionString, ours);
        if (c == 0) {
            reason = NoUpdateFoundReason::onLatestVersion;
        } else if (c < 0) {
            reason = NoUpdateFoundReason::onNewerThanLatestVersion;
        } else {
            reason = unsuitable(*latest).value_or(NoUpdateFoundReason::unknown);
            error.localizedDescription = "Обновлений для этого компьютера нет";
        }
    }
    if (newestInFeed) error.latestAppcastItem = *newestInFeed;
    error.noUpdateFoundReason = static_cast<int>(reason);
    if (delegate_) delegate_->didNotFindUpdate(*this, error);
    if (userInitiated_) {
        ui::Alert alert;
        alert.alertStyle = ui::AlertStyle::informational;
        alert.messageText = "Обновлений нет";
        alert.informativeText = "Quorvel " + displayedVersion() + " — самая свежая доступная версия.";
        alert.addButton("OK");
        alert.runModal();
    }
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
        auto failDownload = [&](int code, std::string text) {
            outcome.downloadFailure = makeError(code, std::move(text));
        };
        const fs::path folder = downloadFolder();
        const fs::path archive = folder / ("update-" + item.versionString + ".tar.gz");
        auto url = acceptedAddress(item.fileURL);
        std::error_code ec;
        fs::remove(archive, ec); // what an interrupted download left
        if (!url) {
            failDownload(downloadError, "адрес архива обновления недопустим — обновление не установлено");
        } else if (!system::createPrivateDirectories(folder) || !system::ensurePrivateFolder(folder)) {
            failDownload(downloadError, "папку для обновления не создать — обновление не установлено");
        } else if (url->isFileURL()) {
            // Bounded by the item's length: a larger file is not copied at all.
            struct stat st {};
            if (::stat(url->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
                failDownload(downloadError, "архив обновления не прочитать — обновление не установлено");
            } else if (st.st_size != item.contentLength) {
                failDownload(signatureError, checksumMismatchText);
            } else if (!fs::copy_file(url->path(), archive, ec)) {
                failDownload(downloadError, "архив обновления не скопировать — обновление не установлено");
            }
        } else {
            auto request = updraftRequest(*url);
            request.maxBodyBytes = item.contentLength;
            auto result = net::CurlTransport().download(request, folder, {});
            if (!result) {
                if (result.error().code() == net::TransportErrorCode::dataLengthExceedsMaximum)
                    failDownload(signatureError, checksumMismatchText);
                else
                    failDownload(downloadError,
                                 "архив обновления не скачался: " + result.error().localizedDescription());
            } else if (result.value().statusCode != 200 ||
                       !acceptedAddress(result.value().url.absoluteString())) {
                fs::remove(result.value().file, ec);
                failDownload(downloadError, "архив обновления не скачался (HTTP " +
                                                std::to_string(result.value().statusCode.value_or(0)) + ")");
            } else if (!system::moveFile(result.value().file, archive)) {
                fs::remove(result.value().file, ec);
                failDownload(downloadError, "архив обновления не сохранить — обновление не установлено");
            }
        }
        if (!outcome.downloadFailure) {
            switch (checkArchive(archive, item.contentLength, item.sha256, item.edSignature, key)) {
            case ArchiveCheck::passed: break;
            case ArchiveCheck::checksumMismatch: failDownload(signatureError, checksumMismatchText); break;
            case ArchiveCheck::signatureMismatch: failDownload(signatureError, signatureMismatchText); break;
            }
        }
        if (!outcome.downloadFailure) {
            auto staged = stageBundle(archive, installed, identifier, item.versionString);
            if (auto* failure = std::get_if<InstallFailure>(&staged))
                outcome.installFailure = makeError(installationError, failure->description);
            else
                outcome.staged = std::get<fs::path>(staged);
        }
        fs::remove(archive, ec);
        dispatch::Queue::main().async([weak, item, outcome = std::move(outcome)] {
            if (auto self = weak.lock()) self->downloadEnded(item, outcome);
        });
    });
}

void StandardUpdater::downloadEnded(const AppcastItem& item, const Outcome& outcome) {
    if (outcome.downloadFailure) {
        if (delegate_) delegate_->didFailToDownloadUpdate(*this, item, *outcome.downloadFailure);
        return abort(*outcome.downloadFailure);
    }
    if (outcome.installFailure) return abort(*outcome.installFailure);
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
    endCycle();
}

void StandardUpdater::installNow(std::uint64_t stage) {
    if (stage != stageGeneration_ || !staged_) {
        updraftLog().write(system::LogType::defaultType,
                           "install asked for an update that is no longer staged");
        return;
    }
    const fs::path staged = *staged_;
    staged_.reset();
    if (auto failure = installStagedBundle(staged, Bundle::main().bundlePath())) {
        updraftLog().write(system::LogType::error, failure->description);
        if (delegate_)
            delegate_->didAbortWithError(*this, makeError(installationError, failure->description));
        return;
    }
    updraftLog().write(system::LogType::defaultType, "update installed; relaunching");
    requestRelaunch();
}

void StandardUpdater::abort(const UpdateError& error) {
    if (delegate_) delegate_->didAbortWithError(*this, error);
    if (userInitiated_ && error.code != noUpdateError) {
        ui::Alert alert;
        alert.alertStyle = ui::AlertStyle::warning;
        alert.messageText = "Обновление не удалось";
        alert.informativeText = error.localizedDescription;
        alert.addButton("OK");
        alert.runModal();
    }
    endCycle();
}

void StandardUpdater::endCycle() {
    checking_ = false;
    userInitiated_ = false;
    if (automaticallyChecksForUpdates()) scheduleCheck(updateCheckInterval);
}

void StandardUpdater::dropStaged() {
    if (!staged_) return;
    std::error_code ec;
    fs::remove_all(staged_->parent_path(), ec);
    staged_.reset();
}

} // namespace platform::updater
