#pragma once
// Whether a dictation is active: one flag shared by the event tap (main thread) and the dictation
// controller's queues.

#include <atomic>

#include "platform/context/ProcessContext.hpp"

namespace quorvel::VoiceGate {

namespace detail {
struct Flag {
    std::atomic<bool> active{false};
};
inline std::atomic<bool>& active() { return platform::ProcessContext::current().get<Flag>().active; }
} // namespace detail

inline bool isActive() { return detail::active().load(); }
// Inverts the flag; the old value.
inline bool flip() {
    auto& flag = detail::active();
    bool old = flag.load();
    while (!flag.compare_exchange_weak(old, !old)) {
    }
    return old;
}
inline void set(bool value) { detail::active().store(value); }

} // namespace quorvel::VoiceGate
