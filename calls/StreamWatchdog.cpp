#include "calls/StreamWatchdog.hpp"

#include "calls/CallRecordingPolicy.hpp"

namespace quorvel {

void StreamWatchdog::noteBuffer(double at) {
    lastBufferAt = at;
    attempts = 0;
}

StreamWatchdog::Verdict StreamWatchdog::check(double now) {
    if (!(now - lastBufferAt > CallRecordingPolicy::stallSeconds)) return Verdict::fine();
    ++attempts;
    if (attempts > CallRecordingPolicy::maxRestarts) return Verdict::giveUp();
    // The restart gets a stall's length of its own before it is judged.
    lastBufferAt = now;
    return Verdict::restart(attempts);
}

} // namespace quorvel
