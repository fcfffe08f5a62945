/*
 * Counts the live user downloads under one mutex and sets the speech package's offline switch from
 * that count at each change and each enforce().
 */
#include "dictation/OfflinePolicy.hpp"

#include "Murmelix/DownloadUtils.hpp"
#include "platform/context/ProcessContext.hpp"

namespace quorvel {

OfflinePolicy& OfflinePolicy::shared() { return platform::ProcessContext::current().get<OfflinePolicy>(); }

OfflinePolicy::UserDownload::UserDownload(UserDownload&& other) noexcept : policy_(other.policy_) {
    // Without this the moved-from guard would count the same download down a second time.
    other.policy_ = nullptr;
}

OfflinePolicy::UserDownload::~UserDownload() { end(); }

void OfflinePolicy::UserDownload::end() {
    if (!policy_) return;
    policy_->endUserDownload();
    policy_ = nullptr;
}

OfflinePolicy::UserDownload OfflinePolicy::beginUserDownload() {
    std::lock_guard lock(mutex_);
    ++downloads_;
    applyLocked();
    return UserDownload(*this);
}

void OfflinePolicy::endUserDownload() {
    std::lock_guard lock(mutex_);
    --downloads_;
    applyLocked();
}

void OfflinePolicy::enforce() {
    std::lock_guard lock(mutex_);
    applyLocked();
}

int OfflinePolicy::userDownloadsInFlight() const {
    std::lock_guard lock(mutex_);
    return downloads_;
}

// With two downloads running, the first to end leaves the count at 1 and the network open.
void OfflinePolicy::applyLocked() { murmelix::DownloadUtils::setEnforceOffline(downloads_ == 0); }

} // namespace quorvel
