#include "app/AppDelegate.hpp"

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "keyboard/AppHealth.hpp"
#include "platform/foundation/FileLocations.hpp"
#include "platform/ui/AppWindow.hpp"
#include "settings/Log.hpp"

namespace quorvel {

namespace {
constexpr int lockTries = 10;
constexpr double lockRetryDelay = 0.2;
constexpr double secondCopyTerminateDelay = 0.15;
// A second copy sooner than this after our own launch is two copies started together at login.
constexpr double loginRaceWindow = 15.0;
} // namespace

bool AppDelegate::acquireSingleInstanceLock() {
    auto dir = platform::foundation::FileLocations::applicationSupport() / "Quorvel";
    std::error_code ignored;
    std::filesystem::create_directories(dir, ignored); // a failure shows in the open below
    auto path = dir / "singleton.lock";

    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        int error = errno;
        qvLog("single-instance: lock не открылся (errno=" + std::to_string(error) + ") — fail closed");
        return false;
    }
    if (::fchmod(fd, 0600) != 0) {
        qvLog("single-instance: не подтвердил mode 0600 — fail closed");
        ::close(fd);
        return false;
    }
    for (int attempt = 1; attempt <= lockTries; ++attempt) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            // Never closed: the lock lasts until the process ends.
            singleInstanceFD = fd;
            return true;
        }
        int error = errno;
        if (error != EWOULDBLOCK) {
            qvLog("single-instance: flock error " + std::to_string(error) + " — fail closed");
            ::close(fd);
            return false;
        }
        if (attempt < lockTries) sleepMainThread(lockRetryDelay);
    }
    ::close(fd);
    return false;
}

void AppDelegate::actAsSecondInstance() {
    switch (ResourceGuardSingletonFailurePolicy::action(launch.globeFixRequested)) {
    case ResourceGuardSingletonFailureAction::exitRepairFailure:
        qvLog("GLOBEFIX: singleton lock не получен; repair не запускался, exit 2");
        exitProcess(2);
        return;
    case ResourceGuardSingletonFailureAction::notifyPrimaryAndTerminate:
        qvLog("single-instance: Quorvel уже запущен — прошу его открыть Настройки и выхожу");
        isSecondaryInstance = true;
        platform::foundation::DistributedNotificationCenter::shared().post(openSettingsNotification);
        platform::dispatch::Queue::main().asyncAfter(secondCopyTerminateDelay,
                                                     [] { platform::ui::Application::shared().terminate(); });
        return;
    }
}

void AppDelegate::secondCopyAskedForSettings() {
    double elapsed = platform::dispatch::Clock::uptime() - AppHealth::launchedAt();
    if (elapsed > loginRaceWindow) {
        platform::ui::activateIgnoringOtherApps();
        openSettings(std::nullopt);
        return;
    }
    std::string line = "вторая копия просит Настройки через ";
    line += std::to_string(static_cast<std::int64_t>(elapsed));
    line += "с после старта — это гонка при входе в систему, не открываю";
    qvLog(line);
}

void AppDelegate::observeSecondCopies() {
    // Registered for the life of the process; never removed.
    platform::foundation::DistributedNotificationCenter::shared().addObserver(
        openSettingsNotification,
        [weak = weakSelf()](const std::string&, const std::string&, const nlohmann::json&) {
            ifAlive(weak, [](AppDelegate& self) { self.secondCopyAskedForSettings(); });
        });
}

} // namespace quorvel
