/*
 * Decides whether a write may go ahead while the system reports secure keyboard input. With secure
 * input off the answer is yes without a single accessibility call. Otherwise the focused element's
 * subrole and then its role are read, and the verdict is turned into an answer and a log line,
 * which is thinned by message kind.
 */
#include "keyboard/SecureInputPolicy.hpp"

#include <mutex>
#include <unordered_map>

#include "platform/accessibility/AXUIElement.hpp"
#include "platform/context/ProcessContext.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/events/WindowList.hpp"
#include "platform/text/Text.hpp"
#include "settings/Log.hpp"

namespace quorvel::SecureInputPolicy {

namespace ax = platform::accessibility;

namespace {

// Held by the process context.
struct State {
    std::mutex noteLock;
    std::unordered_map<std::string, double> lastNote;
};
State& st() { return platform::ProcessContext::current().get<State>(); }

// At most one line per message kind every 2 s; the kind is the message's first 24 characters.
void note(const std::string& message) {
    // The first 24 characters end before the description in brackets, so different fields share a
    // kind while the three verdicts stay apart.
    std::string key = platform::text::prefixCharacters(message, 24);
    double now = platform::dispatch::Clock::uptime();
    {
        std::lock_guard lock(st().noteLock);
        auto it = st().lastNote.find(key);
        // A suppressed message doesn't renew the time: after a line at 0 s, one at 1.5 s is
        // dropped and one at 2.1 s is logged.
        if (it != st().lastNote.end() && now - it->second < 2.0) return;
        st().lastNote[key] = now;
    }
    qvLog(message);
}

} // namespace

FieldVerdict focusedFieldVerdict() {
    auto system = ax::Element::systemWide();
    // A short limit, set on the system element and again on the focused one, keeps an application
    // that doesn't answer from holding up the write for long.
    system->setMessagingTimeout(0.05f);
    ax::AXValue focused;
    if (system->copyAttributeValue("AXFocusedUIElement", focused) != ax::AXError::success)
        return FieldVerdict::unknown;
    auto* element = std::get_if<ax::ElementRef>(&focused);
    if (!element || !*element) return FieldVerdict::unknown;
    (*element)->setMessagingTimeout(0.05f);
    // The subrole has to come first: a password field can report an ordinary text field's role,
    // and the role alone would let it pass.
    ax::AXValue subrole;
    if ((*element)->copyAttributeValue("AXSubrole", subrole) == ax::AXError::success)
        if (auto* s = std::get_if<std::string>(&subrole))
            return *s == "AXSecureTextField" ? FieldVerdict::secure : FieldVerdict::ordinary;
    // Without a subrole, a readable role is enough to show that the element answers.
    ax::AXValue role;
    if ((*element)->copyAttributeValue("AXRole", role) == ax::AXError::success &&
        std::holds_alternative<std::string>(role))
        return FieldVerdict::ordinary;
    return FieldVerdict::unknown;
}

bool canWrite(const std::function<std::string()>& describe) {
    if (!platform::events::isSecureEventInputEnabled()) return true;
    switch (focusedFieldVerdict()) {
    case FieldVerdict::secure:
        note(fmt::format("не пишу: под кареткой поле пароля ({})", describe()));
        return false;
    case FieldVerdict::ordinary:
        note(fmt::format("пишу под чужим Secure Input: поле обычное ({})", describe()));
        return true;
    case FieldVerdict::unknown:
        note(fmt::format("не пишу: Secure Input поднят, а поле не читается ({})", describe()));
        return false;
    }
    // Reached just by a value outside the enum, and then the answer is no.
    return false;
}

} // namespace quorvel::SecureInputPolicy
