#pragma once
// A memory-pressure source: the handler runs on its queue when the system reports one of the
// events of its mask. Live mode on Linux reports nothing (no source ever fires); the simulated
// desktop fires events with sim::Desktop::fireMemoryPressure.

#include <cstdint>
#include <memory>

#include "platform/dispatch/Dispatch.hpp"

namespace platform::dispatch {

// A set of the system's memory-pressure events, with its bit values.
struct MemoryPressureEvent {
    std::uint32_t rawValue = 0;

    static const MemoryPressureEvent normal;
    static const MemoryPressureEvent warning;
    static const MemoryPressureEvent critical;

    constexpr bool contains(MemoryPressureEvent other) const {
        return other.rawValue != 0 && (rawValue & other.rawValue) == other.rawValue;
    }
    constexpr MemoryPressureEvent operator|(MemoryPressureEvent other) const {
        return MemoryPressureEvent{rawValue | other.rawValue};
    }
    constexpr bool operator==(const MemoryPressureEvent&) const = default;
};

inline constexpr MemoryPressureEvent MemoryPressureEvent::normal{0x1};
inline constexpr MemoryPressureEvent MemoryPressureEvent::warning{0x2};
inline constexpr MemoryPressureEvent MemoryPressureEvent::critical{0x4};

class MemoryPressureSource {
  public:
    // A source starts inactive, as the system's do: it hears nothing until resume(). The source
    // keeps its queue alive.
    static std::shared_ptr<MemoryPressureSource> make(MemoryPressureEvent mask, Queue& queue, Job handler);

    // Starts delivering; once on is enough, later calls change nothing.
    void resume();
    // After it returns no handler starts, not even one already posted to the queue; what the handler
    // holds is let go.
    void cancel();
    bool isCancelled() const;
    // The event being handled: read it inside the handler. Empty before the first one.
    MemoryPressureEvent currentEvent() const;

    // Posts the handler of every resumed source whose mask holds the event (the simulated desktop).
    static void deliver(MemoryPressureEvent event);

    // Dropping the last reference cancels.
    ~MemoryPressureSource();

    struct State;
    explicit MemoryPressureSource(std::shared_ptr<State> state) : state_(std::move(state)) {}
    MemoryPressureSource(const MemoryPressureSource&) = delete;
    MemoryPressureSource& operator=(const MemoryPressureSource&) = delete;

  private:
    std::shared_ptr<State> state_;
};

} // namespace platform::dispatch
