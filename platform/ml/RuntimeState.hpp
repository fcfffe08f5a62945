#pragma once
// The runtime's own records, shared by the runtime and the models it opened (not for callers).

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "platform/ml/ModelRuntime.hpp"

namespace platform::ml {

namespace detail {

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

    mutable std::mutex mutex;
    std::map<std::string, Registration> registrations;
    std::map<std::string, Knob> failOpens;
    std::map<std::string, Knob> failPredictions;
    std::map<std::string, ModelCounters> counters;
    std::uint64_t nextId = 1;
};

} // namespace detail

} // namespace platform::ml
