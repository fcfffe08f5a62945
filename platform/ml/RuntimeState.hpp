#pragma once
// The runtime's own records, shared by the runtime and the models it opened (not for callers).

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "platform/ml/ModelRuntime.hpp"

namespace platform::ml {

namespace detail {

// Counted without the runtime's lock: several workers run predictions of one model at once.
struct RuntimeCounters {
    std::atomic<int> opens{0};
    std::atomic<int> failedOpens{0};
    std::atomic<int> predictions{0};
    std::atomic<int> failedPredictions{0};
    std::atomic<int> compiles{0};
    std::atomic<int> failedCompiles{0};
};

struct RuntimeState {
    struct Registration {
        std::uint64_t id = 0;
        ModelFactory factory;
    };
    struct Knob {
        int remaining = 0;
        std::string description;
    };

    // Takes one scripted failure of the name, if any is left.
    std::optional<std::string> takeFailure(std::map<std::string, Knob>& knobs, const std::string& name) {
        auto it = knobs.find(name);
        if (it == knobs.end() || it->second.remaining <= 0) return std::nullopt;
        std::string description = it->second.description;
        if (--it->second.remaining == 0) knobs.erase(it);
        return description;
    }

    // The record of a name, made on first use; records are never removed, so a model keeps its own.
    RuntimeCounters& countersOf(const std::string& name) { return counters.try_emplace(name).first->second; }

    // Whether any prediction failure is scripted, so that a prediction takes the lock only then.
    void notePredictionFailures() {
        predictionFailuresArmed.store(!failPredictions.empty(), std::memory_order_release);
    }

    mutable std::mutex mutex;
    std::map<std::string, Registration> registrations;
    std::map<std::string, Knob> failOpens;
    std::map<std::string, Knob> failPredictions;
    std::map<std::string, Knob> failCompiles;
    std::atomic<bool> predictionFailuresArmed{false};
    std::map<std::string, RuntimeCounters> counters;
    std::uint64_t nextId = 1;
};

} // namespace detail

} // namespace platform::ml
