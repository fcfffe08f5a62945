/*
 * Keeps a second copy from running beside the first and decides what that copy does. A failed
 * acquireSingleInstanceLock has two meanings, told apart by singleInstanceFault_: when set, the
 * lock file is unusable and the launch goes to refuseToStart; when empty, another process holds
 * the lock and actAsSecondInstance takes over. That copy posts a notification and quits, and the
 * running copy, listening since observeSecondCopies, opens Settings in answer.
 */
#include "app/AppDelegate.hpp"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "keyboard/AppHealth.hpp"
#include "platform/foundation/FileLocations.hpp"
#include "platform/foundation/NotificationCenter.hpp"
#include "platform/system/Files.hpp"
#include "platform/ui/AppWindow.hpp"
#include "settings/AppPaths.hpp"
#include "settings/Log.hpp"

namespace quorvel {

namespace {
// Ten tries with nine pauses of 0.2 s block the start for at most about 1.8 s, so a copy that is
// just quitting can still let go of the lock.
constexpr int lockTries = 10;
constexpr double lockRetryDelay = 0.2;
constexpr double secondCopyTerminateDelay = 0.15;
// A second copy sooner than this after our own launch is two copies started together at login.
constexpr double loginRaceWindow = 15.0;
} // namespace

bool AppDelegate::acquireSingleInstanceLock() {
    QV_ASSERT_MAIN();
    singleInstanceFault_.reset();
    auto path = AppPaths::dataDirectory() / "singleton.lock"; // a folder not made shows in the open below
    // Only a lock that another process holds means a second copy; a lock file we cannot use is a
    // fault of its own, reported as what it is.
    auto fault = [&](const std::string& logLine, const std::string& reason) {
        qvLog("single-instance: {} — не запускаюсь ({})", logLine, qvLogValue(path.string()));
        singleInstanceFault_ = "the lock file " + path.string() + " cannot be used: " + reason;
    };

    // Non-blocking, so that a FIFO in its place cannot hang the start.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0) {
        // Saved at once, because the logging and formatting that follow may change errno.
        int error = errno;
        fault(fmt::format("lock не открылся (errno={})", error), std::strerror(error));
        return false;
    }
    struct stat st {};
    // Asks the open descriptor, not the path, so the answer concerns the very file that gets
    // locked.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        fault("lock — не обычный файл", "it is not a regular file");
        ::close(fd);
        return false;
    }
    if (st.st_uid != ::geteuid()) {
        fault(fmt::format("lock принадлежит другому пользователю (uid={})", st.st_uid),
              "it belongs to another user");
        ::close(fd);
        return false;
    }
    // The mode given to open applies only to a newly created file; this also corrects one left
    // from an earlier run.
    if (::fchmod(fd, 0600) != 0) {
        int error = errno;
        fault(fmt::format("не подтвердил mode 0600 (errno={})", error), std::strerror(error));
        ::close(fd);
        return false;
    }
    for (int attempt = 1; attempt <= lockTries; ++attempt) {
        // The lock belongs to the open file, not to its existence on disk: a leftover
        // singleton.lock blocks nobody, and the system drops the lock even after a crash.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            // Never closed: the lock lasts until the process ends.
            singleInstanceFD_ = fd;
            return true;
        }
        int error = errno;
        // An interrupted call uses up one of the tries but skips the pause.
        if (error == EINTR) continue;
        if (error != EWOULDBLOCK) {
            fault(fmt::format("flock error {}", error), std::strerror(error));
            ::close(fd);
            return false;
        }
        if (attempt < lockTries) collaborators_->sleepMainThread(lockRetryDelay);
    }
    ::close(fd);
    // The fault stays empty here, which is how the caller knows that another copy holds the lock.
    return false;
}

void AppDelegate::refuseToStart() {
    std::string message =
        "Quorvel: not started: " + singleInstanceFault_.value_or("the single-instance lock failed") + "\n";
    [[maybe_unused]] auto written = ::write(STDERR_FILENO, message.data(), message.size());
    if (launch_.globeFixRequested) {
        qvLog("GLOBEFIX: singleton lock не получен; repair не запускался, exit 2");
        collaborators_->exitProcess(2);
        // Without this return, an exitProcess that comes back would be followed by a second exit
        // with code 1.
        return;
    }
    collaborators_->exitProcess(1);
}

void AppDelegate::actAsSecondInstance() {
    QV_ASSERT_MAIN();
    switch (ResourceGuardSingletonFailurePolicy::action(launch_.globeFixRequested)) {
    case ResourceGuardSingletonFailureAction::exitRepairFailure:
        qvLog("GLOBEFIX: singleton lock не получен; repair не запускался, exit 2");
        // A repair run that could not get the lock has repaired nothing, so it must not end with 0
        // or merely open Settings elsewhere.
        collaborators_->exitProcess(2);
        return;
    case ResourceGuardSingletonFailureAction::notifyPrimaryAndTerminate:
        qvLog("single-instance: Quorvel уже запущен — прошу его открыть Настройки и выхожу");
        isSecondaryInstance_ = true;
        // Posted before the delayed quit is queued, so the process lives on for a moment after the
        // request.
        platform::foundation::DistributedNotificationCenter::shared().post(openSettingsNotification);
        platform::dispatch::Queue::main().asyncAfter(secondCopyTerminateDelay,
                                                     [] { platform::ui::Application::shared().terminate(); });
        return;
    }
}

void AppDelegate::secondCopyAskedForSettings() {
    QV_ASSERT_MAIN();
    // With the window at 15 s, a request after 14.9 s is only logged, as 14, and one after 15.1 s
    // opens Settings. Exactly 15 s still counts as the login race.
    double elapsed = platform::dispatch::Clock::uptime() - AppHealth::launchedAt();
    if (elapsed > loginRaceWindow) {
        platform::ui::activateIgnoringOtherApps();
        openSettings(std::nullopt);
        return;
    }
    qvLog("вторая копия просит Настройки через {}с после старта — это гонка при входе в систему, не открываю",
          static_cast<std::int64_t>(elapsed));
}

void AppDelegate::observeSecondCopies() {
    // Registered for the life of the process; never removed.
    platform::foundation::DistributedNotificationCenter::shared().addObserver(
        openSettingsNotification,
        [weak = weakSelf()](const std::string&, const std::string&, const nlohmann::json&) {
            if (auto self = weak.lock()) self->secondCopyAskedForSettings();
        });
}

} // namespace quorvel
