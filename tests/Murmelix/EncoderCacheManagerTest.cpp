/*
 * Checks the channel, time and len cache arrays of a streaming encoder, from their creation to
 * being picked out of a model's output. createInitialCaches is driven with a small configuration
 * and createZeroArray directly, and both must yield zero-filled arrays of the requested shape and
 * type or throw ModelError. extractCachesFromOutput is given one feature provider under varying
 * key names and must hand back the provider's own arrays or null. Arrays are compared as shared
 * pointers where identity matters and through valuesOf where contents do.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Murmelix/EncoderCacheManager.hpp"
#include "platform/ml/FeatureProvider.hpp"
#include "platform/ml/ModelError.hpp"
#include "support/MlFixture.hpp"

namespace murmelix {
namespace {

using platform::ml::DictionaryFeatureProvider;
using platform::ml::FeatureValue;
using platform::ml::MultiArray;
using platform::ml::MultiArrayDataType;
using quorvel::test::valuesOf;

using Shape = std::vector<std::int64_t>;

TEST(EncoderCacheManagerTest, InitialCachesAreFreshZeroArraysOfTheConfiguredShapes) {
    const EncoderCacheManager::CacheConfig config{{2, 1, 3, 4}, {2, 1, 4, 2}, {1}};
    const EncoderCacheManager::Caches caches = EncoderCacheManager::createInitialCaches(config);
    struct Expected {
        const char* what;
        std::shared_ptr<MultiArray> array;
        Shape shape;
        MultiArrayDataType type;
        std::size_t count;
    };
    // Each count is the product of the shape, such as 2 * 1 * 3 * 4 = 24 for the channel cache;
    // len is a single int32 rather than a float.
    for (const Expected& e :
         {Expected{"channel", caches.channel, {2, 1, 3, 4}, MultiArrayDataType::float32, 24},
          Expected{"time", caches.time, {2, 1, 4, 2}, MultiArrayDataType::float32, 16},
          Expected{"len", caches.len, {1}, MultiArrayDataType::int32, 1}}) {
        SCOPED_TRACE(e.what);
        // Ends the test on a null array, since the next lines dereference it.
        ASSERT_NE(e.array, nullptr);
        EXPECT_EQ(e.array->shape(), e.shape);
        EXPECT_EQ(e.array->dataType(), e.type);
        EXPECT_EQ(valuesOf(*e.array), std::vector<double>(e.count, 0.0));
    }

    // A reset starts from zeros again, never from the arrays a stream wrote into.
    caches.channel->setValue(0, 5.0);
    caches.len->setValue(0, 3.0);
    const EncoderCacheManager::Caches again = EncoderCacheManager::createInitialCaches(config);
    // caches still holds the first arrays, so their addresses can't be reused and a different
    // pointer means a different array.
    EXPECT_NE(again.channel, caches.channel);
    EXPECT_NE(again.len, caches.len);
    EXPECT_EQ(valuesOf(*again.channel), std::vector<double>(24, 0.0));
    EXPECT_EQ(valuesOf(*again.len), std::vector<double>(1, 0.0));
}

TEST(EncoderCacheManagerTest, ZeroArraysOfEveryTypeAndShape) {
    struct Case {
        Shape shape;
        MultiArrayDataType type;
        std::size_t count;
    };
    // A zero dimension is legal and gives an array of no elements, so {0, 3} expects an empty list
    // of values, unlike the negative dimension that throws in the next test.
    const Case cases[] = {
        {{2, 3}, MultiArrayDataType::float32, 6}, {{4}, MultiArrayDataType::int32, 4},
        {{1, 5}, MultiArrayDataType::float16, 5}, {{3, 1, 1}, MultiArrayDataType::float64, 3},
        {{0, 3}, MultiArrayDataType::float32, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.shape) + " " + std::string(platform::ml::name(c.type)));
        auto array = EncoderCacheManager::createZeroArray(c.shape, c.type);
        EXPECT_EQ(array->shape(), c.shape);
        EXPECT_EQ(array->dataType(), c.type);
        EXPECT_EQ(valuesOf(*array), std::vector<double>(c.count, 0.0));
    }
}

TEST(EncoderCacheManagerTest, AShapeNoArrayCanHaveThrowsTheArraysError) {
    // Two kinds of shape are refused here: one with a negative dimension and one with no
    // dimensions at all, which isn't taken as a single scalar.
    EXPECT_THROW(EncoderCacheManager::createZeroArray({2, -1}, MultiArrayDataType::float32),
                 platform::ml::ModelError);
    EXPECT_THROW(EncoderCacheManager::createZeroArray({}, MultiArrayDataType::int32),
                 platform::ml::ModelError);
    // The failing time cache comes after the channel cache was made; it goes with the throw.
    EXPECT_THROW(EncoderCacheManager::createInitialCaches({{2, 3}, {3, -2}, {1}}), platform::ml::ModelError);
}

TEST(EncoderCacheManagerTest, ExtractTakesTheNamedArraysOrNone) {
    auto channel = MultiArray::make({2, 3}, MultiArrayDataType::float32);
    auto time = MultiArray::make({2, 4}, MultiArrayDataType::float32);
    auto len = MultiArray::make({1}, MultiArrayDataType::int32);
    // Three arrays and two features that aren't arrays, so a lookup can fail through an absent
    // name or through a value of the wrong kind.
    const DictionaryFeatureProvider output({{"new_channel_cache", FeatureValue::fromMultiArray(channel)},
                                            {"new_time_cache", FeatureValue::fromMultiArray(time)},
                                            {"new_cache_len", FeatureValue::fromMultiArray(len)},
                                            {"encoder_length", FeatureValue::fromInt64(4)},
                                            {"note", FeatureValue::fromString("x")}});
    struct Case {
        const char* what;
        std::string channelKey, timeKey, lenKey;
        std::shared_ptr<MultiArray> channel, time, len;
    };
    const Case cases[] = {
        {"all three", "new_channel_cache", "new_time_cache", "new_cache_len", channel, time, len},
        {"one missing", "new_channel_cache", "absent", "new_cache_len", channel, nullptr, len},
        {"values that are no arrays", "encoder_length", "new_time_cache", "note", nullptr, time, nullptr},
        {"nothing found", "a", "b", "c", nullptr, nullptr, nullptr},
        {"one array under every key", "new_cache_len", "new_cache_len", "new_cache_len", len, len, len},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const EncoderCacheManager::Caches caches =
            EncoderCacheManager::extractCachesFromOutput(output, c.channelKey, c.timeKey, c.lenKey);
        // Shared pointers compare by address, so a copy with equal contents would fail; a failed
        // lookup leaves null in its own slot without costing the others theirs.
        EXPECT_EQ(caches.channel, c.channel);
        EXPECT_EQ(caches.time, c.time);
        EXPECT_EQ(caches.len, c.len);
    }
}

} // namespace
} // namespace murmelix
