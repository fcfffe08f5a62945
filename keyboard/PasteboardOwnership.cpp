#include "keyboard/PasteboardOwnership.hpp"

#include <deque>
#include <mutex>

#include "platform/ui/Pasteboard.hpp"

namespace quorvel {

namespace {
std::mutex gLock;
std::deque<std::int64_t> gCounts;
int gWindowDepth = 0;
constexpr std::size_t kKept = 32;
} // namespace

void PasteboardOwnership::note(std::int64_t changeCount) {
    std::lock_guard lock(gLock);
    gCounts.push_back(changeCount);
    while (gCounts.size() > kKept) gCounts.pop_front();
}

bool PasteboardOwnership::isOurs(std::int64_t changeCount) {
    std::lock_guard lock(gLock);
    for (auto c : gCounts)
        if (c == changeCount) return true;
    return false;
}

std::set<std::int64_t> PasteboardOwnership::ownCounts() {
    std::lock_guard lock(gLock);
    return {gCounts.begin(), gCounts.end()};
}

void PasteboardOwnership::beginOwnedWindow() {
    std::lock_guard lock(gLock);
    ++gWindowDepth;
}

void PasteboardOwnership::endOwnedWindow() {
    std::lock_guard lock(gLock);
    if (gWindowDepth > 0) --gWindowDepth;
}

bool PasteboardOwnership::inOwnedWindow() {
    std::lock_guard lock(gLock);
    return gWindowDepth > 0;
}

void PasteboardOwnership::resetForTests() {
    std::lock_guard lock(gLock);
    gCounts.clear();
    gWindowDepth = 0;
}

void qvNoteOurs() { PasteboardOwnership::note(platform::ui::Pasteboard::general().changeCount()); }

} // namespace quorvel
