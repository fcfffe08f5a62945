/*
 * Keeps the enabled list, the selection and the dead-key state behind one mutex and answers the
 * input-source queries from them. Selecting, enabling, disabling and reordering change State under
 * the lock while filling an Effects value; once the lock is let go, apply turns that value into
 * preference writes, notifications and delayed follows. The order matters because the mutex is not
 * recursive: code reached from apply may lock it again. Delayed jobs check the alive_ token first,
 * and a delayed selection also carries a generation number that must still be current when it
 * runs.
 */
#include "platform/sim/InputSourceSystem.hpp"

#include <algorithm>

#include "platform/dispatch/Dispatch.hpp"
#include "platform/foundation/NotificationCenter.hpp"
#include "platform/foundation/UserDefaults.hpp"
#include "platform/inputsources/KeyLayout.hpp"
#include "platform/inputsources/Layouts.hpp"

namespace platform::sim {

namespace is = inputsources;
using foundation::Value;

namespace {

constexpr int kParamErr = -50;
constexpr const char* kHIToolbox = "com.apple.HIToolbox";
constexpr const char* kSelectedKey = "AppleSelectedInputSources";
constexpr const char* kEnabledKey = "AppleEnabledInputSources";

bool isKeyboard(const is::InstalledSource& s) {
    return s.properties.category == is::kCategoryKeyboardInputSource;
}

// A source that leaves the flag unset counts as not selectable.
bool selectable(const is::InstalledSource& s) { return s.properties.isSelectCapable.value_or(false); }

// ASCII-capable with layout data: what the ASCII-capable current source may be.
bool asciiLayout(const is::InstalledSource& s) {
    return isKeyboard(s) && s.properties.isASCIICapable.value_or(false) && s.properties.unicodeKeyLayoutData;
}

// Copies the properties, so a reference handed out earlier keeps its enabled flag when the list
// changes later. The caller supplies the flag because enabled state lives in State, not in the
// installed source.
is::InputSourceRef reference(const is::InstalledSource& s, bool enabled) {
    auto p = s.properties;
    p.isEnabled = enabled;
    return std::make_shared<const is::InputSource>(std::move(p));
}

// How the HIToolbox preferences name a source.
Value dictionary(const is::InstalledSource& s) {
    const auto& p = s.properties;
    switch (s.kind) {
    case is::SourceKind::keyboardLayout: {
        // The name is what follows the last dot: "a.b.Foo" gives "Foo". Without a dot rfind
        // returns npos, npos + 1 wraps to 0, and the whole ID is used. The ID is dereferenced
        // unchecked, so a keyboard layout passed here must have one.
        const std::string& id = *p.inputSourceID;
        return Value{{"InputSourceKind", "Keyboard Layout"},
                     {"KeyboardLayout ID", s.keyboardLayoutID.value_or(0)},
                     {"KeyboardLayout Name", id.substr(id.rfind('.') + 1)}};
    }
    case is::SourceKind::inputMode:
        return Value{{"Bundle ID", p.bundleID.value_or("")},
                     {"Input Mode", p.inputModeID.value_or("")},
                     {"InputSourceKind", "Input Mode"}};
    case is::SourceKind::nonKeyboardInputMethod:
        return Value{{"Bundle ID", p.bundleID.value_or("")},
                     {"InputSourceKind", "Non Keyboard Input Method"}};
    }
    return Value::object();
}

// Builds the modifier bits that keyTranslate takes. They combine freely: shift with alternate
// gives 0x02 | 0x08 = 0x0A.
std::uint32_t translationModifiers(events::EventFlags flags) {
    namespace Flags = events::Flags;
    std::uint32_t m = 0;
    if (flags & Flags::shift) m |= 0x02;
    if (flags & Flags::alphaShift) m |= 0x04;
    if (flags & Flags::alternate) m |= 0x08;
    if (flags & Flags::control) m |= 0x10;
    return m; // Command never takes part
}

} // namespace

// Guarded by m_. The helpers here take no lock themselves, so callers must already hold it.
struct InputSourceSystem::State {
    // The order carries meaning: list reports it, and both disable and currentASCIICapableLayout
    // take the first suitable entry. enable and reorder keep out duplicates.
    std::vector<std::string> enabled{is::Layouts::kABC, is::Layouts::kRussianPC};
    std::string selected = is::Layouts::kABC;
    // May name a source that has since been disabled or uninstalled, so currentASCIICapableLayout
    // checks it again before using it.
    std::string lastASCIICapable = is::Layouts::kABC;
    std::uint32_t keyboardType = is::kKeyboardANSI;
    bool layoutTypeFunction = false;
    bool listAvailable = true;

    // The status select returns while refusing; none means selects are accepted.
    std::optional<int> refusal;
    std::optional<int> refusalsLeft; // none: every select
    enum class Follow { immediately, later, never } follow = Follow::immediately;
    double followDelay = 0;
    // Raised by each accepted select, each successful userSelect and a disable that moves the
    // selection. A scheduled follow whose number no longer matches does nothing.
    std::uint64_t generation = 0;
    int selectRequests = 0;

    double preferencesLag = 0;
    // The accent waiting between two key-downs; 0 when none is pending.
    std::uint32_t deadState = 0;
    // Sources a test installs beside the catalogue.
    std::vector<is::InstalledSource> extra;

    // Test sources are searched first, so one with a catalogue ID hides the catalogue's entry. A
    // pointer into extra lasts only until the next install or uninstall, so use it while the lock
    // is held.
    const is::InstalledSource* find(std::string_view id) const {
        for (auto& e : extra)
            if (e.properties.inputSourceID == std::optional<std::string>(std::string(id))) return &e;
        return is::Layouts::find(id);
    }

    bool isEnabled(const std::string& id) const {
        return std::find(enabled.begin(), enabled.end(), id) != enabled.end();
    }
    // Empty once the selected source has been uninstalled and its ID no longer resolves.
    Value selectedArray() const {
        const auto* s = find(selected);
        return s ? Value::array({dictionary(*s)}) : Value::array();
    }
    Value enabledArray() const {
        Value a = Value::array();
        for (auto& id : enabled)
            if (const auto* s = find(id)) a.push_back(dictionary(*s));
        return a;
    }
};

// What a change does once the lock is let go: preferences, notifications, a later follow.
struct InputSourceSystem::Effects {
    // None leaves the preference key as it is, which differs from writing an empty array.
    std::optional<Value> selectedArray;
    std::optional<Value> enabledArray;
    double lag = 0;
    bool selectionChanged = false;
    bool enabledChanged = false;
    // The source ID to select later and the generation it was requested under.
    std::optional<std::pair<std::string, std::uint64_t>> follow;
    double followDelay = 0;
};

InputSourceSystem::InputSourceSystem() : s_(std::make_unique<State>()) {}

// Defined here because unique_ptr needs the complete State type to destroy it.
InputSourceSystem::~InputSourceSystem() = default;

// Call with m_ released. Without a lag the arrays are written before the notifications are posted;
// with one the notifications go first, so a listener can still read the old arrays. A default
// Effects does nothing.
void InputSourceSystem::apply(Effects e) {
    auto write = [](const std::optional<Value>& selected, const std::optional<Value>& enabled) {
        auto& prefs = foundation::UserDefaults::domain(kHIToolbox);
        if (selected) prefs.set(kSelectedKey, *selected);
        if (enabled) prefs.set(kEnabledKey, *enabled);
    };
    if (e.selectedArray || e.enabledArray) {
        if (e.lag <= 0) {
            write(e.selectedArray, e.enabledArray);
        } else {
            std::weak_ptr<bool> alive = alive_;
            // The job carries the arrays as they were at the change, not as they are when it runs.
            // Two changes under the same lag therefore each write their own snapshot.
            dispatch::Queue::main().asyncAfter(
                e.lag, [alive, write, selected = e.selectedArray, enabled = e.enabledArray] {
                    if (alive.lock()) write(selected, enabled);
                });
        }
    }
    auto& center = foundation::DistributedNotificationCenter::shared();
    if (e.selectionChanged) center.postLocally(is::kSelectedKeyboardInputSourceChanged);
    if (e.enabledChanged) center.postLocally(is::kEnabledKeyboardInputSourcesChanged);
    if (e.follow) scheduleFollow(e.follow->first, e.follow->second, e.followDelay);
}

// Only the newest request takes effect. If a select of A gets generation 5 and a select of B gets
// 6 before A's job runs, that job sees 6, not 5, and returns.
void InputSourceSystem::scheduleFollow(std::string id, std::uint64_t generation, double seconds) {
    std::weak_ptr<bool> alive = alive_;
    dispatch::Queue::main().asyncAfter(seconds, [this, alive, id = std::move(id), generation] {
        // Must come before any use of this, since the job can outlive the system.
        if (!alive.lock()) return;
        Effects e;
        {
            std::lock_guard lock(m_);
            // A later select or a switch by the user overtook this one.
            if (s_->generation != generation || !s_->isEnabled(id)) return;
            // When the source is already selected e stays empty, and the apply below has no
            // effect.
            changeSelectionLocked(id, e);
        }
        apply(std::move(e));
    });
}

// Shared by immediate, delayed and user switches and by disable. The caller holds m_ and passes e
// to apply after releasing it. Choosing the source already selected returns false and leaves e and
// the pending accent untouched.
bool InputSourceSystem::changeSelectionLocked(const std::string& id, Effects& e) {
    if (s_->selected == id) return false;
    s_->selected = id;
    // An accent begun on the old layout must not combine with a key of the new one.
    s_->deadState = 0;
    // Other sources leave the earlier value in place, so currentASCIICapableLayout can go back to
    // the last usable layout.
    if (const auto* s = s_->find(id); s && asciiLayout(*s)) s_->lastASCIICapable = id;
    e.selectionChanged = true;
    // Taken after selected has changed, so the array names the new source.
    e.selectedArray = s_->selectedArray();
    e.lag = s_->preferencesLag;
    return true;
}

// None means the list is unavailable, while an empty vector means nothing matched. Enabled sources
// come first in their own order, then, on request, the remaining catalogue and test sources.
std::optional<std::vector<is::InputSourceRef>> InputSourceSystem::list(const is::Filter* filter,
                                                                       bool includeAllInstalled) const {
    std::lock_guard lock(m_);
    if (!s_->listAvailable) return std::nullopt;
    auto matches = [&](const is::InstalledSource& s) {
        if (!filter) return true;
        if (filter->category && s.properties.category != filter->category) return false;
        if (filter->inputSourceID && s.properties.inputSourceID != filter->inputSourceID) return false;
        return true;
    };
    std::vector<is::InputSourceRef> out;
    for (auto& id : s_->enabled)
        if (const auto* s = s_->find(id); s && matches(*s)) out.push_back(reference(*s, true));
    // Enabled sources were added above and are skipped here, or they would appear twice. The cast
    // gives both pointers the same const type, which the braced list needs.
    if (includeAllInstalled)
        for (const std::vector<is::InstalledSource>* catalogue :
             {&is::Layouts::installed(), static_cast<const std::vector<is::InstalledSource>*>(&s_->extra)})
            for (auto& s : *catalogue)
                if (s.properties.inputSourceID && !s_->isEnabled(*s.properties.inputSourceID) && matches(s))
                    out.push_back(reference(s, false));
    return out;
}

// Null when the selected ID no longer resolves, as after uninstalling a selected test source.
is::InputSourceRef InputSourceSystem::current() const {
    std::lock_guard lock(m_);
    const auto* s = s_->find(s_->selected);
    return s ? reference(*s, true) : nullptr;
}

// Tries the selected source, then the last ASCII-capable one selected, then the enabled list in
// order, and finally ABC. Each candidate before ABC must be an enabled ASCII-capable layout with
// layout data.
is::InputSourceRef InputSourceSystem::currentASCIICapableLayout() const {
    std::lock_guard lock(m_);
    auto usable = [&](const std::string& id) {
        const auto* s = s_->find(id);
        return s && asciiLayout(*s) && s_->isEnabled(id) ? s : nullptr;
    };
    const is::InstalledSource* found = usable(s_->selected);
    if (!found) found = usable(s_->lastASCIICapable);
    for (auto it = s_->enabled.begin(); !found && it != s_->enabled.end(); ++it) found = usable(*it);
    if (found) return reference(*found, true);
    // Nothing ASCII-capable is enabled: the system still answers with its own Latin layout.
    const auto* abc = s_->find(is::Layouts::kABC);
    // Marked as not enabled, because this answer does not come from the enabled list. The pointer
    // is used unchecked, so the ABC ID must resolve.
    return reference(*abc, false);
}

// The checks run in a fixed order: an invalid source gets kParamErr even while refusals are armed
// and does not use one up. The early returns skip apply, as e is still empty there.
int InputSourceSystem::select(const is::InputSourceRef& source) {
    Effects e;
    {
        std::lock_guard lock(m_);
        ++s_->selectRequests;
        if (!source || !source->inputSourceID()) return kParamErr;
        const std::string& id = *source->inputSourceID();
        const auto* s = s_->find(id);
        if (!s || !selectable(*s) || !s_->isEnabled(id)) return kParamErr;
        if (s_->refusal) {
            int status = *s_->refusal;
            // With two refusals left, the first select lowers the count to 1 and the second to 0,
            // which clears both fields; that second call still returns the status and the third is
            // accepted. Without a count the refusal stays. A refused select keeps the generation,
            // so an earlier pending follow still runs.
            if (s_->refusalsLeft && --*s_->refusalsLeft <= 0) {
                s_->refusal.reset();
                s_->refusalsLeft.reset();
            }
            return status;
        }
        // Raised in every follow mode, so an accepted select cancels an older pending follow even
        // when it will never change the selection itself.
        std::uint64_t generation = ++s_->generation;
        switch (s_->follow) {
        case State::Follow::immediately: changeSelectionLocked(id, e); break;
        case State::Follow::later:
            e.follow = std::pair{id, generation};
            e.followDelay = s_->followDelay;
            break;
        case State::Follow::never: break;
        }
    }
    apply(std::move(e));
    return 0;
}

std::uint32_t InputSourceSystem::keyboardType() const {
    std::lock_guard lock(m_);
    return s_->keyboardType;
}

bool InputSourceSystem::layoutTypeFunctionAvailable() const {
    std::lock_guard lock(m_);
    return s_->layoutTypeFunction;
}

std::string InputSourceSystem::selectedID() const {
    std::lock_guard lock(m_);
    return s_->selected;
}

std::vector<std::string> InputSourceSystem::enabledIDs() const {
    std::lock_guard lock(m_);
    return s_->enabled;
}

int InputSourceSystem::selectRequestCount() const {
    std::lock_guard lock(m_);
    return s_->selectRequests;
}

// Ignores the refusal and follow knobs, which act on select alone. Choosing the current source
// still succeeds and still cancels a pending follow, but sends no notification.
bool InputSourceSystem::userSelect(const std::string& inputSourceID) {
    Effects e;
    {
        std::lock_guard lock(m_);
        const auto* s = s_->find(inputSourceID);
        if (!s || !selectable(*s) || !s_->isEnabled(inputSourceID)) return false;
        ++s_->generation;
        changeSelectionLocked(inputSourceID, e);
    }
    apply(std::move(e));
    return true;
}

bool InputSourceSystem::enable(const std::string& inputSourceID) {
    Effects e;
    {
        std::lock_guard lock(m_);
        // Refusing an ID already present keeps the list free of duplicates, which reorder relies
        // on.
        if (!s_->find(inputSourceID) || s_->isEnabled(inputSourceID)) return false;
        s_->enabled.push_back(inputSourceID);
        e.enabledChanged = true;
        e.enabledArray = s_->enabledArray();
        e.lag = s_->preferencesLag;
    }
    apply(std::move(e));
    return true;
}

bool InputSourceSystem::disable(const std::string& inputSourceID) {
    Effects e;
    {
        std::lock_guard lock(m_);
        if (!s_->isEnabled(inputSourceID)) return false;
        auto usableOther = [&](const std::string& id) {
            const auto* s = s_->find(id);
            return id != inputSourceID && s && isKeyboard(*s) && selectable(*s);
        };
        // The first other selectable keyboard source serves twice: it shows that the removal is
        // allowed, and it becomes the replacement if the selected source goes.
        auto next = std::find_if(s_->enabled.begin(), s_->enabled.end(), usableOther);
        if (next == s_->enabled.end()) {
            const auto* s = s_->find(inputSourceID);
            if (s && isKeyboard(*s) && selectable(*s)) return false; // the last keyboard source stays
        }
        // Done before the erase, which would invalidate next. With A and B enabled and A selected,
        // disabling A selects B, and one apply posts the selection change before the list change.
        if (s_->selected == inputSourceID && next != s_->enabled.end()) {
            std::string replacement = *next;
            ++s_->generation;
            changeSelectionLocked(replacement, e);
        }
        std::erase(s_->enabled, inputSourceID);
        e.enabledChanged = true;
        // Taken after the erase, so the written array no longer holds the removed source.
        e.enabledArray = s_->enabledArray();
        e.lag = s_->preferencesLag;
    }
    apply(std::move(e));
    return true;
}

bool InputSourceSystem::reorder(const std::vector<std::string>& inputSourceIDs) {
    Effects e;
    {
        std::lock_guard lock(m_);
        auto wanted = inputSourceIDs;
        auto have = s_->enabled;
        // Sorted copies compare the contents regardless of order. For enabled A and B, the request
        // B, A passes, while A, A or A alone is rejected.
        std::sort(wanted.begin(), wanted.end());
        std::sort(have.begin(), have.end());
        if (wanted != have || std::adjacent_find(wanted.begin(), wanted.end()) != wanted.end()) return false;
        // The same order counts as success but writes and posts nothing.
        if (s_->enabled == inputSourceIDs) return true;
        s_->enabled = inputSourceIDs;
        e.enabledChanged = true;
        e.enabledArray = s_->enabledArray();
        e.lag = s_->preferencesLag;
    }
    apply(std::move(e));
    return true;
}

void InputSourceSystem::setKeyboardType(std::uint32_t type) {
    std::lock_guard lock(m_);
    s_->keyboardType = type;
}

void InputSourceSystem::setLayoutTypeFunctionAvailable(bool available) {
    std::lock_guard lock(m_);
    s_->layoutTypeFunction = available;
}

void InputSourceSystem::setSourceListAvailable(bool available) {
    std::lock_guard lock(m_);
    s_->listAvailable = available;
}

void InputSourceSystem::refuseSelects(int status, std::optional<int> times) {
    std::lock_guard lock(m_);
    // A count of zero or less disarms any refusal instead of arming one.
    if (times && *times <= 0) {
        s_->refusal.reset();
        s_->refusalsLeft.reset();
        return;
    }
    s_->refusal = status;
    s_->refusalsLeft = times;
}

// Affects later selects only; a follow already scheduled keeps its delay.
void InputSourceSystem::acceptSelectsWithoutFollowing(std::optional<double> seconds) {
    std::lock_guard lock(m_);
    s_->follow = seconds ? State::Follow::later : State::Follow::never;
    s_->followDelay = seconds.value_or(0);
}

void InputSourceSystem::followSelectsAfter(double seconds) {
    std::lock_guard lock(m_);
    s_->follow = State::Follow::later;
    s_->followDelay = seconds;
}

// A follow already scheduled still runs unless a newer selection overtakes it, because the
// generation is not raised here. The preferences lag also stays.
void InputSourceSystem::selectImmediately() {
    std::lock_guard lock(m_);
    s_->follow = State::Follow::immediately;
    s_->followDelay = 0;
    s_->refusal.reset();
    s_->refusalsLeft.reset();
}

void InputSourceSystem::setPreferencesLag(double seconds) {
    std::lock_guard lock(m_);
    s_->preferencesLag = std::max(0.0, seconds);
}

std::u16string InputSourceSystem::keyCharacters(std::int64_t keyCode, events::EventFlags flags,
                                                bool keyDown) {
    // Valid codes run from 0 to kKeyCodeCount - 1. Checking before the narrowing below keeps a
    // large code from wrapping onto a real key.
    if (keyCode < 0 || keyCode >= static_cast<std::int64_t>(is::kKeyCodeCount)) return {};
    std::lock_guard lock(m_);
    auto data = is::Layouts::layoutData(s_->selected);
    if (!data) data = is::Layouts::layoutData(is::Layouts::kABC);
    std::u16string out;
    auto key = static_cast<std::uint16_t>(keyCode);
    std::uint32_t modifiers = translationModifiers(flags);
    if (keyDown) {
        // The dead state is passed by reference: a dead key leaves its accent there, and the next
        // key-down picks it up.
        is::keyTranslate(*data, key, is::kKeyActionDown, modifiers, s_->keyboardType, 0, s_->deadState, 255,
                         out);
    } else {
        // A key-up carries the key's own characters and leaves a pending accent alone.
        std::uint32_t none = 0;
        // Asks for the key-down translation although the key went up, with dead keys turned off
        // and a local state in place of the shared one.
        is::keyTranslate(*data, key, is::kKeyActionDown, modifiers, s_->keyboardType,
                         is::kTranslateNoDeadKeysMask, none, 255, out);
    }
    return out;
}

std::uint32_t InputSourceSystem::keyboardDeadState() const {
    std::lock_guard lock(m_);
    return s_->deadState;
}

// Leaves lag at 0, so both arrays are written at once even when a preferences lag is set, and no
// notification is posted.
void InputSourceSystem::publishPreferences() {
    Effects e;
    {
        std::lock_guard lock(m_);
        e.selectedArray = s_->selectedArray();
        e.enabledArray = s_->enabledArray();
    }
    apply(std::move(e));
}

// Only makes the source findable; it is neither enabled nor announced. When two test sources share
// an ID, find returns the one installed first.
void InputSourceSystem::install(inputsources::InstalledSource source) {
    std::lock_guard lock(m_);
    s_->extra.push_back(std::move(source));
}

// Leaves selected as it is, so current returns null if the ID no longer resolves. Nothing is
// posted or written to the preferences here.
void InputSourceSystem::uninstall(const std::string& inputSourceID) {
    std::lock_guard lock(m_);
    std::erase_if(s_->extra,
                  [&](const is::InstalledSource& e) { return e.properties.inputSourceID == inputSourceID; });
    std::erase(s_->enabled, inputSourceID);
}

} // namespace platform::sim
