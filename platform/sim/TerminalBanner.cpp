/*
 * Turns the banner that the hooks report into lines of text, and key presses into moves of the
 * mark, presses and closes. No change is announced here: drawing, toggling and key handling each
 * ask for the banner anew through currentBanner(), which compares it with the one last seen and
 * resets the keys, the mark and the countdown when it differs. That call therefore has to come
 * before hasKeys, marked or seenAt is relied on. The state is kept per process context.
 */
#include "platform/sim/TerminalBanner.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "platform/context/ProcessContext.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/events/KeyCodes.hpp"
#include "platform/text/Text.hpp"

namespace platform::sim {

namespace {

struct TerminalBannerState {
    TerminalBannerHooks hooks;
    const void* seen = nullptr; // the banner the terminal last saw, and what it said
    std::string seenText;
    double seenAt = 0; // when it first saw it, in uptime seconds
    bool hasKeys = false;
    std::size_t marked = 0; // the action the mark is on
};

TerminalBannerState& bannerState() { return ProcessContext::current().get<TerminalBannerState>(); }

// The banner on screen; a new one starts afresh (the keys back, the mark on its coral action).
std::optional<TerminalBannerHooks::Notice> currentBanner() {
    auto& state = bannerState();
    std::optional<TerminalBannerHooks::Notice> notice;
    if (state.hooks.notice) notice = state.hooks.notice();
    const void* identity = notice ? notice->identity : nullptr;
    // Its text too: a banner that replaced another may have come to the same place.
    std::string text = notice ? notice->title + '\n' + notice->body : std::string();
    // A changed title or body counts as a new banner even under the same identity, so it takes the
    // keys back and restarts the countdown. A change in the actions alone does not, so the mark
    // can end up past the last action.
    if (identity != state.seen || text != state.seenText || !notice) {
        state.seen = identity;
        state.seenText = std::move(text);
        state.seenAt = dispatch::Clock::uptime();
        state.hasKeys = false;
        state.marked = 0;
        if (notice) {
            const auto& actions = notice->actions;
            auto coral = std::find_if(actions.begin(), actions.end(), [](const auto& a) { return a.coral; });
            // Without a coral action the mark stays on the first one.
            if (coral != actions.end()) state.marked = static_cast<std::size_t>(coral - actions.begin());
        }
    }
    return notice;
}

std::string bannerQuoted(const std::string& text) { return "\"" + text + "\""; }

// A paragraph in lines of at most `width` characters, broken between words where it can be.
void bannerWrapped(const std::string& paragraph, std::size_t width, std::vector<std::string>& out) {
    const std::u32string text = platform::text::toUtf32(paragraph);
    std::size_t start = 0;
    // The body runs at least once, so an empty paragraph still gives one line and blank lines in
    // the body survive.
    do {
        std::size_t end = std::min(start + width, text.size());
        if (end < text.size()) {
            // The search includes position `end` itself, so a word that exactly fills the width
            // stays whole. With width 10, "hello world foo" breaks at the space at 5, giving
            // "hello" and then "world foo"; a word longer than the width is cut at the width.
            const auto space = text.rfind(U' ', end);
            if (space != std::u32string::npos && space > start) end = space;
        }
        out.push_back("  " + platform::text::fromUtf32(text.substr(start, end - start)));
        start = end;
        while (start < text.size() && text[start] == U' ') ++start;
    } while (start < text.size());
}

} // namespace

void setTerminalBannerHooks(TerminalBannerHooks hooks) {
    auto& state = bannerState();
    state = {};
    state.hooks = std::move(hooks);
}

std::optional<TerminalBannerBlock> terminalBannerBlock(int width) {
    QV_ASSERT_MAIN();
    auto notice = currentBanner();
    if (!notice) return std::nullopt;
    const auto& state = bannerState();
    TerminalBannerBlock block;
    block.hasKeys = state.hasKeys;
    block.lines.push_back(state.hasKeys ? "── banner · it has the keys " : "── banner ");
    block.lines.push_back("  " + notice->title);
    // Two columns go to the indent. The floor of 8 also keeps bannerWrapped() advancing, since a
    // width of 0 would loop forever.
    const auto room = static_cast<std::size_t>(std::max(width - 2, 8));
    std::size_t start = 0;
    for (auto lf = notice->body.find('\n');; lf = notice->body.find('\n', start)) {
        bannerWrapped(notice->body.substr(start, lf == std::string::npos ? lf : lf - start), room,
                      block.lines);
        if (lf == std::string::npos) break;
        start = lf + 1;
    }
    for (std::size_t i = 0; i < notice->actions.size(); ++i) {
        const auto& action = notice->actions[i];
        block.lines.push_back(std::string(state.hasKeys && i == state.marked ? "> " : "  ") + "button " +
                              bannerQuoted(action.title) + (action.coral ? " (coral)" : ""));
    }
    if (notice->autoDismiss > 0) {
        // With autoDismiss 10, first seen at 100 and now 102.4, 7.6 is left and shows as 8 s; an
        // overdue banner shows 0.
        const double left = notice->autoDismiss - (dispatch::Clock::uptime() - state.seenAt);
        block.lines.push_back("  goes by itself in " +
                              std::to_string(static_cast<long long>(std::ceil(std::max(left, 0.0)))) + " s");
    } else {
        block.lines.push_back("  stays until it is answered or closed");
    }
    return block;
}

void toggleTerminalBannerKeys() {
    QV_ASSERT_MAIN();
    if (!currentBanner()) return;
    auto& state = bannerState();
    state.hasKeys = !state.hasKeys;
}

bool terminalBannerKey(std::int64_t keyCode, bool shift) {
    QV_ASSERT_MAIN();
    namespace Keys = events::Keys;
    auto notice = currentBanner();
    auto& state = bannerState();
    if (!notice || !state.hasKeys) return false;
    const std::size_t count = notice->actions.size();
    switch (keyCode) {
    case Keys::tab:
    case Keys::rightArrow:
    case Keys::downArrow:
    case Keys::leftArrow:
    case Keys::upArrow: {
        if (count == 0) break;
        const bool back =
            keyCode == Keys::leftArrow || keyCode == Keys::upArrow || (keyCode == Keys::tab && shift);
        // Going back adds count - 1 rather than subtracting, as the index is unsigned: with three
        // actions, 0 goes to (0 + 2) % 3 = 2.
        state.marked = (state.marked + (back ? count - 1 : 1)) % count;
        break;
    }
    case Keys::returnKey:
    case Keys::space:
        // With no action under the mark nothing is pressed and the banner keeps the keys.
        if (state.marked < count && state.hooks.press) {
            // The banner goes with the press, and with it the keys.
            state.hasKeys = false;
            state.hooks.press(state.marked);
        }
        break;
    case Keys::escape:
        state.hasKeys = false;
        if (state.hooks.close) state.hooks.close();
        break;
    default: break;
    }
    // Keys without a meaning here are consumed too while the banner has the keys.
    return true;
}

} // namespace platform::sim
