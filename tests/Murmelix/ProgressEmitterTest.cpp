/*
 * Exercises a progress emitter through the stream it hands out: a session opens the stream,
 * reports push doubles into it, and finishing or failing closes it. The consumer side is a pull
 * loop that collects values until the end or an error. Expected lists therefore hold the whole
 * sequence seen, including the 0.0 placed at the start and the 1.0 added by a normal finish.
 */
#include "Murmelix/ProgressEmitter.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace murmelix {
namespace {

using Stream = ProgressEmitter::Stream;

// Everything a finished stream holds, and the error text it ended with, if any.
struct Drained {
    std::vector<double> values;
    std::optional<std::string> error;
};

// Pulls until next() gives an empty optional, so it returns only once the stream has ended. The
// loop tests the optional and not the number, so a value of 0.0 does not stop it.
Drained drain(Stream& stream) {
    Drained drained;
    try {
        while (auto value = stream.next()) {
            drained.values.push_back(*value);
        }
    } catch (const std::exception& error) {
        drained.error = error.what();
    }
    return drained;
}

TEST(ProgressEmitterTest, AStreamSeesZeroTheClampedReportsAndOneBeforeItsEnd) {
    ProgressEmitter emitter;
    emitter.report(0.3); // idle: dropped
    const auto stream = emitter.startSession();
    EXPECT_EQ(emitter.startSession(), stream);
    EXPECT_EQ(emitter.ensureSession(), stream);
    emitter.report(0.25);
    emitter.report(1.7);
    emitter.report(-0.2);
    emitter.finishSession();
    emitter.finishSession();
    emitter.report(0.5); // idle again: dropped
    // The 1.7 arrives as 1.0 and the -0.2 as 0.0; the last 1.0 comes from the first finish, and
    // the second finish adds nothing.
    const Drained drained = drain(*stream);
    EXPECT_EQ(drained.values, (std::vector<double>{0.0, 0.25, 1.0, 0.0, 1.0}));
    EXPECT_FALSE(drained.error);
}

TEST(ProgressEmitterTest, ASessionAfterTheEndIsANewStreamFromZero) {
    ProgressEmitter emitter;
    const auto first = emitter.startSession();
    emitter.finishSession();
    const auto second = emitter.ensureSession();
    EXPECT_NE(second, first);
    emitter.report(0.5);
    // This stream is still open, so drain() would not come to an end here; tryNext() reports
    // "nothing yet" as nullopt.
    EXPECT_EQ(second->tryNext(), 0.0);
    EXPECT_EQ(second->tryNext(), 0.5);
    EXPECT_EQ(second->tryNext(), std::nullopt);
    EXPECT_FALSE(second->isFinished());
    EXPECT_TRUE(first->isFinished());
}

TEST(ProgressEmitterTest, AFailureEndsTheStreamWithTheErrorAfterItsValues) {
    ProgressEmitter emitter;
    emitter.failSession(std::make_exception_ptr(std::runtime_error("unused"))); // idle: only clears
    const auto stream = emitter.startSession();
    emitter.report(0.4);
    emitter.failSession(std::make_exception_ptr(std::runtime_error("Model not loaded")));
    emitter.finishSession(); // already idle: no 1.0
    const Drained drained = drain(*stream);
    EXPECT_EQ(drained.values, (std::vector<double>{0.0, 0.4}));
    EXPECT_EQ(drained.error, "Model not loaded");
}

TEST(ProgressEmitterTest, AWaitingConsumerGetsValuesFromAnotherThread) {
    ProgressEmitter emitter;
    const auto stream = emitter.startSession();
    // The lambda borrows the emitter by reference, so the thread must be joined before the emitter
    // leaves scope.
    std::thread producer([&] {
        emitter.report(0.5);
        emitter.finishSession();
    });
    const Drained drained = drain(*stream);
    producer.join();
    EXPECT_EQ(drained.values, (std::vector<double>{0.0, 0.5, 1.0}));
}

} // namespace
} // namespace murmelix
