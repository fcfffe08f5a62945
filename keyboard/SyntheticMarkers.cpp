/*
 * Draws two random 64-bit markers, each on its first use, and keeps them for the life of the
 * process in function-local statics, whose initialisation is thread-safe.
 */
#include "keyboard/SyntheticMarkers.hpp"

#include <cstring>
#include <random>

#include "platform/crypto/Random.hpp"

namespace quorvel {

namespace {

std::int64_t draw() {
    std::int64_t v = 0;
    if (!platform::crypto::randomBytes(&v, sizeof v)) {
        // The random source failed: fall back to the library's, still never 0.
        std::random_device rd;
        std::uint64_t u = (static_cast<std::uint64_t>(rd()) << 32) ^ rd();
        std::memcpy(&v, &u, sizeof v);
    }
    return v;
}

} // namespace

std::int64_t qvSyntheticMarker() {
    static const std::int64_t marker = [] {
        std::int64_t v = draw();
        while (v == 0) v = draw();
        return v;
    }();
    return marker;
}

std::int64_t qvPauseFixMarker() {
    static const std::int64_t marker = [] {
        // Drawing again on a match keeps the two markers apart; the comparison also settles the
        // other marker if nobody has asked for it yet.
        std::int64_t v = draw();
        while (v == 0 || v == qvSyntheticMarker()) v = draw();
        return v;
    }();
    return marker;
}

} // namespace quorvel
