/*
 * Delivers notifications to observers within the process and, for the distributed centre, to other
 * processes of the same user. Each centre copies the matching observers under its lock and calls
 * or queues their handlers after releasing it. A distributed post reaches local observers through
 * the main queue, then goes as one JSON datagram to every other ".sock" file in a private folder.
 * The first observer added in live mode binds this process's own socket there and starts a thread
 * that checks incoming datagrams and hands them to the local observers.
 */
#include "platform/foundation/NotificationCenter.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/context/ProcessContext.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/foundation/FileLocations.hpp"
#include "platform/foundation/JsonLimits.hpp"
#include "platform/system/Files.hpp"
#include "platform/system/SystemLog.hpp"

namespace platform::foundation {

// Two separate instances: an observer of one centre does not see posts to the other.
NotificationCenter& NotificationCenter::defaultCenter() {
    static NotificationCenter c;
    return c;
}

NotificationCenter& NotificationCenter::workspaceCenter() {
    static NotificationCenter c;
    return c;
}

// An empty name matches every name, a null sender every sender, and without a queue the handler
// runs inside post() on the poster's thread. The sender is compared as an address and is not used
// otherwise.
ObserverToken NotificationCenter::addObserver(std::string name, const void* sender, dispatch::Queue* queue,
                                              Handler handler) {
    std::lock_guard lock(m_);
    auto token = next_++;
    // The handler is shared, so a call already queued keeps it alive after the observer is
    // removed.
    entries_.push_back(
        Entry{token, std::move(name), sender, queue, std::make_shared<Handler>(std::move(handler))});
    return token;
}

// A post that has already copied its targets still calls the handler, so it can run once more
// after this returns.
void NotificationCenter::removeObserver(ObserverToken token) {
    std::lock_guard lock(m_);
    std::erase_if(entries_, [&](const Entry& e) { return e.token == token; });
}

void NotificationCenter::post(const Notification& n) {
    std::vector<Entry> targets;
    {
        std::lock_guard lock(m_);
        for (auto& e : entries_)
            if ((e.name.empty() || e.name == n.name) && (!e.sender || e.sender == n.sender))
                targets.push_back(e);
    }
    // Runs without the lock, so a handler may add or remove observers or post again. Such changes
    // count from the next post on, as this one works from its copy.
    for (auto& e : targets) {
        if (e.queue) {
            auto h = e.handler;
            e.queue->async([h, n] { (*h)(n); });
        } else {
            (*e.handler)(n);
        }
    }
}

void NotificationCenter::post(std::string name, const void* sender, std::any object,
                              nlohmann::json userInfo) {
    post(Notification{std::move(name), sender, std::move(object), std::move(userInfo)});
}

void NotificationCenter::removeAllObservers() {
    std::lock_guard lock(m_);
    entries_.clear();
}

// ---------------------------------------------------------------------------------------------

namespace {

// Our own subfolder of the runtime folder, which may be shared: the runtime folder itself is never
// changed, and a subfolder somebody else made or linked elsewhere is not used.
std::filesystem::path socketFolder() {
    auto base = FileLocations::runtime();
    if (base.empty()) return {};
    return base / "quorvel-notifications";
}

// Only a folder that this user owns and nobody else can enter is trusted with notifications.
bool folderIsPrivate(const std::filesystem::path& dir) { return system::ensurePrivateFolder(dir); }

// The path needs room for its closing zero: a 108-byte sun_path takes 107 characters. A longer
// path is refused, since a shortened one would name another file.
bool fillAddress(sockaddr_un& addr, const std::filesystem::path& p) {
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    auto s = p.string();
    if (s.size() >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, s.c_str(), s.size() + 1);
    return true;
}

} // namespace

DistributedNotificationCenter& DistributedNotificationCenter::shared() {
    // Never destroyed: the listener thread may still be in recv() while the process exits.
    static auto* c = new DistributedNotificationCenter();
    return *c;
}

// Takes an object with a string "name"; "object" may be missing but must be a string when present,
// and "userInfo" may be any JSON. So {"name":"A"} passes, while {"object":"x"} and
// {"name":"A","object":5} are refused.
std::optional<DistributedNotificationCenter::Message>
DistributedNotificationCenter::parseDatagram(std::string_view bytes, std::string* why) {
    auto fail = [&](std::string reason) -> std::optional<Message> {
        if (why) *why = std::move(reason);
        return std::nullopt;
    };
    auto parsed = parseLimitedJson(bytes, maxDatagramBytes);
    if (!parsed.value) return fail(parsed.failure);
    auto& j = *parsed.value;
    if (!j.is_object()) return fail("не наше сообщение");
    auto name = j.find("name");
    if (name == j.end() || !name->is_string()) return fail("не наше сообщение");
    Message m;
    m.name = name->get<std::string>();
    if (auto object = j.find("object"); object != j.end()) {
        if (!object->is_string()) return fail("не наше сообщение");
        m.object = object->get<std::string>();
    }
    if (auto info = j.find("userInfo"); info != j.end()) m.userInfo = std::move(*info);
    return m;
}

std::optional<std::filesystem::path> DistributedNotificationCenter::listeningSocket() const {
    if (socketPath_.empty()) return std::nullopt;
    return socketPath_;
}

// Limits the log to one line per dropLogInterval, so that a flood from another process cannot fill
// it. If five drops follow a logged one within the interval, the next one after it is logged with
// a total of 6. The counters have no lock: the listener thread is the one that calls this.
void DistributedNotificationCenter::noteDropped(const std::string& why) {
    double now = dispatch::Clock::uptime();
    ++droppedSinceLog_;
    if (now - lastDropLog_ < dropLogInterval) return;
    std::string line = "уведомления: отброшено сообщение другого процесса (" + why + ")";
    if (droppedSinceLog_ > 1) line += ", всего с прошлой записи " + std::to_string(droppedSinceLog_);
    system::applicationLog(line);
    lastDropLog_ = now;
    droppedSinceLog_ = 0;
}

// At exit: our socket goes with us, unless someone has put another file in its place since.
void DistributedNotificationCenter::unlinkOwnSocket() {
    if (socketPath_.empty()) return;
    struct stat st {};
    // lstat looks at the entry itself, so a link put in its place does not pass for our socket.
    if (::lstat(socketPath_.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_ino == socketInode_)
        ::unlink(socketPath_.c_str());
}

ObserverToken DistributedNotificationCenter::addObserver(std::string name, Handler handler) {
    ObserverToken token;
    {
        std::lock_guard lock(m_);
        token = next_++;
        entries_.push_back(Entry{token, std::move(name), std::make_shared<Handler>(std::move(handler))});
    }
    // Called after the lock is released, because startListening takes m_ itself. In other modes no
    // socket is made and posts stay within the process.
    if (dispatch::mode() == dispatch::Mode::live) startListening();
    return token;
}

void DistributedNotificationCenter::removeObserver(ObserverToken token) {
    std::lock_guard lock(m_);
    std::erase_if(entries_, [&](const Entry& e) { return e.token == token; });
}

void DistributedNotificationCenter::postLocally(const std::string& name, const std::string& object,
                                                const nlohmann::json& userInfo) {
    std::vector<std::shared_ptr<Handler>> targets;
    {
        std::lock_guard lock(m_);
        for (auto& e : entries_)
            if (e.name.empty() || e.name == name) targets.push_back(e.handler);
    }
    // Each queued call holds its own copies of the handler and the values, as the listener's
    // message is gone by the time the main queue runs it.
    for (auto& h : targets)
        dispatch::Queue::main().async([h, name, object, userInfo] { (*h)(name, object, userInfo); });
}

// Local observers come first, so they are served even when the folder or the socket cannot be
// used.
void DistributedNotificationCenter::post(const std::string& name, const std::string& object,
                                         const nlohmann::json& userInfo) {
    postLocally(name, object, userInfo);
    if (dispatch::mode() != dispatch::Mode::live) return;
    auto dir = socketFolder();
    if (!folderIsPrivate(dir)) return;
    // Replaced, not thrown: a text that is not UTF-8 must not end the poster.
    std::string payload = nlohmann::json{{"name", name}, {"object", object}, {"userInfo", userInfo}}.dump(
        -1, ' ', false, nlohmann::json::error_handler_t::replace);
    int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    std::string own = std::to_string(::getpid()) + ".sock";
    std::error_code ec;
    for (auto& entry : std::filesystem::directory_iterator(dir, ec)) {
        // Our own socket is left out: the local observers have the notification already and would
        // get it twice.
        if (entry.path().filename() == own || entry.path().extension() != ".sock") continue;
        sockaddr_un addr;
        if (!fillAddress(addr, entry.path())) continue;
        // MSG_DONTWAIT keeps a process that does not read its socket from holding up the poster;
        // when its buffer is full, it misses this notification. Only a refused connection leads to
        // the removal of the file, as other errors do not show that the listener is gone.
        if (::sendto(fd, payload.data(), payload.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&addr),
                     sizeof addr) < 0 &&
            errno == ECONNREFUSED) {
            // Nobody listens there any more: the process is gone.
            std::filesystem::remove(entry.path(), ec);
        }
    }
    ::close(fd);
}

void DistributedNotificationCenter::startListening() {
    {
        std::lock_guard lock(m_);
        // The flag is tested and set under one lock, so there is at most one listener thread. It
        // stays set when a step below returns early.
        if (listening_) return;
        listening_ = true;
    }
    auto dir = socketFolder();
    if (!folderIsPrivate(dir)) return;
    auto path = dir / (std::to_string(::getpid()) + ".sock");
    std::error_code ec;
    // A socket file left by an earlier process with the same id would make bind() fail.
    std::filesystem::remove(path, ec);
    int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr;
    if (fd < 0 || !fillAddress(addr, path) ||
        ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        if (fd >= 0) ::close(fd);
        return;
    }
    ::chmod(path.c_str(), 0600);
    struct stat st {};
    // Kept for unlinkOwnSocket, which compares it to tell our socket from a later file of the same
    // name.
    if (::lstat(path.c_str(), &st) == 0) socketInode_ = st.st_ino;
    socket_ = fd;
    socketPath_ = path;
    std::atexit([] { shared().unlinkOwnSocket(); });
    std::thread([this, fd] {
        // One byte more than the largest datagram taken, so that a longer one is seen as such.
        std::string buf(maxDatagramBytes + 1, '\0');
        for (;;) {
            // With MSG_TRUNC the result is the datagram's real length, which may be larger than
            // the buffer. The length check must therefore stay ahead of the string_view, which
            // would otherwise reach past the buffer's end.
            ssize_t n = ::recv(fd, buf.data(), buf.size(), MSG_TRUNC);
            if (n < 0) {
                // An interrupted call is repeated; any other error ends the thread.
                if (errno == EINTR) continue;
                return;
            }
            if (static_cast<std::size_t>(n) > maxDatagramBytes) {
                noteDropped("больше " + std::to_string(maxDatagramBytes) + " байт");
                continue;
            }
            std::string why;
            auto message = parseDatagram(std::string_view(buf.data(), static_cast<std::size_t>(n)), &why);
            if (!message) {
                noteDropped(why);
                continue;
            }
            // postLocally and not post: a received notification must not go out again, or
            // processes would pass it back and forth without end.
            postLocally(message->name, message->object, message->userInfo);
        }
    }).detach();
}

// The listener keeps running; until an observer is added again, its messages find no target.
void DistributedNotificationCenter::removeAllObservers() {
    std::lock_guard lock(m_);
    entries_.clear();
}

namespace {
// The observers belong to the process: they go when it ends, and with a reset.
void notificationForgetObservers() {
    NotificationCenter::defaultCenter().removeAllObservers();
    NotificationCenter::workspaceCenter().removeAllObservers();
    DistributedNotificationCenter::shared().removeAllObservers();
}
// The variable exists for its initialiser, which registers the function while the program's
// statics are set up. Because of the &&, the end-of-process hook is registered only when the first
// call returns true.
[[maybe_unused]] const bool notificationForgetRegistered =
    ProcessContext::onReset(ProcessContext::ResetStage::shell, notificationForgetObservers) &&
    ProcessContext::onEndProcess(ProcessContext::EndStage::shell, notificationForgetObservers);
} // namespace

} // namespace platform::foundation
