/*
 * Keeps a short list of noted pasteboard change counts and a nesting counter in the process
 * context, both behind one mutex. A count is judged by looking it up in the list, while the window
 * test looks at the counter alone, so opening a window adds no counts to the list.
 */
#include "keyboard/PasteboardOwnership.hpp"

#include <deque>
#include <mutex>

#include "platform/context/ProcessContext.hpp"
#include "platform/ui/Pasteboard.hpp"

namespace quorvel {

namespace {
// Held by the process context.
struct State {
    std::mutex lock;
    std::deque<std::int64_t> counts;
    int windowDepth = 0;
};
State& st() { return platform::ProcessContext::current().get<State>(); }
constexpr std::size_t kKept = 32;
} // namespace

void PasteboardOwnership::note(std::int64_t changeCount) {
    std::lock_guard lock(st().lock);
    // A count noted twice takes two of the 32 slots. The oldest leaves first, so the 33rd note
    // drops the first.
    st().counts.push_back(changeCount);
    while (st().counts.size() > kKept) st().counts.pop_front();
}

bool PasteboardOwnership::isOurs(std::int64_t changeCount) {
    std::lock_guard lock(st().lock);
    for (auto c : st().counts)
        if (c == changeCount) return true;
    return false;
}

std::set<std::int64_t> PasteboardOwnership::ownCounts() {
    std::lock_guard lock(st().lock);
    return {st().counts.begin(), st().counts.end()};
}

void PasteboardOwnership::beginOwnedWindow() {
    std::lock_guard lock(st().lock);
    ++st().windowDepth;
}

void PasteboardOwnership::endOwnedWindow() {
    std::lock_guard lock(st().lock);
    // The depth stops at zero, so a surplus end can't cancel out the next begin.
    if (st().windowDepth > 0) --st().windowDepth;
}

bool PasteboardOwnership::inOwnedWindow() {
    std::lock_guard lock(st().lock);
    return st().windowDepth > 0;
}

void qvNoteOurs() { PasteboardOwnership::note(platform::ui::Pasteboard::general().changeCount()); }

} // namespace quorvel
