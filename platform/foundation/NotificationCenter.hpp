#pragma once
// Notification centres: the in-process default centre, the workspace centre, and the distributed
// centre shared by the user's processes.

#include <any>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

#include <nlohmann/json.hpp>

#include "platform/foundation/ObserverToken.hpp"

namespace platform::dispatch {
class Queue;
}

namespace platform::foundation {

struct Notification {
    std::string name;
    const void* sender = nullptr; // the posting object, compared by identity
    std::any object;              // a value the notification carries
    nlohmann::json userInfo;      // null when none
};

class NotificationCenter {
  public:
    static NotificationCenter& defaultCenter();
    static NotificationCenter& workspaceCenter();

    using Handler = std::function<void(const Notification&)>;
    // An empty name observes every notification; a sender, when given, must match. With a queue the
    // handler runs as a job of it; without one it runs synchronously on the posting thread.
    ObserverToken addObserver(std::string name, const void* sender, dispatch::Queue* queue, Handler handler);
    void removeObserver(ObserverToken token);

    void post(const Notification& notification);
    void post(std::string name, const void* sender = nullptr, std::any object = {},
              nlohmann::json userInfo = nullptr);

    // The process that added them ended.
    void removeAllObservers();

  private:
    struct Entry {
        ObserverToken token;
        std::string name;
        const void* sender;
        dispatch::Queue* queue;
        std::shared_ptr<Handler> handler;
    };
    std::mutex m_;
    std::vector<Entry> entries_;
    ObserverToken next_ = 1;
};

// The distributed centre. Delivery is on the main queue. Between processes a notification travels as
// a datagram to every process of the user that observes, through a private socket folder in the
// runtime folder; only the name, the sender string and the user info cross.
class DistributedNotificationCenter {
  public:
    static DistributedNotificationCenter& shared();

    using Handler = std::function<void(const std::string& name, const std::string& object,
                                       const nlohmann::json& userInfo)>;
    ObserverToken addObserver(std::string name, Handler handler);
    void removeObserver(ObserverToken token);
    // Posts to the observers of this process and of the user's other processes.
    void post(const std::string& name, const std::string& object = {},
              const nlohmann::json& userInfo = nullptr);
    // Delivers within this process only (the simulated system's own notifications).
    void postLocally(const std::string& name, const std::string& object = {},
                     const nlohmann::json& userInfo = nullptr);

    // The process that added them ended.
    void removeAllObservers();

    // What another process sent: none when it is not one of our datagrams, is larger than
    // `maxDatagramBytes` or nests deeper than outside JSON may.
    struct Message {
        std::string name;
        std::string object;
        nlohmann::json userInfo;
    };
    static std::optional<Message> parseDatagram(std::string_view bytes, std::string* why = nullptr);
    static constexpr std::size_t maxDatagramBytes = 65536;
    // Dropped datagrams are logged at most once in this many seconds.
    static constexpr double dropLogInterval = 60.0;

    // The socket this process listens on, when it does.
    std::optional<std::filesystem::path> listeningSocket() const;

  private:
    DistributedNotificationCenter() = default;
    void startListening();
    void noteDropped(const std::string& why);
    void unlinkOwnSocket();
    struct Entry {
        ObserverToken token;
        std::string name;
        std::shared_ptr<Handler> handler;
    };
    std::mutex m_;
    std::vector<Entry> entries_;
    ObserverToken next_ = 1;
    bool listening_ = false;
    int socket_ = -1;
    std::filesystem::path socketPath_;
    ino_t socketInode_ = 0;
    // The listener thread's own: when it last logged a drop, and how many since.
    double lastDropLog_ = -1e300;
    std::size_t droppedSinceLog_ = 0;
};

} // namespace platform::foundation
