/*
 * Follows the typing in the front application through a word buffer and decides when a word is
 * converted, a snippet expanded or the context forgotten. handleKeyDown() first applies resets
 * left pending by clicks and application switches, then sorts the key, updates the buffer and
 * schedules delayed checks that may convert. While a synthetic flight is open, keys pressed are
 * queued behind the engine's own typing, and the flight closes once its writes are reported done.
 * The event handlers assert the main thread; background jobs go back to it before they change
 * shared state.
 */
#include "layout/Engine.hpp"
#include "layout/EngineDetail.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <utility>

#include "keyboard/AppHealth.hpp"
#include "keyboard/KeyboardLayoutCache.hpp"
#include "keyboard/SpotlightWatch.hpp"
#include "keyboard/TapServices.hpp"
#include "keyboard/TextReplacer.hpp"
#include "layout/DynamicKeymap.hpp"
#include "layout/EngineServices.hpp"
#include "layout/ExceptionStore.hpp"
#include "layout/TypoFix.hpp"
#include "layout/UndoLearner.hpp"
#include "layout/Warm.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/events/KeyCodes.hpp"
#include "platform/foundation/FileLocations.hpp"
#include "platform/foundation/NotificationCenter.hpp"
#include "platform/foundation/ProcessInfo.hpp"
#include "platform/foundation/PropertyList.hpp"
#include "platform/foundation/UserDefaults.hpp"
#include "platform/inputsources/InputSources.hpp"
#include "platform/system/Process.hpp"
#include "platform/text/Text.hpp"
#include "platform/ui/Application.hpp"
#include "platform/ui/Sound.hpp"
#include "platform/ui/SpellChecker.hpp"
#include "settings/CueSynth.hpp"
#include "settings/L10n.hpp"
#include "settings/Log.hpp"
#include "settings/NotificationNames.hpp"

namespace quorvel {

using engine_detail::now;

using platform::dispatch::postWeak;
using platform::dispatch::postWeakAfter;
using platform::dispatch::Queue;
using platform::foundation::DistributedNotificationCenter;
using platform::foundation::Notification;
using platform::foundation::NotificationCenter;

namespace {

namespace Keys = platform::events::Keys;
namespace Flags = platform::events::Flags;

bool isNavigationKey(std::int64_t k) {
    return k == Keys::escape || k == Keys::home || k == Keys::pageUp || k == Keys::forwardDelete ||
           k == Keys::end || k == Keys::pageDown;
}
// The four arrow codes are consecutive, from left to up, so one range covers them.
bool isArrowKey(std::int64_t k) { return k >= Keys::leftArrow && k <= Keys::upArrow; }
bool isBoundaryKey(std::int64_t k) { return k == Keys::tab || k == Keys::space || k == Keys::returnKey; }

} // namespace

std::shared_ptr<Engine> Engine::make() { return std::make_shared<Engine>(); }

Engine::Engine()
    : layout_(LayoutManager::make()), eventTap_(EventTap::make()), settings_(AppSettings::shared()),
      secureInputSince_(platform::dispatch::Clock::secondsSince1970()) {}

bool Engine::start() {
    QV_ASSERT_MAIN();
    // Later calls only start the event tap again; the observers, the timer and the callbacks below
    // are registered once.
    if (didSetup_) {
        bool started = eventTap_->start();
        // A start that took (after a refused one, or a revival) warms up again; loading is once.
        if (started) Warm::prime();
        return started;
    }
    systemDoubleSpacePeriodEnabled_ = platform::ui::SpellChecker::isAutomaticPeriodSubstitutionEnabled();
    eventTap_->handler = weak();
    // The callbacks below hold the engine weakly. A strong pointer in them would keep it alive for
    // as long as they stay registered.
    std::weak_ptr<Engine> w = weak();
    auto frontChanged = [w] {
        if (auto self = w.lock()) {
            // The reset is only marked here and carried out by the next key, switch shortcut or
            // boundary check, while the cached facts about the front application are refreshed at
            // once.
            self->pendingSoftReset_ = true;
            self->refreshFrontmostAppCache();
        }
    };
    NotificationCenter::workspaceCenter().addObserver(
        platform::ui::Workspace::didActivateApplicationNotification, nullptr, &Queue::main(),
        [frontChanged](const auto&) { frontChanged(); });
    // The program itself comes to the front with its window, and goes back behind it.
    for (const char* name : {platform::ui::applicationDidBecomeActiveNotification,
                             platform::ui::applicationDidResignActiveNotification})
        NotificationCenter::defaultCenter().addObserver(name, nullptr, &Queue::main(),
                                                        [frontChanged](const auto&) { frontChanged(); });
    NotificationCenter::defaultCenter().addObserver(
        platform::ui::SpellChecker::didChangeAutomaticPeriodSubstitutionNotification, nullptr, &Queue::main(),
        [w](const auto&) {
            if (auto self = w.lock())
                self->systemDoubleSpacePeriodEnabled_ =
                    platform::ui::SpellChecker::isAutomaticPeriodSubstitutionEnabled();
        });
    if (auto* picker = TapServices::shared().snippetPicker) {
        picker->onPick = [w, picker](int index) {
            auto text = picker->pick(index);
            if (!text) return;
            if (auto self = w.lock()) self->handleSnippetPicked(*text);
        };
        picker->onPickLastDictation = [w, picker] {
            if (!picker->pickLastDictation()) return;
            if (auto self = w.lock()) self->handlePasteDictationHotkey();
        };
    }
    SpotlightWatch::setOnChange(frontChanged);
    // Secure input and the layout can both change without a key reaching the engine, so the timer
    // looks at them too, every 2.5 s.
    secureInputTimer_ = platform::dispatch::Timer::scheduled(2.5, true, [w](platform::dispatch::Timer&) {
        auto self = w.lock();
        if (!self) return;
        self->noteSecureInput(TextReplacer::secureInputActive());
        if (self->layout_->reconcileWithReality())
            qvLog("раскладка: фоновая сверка приняла реальность (мнение расходилось)");
    });
    refreshFrontmostAppCache();
    // Names the owner of the word before the first key; otherwise dropWordOfOtherApp() would
    // compare the front application with an unset one.
    wordAppBID_ = frontmostBundleID();
    TextReplacer::warmUpInline();
    rebuildKeyMaps();
    for (bool selected : {false, true}) {
        const char* name = selected ? platform::inputsources::kSelectedKeyboardInputSourceChanged
                                    : platform::inputsources::kEnabledKeyboardInputSourcesChanged;
        DistributedNotificationCenter::shared().addObserver(
            name, [w, selected](const auto&, const auto&, const auto&) {
                auto self = w.lock();
                if (self && selected) self->layout_->noteSelectedSourceNotification();
                // The engine's own layout switch raises the same notifications. Within the grace
                // period they stop here, so that switch is neither noted as an external change nor
                // stored as the user's choice. noteSelectedSourceNotification() comes before this
                // test and is told of the change even then.
                if (self && self->layout_->withinOwnSelectGrace()) return;
                // Works on shared settings and tables alone, so it runs even when the engine is
                // gone.
                rebuildKeyMaps();
                if (!self) return;
                self->layout_->noteExternalLayoutChange();
                self->layout_->noteCurrentAsUserChoice();
            });
    }
    NotificationCenter::defaultCenter().addObserver(
        quorvelVoiceInserted, nullptr, &Queue::main(), [w](const Notification& n) {
            auto self = w.lock();
            if (!self) return;
            self->liveFixLast_.clear();
            double startedAt = 0;
            if (n.userInfo.is_object() && n.userInfo.contains("startedAt") &&
                n.userInfo["startedAt"].is_number())
                startedAt = n.userInfo["startedAt"].get<double>();
            // With a start at 100.0 and a last key at 100.4, the person typed after the dictation
            // began: the word under way is kept and only the group history goes. With a last key
            // at 99.0 the whole buffer is cleared. Without a start time startedAt stays 0 and
            // counts as earlier than the keys typed so far, so the word is kept.
            if (startedAt < self->lastRealKeyAt_) {
                self->buffer_.invalidateGroupHistory();
                qvLog("голосовая вставка: человек печатал следом — рву группу, слово оставляю");
            } else {
                self->clearBuffer("start()", __LINE__);
            }
        });
    // The personal typo words exist for the fixer alone: switching it off forgets them.
    platform::foundation::UserDefaults::standard().addObserver([w](const std::string& key, const auto&) {
        if (key != TypoFix::settingKey) return;
        // The setting is read on the main queue, after the change notice, so its value at that
        // later moment decides: switched off and quickly on again, it may forget nothing.
        Queue::main().async([w] {
            auto self = w.lock();
            if (self && !self->settings_.typoFix()) TypoFix::shared().forgetPersonalWords();
        });
    });
    Warm::prime();
    seedDefaultExceptions();
    // Set whatever the tap answers, so that a start() repeated after a refused one does not
    // register the observers twice.
    didSetup_ = true;
    return eventTap_->start();
}

void Engine::rebuildKeyMaps() {
    auto& prefs = AppSettings::shared();
    DynamicKeymap::rebuild(prefs.lastLayoutLat(), prefs.lastLayoutCyr());
    KeyboardLayoutCache::refreshOnMain();
}

std::vector<std::filesystem::path> Engine::applicationFolders() {
    return {"/System/Library/CoreServices/Spotlight.app", "/Applications",
            platform::foundation::FileLocations::home() / "Applications", "/System/Applications"};
}

std::vector<ExceptionStore::SeedPair>
Engine::scanInstalledApps(const std::vector<std::filesystem::path>& folders) {
    namespace fs = std::filesystem;
    // Gets one entry for each bundle found whose identifier has a built-in mode. A bundle without
    // a readable Info.plist or a string identifier is passed over, and duplicates are not removed.
    std::vector<ExceptionStore::SeedPair> out;
    auto consider = [&](const fs::path& bundle) {
        auto info = platform::foundation::PropertyList::read(bundle / "Contents" / "Info.plist");
        if (!info || !info->is_object() || !info->contains("CFBundleIdentifier")) return;
        const auto& bid = (*info)["CFBundleIdentifier"];
        if (!bid.is_string()) return;
        std::string mode = builtinAppMode(bid.get<std::string>());
        if (!mode.empty()) out.push_back({bid.get<std::string>(), mode});
    };
    auto isBundle = [](const fs::path& p) { return p.filename().string().ends_with(".app"); };
    // The entries of a folder, or none when it cannot be listed.
    auto entries = [](const fs::path& folder) {
        std::vector<fs::path> found;
        std::error_code ec;
        // A listing error ends the loop and keeps what was found. An entry that is not a directory
        // fails at the first step and gives an empty list, so the scan below can ask for inner
        // entries without testing the type first.
        for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator();
             it.increment(ec))
            found.push_back(it->path());
        // directory_iterator promises no order; sorting gives the same result from run to run.
        std::sort(found.begin(), found.end());
        return found;
    };
    for (auto& folder : folders) {
        if (isBundle(folder)) {
            consider(folder);
            continue;
        }
        // Bundles in the folder itself, and in its sub-folders ("Utilities"), no deeper.
        for (auto& entry : entries(folder)) {
            if (isBundle(entry)) {
                consider(entry);
                continue;
            }
            for (auto& inner : entries(entry))
                if (isBundle(inner)) consider(inner);
        }
    }
    return out;
}

void Engine::seedDefaultExceptions() {
    auto folders = applicationFolders();
    // Reading the property lists of the installed applications is disk work, so it runs on the
    // utility queue; the exception store is touched only back on the main queue.
    Queue::global(platform::dispatch::QoS::utility).async([folders] {
        auto pairs = scanInstalledApps(folders);
        Queue::main().async([pairs] {
            if (ExceptionStore::shared().seedDefaultApps(pairs))
                qvLog("seed: предзаполнены исключения для установленных программ (кандидатов {})",
                      pairs.size());
        });
    });
}

void Engine::clearBuffer(const char* caller, int line) { buffer_.clear(caller, line); }

// MARK: what the conversions ask

bool Engine::ConvertHost::muted() const { return engine_.muted_; }
bool Engine::ConvertHost::mutedStuckCheck() { return engine_.mutedStuckCheck(); }
void Engine::ConvertHost::beginSyntheticFlight() { engine_.beginSyntheticFlight(); }
std::function<void(bool)> Engine::ConvertHost::flightCompletion() { return engine_.flightCompletion(); }
void Engine::ConvertHost::playSound() { engine_.playSound(); }
void Engine::ConvertHost::silentLog(const std::string& tag, const std::string& message) {
    engine_.silentLog(tag, message);
}
void Engine::ConvertHost::clearBuffer(const char* caller, int line) { engine_.clearBuffer(caller, line); }
void Engine::ConvertHost::dropWordOfOtherApp() { engine_.dropWordOfOtherApp(); }
bool Engine::ConvertHost::convertSelection() { return engine_.convertSelection(); }
void Engine::ConvertHost::layoutMaybeChanged() {
    if (engine_.onLayoutMaybeChanged_) engine_.onLayoutMaybeChanged_();
}
void Engine::ConvertHost::forgetLiveFix() { engine_.liveFixLast_.clear(); }
// Reading clears the flag, so one refusal is reported to one caller only.
bool Engine::ConvertHost::takeSelectionRefused() { return std::exchange(engine_.selectionRefused_, false); }
std::optional<EngineConvert::CaretJump> Engine::ConvertHost::takeCaretJump() {
    // A jump is handed out once; further calls get none until another context clear records a new
    // one. The side of the caret may still be `unknown` if the probe has not answered yet.
    if (!std::exchange(engine_.caretJumpedSinceClear_, false)) return std::nullopt;
    return EngineConvert::CaretJump{engine_.caretLeftAtJump_, engine_.backspaceSinceJump_};
}
const std::string& Engine::ConvertHost::frontAppBID() const { return engine_.frontAppBID_; }
const std::string& Engine::ConvertHost::frontAppMode() const { return engine_.frontAppMode_; }
bool Engine::ConvertHost::frontAppIsDev() const { return engine_.frontAppIsDev_; }
bool Engine::ConvertHost::systemDoubleSpacePeriodEnabled() const {
    return engine_.systemDoubleSpacePeriodEnabled_;
}
// The job is dropped if the engine is gone by then; otherwise `self` keeps the engine alive while
// the job runs.
void Engine::ConvertHost::laterOnMain(std::function<void()> job) {
    std::weak_ptr<Engine> w = engine_.weak();
    Queue::main().async([w, job = std::move(job)] {
        if (auto self = w.lock()) job();
    });
}

Engine::Observed Engine::inspect() const {
    return {wordEdited_,
            lastRealKeyAt_,
            liveFixLast_,
            inlineDisabled_,
            pauseFixSentCount_,
            pauseFixGotCount_,
            pauseFixMarkerPostedAt_,
            pendingSoftReset_,
            pendingContextClear_,
            caretJumpedSinceClear_,
            frontAppBID_,
            systemDoubleSpacePeriodEnabled_,
            selectionRefused_,
            convert_.hasTextFixToUndo(),
            switchCue_};
}

// MARK: key path

bool Engine::handleKeyDown(std::int64_t keyCode, const std::string& characters, std::uint64_t flags,
                           double eventTime, const TapPostFunction& post) {
    // True swallows the key, because the engine types or queues its effect itself. False lets it
    // through to the application.
    QV_ASSERT_MAIN();
    // 1. Under secure input the keys aren't ours to read.
    if (TextReplacer::secureInputActive()) {
        noteSecureInput(true);
        // Keys typed under secure input are not recorded, so the old word would no longer match
        // the field. It is forgotten in full, which also settles a pending context clear.
        liveFixLast_.clear();
        clearBuffer("handleKeyDown", __LINE__);
        pendingContextClear_ = false;
        return false;
    }
    // 2.
    noteSecureInput(false);
    // Comes before the key is sorted: the key must enter the buffer of the new context, not be
    // erased along with the old one.
    applyPendingResets();
    // The engine is still typing: a key that reached the field now would land inside its retyping.
    const bool hold = holdingKeys();

    // 3–4. Classify.
    enum class Kind { boundary, navigation, arrow, other, printable } kind;
    bool command = flags & Flags::command;
    if (isBoundaryKey(keyCode)) {
        kind = Kind::boundary;
    } else if (keyCode == Keys::deleteKey) {
        liveFixLast_.clear();
        // Delete with Command or Option can erase more than one character, by an amount the buffer
        // does not know, so the word is given up. A plain Delete takes one character off the
        // buffer, as it does in the field.
        if (command || (flags & Flags::alternate)) {
            clearBuffer("handleKeyDown", __LINE__);
            wordEdited_ = false;
            UndoLearner::shared().resetContext();
            return false;
        }
        buffer_.backspace();
        wordEdited_ = true;
        if (caretJumpedSinceClear_) backspaceSinceJump_ = true;
        UndoLearner::shared().observe(buffer_.currentWord, buffer_.lastWord);
        return hold && typeAfterFlight(keyCode, characters, flags);
    } else if (isNavigationKey(keyCode)) {
        kind = Kind::navigation;
    } else if (isArrowKey(keyCode)) {
        kind = Kind::arrow;
    } else if (command || (flags & Flags::control)) {
        // Tested after the named keys, so Command-Space is still a boundary and Command-Left an
        // arrow. What lands here is a shortcut such as Command-V, which may change the text
        // without the buffer seeing it.
        kind = Kind::other;
    } else {
        kind = Kind::printable;
    }

    switch (kind) {
    case Kind::printable: {
        std::u32string scalars = platform::text::toUtf32(characters);
        // A key that gives no text or a control character passes without touching the buffer or
        // the time of the last key.
        if (scalars.empty() || scalars[0] < 32 || scalars[0] == 127) return false;
        lastRealKeyAt_ = now();
        // The live fix is offered the key before it enters the buffer; when it takes the key, none
        // of the steps below run for it.
        if (post && tryInlineLiveFix(characters, keyCode, flags, post)) return true;
        // Counted even when the key is queued behind the flight: endSyntheticFlight() uses the
        // number to decide whether the buffer needs a second look.
        if (muted_) ++inFlightRealKeys_;
        buffer_.append(characters);
        UndoLearner::shared().observe(buffer_.currentWord);
        bool swallow = hold && typeAfterFlight(keyCode, characters, flags);
        if (settings_.liveFixEnabled() && settings_.autoEnabled() && !EngineServices::shared().isPaused())
            scheduleLiveCheck();
        return swallow;
    }
    case Kind::boundary: {
        liveFixLast_.clear();
        wordEdited_ = false;
        lastRealKeyAt_ = now();
        // Called before buffer_.boundary() below, while currentWord is still the word just
        // finished.
        UndoLearner::shared().noteWordEnd(buffer_.currentWord);
        // With Command or Control held the key is a shortcut (Spotlight, the system's layout switch,
        // the application switcher): it still ends the word but puts no character in the field.
        bool typesNothing = flags & (Flags::command | Flags::control);
        std::string ch = typesNothing                 ? ""
                         : keyCode == Keys::tab       ? "\t"
                         : keyCode == Keys::returnKey ? "\n"
                                                      : " ";
        bool perKeySnippet = keyCode == Keys::space       ? settings_.snippetExpandSpace()
                             : keyCode == Keys::returnKey ? settings_.snippetExpandEnter()
                                                          : settings_.snippetExpandTab();
        // The program's own fields hold the user's settings (a word never to switch, a snippet's
        // trigger): typed as they are, like an application in the "off" mode.
        const bool ownQuiet = ownWindowIsQuiet();
        // The muted_ test keeps an expansion out of a flight under way: expandSnippet() would
        // begin a new flight, and the completions of the old one would then be ignored.
        if (!typesNothing && frontAppMode_ != "off" && !ownQuiet && perKeySnippet &&
            !(settings_.developerMode() && frontAppIsDev_) && !muted_ &&
            !EngineServices::shared().isPaused() && !buffer_.currentWord.empty() &&
            EngineServices::shared().snippets) {
            if (auto expansion = EngineServices::shared().snippets->expansion(buffer_.currentWord)) {
                // The expansion takes care of the boundary character as well, so the key is
                // swallowed; passed on, it would appear twice.
                expandSnippet(buffer_.currentWord, *expansion, ch);
                return true;
            }
        }
        // Return can send the text off or leave the field, so the conversion is tried before the
        // key passes and not 30 ms later. When it takes over, the key is swallowed.
        if (keyCode == Keys::returnKey && !ownQuiet && convert_.convertBeforeReturn(flags)) return true;
        buffer_.boundary(ch, eventTime);
        if (muted_) ++inFlightRealKeys_;
        bool trigger = keyCode == Keys::space       ? settings_.triggerSpace()
                       : keyCode == Keys::returnKey ? settings_.triggerEnter()
                                                    : settings_.triggerTab();
        if (settings_.developerMode() && frontAppIsDev_) {
            silentLog("devapp", "авто молчит: dev-режим в IDE/терминале");
            trigger = false;
        }
        if (frontAppMode_ == "off") {
            silentLog("appoff", "авто молчит: приложение в исключениях (режим «выкл»)");
            trigger = false;
        }
        if (ownQuiet) {
            silentLog("ownwin", "авто молчит: печатают в окне самого Quorvel");
            trigger = false;
        }
        // Scheduled even when `trigger` is false: the check also carries out a pending soft reset,
        // drops a word typed in another application and reconciles the layout.
        scheduleBoundaryCheck(now(), trigger, frontAppMode_);
        return hold && !typesNothing && typeAfterFlight(keyCode, ch, flags);
    }
    case Kind::arrow:
        liveFixLast_.clear();
        wordEdited_ = false;
        // The caret leaves the earlier words, so they can no longer be handled as a group. The
        // current word survives only a plain arrow with arrowsCancel() off; a Shift-arrow changes
        // the selection and clears it whatever the setting.
        buffer_.invalidateGroupHistory();
        if (flags & Flags::shift) {
            clearBuffer("handleKeyDown", __LINE__);
        } else {
            if (!settings_.arrowsCancel()) return false;
            clearBuffer("handleKeyDown", __LINE__);
        }
        UndoLearner::shared().resetContext();
        return false;
    case Kind::navigation:
        liveFixLast_.clear();
        wordEdited_ = false;
        clearBuffer("handleKeyDown", __LINE__);
        UndoLearner::shared().resetContext();
        return false;
    case Kind::other:
        liveFixLast_.clear();
        wordEdited_ = false;
        clearBuffer("handleKeyDown", __LINE__);
        return false;
    }
    return false;
}

void Engine::scheduleBoundaryCheck(double t0, bool trigger, const std::string& mode) {
    // The key reaches the field only after the handler has returned. The 30 ms give the boundary
    // character time to arrive, so that a conversion works on text that is already there.
    postWeakAfter(Queue::main(), 0.03, weak(), &Engine::boundaryCheck, t0, trigger, mode);
}

void Engine::boundaryCheck(double t0, bool trigger, const std::string& mode) {
    // The planned 30 ms are included, so the line is logged once the check runs about 16 ms late
    // or more.
    auto late = static_cast<long long>((now() - t0) * 1000.0);
    if (late >= 46) qvLog("boundary: конверсия стартовала +{}мс от границы (main-поток был занят)", late);
    // Command-Tab: the switch may have come before the check.
    if (pendingSoftReset_) softReset();
    dropWordOfOtherApp();
    if (layout_->reconcileWithReality()) {
        qvLog(
            "раскладка: мнение разошлось с системой — принял реальность; слово пропущено (декод был чужой раскладкой)");
        liveFixLast_.clear();
        clearBuffer("boundaryCheck", __LINE__);
        return;
    }
    // Reached only after the clean-up above, which is needed whether or not this word may be
    // converted. The settings are those in force now, not when the key was pressed.
    if (!trigger || !settings_.autoEnabled() || EngineServices::shared().isPaused()) return;
    bool soft = mode == "soft";
    // The boundary key itself is about 30 ms old by now, so an age under 25 ms means that another
    // key followed it. The conversion then waits 40 ms more, once, whether or not the typing goes
    // on.
    if (now() - lastRealKeyAt_ < 0.025) {
        postWeakAfter(Queue::main(), 0.04, weak(), &Engine::convertFromBuffer, false, soft);
        return;
    }
    convertFromBuffer(false, soft);
}

void Engine::scheduleLiveCheck() { postWeakAfter(Queue::main(), 0.15, weak(), &Engine::liveCheck); }

// MARK: shortcut actions

void Engine::handleSwitchHotkey() {
    QV_ASSERT_MAIN();
    std::weak_ptr<Engine> w = weak();
    // Runs after the shortcut's handler has returned. The pending resets come first, so a shortcut
    // pressed right after a click or an application switch does not convert the word of the old
    // place.
    Queue::main().async([w] {
        auto self = w.lock();
        if (!self) return;
        self->applyPendingResets();
        self->convertFromBuffer(true, false);
    });
}

void Engine::handleLayoutSwitchOnly() {
    QV_ASSERT_MAIN();
    std::weak_ptr<Engine> w = weak();
    Queue::main().async([w] {
        auto self = w.lock();
        if (!self) return;
        if (self->layout_->cycleLayout()) {
            // The letters in the buffer were typed in the former layout and would not fit those
            // that follow, so the word starts afresh. If nothing was switched, the buffer stays.
            self->liveFixLast_.clear();
            self->clearBuffer("handleLayoutSwitchOnly()", __LINE__);
            if (self->onLayoutMaybeChanged_) self->onLayoutMaybeChanged_();
        } else {
            qvLog("globe: НЕ переключил — среди включённых нет раскладок для цикла");
        }
    });
}

void Engine::handleVoiceBegin() {
    QV_ASSERT_MAIN();
    if (EngineServices::shared().voice) EngineServices::shared().voice->begin();
}

void Engine::handleVoiceEnd() {
    QV_ASSERT_MAIN();
    if (EngineServices::shared().voice) EngineServices::shared().voice->end();
}

void Engine::handleTranslateHotkey() {
    QV_ASSERT_MAIN();
    qvLog("translate: хоткей нажат");
    postWeak(Queue::main(), weak(), &Engine::translateSelection);
}

void Engine::handleCaseHotkey() {
    QV_ASSERT_MAIN();
    qvLog("регистр: хоткей нажат");
    postWeak(Queue::main(), weak(), &Engine::changeSelectionCase);
}

void Engine::handlePasteDictationHotkey() {
    QV_ASSERT_MAIN();
    qvLog("последняя диктовка: запрошена вставка");
    postWeak(Queue::main(), weak(), &Engine::pasteLastDictation);
}

void Engine::toggleVoiceFromMenu() { eventTap_->toggleVoiceExternally(); }

// MARK: synthetic flights

void Engine::beginSyntheticFlight() {
    // The new generation number cuts off completions still due from an earlier flight.
    // flightTracked_ stays false until a write asks for a completion, and only a tracked flight
    // can keep the buffer when real keys came in between.
    muted_ = true;
    mutedAt_ = now();
    inFlightRealKeys_ = 0;
    ++flightGeneration_;
    flightWrites_ = 0;
    flightTracked_ = false;
    flightReplayFailed_ = false;
}

std::function<void(bool)> Engine::flightCompletion() {
    // Each write raises the count and its callback lowers it, so a callback must be called once
    // for its write. One conversion with two keys queued behind it gives 3, and the flight can end
    // only after the third report.
    ++flightWrites_;
    flightTracked_ = true;
    std::weak_ptr<Engine> w = weak();
    int generation = flightGeneration_;
    return [w, generation](bool written) {
        auto self = w.lock();
        if (!self) return;
        // A flight healed as stuck, or a later one, is no longer this write's.
        if (generation != self->flightGeneration_ || self->flightWrites_ <= 0) return;
        // One failed write marks the whole flight: the screen may lack some of the text, so
        // endSyntheticFlight() clears the buffer if real keys came in.
        if (!written) self->flightReplayFailed_ = true;
        if (--self->flightWrites_ > 0) return;
        // After the last write muted_ stays on for muteDrain. holdingKeys() is already false then,
        // so keys go straight to the field but are still counted. The second test of generation
        // and count leaves the ending to a newer write or flight, if one began meanwhile.
        Queue::main().asyncAfter(self->muteDrain, [w, generation] {
            auto again = w.lock();
            if (again && generation == again->flightGeneration_ && again->flightWrites_ == 0)
                again->endSyntheticFlight();
        });
    };
}

bool Engine::holdingKeys() const { return muted_ && flightWrites_ > 0; }

bool Engine::typeAfterFlight(std::int64_t keyCode, const std::string& characters, std::uint64_t flags) {
    // Queued behind the engine's own typing on the replacer's serial queue, so the key lands after
    // it, in the order it was pressed. A key whose effect the replacer cannot type the same way
    // (Option-Space, Shift-Tab) passes, and the buffer is no longer trusted.
    std::uint64_t mods = flags & Flags::shortcutModifiers;
    // Each branch that types asks for a completion of its own, so a queued key prolongs the hold
    // and the next key lines up behind it. Delete is repeated as the erasure of one character.
    if (keyCode == Keys::deleteKey) {
        TextReplacer::replace(1, "", 0, false, flightCompletion());
    } else if (keyCode == Keys::returnKey) {
        TextReplacer::insert("", true, mods, flightCompletion());
    } else if ((keyCode == Keys::tab || keyCode == Keys::space) && mods != 0 &&
               !(keyCode == Keys::space && mods == Flags::shift)) {
        // The mark makes the end of the flight clear the buffer. Shift-Space is not caught here,
        // since it is typed as a plain space below.
        flightReplayFailed_ = true;
        return false;
    } else {
        TextReplacer::insert(characters, false, 0, flightCompletion());
    }
    return true;
}

void Engine::endSyntheticFlight() {
    if (inFlightRealKeys_ >= 1) {
        if (flightTracked_ && !flightReplayFailed_) {
            // Held back while the engine typed, or pressed after its typing: on screen in order.
            qvLog(
                "в полёт синтетики вклинились реальные клавиши ({}) — легли после неё по порядку, буфер сохранён",
                inFlightRealKeys_);
            // The check those keys scheduled may have come while the engine was still muted, so
            // another one is scheduled for the word as it stands now.
            if (settings_.liveFixEnabled() && settings_.autoEnabled() && !EngineServices::shared().isPaused())
                scheduleLiveCheck();
        } else {
            qvLog(
                "⚠️ в полёт синтетики вклинились реальные клавиши ({}) — буфер очищен (страховка)",
                inFlightRealKeys_);
            liveFixLast_.clear();
            clearBuffer("endSyntheticFlight", __LINE__);
        }
        inFlightRealKeys_ = 0;
    }
    // Reset before drainPendingManual(), so whatever that runs finds no flight under way.
    muted_ = false;
    flightWrites_ = 0;
    drainPendingManual();
}

bool Engine::mutedStuckCheck() {
    if (!muted_) return false;
    double age = now() - mutedAt_;
    // Up to 1.2 s the flight counts as normal and the engine as busy: at 0.9 s the answer is true.
    // At 1.5 s the completion is taken as lost, muting ends and the answer is false. With the
    // write count at 0, a completion of that flight that still arrives is ignored.
    if (age <= 1.2) return true;
    muted_ = false;
    flightWrites_ = 0;
    qvLog(
        "⚠️ muted застрял {:.1f}с — самопочинка (completion синтетики не пришёл); авто снова живо",
        age);
    return false;
}

// MARK: log and cue

void Engine::silentLog(const std::string& tag, const std::string& message) {
    double t = now();
    auto it = silentLogLast_.find(tag);
    // At most one line per tag in 2 s. A suppressed message does not move the stored time, so
    // calls at 0, 1.5 and 2.1 s log the first and the third.
    if (it != silentLogLast_.end() && t - it->second < 2.0) return;
    silentLogLast_[tag] = t;
    qvLog(message);
}

void Engine::playSound() {
    if (!settings_.soundEnabled()) return;
    std::string name = settings_.soundName();
    if (name.empty()) return;
    if (name == "quorvel") {
        // The synthesised cue is kept so that the next one can stop it; two quick switches then do
        // not sound over each other.
        if (switchCue_) switchCue_->stop();
        switchCue_ = Sounds::play([] { return platform::ui::Sound::fromData(CueSynth::switchData()); },
                                  settings_.soundVolume(), "switch");
        return;
    }
    Sounds::play([name] { return platform::ui::Sound::named(name); }, settings_.soundVolume(), "switch");
}

// MARK: context

void Engine::handleContextReset(double at) {
    QV_ASSERT_MAIN();
    // The context is not cleared here. applyPendingContextClear() compares this time with that of
    // the last key to tell whether the click came before the word was typed.
    contextResetAt_ = at;
    buffer_.invalidateGroupHistory();
    caretLeftAtJump_ = CaretLeft::unknown;
    // Each reset takes a new number. An answer that arrives after a newer click carries an old
    // number and is dropped, so it cannot describe the wrong caret position. Until the right one
    // arrives the side stays unknown.
    int g = ++caretProbeGen_;
    std::weak_ptr<Engine> w = weak();
    SelectionText::caretLeftAsync([w, g](CaretLeft answer) {
        Queue::main().async([w, g, answer] {
            auto self = w.lock();
            if (!self || self->caretProbeGen_ != g) return;
            self->caretLeftAtJump_ = answer;
            auto front = platform::ui::Workspace::shared().frontmostApplication();
            std::string name = front && !front->localizedName.empty() ? front->localizedName : "?";
            // insert() tells whether the name is new, so the log gets one line for each
            // application name.
            if (self->caretProbeSeenApps_.insert(name).second) {
                const char* label = answer == CaretLeft::letter     ? "слева буква"
                                    : answer == CaretLeft::boundary ? "слева пусто/знак"
                                                                    : "Accessibility не ответил";
                qvLog("проба каретки: {} · {}", label, name);
            }
        });
    });
    pendingContextClear_ = true;
}

bool Engine::applyPendingContextClear() {
    if (!pendingContextClear_) return false;
    // A click at 10.0 applied after a key at 10.2 is out of date: the word was typed after it and
    // must survive. The click is turned into a soft reset, and the false answer lets
    // applyPendingResets() run that at once.
    if (contextResetAt_ < lastRealKeyAt_) {
        pendingContextClear_ = false;
        pendingSoftReset_ = true;
        silentLog("stalectx", "клик пришёл с опозданием, после набора — чищу контекст, но не слово");
        return false;
    }
    liveFixLast_.clear();
    // Kept for the next takeCaretJump(), along with whether Delete was pressed after the jump;
    // both start afresh with each clear applied here.
    caretJumpedSinceClear_ = true;
    backspaceSinceJump_ = false;
    clearBuffer("applyPendingContextClear", __LINE__);
    UndoLearner::shared().resetContext();
    antiResonance_.resetHistory();
    pendingContextClear_ = false;
    // After the full clear a soft reset has nothing left to do, so a pending one is cancelled.
    pendingSoftReset_ = false;
    return true;
}

void Engine::softReset() {
    buffer_.softContextReset();
    antiResonance_.resetHistory();
    pendingSoftReset_ = false;
}

void Engine::applyPendingResets() {
    if (!applyPendingContextClear() && pendingSoftReset_) softReset();
    dropWordOfOtherApp();
}

bool Engine::dropWordOfOtherApp() {
    std::string front = frontmostBundleID();
    if (front == wordAppBID_) return false;
    // The new owner is stored even when there is no word to drop, so that the next word typed
    // counts as belonging to this application.
    wordAppBID_ = front;
    if (buffer_.currentWord.empty() && buffer_.lastWord.empty()) return false;
    // Erasing or retyping here would hit the text of another application.
    silentLog("otherapp", "слово набрано в другом приложении — забываю его, не трогаю чужой текст");
    liveFixLast_.clear();
    wordEdited_ = false;
    clearBuffer("dropWordOfOtherApp", __LINE__);
    return true;
}

// MARK: snippets

std::string Engine::sanitizeSnippet(const std::string& text) {
    std::u32string out;
    // Below U+0020 only tab and line feed stay. A carriage return goes, so "a\r\nb" becomes
    // "a\nb".
    for (char32_t c : platform::text::toUtf32(text))
        if (c >= 0x20 || c == 0x09 || c == 0x0A) out.push_back(c);
    return platform::text::fromUtf32(out);
}

void Engine::expandSnippet(const std::string& trigger, const std::string& expansion,
                           const std::string& whitespace) {
    beginSyntheticFlight();
    std::string text = sanitizeSnippet(expansion);
    std::string suffix = whitespace;
    // A space or tab that already ends the text is not doubled: "hi " expanded with Space stays
    // "hi ", while with Tab the same text is followed by a tab.
    if (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        suffix = std::string(1, text.back()) == whitespace ? "" : whitespace;
    // The length is in characters, not bytes: a trigger "адр" counts as 3, although it takes 6
    // bytes.
    auto triggerLength = static_cast<std::int64_t>(platform::text::characterCount(trigger));
    TextReplacer::replace(triggerLength, text + suffix, 45000, false, flightCompletion());
    // The buffer mirrors the screen: what was typed, not the stored expansion with its control
    // characters, or a later conversion would erase text before it.
    buffer_.commitSnippet(text, suffix);
    // Words from before the snippet must not be treated as one group with it.
    buffer_.invalidateGroupHistory();
    std::weak_ptr<Engine> w = weak();
    std::string line = fmt::format("snippet: {}→{} симв., граница проглочена", triggerLength,
                                   platform::text::characterCount(text));
    // Posted to the queue, so the key handler returns without waiting for the sound.
    Queue::main().async([w, line] {
        if (auto self = w.lock()) self->playSound();
        qvLog(line);
    });
}

void Engine::handleSnippetPicked(const std::string& text) {
    QV_ASSERT_MAIN();
    if (text.empty()) return;
    // A picked snippet has no typed trigger before it, so nothing is erased. The buffer is emptied
    // because its word would no longer stand right before the caret once the text is in.
    clearBuffer("handleSnippetPicked", __LINE__);
    liveFixLast_.clear();
    TextReplacer::insert(text, false, 0);
    qvLog("сниппет по хоткею: вставлено {} симв.", platform::text::characterCount(text));
}

// MARK: secure input

void Engine::noteSecureInput(bool on) {
    // Called for each key and by the timer; only a change goes further, so the callback, the log
    // and the search for the holder run once per change.
    if (on == secureInputWasOn_) return;
    secureInputWasOn_ = on;
    AppHealth::flags().secureInputOn = on;
    Queue::main().async([] {
        if (AppHealth::flags().onSecureInputChanged) AppHealth::flags().onSecureInputChanged();
    });
    if (!on) {
        AppHealth::flags().secureInputHolder.reset();
        // The wall clock can be set back, so a negative span becomes 0. The fraction is cut off:
        // 12.9 s is logged as 12.
        double held =
            std::max(0.0, std::trunc(platform::dispatch::Clock::secondsSince1970() - secureInputSince_));
        qvLog("secure input СНЯТ (держали ~{}с) — Quorvel снова видит клавиатуру",
              static_cast<long long>(held));
        return;
    }
    secureInputSince_ = platform::dispatch::Clock::secondsSince1970();
    qvLog("secure input ВКЛЮЧЁН — macOS прячет клавиатуру от Quorvel (конверсия молчит СИСТЕМНО, это не поле "
          "настроек); ищу держателя…");
    // Launching the tool and reading its whole output would hold up the keys on the main queue,
    // hence the utility queue.
    Queue::global(platform::dispatch::QoS::utility).async([] {
        auto& query = EngineServices::shared().secureInputQuery;
        auto output = query ? query() : platform::system::runTool("/usr/sbin/ioreg", {"-l", "-w0"});
        if (!output) return; // the registry tool could not be launched
        auto pid = secureInputHolderPID(*output);
        if (!pid) {
            qvLog("secure input: держатель не найден в ioreg (уже отпустил?)");
            return;
        }
        std::string name;
        for (auto& app : platform::ui::Workspace::shared().runningApplications())
            if (app.pid == *pid) name = app.localizedName;
        if (name.empty()) name = L10n::t("health.holderUnknown");
        Queue::main().async([name] {
            // Secure input may have ended during the search; a name found late must not be stored
            // for a state that is over.
            if (!AppHealth::flags().secureInputOn) return;
            AppHealth::flags().secureInputHolder = name;
            if (AppHealth::flags().onSecureInputChanged) AppHealth::flags().onSecureInputChanged();
        });
        qvLog("secure input: держатель — {} (pid {})", name, *pid);
    });
}

// For "kCGSSessionSecureInputPID"=412 the result is 412. An occurrence with no digits after the
// equals sign is skipped in favour of the next one, while a number too large for 32 bits ends the
// search with none.
std::optional<std::int32_t> Engine::secureInputHolderPID(const std::string& output) {
    if (!platform::text::isValidUtf8(output)) return std::nullopt;
    // The first "kCGSSessionSecureInputPID"= that one or more digits follow.
    static const std::string key = "\"kCGSSessionSecureInputPID\"=";
    for (auto at = output.find(key); at != std::string::npos; at = output.find(key, at + 1)) {
        std::size_t start = at + key.size(), end = start;
        while (end < output.size() && output[end] >= '0' && output[end] <= '9') ++end;
        if (end == start) continue;
        std::int32_t value = 0;
        auto [last, ec] = std::from_chars(output.data() + start, output.data() + end, value);
        if (ec != std::errc() || last != output.data() + end) return std::nullopt;
        return value;
    }
    return std::nullopt;
}

// MARK: front application

void Engine::refreshFrontmostAppCache() {
    std::string bid = frontmostBundleID();
    frontAppBID_ = bid;
    frontAppMode_ = ExceptionStore::shared().appMode(bid);
    frontAppIsDev_ = isDevApp(bid);
    frontAppIsChromium_ = isChromiumFamily(bid);
    TextReplacer::primeFirstKey() =
        frontAppIsChromium_ || isElectronApp(platform::ui::Workspace::shared().frontmostApplication());
    // A forced layout is applied on entering an application, not on each refresh, so a switch made
    // by hand inside it stays.
    if (bid.empty() || bid == forcedLayoutLastBid_) return;
    // Spotlight is not remembered as the last application. Going from an application to Spotlight
    // and back finds the same identifier and does not force the layout again, while each opening
    // of Spotlight can apply its own.
    if (bid != "com.apple.Spotlight") forcedLayoutLastBid_ = bid;
    std::string forced = ExceptionStore::shared().appLayout(bid);
    if (forced != "en" && forced != "ru") return;
    bool wantCyr = forced == "ru";
    if (LayoutManager::systemIsCyrillic() == wantCyr) return;
    layout_->selectLayout(wantCyr);
    if (onLayoutMaybeChanged_) onLayoutMaybeChanged_();
    qvLog("жёсткая раскладка: {} → {}", bid, wantCyr ? "RU" : "EN");
}

} // namespace quorvel
