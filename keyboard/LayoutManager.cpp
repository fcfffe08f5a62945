/*
 * Finds out which keyboard layout is selected, selects another by script or by cycling, and keeps
 * an opinion of the result: script, exact ID and time. The opinion is set as soon as a selection
 * is accepted, because the system preferences may show it later. A delayed check then compares the
 * two and either repeats the selection or adopts what the system shows. Selections and adopted
 * changes also update the Caps Lock light and the key-translation cache, while the last layout of
 * each script is kept in the settings.
 */
#include "keyboard/LayoutManager.hpp"

#include <algorithm>
#include <unordered_map>

#include "keyboard/KeyboardLayoutCache.hpp"
#include "keyboard/TapServices.hpp"
#include "platform/context/ProcessContext.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/foundation/UserDefaults.hpp"
#include "platform/text/Text.hpp"
#include "settings/AppSettings.hpp"
#include "settings/Log.hpp"

namespace quorvel {

namespace is = platform::inputsources;
namespace Clock = platform::dispatch::Clock;
using platform::dispatch::postWeakAfter;
using platform::dispatch::Queue;
using Json = nlohmann::json;

namespace {

// Held by the process context.
struct Caches {
    // Main thread only, like their callers.
    std::unordered_map<std::string, std::string> nameToLang;
    std::unordered_map<std::string, LayoutManager::Script> scriptByCode;
};
Caches& caches() { return platform::ProcessContext::current().get<Caches>(); }

bool isTrue(const std::optional<bool>& b) { return b.value_or(false); }

std::string firstLanguage(const LayoutManager::SourceRef& s) {
    auto langs = LayoutManager::languages(s);
    return langs.empty() ? std::string() : langs.front();
}

// Reduces a language tag to the code compared elsewhere: "ru-RU" and "ru" both give "RU".
std::string upperTwo(const std::string& language) {
    std::string code = platform::text::uppercased(platform::text::prefixCharacters(language, 2));
    return code;
}

// The part of an ID after its last point; empty parts are skipped.
std::string lastIDComponent(const std::string& id) {
    // Trailing points are passed over first, so "com.apple.keylayout.ABC" and
    // "com.apple.keylayout.ABC." both give "ABC". An ID without points is returned whole, and one
    // made only of points gives an empty string.
    std::size_t end = id.find_last_not_of('.');
    if (end == std::string::npos) return {};
    std::size_t dot = id.find_last_of('.', end);
    std::size_t start = dot == std::string::npos ? 0 : dot + 1;
    return id.substr(start, end - start + 1);
}

std::optional<std::string> stringAt(const Json& entry, const char* key) {
    auto it = entry.find(key);
    if (it == entry.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::optional<std::string> nonEmpty(std::optional<std::string> s) {
    if (s && s->empty()) return std::nullopt;
    return s;
}

// A preference array of dictionaries; anything else counts as absent.
std::optional<Json> hiToolboxArray(const char* key) {
    auto& prefs = platform::foundation::UserDefaults::domain("com.apple.HIToolbox");
    auto v = prefs.arrayForKey(key);
    if (!v) return std::nullopt;
    // A single element of another kind rejects the whole list, so callers take their fallback and
    // do not act on part of it.
    for (auto& e : *v)
        if (!e.is_object()) return std::nullopt;
    return v;
}

std::vector<LayoutManager::SourceRef> keyboardCategorySources() {
    is::Filter filter;
    filter.category = is::kCategoryKeyboardInputSource;
    auto list = is::createInputSourceList(&filter, false);
    return list ? *list : std::vector<LayoutManager::SourceRef>{};
}

std::string idOr(const LayoutManager::SourceRef& s, const char* fallback) {
    return s && s->inputSourceID() ? *s->inputSourceID() : std::string(fallback);
}

const char* scriptWord(bool cyrillic) { return cyrillic ? "кириллическую" : "латинскую"; }

// Authoritative is true right after our own accepted selection and false when the script was
// merely observed. Without a Caps Lock service this does nothing.
void capsLight(bool cyrillic, bool authoritative) {
    if (TapServices::shared().capsLock) TapServices::shared().capsLock->setLight(cyrillic, authoritative);
}

} // namespace

std::shared_ptr<LayoutManager> LayoutManager::make() { return std::make_shared<LayoutManager>(); }

LayoutManager::LayoutManager() {
    auto& s = AppSettings::shared();
    // An empty setting leaves no entry in the map, so lastUsedID gives nullopt and selectLayout
    // searches by language.
    if (auto cyr = s.lastLayoutCyr(); !cyr.empty()) lastUsedID_[true] = cyr;
    if (auto lat = s.lastLayoutLat(); !lat.empty()) lastUsedID_[false] = lat;
}

// ---------------------------------------------------------------------------------------------
// Reading

std::vector<LayoutManager::SourceRef> LayoutManager::enabledKeyboardSources() {
    auto list = is::createInputSourceList(nullptr, false);
    std::vector<SourceRef> out;
    if (!list) return out;
    for (auto& s : *list)
        if (s->category() == std::optional<std::string>(is::kCategoryKeyboardInputSource) &&
            isTrue(s->isSelectCapable()) && isTrue(s->isEnabled()))
            out.push_back(s);
    return out;
}

std::vector<std::string> LayoutManager::languages(const SourceRef& source) {
    if (!source || !source->languages()) return {};
    return *source->languages();
}

LayoutManager::Script LayoutManager::script(const SourceRef& source) {
    std::string first = firstLanguage(source);
    // Only the first language decides, and only Russian counts as Cyrillic. A Ukrainian layout
    // that is not ASCII-capable therefore ends as other, as does an input method without layout
    // data.
    if (first.starts_with("ru")) return Script::cyrillic;
    if (source && isTrue(source->isASCIICapable()) && source->unicodeKeyLayoutData() &&
        !languages(source).empty())
        return Script::latin;
    return Script::other;
}

std::string LayoutManager::nameKey(const std::string& name) {
    // Drops case, spaces and punctuation so that different spellings meet: "Russian - PC" and
    // "RussianPC" both become "russianpc".
    std::string out;
    for (char32_t c : platform::text::toUtf32(platform::text::lowercased(name)))
        if (platform::text::isLetter(c) || platform::text::isNumber(c))
            out += platform::text::fromUtf32(std::u32string(1, c));
    return out;
}

void LayoutManager::buildNameMap() {
    // Built once and then reused; if no names were found, the next call tries again.
    if (!caches().nameToLang.empty()) return;
    for (auto& s : keyboardCategorySources()) {
        auto langs = languages(s);
        if (langs.empty()) continue;
        std::string code = upperTwo(langs.front());
        std::vector<std::string> names;
        if (s->localizedName()) names.push_back(*s->localizedName());
        if (s->inputSourceID()) names.push_back(lastIDComponent(*s->inputSourceID()));
        // The displayed name and the last part of the ID both lead to the code, so a preference
        // entry can match in either spelling. On equal keys the later source wins.
        for (auto& n : names)
            if (!n.empty()) caches().nameToLang[nameKey(n)] = code;
    }
}

std::optional<std::string> LayoutManager::languageFromSystemPrefs() {
    auto selected = hiToolboxArray("AppleSelectedInputSources");
    if (!selected) return std::nullopt;
    buildNameMap();
    // The first entry whose name is known decides; entries without a name or with an unknown one
    // are skipped. Nullopt tells callers to ask the input-source API instead.
    for (auto& entry : *selected) {
        auto name = nonEmpty(stringAt(entry, "KeyboardLayout Name"));
        if (!name) name = nonEmpty(stringAt(entry, "Input Mode"));
        if (!name) continue;
        if (auto it = caches().nameToLang.find(nameKey(*name)); it != caches().nameToLang.end())
            return it->second;
        // An input mode may be written as a full ID. "com.apple.inputmethod.Japanese" is not found
        // whole, so its last part, "Japanese", is looked up as well.
        if (name->find('.') != std::string::npos) {
            auto part = lastIDComponent(*name);
            if (auto it = caches().nameToLang.find(nameKey(part)); it != caches().nameToLang.end())
                return it->second;
        }
    }
    return std::nullopt;
}

LayoutManager::SourceRef LayoutManager::matchLiveSource(const Json& entry,
                                                        const std::vector<SourceRef>& pool) {
    // Tries the most exact evidence first: source ID, then input mode, bundle and layout name. A
    // value that matches nothing in the pool falls through to the next kind, so the order of these
    // blocks decides which source wins.
    auto id = nonEmpty(stringAt(entry, "Input Source ID"));
    if (!id) id = nonEmpty(stringAt(entry, "InputSourceID"));
    if (id)
        for (auto& s : pool)
            if (s->inputSourceID() == id) return s;
    auto bundle = nonEmpty(stringAt(entry, "Bundle ID"));
    if (auto mode = nonEmpty(stringAt(entry, "Input Mode"))) {
        // Several sources may share an input mode. One that also has the entry's bundle is
        // returned at once; otherwise the first with the mode is used.
        SourceRef first;
        for (auto& s : pool) {
            if (s->inputModeID() != mode) continue;
            if (!first) first = s;
            if (bundle && s->bundleID() == bundle) return s;
        }
        if (first) return first;
    }
    if (bundle)
        for (auto& s : pool)
            if (s->bundleID() == bundle) return s;
    if (auto layout = nonEmpty(stringAt(entry, "KeyboardLayout Name"))) {
        // The entry's name is compared in normalised form with both the ID's last part and the
        // displayed name, as in buildNameMap.
        std::string key = nameKey(*layout);
        for (auto& s : pool) {
            if (s->inputSourceID() && nameKey(lastIDComponent(*s->inputSourceID())) == key) return s;
            if (s->localizedName() && nameKey(*s->localizedName()) == key) return s;
        }
    }
    return nullptr;
}

LayoutManager::SourceRef LayoutManager::liveSelectedSource() {
    auto selected = hiToolboxArray("AppleSelectedInputSources");
    if (!selected) return nullptr;
    auto pool = keyboardCategorySources();
    // Entries that match no source are passed over. Null means that the preferences are absent or
    // that no entry could be matched.
    for (auto& entry : *selected)
        if (auto s = matchLiveSource(entry, pool)) return s;
    return nullptr;
}

bool LayoutManager::systemIsCyrillic() {
    // The preferences outrank the input-source API here, as in currentCodeLive and currentScript,
    // so these three agree whenever the preferences give a code.
    if (auto code = languageFromSystemPrefs()) return platform::text::lowercased(*code).starts_with("ru");
    auto current = is::copyCurrentKeyboardInputSource();
    return current && firstLanguage(current).starts_with("ru");
}

std::string LayoutManager::currentCode() const {
    auto current = is::copyCurrentKeyboardInputSource();
    if (!current) return "??";
    auto first = firstLanguage(current);
    return upperTwo(first.empty() ? "en" : first);
}

std::string LayoutManager::currentCodeLive() const {
    if (auto code = languageFromSystemPrefs()) return *code;
    return currentCode();
}

LayoutManager::Script LayoutManager::currentScript() const {
    auto code = languageFromSystemPrefs();
    if (!code) {
        auto current = is::copyCurrentKeyboardInputSource();
        return current ? script(current) : Script::latin;
    }
    // The two usual codes are answered without listing the input sources; other codes are worked
    // out once and cached.
    if (*code == "RU") return Script::cyrillic;
    if (*code == "EN") return Script::latin;
    if (auto it = caches().scriptByCode.find(*code); it != caches().scriptByCode.end()) return it->second;
    std::string lower = platform::text::lowercased(*code);
    // Latin stays the answer when no enabled source starts with the code, and that answer is
    // cached too. For "UK" the search looks for a first language beginning with "uk" and takes
    // that source's script.
    Script answer = Script::latin;
    for (auto& s : enabledKeyboardSources())
        if (firstLanguage(s).starts_with(lower)) {
            answer = script(s);
            break;
        }
    caches().scriptByCode[*code] = answer;
    return answer;
}

std::vector<std::string> LayoutManager::enabledLayoutNamesForDiagnostics() {
    std::vector<std::string> lines;
    auto list = is::createInputSourceList(nullptr, false);
    if (!list) return lines;
    for (auto& s : *list) {
        if (s->category() != std::optional<std::string>(is::kCategoryKeyboardInputSource) ||
            !isTrue(s->isEnabled()))
            continue;
        // Only names of sources with Apple's ID prefix are printed; for others a fixed word stands
        // in, which keeps user-chosen names out of the diagnostics. A line looks like
        // "ABC[en+ascii]".
        bool system = s->inputSourceID() && s->inputSourceID()->starts_with("com.apple.");
        std::string name = system ? s->localizedName().value_or("?") : "своя";
        std::string first = firstLanguage(s);
        lines.push_back(name + "[" + (first.empty() ? "—" : first) +
                        (isTrue(s->isASCIICapable()) ? "+ascii" : "") + "]");
    }
    return lines;
}

// ---------------------------------------------------------------------------------------------
// Selection

std::optional<std::string> LayoutManager::lastUsedID(bool cyrillic) const {
    if (auto it = lastUsedID_.find(cyrillic); it != lastUsedID_.end()) return it->second;
    return std::nullopt;
}

void LayoutManager::remember(const std::string& id, bool cyrillic) {
    // An unchanged ID returns here, so repeated switches neither write the settings nor fill the
    // log.
    if (lastUsedID(cyrillic) == id) return;
    lastUsedID_[cyrillic] = id;
    if (cyrillic)
        AppSettings::shared().setLastLayoutCyr(id);
    else
        AppSettings::shared().setLastLayoutLat(id);
    qvLog("layout: запомнил {} раскладку {}", scriptWord(cyrillic), qvLogValue(id));
}

void LayoutManager::rememberByScript(const SourceRef& source, Script s) {
    // Layouts of other scripts are not remembered, so they cannot displace the stored Cyrillic or
    // Latin one.
    if (!source || !source->inputSourceID() || s == Script::other) return;
    remember(*source->inputSourceID(), s == Script::cyrillic);
}

void LayoutManager::refreshCacheFrom(const SourceRef& source) {
    // Off the main thread the refresh is only queued, so the cache may still hold the old layout
    // when this returns. The closure carries its own copy of the reference.
    if (platform::dispatch::isMainThread())
        KeyboardLayoutCache::refresh(source);
    else
        Queue::main().async([source] { KeyboardLayoutCache::refresh(source); });
}

bool LayoutManager::selectLayout(bool cyrillic) {
    auto pool = enabledKeyboardSources();
    Script wanted = cyrillic ? Script::cyrillic : Script::latin;
    SourceRef target;
    // The remembered layout must still be enabled and still have the wanted script. A stored ID
    // that fails either test is ignored, and the search by language follows.
    if (auto remembered = lastUsedID(cyrillic))
        for (auto& s : pool)
            if (s->inputSourceID() == remembered && script(s) == wanted) {
                target = s;
                break;
            }
    if (!target) {
        for (auto& s : pool)
            if (firstLanguage(s).starts_with(cyrillic ? "ru" : "en")) {
                target = s;
                break;
            }
        // Only a Latin request has this last resort. With just German and Russian enabled no
        // source starts with "en", so the German one is taken if it is ASCII-capable.
        if (!target && !cyrillic)
            for (auto& s : pool)
                if (isTrue(s->isASCIICapable()) && s->unicodeKeyLayoutData() && !languages(s).empty()) {
                    target = s;
                    break;
                }
    }
    if (!target) {
        qvLog("layout: не нашёл {} раскладку среди включённых ({} шт.)", scriptWord(cyrillic), pool.size());
        return false;
    }
    if (!cyrillic && !firstLanguage(target).starts_with("en")) {
        std::string id = idOr(target, "?");
        // Logged when the substitute changes, not at every switch.
        if (lastFallbackLatinID_ != id) {
            lastFallbackLatinID_ = id;
            qvLog("layout: EN-раскладки нет, беру ASCII-способную {}", qvLogValue(id));
        }
    }
    // A refusal returns before the opinion, the light or the cache is touched, so they keep
    // describing the previous layout.
    if (is::selectInputSource(target) != 0) {
        qvLog("layout: TISSelectInputSource отказал ({})", qvLogValue(idOr(target, "?")));
        return false;
    }
    double now = Clock::uptime();
    // Set without waiting for the system, so that currentIsCyrillicOpinion gives the new script at
    // once. Without an exact ID the time is zero, which keeps cycleLayout from treating it as
    // fresh.
    opinionCyr_ = cyrillic;
    opinionExactID_ = target->inputSourceID();
    opinionExactAt_ = opinionExactID_ ? now : 0;
    capsLight(cyrillic, true);
    lastSelectAt_ = now;
    refreshCacheFrom(target);
    // The check comes 0.06 s later because the preferences may lag behind the selection. It gets a
    // weak reference, so a pending check does not keep the manager alive.
    postWeakAfter(Queue::main(), 0.06, weak_from_this(), &LayoutManager::verifySelect, cyrillic, target);
    return true;
}

void LayoutManager::verifySelect(bool cyrillic, const SourceRef& source) {
    // The opinion was reversed or cleared since the request, so this check is out of date;
    // correcting now would undo the newer state.
    if (opinionCyr_ != cyrillic) return;
    auto code = languageFromSystemPrefs();
    if (!code) return;
    // Only "RU or not" is compared. A Latin request is satisfied by "DE" as well as "EN", which
    // the ASCII-capable fallback in selectLayout relies on.
    if ((*code == "RU") == cyrillic) return;
    ++selectMissCount_;
    // The first miss and then every tenth are logged: 1, 10, 20.
    if (selectMissCount_ == 1 || selectMissCount_ % 10 == 0)
        qvLog("layout: переключение не применилось (просили {}, система показывает {}), поправка №{}",
              cyrillic ? "RU" : "латиницу", *code, selectMissCount_);
    // An accepted repeat leaves the opinion as it is and schedules no further check, so one
    // request is corrected at most once.
    if (is::selectInputSource(source) == 0) return;
    // The repeat was refused, so the opinion and the cache follow the system from here on. The
    // exact ID may end empty if no live source can be matched.
    opinionCyr_ = *code == "RU";
    auto live = liveSelectedSource();
    opinionExactID_ = live ? live->inputSourceID() : std::nullopt;
    opinionExactAt_ = opinionExactID_ ? Clock::uptime() : 0;
    KeyboardLayoutCache::refreshOnMain();
    qvLog("layout: поправка отклонена системой, принимаю реальность ({})", *code);
}

std::vector<std::string> LayoutManager::cycleOrder(const std::vector<SourceRef>& pool) const {
    std::vector<std::string> order;
    auto add = [&](const std::string& id) {
        if (std::find(order.begin(), order.end(), id) == order.end()) order.push_back(id);
    };
    // The system's own order comes first. Enabled sources missing from it are appended sorted by
    // ID, so the cycle does not depend on the order in which the API lists them.
    if (auto enabled = hiToolboxArray("AppleEnabledInputSources"))
        for (auto& entry : *enabled)
            if (auto s = matchLiveSource(entry, pool); s && s->inputSourceID()) add(*s->inputSourceID());
    std::vector<std::string> rest;
    for (auto& s : pool)
        if (s->inputSourceID() && std::find(order.begin(), order.end(), *s->inputSourceID()) == order.end())
            rest.push_back(*s->inputSourceID());
    std::sort(rest.begin(), rest.end());
    for (auto& id : rest) add(id);
    return order;
}

bool LayoutManager::cycleLayout() {
    auto pool = enabledKeyboardSources();
    auto order = cycleOrder(pool);
    if (order.empty()) {
        qvLog("layout: цикл нечему — среди включённых нет select-capable раскладок");
        return false;
    }
    auto inOrder = [&](const std::optional<std::string>& id) {
        return id && std::find(order.begin(), order.end(), *id) != order.end();
    };
    double now = Clock::uptime();
    // An opinion about a layout that has since been disabled is dropped here, because it has no
    // place in the cycle.
    std::optional<std::string> remembered = inOrder(opinionExactID_) ? opinionExactID_ : std::nullopt;
    auto liveSource = liveSelectedSource();
    std::optional<std::string> live =
        liveSource && inOrder(liveSource->inputSourceID()) ? liveSource->inputSourceID() : std::nullopt;
    // Within 0.15 s our own opinion outranks the preferences. With A, B, C: a press at 10.00 moves
    // from A to B, and at 10.10 the preferences may still show A. Starting from B the second press
    // reaches C; starting from A it would select B again.
    bool fresh = remembered && now - opinionExactAt_ < 0.15;
    auto anchor = LayoutCycle::anchorID(remembered, live, fresh, order);
    // The live layout served as the starting point, so it becomes the opinion even if the
    // selection below fails.
    if (!fresh && anchor && anchor == live) {
        opinionExactID_ = live;
        opinionExactAt_ = now;
    }
    auto next = LayoutCycle::nextID(anchor, order);
    if (!next) return false;
    SourceRef source;
    for (auto& s : pool)
        if (s->inputSourceID() == next) source = s;
    if (!source) return false;
    if (is::selectInputSource(source) != 0) {
        qvLog("layout: TISSelectInputSource (цикл) отказал");
        return false;
    }
    opinionExactID_ = next;
    opinionExactAt_ = now;
    Script s = script(source);
    opinionCyr_ = s == Script::cyrillic;
    rememberByScript(source, s);
    capsLight(s == Script::cyrillic, true);
    lastSelectAt_ = now;
    refreshCacheFrom(source);
    // The check gets the starting layout, to tell a selection that did not apply from somebody
    // else's, and the notification counter as it stands now, to see whether it moved meanwhile.
    postWeakAfter(Queue::main(), 0.06, weak_from_this(), &LayoutManager::verifyCycleSelect, *next, anchor,
                  selectedNotificationGeneration_, source);
    return true;
}

void LayoutManager::verifyCycleSelect(const std::string& requestedID,
                                      const std::optional<std::string>& previousID, std::uint64_t generation,
                                      const SourceRef& source) {
    // Another switch or an external change has replaced the request, so there is nothing left to
    // verify.
    if (opinionExactID_ != requestedID) return;
    auto live = liveSelectedSource();
    if (!live || !live->inputSourceID()) return;
    const std::string& liveID = *live->inputSourceID();
    if (liveID == requestedID) return;
    // After a request to go from A to B, a live C means that something else was selected, and it
    // is accepted. A live A means that B has not taken effect, and the steps below wait or try
    // again.
    if (!previousID || liveID != *previousID) {
        acceptCycleReality(live);
        return;
    }
    if (selectedNotificationGeneration_ != generation) {
        // The system reported a change meanwhile: give it one more moment.
        std::weak_ptr<LayoutManager> weak = weak_from_this();
        Queue::main().asyncAfter(0.06, [weak, requestedID] {
            auto self = weak.lock();
            // The opinion is tested again because a further press may have come during the wait.
            // This second look only adopts a differing layout; it does not repeat the selection.
            if (!self || self->opinionExactID_ != requestedID) return;
            auto again = liveSelectedSource();
            if (again && again->inputSourceID() && *again->inputSourceID() != requestedID)
                self->acceptCycleReality(again);
        });
        return;
    }
    ++cycleMissCount_;
    if (cycleMissCount_ == 1 || cycleMissCount_ % 10 == 0)
        qvLog("layout: циклическое переключение не применилось, поправка №{}", cycleMissCount_);
    if (is::selectInputSource(source) == 0) {
        // Restarts the grace period, so reconcileWithReality does not compare against preferences
        // that may still lag.
        lastSelectAt_ = Clock::uptime();
    } else {
        acceptCycleReality(live);
        qvLog("layout: поправка цикла отклонена системой, принимаю реальность");
    }
}

void LayoutManager::acceptCycleReality(const SourceRef& live) {
    if (!live || !live->inputSourceID()) return;
    // Adopts the live layout everywhere at once: opinion, remembered layout, light and cache. The
    // time of our last selection stays unchanged, since this was not one.
    opinionExactID_ = live->inputSourceID();
    opinionExactAt_ = Clock::uptime();
    Script s = script(live);
    opinionCyr_ = s == Script::cyrillic;
    rememberByScript(live, s);
    capsLight(s == Script::cyrillic, false);
    KeyboardLayoutCache::refresh(live);
}

bool LayoutManager::currentIsCyrillicOpinion() const {
    // The opinion comes first because the system may still report the old script just after a
    // switch. It is empty until something sets it and after noteExternalLayoutChange.
    if (opinionCyr_) return *opinionCyr_;
    return systemIsCyrillic();
}

bool LayoutManager::withinOwnSelectGrace() const { return Clock::uptime() - lastSelectAt_ < 1.0; }

bool LayoutManager::reconcileWithReality() {
    double now = Clock::uptime();
    // For 0.8 s after our own selection the preferences may be behind, and reading them would
    // overturn a correct opinion. After a selection at 5.0, a call at 5.5 returns false and one at
    // 6.0 compares.
    if (now - lastSelectAt_ <= 0.8) return false;
    if (auto live = liveSelectedSource(); live && live->inputSourceID()) {
        opinionExactID_ = live->inputSourceID();
        opinionExactAt_ = now;
    }
    bool cyr = systemIsCyrillic();
    capsLight(cyr, false);
    // With no opinion to contradict, the system's script is adopted, and the result tells whether
    // the cached layout data changed.
    if (!opinionCyr_) {
        opinionCyr_ = cyr;
        auto current = is::copyCurrentKeyboardInputSource();
        return current ? KeyboardLayoutCache::refresh(current) : false;
    }
    // The script differs from the opinion, so the system wins and the caller is told of a change.
    if (*opinionCyr_ != cyr) {
        opinionCyr_ = cyr;
        KeyboardLayoutCache::refreshOnMain();
        return true;
    }
    return false;
}

void LayoutManager::noteExternalLayoutChange() {
    // Clearing the opinion makes the next question go to the system, and pending checks find their
    // request gone and stop. The light is refreshed after 0.25 s, not at once.
    opinionCyr_.reset();
    opinionExactID_.reset();
    opinionExactAt_ = 0;
    if (TapServices::shared().capsLock) TapServices::shared().capsLock->refreshLightSoon(0.25);
}

void LayoutManager::noteCurrentAsUserChoice() {
    // The preferences are tried first and the API's current source second. The layout found is
    // remembered for its script unless that script is other.
    auto source = liveSelectedSource();
    if (!source) source = is::copyCurrentKeyboardInputSource();
    if (!source || !source->inputSourceID()) return;
    opinionExactID_ = source->inputSourceID();
    opinionExactAt_ = Clock::uptime();
    rememberByScript(source, script(source));
}

// ---------------------------------------------------------------------------------------------

std::optional<std::string> LayoutCycle::anchorID(const std::optional<std::string>& remembered,
                                                 const std::optional<std::string>& live,
                                                 bool rememberedIsFresh,
                                                 const std::vector<std::string>& ids) {
    auto in = [&](const std::optional<std::string>& id) {
        return id && std::find(ids.begin(), ids.end(), *id) != ids.end();
    };
    // With opinion B and live A, a fresh opinion gives B and an older one gives A. An older
    // opinion still serves when the live layout is unknown or not in the list; if neither is
    // listed there is no anchor.
    if (rememberedIsFresh && in(remembered)) return remembered;
    if (in(live)) return live;
    if (in(remembered)) return remembered;
    return std::nullopt;
}

std::optional<std::string> LayoutCycle::nextID(const std::optional<std::string>& current,
                                               const std::vector<std::string>& ids) {
    // Repeats are removed first, since the search stops at the first match: in A, B, A, C the step
    // from B would lead back to A, and C would never be reached.
    std::vector<std::string> unique;
    for (auto& id : ids)
        if (std::find(unique.begin(), unique.end(), id) == unique.end()) unique.push_back(id);
    if (unique.empty()) return std::nullopt;
    if (!current) return unique.front();
    auto it = std::find(unique.begin(), unique.end(), *current);
    // The last ID and an unknown one both lead to the front. With a single layout the next one is
    // that layout itself.
    if (it == unique.end() || it + 1 == unique.end()) return unique.front();
    return *(it + 1);
}

} // namespace quorvel
