#pragma once
// Whether a dictation is active: one flag shared by the event tap (main thread) and the dictation
// controller's queues.

#include <atomic>

namespace quorvel::VoiceGate {

namespace detail {
inline std::atomic<bool> active{false};
}

inline bool isActive() { return detail::active.load(); }
// Inverts the flag; the old value.
inline bool flip() {
    bool old = detail::active.load();
    while (!detail::active.compare_exchange_weak(old, !old)) {
    }
    return old;
}
inline void set(bool value) { detail::active.store(value); }

} // namespace quorvel::VoiceGate
