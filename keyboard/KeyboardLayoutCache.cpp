/*
 * Keeps a private copy of one layout's data with the keyboard type, and translates keys through
 * it. Refreshing replaces both under a lock; translation takes both under the same lock. The
 * dead-key state belongs to the caller, so each stream of keys keeps its own.
 */
#include "keyboard/KeyboardLayoutCache.hpp"

#include <memory>
#include <mutex>

#include "platform/context/ProcessContext.hpp"
#include "platform/events/KeyCodes.hpp"
#include "platform/text/Text.hpp"

namespace quorvel::KeyboardLayoutCache {

namespace is = platform::inputsources;
namespace Flags = platform::events::Flags;

namespace {

// The cache of the process, held by its context.
struct State {
    std::mutex lock;
    std::shared_ptr<const is::KeyLayoutData> blob;
    std::uint32_t kbdType = 0;
};
State& st() { return platform::ProcessContext::current().get<State>(); }

// Event flags to the key translation's modifier state; Command and the rest are left out.
std::uint32_t modifierState(std::uint64_t flags) {
    // Bits combine: Shift with Option gives 0x02 | 0x08 = 0x0A.
    std::uint32_t m = 0;
    if (flags & Flags::shift) m |= 0x02;
    if (flags & Flags::alphaShift) m |= 0x04;
    if (flags & Flags::alternate) m |= 0x08;
    if (flags & Flags::control) m |= 0x10;
    return m;
}

} // namespace

bool refresh(const is::InputSourceRef& source) {
    if (!source || !source->unicodeKeyLayoutData()) return false;
    auto copy = std::make_shared<const is::KeyLayoutData>(*source->unicodeKeyLayoutData());
    std::uint32_t type = is::getKbdType();
    auto& s = st();
    std::lock_guard lock(s.lock);
    // Contents are compared, not pointers, since each call makes a new copy. A change of the
    // keyboard type alone is stored but not reported.
    bool changed = !s.blob || *s.blob != *copy;
    s.blob = std::move(copy);
    s.kbdType = type;
    return changed;
}

bool refreshOnMain() {
    auto current = is::copyCurrentKeyboardInputSource();
    return current ? refresh(current) : false;
}

std::string characters(std::int64_t keyCode, std::uint64_t flags, std::uint32_t& deadState) {
    if (keyCode < 0 || keyCode > 0xFFFF) return {};
    std::shared_ptr<const is::KeyLayoutData> blob;
    std::uint32_t type;
    {
        // Only the pointer is copied under the lock. A refresh during translation installs a new
        // blob and leaves this one alive and unchanged.
        auto& s = st();
        std::lock_guard lock(s.lock);
        blob = s.blob;
        type = s.kbdType;
    }
    if (!blob) return {};
    std::u16string out;
    is::keyTranslate(*blob, static_cast<std::uint16_t>(keyCode), is::kKeyActionDown, modifierState(flags),
                     type, 0, deadState, 8, out);
    return platform::text::fromUtf16(out);
}

} // namespace quorvel::KeyboardLayoutCache
