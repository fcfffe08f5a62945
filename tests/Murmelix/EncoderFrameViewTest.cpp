/*
 * Checks how EncoderFrameView finds the hidden and time axes of a three-dimensional encoder output
 * and copies single frames out of it. encoderOutput builds arrays with chosen strides and known
 * values, so a copied frame can be compared with expectedFrame. Bad shapes, types and lengths must
 * be refused while the view is built, bad frame indices and strides by copyFrame on a view that
 * already exists. Both kinds arrive as an ASRError of kind processingFailed, caught through thrown
 * and compared by its exact message. The last test copies within the array's own memory.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "Murmelix/ASRError.hpp"
#include "Murmelix/EncoderFrameView.hpp"
#include "platform/ml/MultiArray.hpp"
#include "support/Thrown.hpp"

namespace murmelix {
namespace {

using platform::ml::MultiArray;
using platform::ml::MultiArrayDataType;
using quorvel::test::thrown;

using Shape = std::vector<std::int64_t>;

constexpr std::int64_t beyond32 = std::int64_t{1} << 31; // one past the largest 32-bit stride

// Element h of frame t.
float frameValue(std::int64_t t, std::int64_t h) { return static_cast<float>(100 * t + h); }

// Frame 1 at hidden size 4 is 100, 101, 102, 103. The factor 100 keeps frames apart as long as the
// hidden size is at most 100, so a mixed-up axis or frame shows in the values.
std::vector<float> expectedFrame(std::int64_t t, std::int64_t hiddenSize) {
    std::vector<float> frame;
    for (std::int64_t h = 0; h < hiddenSize; ++h) frame.push_back(frameValue(t, h));
    return frame;
}

// An encoder output over memory of its own laid out by `strides`, the hidden vectors on
// `hiddenAxis` and frame t's element h holding frameValue(t, h).
std::shared_ptr<MultiArray> encoderOutput(const Shape& shape, const Shape& strides, int hiddenAxis) {
    // Slots between the lowest and highest address the layout reaches: shape {1, 3, 4} with
    // strides {48, 16, 1} needs 1 + 0 + 2 * 16 + 3 * 1 = 36. Strides count by magnitude, so a
    // backwards layout gets the same room as a forward one. Every dimension must be at least 1, as
    // a 0 would subtract its stride.
    std::int64_t extent = 1;
    for (std::size_t k = 0; k < shape.size(); ++k) extent += (shape[k] - 1) * std::abs(strides[k]);
    auto* memory = new float[static_cast<std::size_t>(extent)];
    // No frame value is negative, so padding read by mistake stands out as -1.
    std::fill_n(memory, extent, -1.0f);
    // The array takes over the memory; the deleter casts back to float* because delete[] has to
    // see the type that new[] used.
    auto array = MultiArray::wrap(memory, shape, MultiArrayDataType::float32, strides,
                                  [](void* bytes) { delete[] static_cast<float*>(bytes); });
    // Axis 0 is the batch, so the hidden and time axes are 1 and 2 in either order and add up to
    // 3.
    const int timeAxis = 3 - hiddenAxis;
    for (std::int64_t t = 0; t < shape[static_cast<std::size_t>(timeAxis)]; ++t)
        for (std::int64_t h = 0; h < shape[static_cast<std::size_t>(hiddenAxis)]; ++h) {
            Shape index = {0, 0, 0};
            index[static_cast<std::size_t>(hiddenAxis)] = h;
            index[static_cast<std::size_t>(timeAxis)] = t;
            array->setValue(index, frameValue(t, h));
        }
    return array;
}

TEST(EncoderFrameViewTest, FramesReadTheSameWhateverTheLayout) {
    struct Case {
        const char* what;
        Shape shape;
        Shape strides;
        int hiddenAxis; // where the values lie, and where the view must find them
    };
    // Hidden size 4, three frames (four for the square shape).
    const Case cases[] = {
        {"[1, H, T]", {1, 4, 3}, {12, 3, 1}, 1},
        {"its transpose [1, T, H]", {1, 3, 4}, {12, 4, 1}, 2},
        {"[1, T, H] with padded rows", {1, 3, 4}, {48, 16, 1}, 2},
        {"[1, H, T] over memory of [1, T, H]", {1, 4, 3}, {12, 1, 4}, 1},
        {"frames stored last to first", {1, 3, 4}, {12, -4, 1}, 2},
        {"[1, H, T] with frames stored last to first", {1, 4, 3}, {12, 3, -1}, 1},
        {"hidden vectors stored backwards", {1, 3, 4}, {12, 4, -1}, 2},
        {"frames and hidden vectors backwards", {1, 4, 3}, {12, -1, -4}, 1},
        {"[1, H, H] reads hidden on axis 1", {1, 4, 4}, {16, 4, 1}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A valid length of 100 is beyond every time dimension here, so count comes from the shape
        // alone.
        const EncoderFrameView view(encoderOutput(c.shape, c.strides, c.hiddenAxis), 100, 4);
        // In the square shape {1, 4, 4} both axes match the hidden size, and axis 1 has to win.
        EXPECT_EQ(view.hiddenAxis, c.hiddenAxis);
        EXPECT_EQ(view.timeAxis, 3 - c.hiddenAxis);
        EXPECT_EQ(view.hiddenSize, 4);
        EXPECT_EQ(view.hiddenStride, c.strides[static_cast<std::size_t>(c.hiddenAxis)]);
        EXPECT_EQ(view.timeStride, c.strides[static_cast<std::size_t>(3 - c.hiddenAxis)]);
        ASSERT_EQ(view.count, c.shape[static_cast<std::size_t>(3 - c.hiddenAxis)]);
        for (std::int64_t t = 0; t < view.count; ++t) {
            SCOPED_TRACE(t);
            std::vector<float> frame(4, -7.0f);
            view.copyFrame(t, frame.data(), 1);
            EXPECT_EQ(frame, expectedFrame(t, 4));
        }
    }
}

TEST(EncoderFrameViewTest, CopiesIntoTheDestinationAtItsStride) {
    struct Case {
        const char* what;
        Shape shape;
        Shape strides;
        int hiddenAxis;
        std::int64_t destinationStride;
    };
    const Case cases[] = {
        {"contiguous frame, every third slot", {1, 3, 4}, {12, 4, 1}, 2, 3},
        {"contiguous frame, walking down", {1, 3, 4}, {12, 4, 1}, 2, -2},
        {"strided frame, contiguous destination", {1, 4, 3}, {12, 3, 1}, 1, 1},
        {"strided frame, every other slot", {1, 4, 3}, {12, 3, 1}, 1, 2},
        {"strided frame, walking down", {1, 4, 3}, {12, 3, 1}, 1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const EncoderFrameView view(encoderOutput(c.shape, c.strides, c.hiddenAxis), 3, 4);
        // A margin of one slot on both sides; into[0] is the first slot written.
        const std::int64_t reach = 3 * std::abs(c.destinationStride);
        // With stride 3, reach is 9 and the buffer has 12 slots, written at 1, 4, 7 and 10. With
        // stride -2, reach is 6 and the buffer has 9 slots; into starts at slot 7 and the writes
        // go to 7, 5, 3 and 1.
        std::vector<float> buffer(static_cast<std::size_t>(reach + 3), -7.0f);
        float* into = buffer.data() + 1 + (c.destinationStride < 0 ? reach : 0);
        view.copyFrame(2, into, c.destinationStride);

        std::vector<float> expected(buffer.size(), -7.0f);
        for (std::int64_t h = 0; h < 4; ++h)
            expected[static_cast<std::size_t>((into - buffer.data()) + h * c.destinationStride)] =
                frameValue(2, h);
        // The whole buffer is compared, so a write into a gap or a margin fails as surely as a
        // wrong value.
        EXPECT_EQ(buffer, expected);
    }
}

TEST(EncoderFrameViewTest, TheValidLengthCutsTheFrames) {
    struct Case {
        std::int64_t validLength;
        std::int64_t count;
    };
    // count is the smaller of the valid length and the five stored frames: 3 stays 3, while 6 and
    // 1000 become 5.
    const Case cases[] = {{1, 1}, {3, 3}, {5, 5}, {6, 5}, {1000, 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.validLength);
        const EncoderFrameView view(encoderOutput({1, 5, 2}, {10, 2, 1}, 2), c.validLength, 2);
        EXPECT_EQ(view.count, c.count);
        std::vector<float> frame(2);
        // The last counted frame must still be readable; at length 1000 that is frame 4, holding
        // 400 and 401.
        view.copyFrame(c.count - 1, frame.data(), 1);
        EXPECT_EQ(frame, expectedFrame(c.count - 1, 2));
    }
}

TEST(EncoderFrameViewTest, OutputsItCannotReadAreRefused) {
    struct Case {
        const char* what;
        Shape shape;
        MultiArrayDataType type;
        std::int64_t validLength;
        std::int64_t hiddenSize;
        std::string message;
    };
    const auto f32 = MultiArrayDataType::float32;
    const auto f16 = MultiArrayDataType::float16;
    // Some cases are wrong in two ways at once to pin the order of the checks: batch before hidden
    // size, then hidden size and frame count each before the element type. The message a caller
    // sees depends on that order.
    const Case cases[] = {
        {"two dimensions", {1, 4}, f32, 3, 4, "Invalid encoder output shape: [1, 4]"},
        {"four dimensions", {1, 4, 3, 1}, f32, 3, 4, "Invalid encoder output shape: [1, 4, 3, 1]"},
        {"a batch of two", {2, 4, 3}, f32, 3, 4, "Unsupported batch dimension: 2"},
        {"the batch before the hidden size", {2, 7, 9}, f32, 3, 4, "Unsupported batch dimension: 2"},
        {"no axis of the hidden size",
         {1, 7, 9},
         f32,
         3,
         4,
         "Encoder hidden size mismatch: [1, 7, 9], expected 4"},
        {"the hidden size before the type",
         {1, 7, 9},
         f16,
         3,
         4,
         "Encoder hidden size mismatch: [1, 7, 9], expected 4"},
        {"a valid length of 0", {1, 4, 3}, f32, 0, 4, "Encoder output has no frames"},
        {"a negative valid length", {1, 4, 3}, f32, -2, 4, "Encoder output has no frames"},
        {"no time frames", {1, 4, 0}, f32, 5, 4, "Encoder output has no frames"},
        {"the frames before the type", {1, 4, 3}, f16, 0, 4, "Encoder output has no frames"},
        {"half floats", {1, 4, 3}, f16, 3, 4, "Unsupported encoder output type: float16"},
        {"doubles", {1, 3, 4}, MultiArrayDataType::float64, 3, 4, "Unsupported encoder output type: float64"},
        {"integers", {1, 4, 3}, MultiArrayDataType::int32, 3, 4, "Unsupported encoder output type: int32"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto array = MultiArray::make(c.shape, c.type);
        const auto error = thrown<ASRError>(
            [&] { [[maybe_unused]] const EncoderFrameView view(array, c.validLength, c.hiddenSize); });
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->kind(), ASRErrorKind::processingFailed);
        EXPECT_EQ(error->message(), c.message);
    }
}

TEST(EncoderFrameViewTest, RefusedCopiesTouchNeitherSourceNorDestination) {
    // Two floats of memory under arrays that declare far more: a refused copy must not read them.
    static float tiny[2] = {1.0f, 2.0f};
    const auto overTiny = [](Shape shape, Shape strides) {
        return MultiArray::wrap(tiny, std::move(shape), MultiArrayDataType::float32, std::move(strides));
    };
    struct Case {
        const char* what;
        std::shared_ptr<MultiArray> array;
        std::int64_t validLength;
        std::int64_t hiddenSize;
        std::int64_t index;
        std::int64_t destinationStride;
        std::string message;
    };
    // Limits are probed one step outside the 32-bit range: beyond32 is 2147483648, one above the
    // largest value, and -beyond32 - 1 is -2147483649, one below the smallest. Index 3 is refused
    // at a valid length of 3 although five frames are stored, so the bound is count and not the
    // time dimension. Two cases combine bad arguments to pin the order: index, then hidden stride,
    // then destination stride.
    const Case cases[] = {
        {"the frame at count", encoderOutput({1, 5, 4}, {20, 4, 1}, 2), 3, 4, 3, 1,
         "Encoder frame index out of range: 3"},
        {"the frame at the time dimension", encoderOutput({1, 5, 4}, {20, 4, 1}, 2), 9, 4, 5, 1,
         "Encoder frame index out of range: 5"},
        {"a negative frame", encoderOutput({1, 5, 4}, {20, 4, 1}, 2), 5, 4, -1, 1,
         "Encoder frame index out of range: -1"},
        {"the index before the stride", overTiny({1, 2, 4}, {8, 1, 0}), 2, 4, 2, 1,
         "Encoder frame index out of range: 2"},
        {"a zero hidden stride", overTiny({1, 2, 4}, {8, 1, 0}), 2, 4, 0, 1, "Invalid hidden stride: 0"},
        {"a hidden size beyond 32 bits", overTiny({1, beyond32, 1}, {beyond32, 1, 1}), 1, beyond32, 0, 1,
         "Hidden size exceeds supported range"},
        {"a hidden stride above 2^31 - 1", overTiny({1, 4, 2}, {beyond32 * 8, beyond32, 1}), 2, 4, 1, 1,
         "Hidden stride exceeds supported range"},
        {"a hidden stride below -2^31", overTiny({1, 4, 2}, {beyond32 * 8, -beyond32 - 1, 1}), 2, 4, 0, 1,
         "Hidden stride exceeds supported range"},
        {"the hidden stride before the destination's", overTiny({1, 4, 2}, {beyond32 * 8, beyond32, 1}), 2, 4,
         0, beyond32, "Hidden stride exceeds supported range"},
        {"a destination stride above 2^31 - 1", encoderOutput({1, 4, 3}, {12, 3, 1}, 1), 3, 4, 0, beyond32,
         "Destination stride exceeds supported range"},
        {"a destination stride below -2^31", encoderOutput({1, 3, 4}, {12, 4, 1}, 2), 3, 4, 0, -beyond32 - 1,
         "Destination stride exceeds supported range"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Built outside the lambda: these views must construct without error, so the refusal has
        // to come from copyFrame.
        const EncoderFrameView view(c.array, c.validLength, c.hiddenSize);
        std::vector<float> destination(8, -7.0f);
        const auto error =
            thrown<ASRError>([&] { view.copyFrame(c.index, destination.data(), c.destinationStride); });
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->kind(), ASRErrorKind::processingFailed);
        EXPECT_EQ(error->message(), c.message);
        EXPECT_EQ(destination, std::vector<float>(8, -7.0f));
    }
    EXPECT_EQ(tiny[0], 1.0f);
    EXPECT_EQ(tiny[1], 2.0f);
}

TEST(EncoderFrameViewTest, ContiguousFramesMoveSafelyOverTheirOwnMemory) {
    auto array = encoderOutput({1, 3, 4}, {12, 4, 1}, 2);
    const EncoderFrameView view(array, 3, 4);
    auto* memory = static_cast<float*>(array->dataPointer());
    // Snapshot of all twelve values, 0 to 3, 100 to 103 and 200 to 203, taken before the copies
    // write into the same memory.
    std::vector<float> before(memory, memory + 12);

    // Into itself: nothing changes.
    for (std::int64_t t = 0; t < 3; ++t) view.copyFrame(t, memory + 4 * t, 1);
    EXPECT_EQ(std::vector<float>(memory, memory + 12), before);

    // Into memory that overlaps the frame: the frame arrives whole.
    view.copyFrame(1, memory + 2, 1);
    // Frame 1 lies in slots 4 to 7 and goes to slots 2 to 5, so slots 4 and 5 are both read and
    // written. Copying from the last element down would put 103 into slot 3, where 101 belongs.
    EXPECT_EQ(std::vector<float>(memory + 2, memory + 6), expectedFrame(1, 4));
    EXPECT_EQ(std::vector<float>(memory, memory + 2), std::vector<float>(before.begin(), before.begin() + 2));
    // Slots 6 and 7 keep the source's old tail, 102 and 103, since the destination ends at slot 5.
    EXPECT_EQ(std::vector<float>(memory + 6, memory + 12),
              std::vector<float>(before.begin() + 6, before.end()));
}

} // namespace
} // namespace murmelix
