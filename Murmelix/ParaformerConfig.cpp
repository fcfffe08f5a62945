/*
 * Picks a fixed encoder length: 300 frames give 512, and 2000 give 1800.
 */
#include "Murmelix/ParaformerConfig.hpp"

namespace murmelix::ParaformerConfig {

int pickEncoderBucket(int frames) {
    // The first fit is the smallest only because the buckets ascend.
    for (int bucket : encoderBuckets)
        if (bucket >= frames) return bucket;
    return encoderBuckets.back();
}

} // namespace murmelix::ParaformerConfig
