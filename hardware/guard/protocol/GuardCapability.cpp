/*
 * Keeps a helper's record of held resources in step with the requests it handles, and turns that
 * record into a restore list. Control enters at apply, which picks acquired or released; both
 * change the one shared set. crashCleanupOrder only reads that set, so it may be called at any
 * point.
 */
#include "hardware/guard/protocol/GuardCapability.hpp"

namespace quorvel {

void ResourceGuardCapabilityState::acquired(ResourceGuardCapability acquiredCapabilities) {
    capabilities.formUnion(acquiredCapabilities);
}

void ResourceGuardCapabilityState::released(ResourceGuardCapability releasedCapabilities,
                                            bool cleanupSucceeded) {
    if (!cleanupSucceeded || capabilities.isDisjoint(releasedCapabilities)) return;
    // With both resources held the raw value is 3; giving back slap (2) leaves 3 & ~2 = 1, which
    // is globe alone.
    capabilities.subtract(releasedCapabilities);
}

void ResourceGuardCapabilityState::apply(ResourceGuardMessage message, bool cleanupSucceeded) {
    switch (message) {
    // The two acquiring messages are recorded whatever cleanupSucceeded says.
    case ResourceGuardMessage::addGlobe: acquired(ResourceGuardCapability::globe); break;
    case ResourceGuardMessage::acquireSlap: acquired(ResourceGuardCapability::slap); break;
    case ResourceGuardMessage::dropGlobe: released(ResourceGuardCapability::globe, cleanupSucceeded); break;
    case ResourceGuardMessage::releaseSlap: released(ResourceGuardCapability::slap, cleanupSucceeded); break;
    default: break;
    }
}

std::vector<ResourceGuardCapability> ResourceGuardCapabilityState::crashCleanupOrder() const {
    std::vector<ResourceGuardCapability> order;
    if (capabilities.contains(ResourceGuardCapability::slap)) order.push_back(ResourceGuardCapability::slap);
    if (capabilities.contains(ResourceGuardCapability::globe))
        order.push_back(ResourceGuardCapability::globe);
    return order;
}

} // namespace quorvel
