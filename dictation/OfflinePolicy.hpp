#pragma once
// The one owner of the speech package's offline switch: offline, except while a download that the
// user asked for runs. Engines that load ask for the policy instead of flipping the switch, so one
// engine's load cannot cut off another one's download in flight. Any thread.

#include <mutex>

namespace quorvel {

class OfflinePolicy final {
  public:
    // Held by the process context.
    static OfflinePolicy& shared();

    // A download the user asked for: the network stays open while any of them lives.
    class UserDownload final {
      public:
        UserDownload(UserDownload&& other) noexcept;
        UserDownload& operator=(UserDownload&&) = delete;
        UserDownload(const UserDownload&) = delete;
        UserDownload& operator=(const UserDownload&) = delete;
        ~UserDownload();
        // Ends it before the scope does; later calls do nothing.
        void end();

      private:
        friend class OfflinePolicy;
        explicit UserDownload(OfflinePolicy& policy) : policy_(&policy) {}
        OfflinePolicy* policy_;
    };
    UserDownload beginUserDownload();

    // Before a load (or at launch): offline unless a user download runs. A failed load must never
    // turn into a download.
    void enforce();

    int userDownloadsInFlight() const;

  private:
    void endUserDownload();
    // The switch as the policy says; called with the lock held, so the writes keep its order.
    void applyLocked();

    mutable std::mutex mutex_;
    int downloads_ = 0;
};

} // namespace quorvel
