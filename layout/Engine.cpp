#include "layout/Engine.hpp"
#include "platform/context/ProcessContext.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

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
#include "platform/ui/Sound.hpp"
#include "platform/ui/SpellChecker.hpp"
#include "settings/CueSynth.hpp"
#include "settings/L10n.hpp"
#include "settings/Log.hpp"
#include "settings/NotificationNames.hpp"

namespace quorvel {

using platform::dispatch::postWeak;
using platform::dispatch::postWeakAfter;
using platform::dispatch::Queue;
using platform::foundation::DistributedNotificationCenter;
using platform::foundation::Notification;
using platform::foundation::NotificationCenter;

namespace {

double now() { return platform::foundation::ProcessInfo::systemUptime(); }

namespace Keys = platform::events::Keys;
namespace Flags = platform::events::Flags;

bool isNavigationKey(std::int64_t k) {
    return k == Keys::escape || k == Keys::home || k == Keys::pageUp || k == Keys::forwardDelete ||
           k == Keys::end || k == Keys::pageDown;
}
bool isArrowKey(std::int64_t k) { return k >= Keys::leftArrow && k <= Keys::upArrow; }
bool isBoundaryKey(std::int64_t k) { return k == Keys::tab || k == Keys::space || k == Keys::returnKey; }

} // namespace

std::shared_ptr<Engine> Engine::make() { return std::make_shared<Engine>(); }

Engine::Engine()
    : layout(LayoutManager::make()), eventTap(EventTap::make()), settings(AppSettings::shared()),
      secureInputSince(platform::dispatch::Clock::secondsSince1970()) {}

bool Engine::start() {
    QV_ASSERT_MAIN();
    if (didSetup) {
        bool started = eventTap->start();
        // A start that took (after a refused one, or a revival) warms up again; loading is once.
        if (started) Warm::prime();
        return started;
    }
    systemDoubleSpacePeriodEnabled = platform::ui::SpellChecker::isAutomaticPeriodSubstitutionEnabled();
    eventTap->handler = weak();
    std::weak_ptr<Engine> w = weak();
    auto frontChanged = [w] {
        if (auto self = w.lock()) {
            self->pendingSoftReset = true;
            self->refreshFrontmostAppCache();
        }
    };
    NotificationCenter::workspaceCenter().addObserver(
        platform::ui::Workspace::didActivateApplicationNotification, nullptr, &Queue::main(),
        [frontChanged](const auto&) { frontChanged(); });
    NotificationCenter::defaultCenter().addObserver(
        platform::ui::SpellChecker::didChangeAutomaticPeriodSubstitutionNotification, nullptr, &Queue::main(),
        [w](const auto&) {
            if (auto self = w.lock())
                self->systemDoubleSpacePeriodEnabled =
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
    secureInputTimer = platform::dispatch::Timer::scheduled(2.5, true, [w](platform::dispatch::Timer&) {
        auto self = w.lock();
        if (!self) return;
        self->noteSecureInput(TextReplacer::secureInputActive());
        if (self->layout->reconcileWithReality())
            qvLog("раскладка: фоновая сверка приняла реальность (мнение расходилось)");
    });
    refreshFrontmostAppCache();
    wordAppBID = frontmostBundleID();
    TextReplacer::warmUpInline();
    rebuildKeyMaps();
    for (bool selected : {false, true}) {
        const char* name = selected ? platform::inputsources::kSelectedKeyboardInputSourceChanged
                                    : platform::inputsources::kEnabledKeyboardInputSourcesChanged;
        DistributedNotificationCenter::shared().addObserver(
            name, [w, selected](const auto&, const auto&, const auto&) {
                auto self = w.lock();
                if (self && selected) self->layout->noteSelectedSourceNotification();
                if (self && self->layout->withinOwnSelectGrace()) return;
                rebuildKeyMaps();
                if (!self) return;
                self->layout->noteExternalLayoutChange();
                self->layout->noteCurrentAsUserChoice();
            });
    }
    NotificationCenter::defaultCenter().addObserver(
        quorvelVoiceInserted, nullptr, &Queue::main(), [w](const Notification& n) {
            auto self = w.lock();
            if (!self) return;
            self->liveFixLast.clear();
            double startedAt = 0;
            if (n.userInfo.is_object() && n.userInfo.contains("startedAt") &&
                n.userInfo["startedAt"].is_number())
                startedAt = n.userInfo["startedAt"].get<double>();
            if (startedAt < self->lastRealKeyAt) {
                self->buffer.invalidateGroupHistory();
                qvLog("голосовая вставка: человек печатал следом — рву группу, слово оставляю");
            } else {
                self->clearBuffer("start()", __LINE__);
            }
        });
    // The personal typo words exist for the fixer alone: switching it off forgets them.
    platform::foundation::UserDefaults::standard().addObserver([w](const std::string& key, const auto&) {
        if (key != TypoFix::settingKey) return;
        Queue::main().async([w] {
            auto self = w.lock();
            if (self && !self->settings.typoFix()) TypoFix::shared().forgetPersonalWords();
        });
    });
    Warm::prime();
    seedDefaultExceptions();
    didSetup = true;
    return eventTap->start();
}

void Engine::rebuildKeyMaps() {
    auto& settings = AppSettings::shared();
    DynamicKeymap::rebuild(settings.lastLayoutLat(), settings.lastLayoutCyr());
    KeyboardLayoutCache::refreshOnMain();
}

std::vector<std::filesystem::path> Engine::applicationFolders() {
    return {"/System/Library/CoreServices/Spotlight.app", "/Applications",
            platform::foundation::FileLocations::home() / "Applications", "/System/Applications"};
}

std::vector<ExceptionStore::SeedPair>
Engine::scanInstalledApps(const std::vector<std::filesystem::path>& folders) {
    namespace fs = std::filesystem;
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
        for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator();
             it.increment(ec))
            found.push_back(it->path());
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
    Queue::global(platform::dispatch::QoS::utility).async([folders] {
        auto pairs = scanInstalledApps(folders);
        Queue::main().async([pairs] {
            if (ExceptionStore::shared().seedDefaultApps(pairs))
                qvLog("seed: предзаполнены исключения для установленных программ (кандидатов " +
                      std::to_string(pairs.size()) + ")");
        });
    });
}

void Engine::clearBuffer(const char* caller, int line) { buffer.clear(caller, line); }

// MARK: key path

bool Engine::handleKeyDown(std::int64_t keyCode, const std::string& characters, std::uint64_t flags,
                           double eventTime, const TapPostFunction& post) {
    QV_ASSERT_MAIN();
    // 1. Under secure input the keys aren't ours to read.
    if (TextReplacer::secureInputActive()) {
        noteSecureInput(true);
        liveFixLast.clear();
        clearBuffer("handleKeyDown", __LINE__);
        pendingContextClear = false;
        return false;
    }
    // 2.
    noteSecureInput(false);
    applyPendingResets();
    // The engine is still typing: a key that reached the field now would land inside its retyping.
    const bool hold = holdingKeys();

    // 3–4. Classify.
    enum class Kind { boundary, navigation, arrow, other, printable } kind;
    bool command = flags & Flags::command;
    if (isBoundaryKey(keyCode)) {
        kind = Kind::boundary;
    } else if (keyCode == Keys::deleteKey) {
        liveFixLast.clear();
        if (command || (flags & Flags::alternate)) {
            clearBuffer("handleKeyDown", __LINE__);
            wordEdited = false;
            UndoLearner::shared().resetContext();
            return false;
        }
        buffer.backspace();
        wordEdited = true;
        if (caretJumpedSinceClear) backspaceSinceJump = true;
        UndoLearner::shared().observe(buffer.currentWord, buffer.lastWord);
        return hold && typeAfterFlight(keyCode, characters, flags);
    } else if (isNavigationKey(keyCode)) {
        kind = Kind::navigation;
    } else if (isArrowKey(keyCode)) {
        kind = Kind::arrow;
    } else if (command || (flags & Flags::control)) {
        kind = Kind::other;
    } else {
        kind = Kind::printable;
    }

    switch (kind) {
    case Kind::printable: {
        std::u32string scalars = platform::text::toUtf32(characters);
        if (scalars.empty() || scalars[0] < 32 || scalars[0] == 127) return false;
        lastRealKeyAt = now();
        if (post && tryInlineLiveFix(characters, keyCode, flags, post)) return true;
        if (muted) ++inFlightRealKeys;
        buffer.append(characters);
        UndoLearner::shared().observe(buffer.currentWord);
        bool swallow = hold && typeAfterFlight(keyCode, characters, flags);
        if (settings.liveFixEnabled() && settings.autoEnabled() && !EngineServices::shared().isPaused())
            scheduleLiveCheck();
        return swallow;
    }
    case Kind::boundary: {
        liveFixLast.clear();
        wordEdited = false;
        lastRealKeyAt = now();
        UndoLearner::shared().noteWordEnd(buffer.currentWord);
        // With Command or Control held the key is a shortcut (Spotlight, the system's layout switch,
        // the application switcher): it still ends the word but puts no character in the field.
        bool typesNothing = flags & (Flags::command | Flags::control);
        std::string ch = typesNothing                 ? ""
                         : keyCode == Keys::tab       ? "\t"
                         : keyCode == Keys::returnKey ? "\n"
                                                      : " ";
        bool perKeySnippet = keyCode == Keys::space       ? settings.snippetExpandSpace()
                             : keyCode == Keys::returnKey ? settings.snippetExpandEnter()
                                                          : settings.snippetExpandTab();
        if (!typesNothing && frontAppMode != "off" && perKeySnippet &&
            !(settings.developerMode() && frontAppIsDev) && !muted && !EngineServices::shared().isPaused() &&
            !buffer.currentWord.empty() && EngineServices::shared().snippets) {
            if (auto expansion = EngineServices::shared().snippets->expansion(buffer.currentWord)) {
                expandSnippet(buffer.currentWord, *expansion, ch);
                return true;
            }
        }
        if (keyCode == Keys::returnKey && convertBeforeReturn(flags)) return true;
        buffer.boundary(ch, eventTime);
        if (muted) ++inFlightRealKeys;
        bool trigger = keyCode == Keys::space       ? settings.triggerSpace()
                       : keyCode == Keys::returnKey ? settings.triggerEnter()
                                                    : settings.triggerTab();
        if (settings.developerMode() && frontAppIsDev) {
            silentLog("devapp", "авто молчит: dev-режим в IDE/терминале");
            trigger = false;
        }
        if (frontAppMode == "off") {
            silentLog("appoff", "авто молчит: приложение в исключениях (режим «выкл»)");
            trigger = false;
        }
        scheduleBoundaryCheck(now(), trigger, frontAppMode);
        return hold && !typesNothing && typeAfterFlight(keyCode, ch, flags);
    }
    case Kind::arrow:
        liveFixLast.clear();
        wordEdited = false;
        buffer.invalidateGroupHistory();
        if (flags & Flags::shift) {
            clearBuffer("handleKeyDown", __LINE__);
        } else {
            if (!settings.arrowsCancel()) return false;
            clearBuffer("handleKeyDown", __LINE__);
        }
        UndoLearner::shared().resetContext();
        return false;
    case Kind::navigation:
        liveFixLast.clear();
        wordEdited = false;
        clearBuffer("handleKeyDown", __LINE__);
        UndoLearner::shared().resetContext();
        return false;
    case Kind::other:
        liveFixLast.clear();
        wordEdited = false;
        clearBuffer("handleKeyDown", __LINE__);
        return false;
    }
    return false;
}

void Engine::scheduleBoundaryCheck(double t0, bool trigger, const std::string& mode) {
    postWeakAfter(Queue::main(), 0.03, weak(), &Engine::boundaryCheck, t0, trigger, mode);
}

void Engine::boundaryCheck(double t0, bool trigger, const std::string& mode) {
    auto late = static_cast<long long>((now() - t0) * 1000.0);
    if (late >= 46)
        qvLog("boundary: конверсия стартовала +" + std::to_string(late) +
              "мс от границы (main-поток был занят)");
    // Command-Tab: the switch may have come before the check.
    if (pendingSoftReset) softReset();
    dropWordOfOtherApp();
    if (layout->reconcileWithReality()) {
        qvLog(
            "раскладка: мнение разошлось с системой — принял реальность; слово пропущено (декод был чужой раскладкой)");
        liveFixLast.clear();
        clearBuffer("boundaryCheck", __LINE__);
        return;
    }
    if (!trigger || !settings.autoEnabled() || EngineServices::shared().isPaused()) return;
    bool soft = mode == "soft";
    if (now() - lastRealKeyAt < 0.025) {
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
        if (self->layout->cycleLayout()) {
            self->liveFixLast.clear();
            self->clearBuffer("handleLayoutSwitchOnly()", __LINE__);
            if (self->onLayoutMaybeChanged) self->onLayoutMaybeChanged();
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

void Engine::toggleVoiceFromMenu() { eventTap->toggleVoiceExternally(); }

// MARK: synthetic flights

void Engine::beginSyntheticFlight() {
    muted = true;
    mutedAt = now();
    inFlightRealKeys = 0;
    ++flightGeneration;
    flightWrites = 0;
    flightTracked = false;
    flightReplayFailed = false;
}

std::function<void(bool)> Engine::flightCompletion() {
    ++flightWrites;
    flightTracked = true;
    std::weak_ptr<Engine> w = weak();
    int generation = flightGeneration;
    return [w, generation](bool written) {
        auto self = w.lock();
        if (!self) return;
        // A flight healed as stuck, or a later one, is no longer this write's.
        if (generation != self->flightGeneration || self->flightWrites <= 0) return;
        if (!written) self->flightReplayFailed = true;
        if (--self->flightWrites > 0) return;
        Queue::main().asyncAfter(self->muteDrain, [w, generation] {
            auto again = w.lock();
            if (again && generation == again->flightGeneration && again->flightWrites == 0)
                again->endSyntheticFlight();
        });
    };
}

bool Engine::holdingKeys() const { return muted && flightWrites > 0; }

bool Engine::typeAfterFlight(std::int64_t keyCode, const std::string& characters, std::uint64_t flags) {
    // Queued behind the engine's own typing on the replacer's serial queue, so the key lands after
    // it, in the order it was pressed. A key whose effect the replacer cannot type the same way
    // (Option-Space, Shift-Tab) passes, and the buffer is no longer trusted.
    std::uint64_t mods = flags & Flags::shortcutModifiers;
    if (keyCode == Keys::deleteKey) {
        TextReplacer::replace(1, "", 0, false, flightCompletion());
    } else if (keyCode == Keys::returnKey) {
        TextReplacer::insert("", true, mods, flightCompletion());
    } else if ((keyCode == Keys::tab || keyCode == Keys::space) && mods != 0 &&
               !(keyCode == Keys::space && mods == Flags::shift)) {
        flightReplayFailed = true;
        return false;
    } else {
        TextReplacer::insert(characters, false, 0, flightCompletion());
    }
    return true;
}

void Engine::endSyntheticFlight() {
    if (inFlightRealKeys >= 1) {
        if (flightTracked && !flightReplayFailed) {
            // Held back while the engine typed, or pressed after its typing: on screen in order.
            qvLog("в полёт синтетики вклинились реальные клавиши (" + std::to_string(inFlightRealKeys) +
                  ") — легли после неё по порядку, буфер сохранён");
            if (settings.liveFixEnabled() && settings.autoEnabled() && !EngineServices::shared().isPaused())
                scheduleLiveCheck();
        } else {
            qvLog(
                "⚠️ в полёт синтетики вклинились реальные клавиши (" +
                std::to_string(inFlightRealKeys) + ") — буфер очищен (страховка)");
            liveFixLast.clear();
            clearBuffer("endSyntheticFlight", __LINE__);
        }
        inFlightRealKeys = 0;
    }
    muted = false;
    flightWrites = 0;
    drainPendingManual();
}

bool Engine::mutedStuckCheck() {
    if (!muted) return false;
    double age = now() - mutedAt;
    if (age <= 1.2) return true;
    muted = false;
    flightWrites = 0;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f", age);
    qvLog(std::string("⚠️ muted застрял ") + buf +
          "с — самопочинка (completion синтетики не пришёл); авто снова живо");
    return false;
}

void Engine::drainPendingManual() {
    if (!pendingManual || muted) return;
    pendingManual = false;
    double age = now() - pendingManualAt;
    if (age <= pendingManualTTL) {
        convertFromBuffer(true, false);
    } else {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.1f", age);
        qvLog(std::string("хоткей отложенный просрочен (") + buf +
              "с) — отменяю, чтобы не менять язык со звуком на пустом буфере");
    }
}

// MARK: log and cue

void Engine::silentLog(const std::string& tag, const std::string& message) {
    double t = now();
    auto it = silentLogLast.find(tag);
    if (it != silentLogLast.end() && t - it->second < 2.0) return;
    silentLogLast[tag] = t;
    qvLog(message);
}

void Engine::playSound() {
    if (!settings.soundEnabled()) return;
    std::string name = settings.soundName();
    if (name.empty()) return;
    if (name == "quorvel") {
        if (switchCue) switchCue->stop();
        switchCue = Sounds::play([] { return platform::ui::Sound::fromData(CueSynth::switchData()); },
                                 settings.soundVolume(), "switch");
        return;
    }
    Sounds::play([name] { return platform::ui::Sound::named(name); }, settings.soundVolume(), "switch");
}

// MARK: context

void Engine::handleContextReset(double at) {
    QV_ASSERT_MAIN();
    contextResetAt = at;
    buffer.invalidateGroupHistory();
    caretLeftAtJump = CaretLeft::unknown;
    int g = ++caretProbeGen;
    std::weak_ptr<Engine> w = weak();
    SelectionText::caretLeftAsync([w, g](CaretLeft answer) {
        Queue::main().async([w, g, answer] {
            auto self = w.lock();
            if (!self || self->caretProbeGen != g) return;
            self->caretLeftAtJump = answer;
            auto front = platform::ui::Workspace::shared().frontmostApplication();
            std::string name = front && !front->localizedName.empty() ? front->localizedName : "?";
            if (self->caretProbeSeenApps.insert(name).second) {
                const char* label = answer == CaretLeft::letter     ? "слева буква"
                                    : answer == CaretLeft::boundary ? "слева пусто/знак"
                                                                    : "Accessibility не ответил";
                qvLog(std::string("проба каретки: ") + label + " · " + name);
            }
        });
    });
    pendingContextClear = true;
}

bool Engine::applyPendingContextClear() {
    if (!pendingContextClear) return false;
    if (contextResetAt < lastRealKeyAt) {
        pendingContextClear = false;
        pendingSoftReset = true;
        silentLog("stalectx", "клик пришёл с опозданием, после набора — чищу контекст, но не слово");
        return false;
    }
    liveFixLast.clear();
    caretJumpedSinceClear = true;
    backspaceSinceJump = false;
    clearBuffer("applyPendingContextClear", __LINE__);
    UndoLearner::shared().resetContext();
    antiResonance.resetHistory();
    pendingContextClear = false;
    pendingSoftReset = false;
    return true;
}

void Engine::softReset() {
    buffer.softContextReset();
    antiResonance.resetHistory();
    pendingSoftReset = false;
}

void Engine::applyPendingResets() {
    if (!applyPendingContextClear() && pendingSoftReset) softReset();
    dropWordOfOtherApp();
}

bool Engine::dropWordOfOtherApp() {
    std::string front = frontmostBundleID();
    if (front == wordAppBID) return false;
    wordAppBID = front;
    if (buffer.currentWord.empty() && buffer.lastWord.empty()) return false;
    // Erasing or retyping here would hit the text of another application.
    silentLog("otherapp", "слово набрано в другом приложении — забываю его, не трогаю чужой текст");
    liveFixLast.clear();
    wordEdited = false;
    clearBuffer("dropWordOfOtherApp", __LINE__);
    return true;
}

// MARK: snippets

std::string Engine::sanitizeSnippet(const std::string& text) {
    std::u32string out;
    for (char32_t c : platform::text::toUtf32(text))
        if (c >= 0x20 || c == 0x09 || c == 0x0A) out.push_back(c);
    return platform::text::fromUtf32(out);
}

void Engine::expandSnippet(const std::string& trigger, const std::string& expansion,
                           const std::string& whitespace) {
    beginSyntheticFlight();
    std::string text = sanitizeSnippet(expansion);
    std::string suffix = whitespace;
    if (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        suffix = std::string(1, text.back()) == whitespace ? "" : whitespace;
    auto triggerLength = static_cast<std::int64_t>(platform::text::characterCount(trigger));
    TextReplacer::replace(triggerLength, text + suffix, 45000, false, flightCompletion());
    // The buffer mirrors the screen: what was typed, not the stored expansion with its control
    // characters, or a later conversion would erase text before it.
    buffer.commitSnippet(text, suffix);
    buffer.invalidateGroupHistory();
    std::weak_ptr<Engine> w = weak();
    std::string line = "snippet: " + std::to_string(triggerLength) + "→" +
                       std::to_string(platform::text::characterCount(text)) + " симв., граница проглочена";
    Queue::main().async([w, line] {
        if (auto self = w.lock()) self->playSound();
        qvLog(line);
    });
}

void Engine::handleSnippetPicked(const std::string& text) {
    QV_ASSERT_MAIN();
    if (text.empty()) return;
    clearBuffer("handleSnippetPicked", __LINE__);
    liveFixLast.clear();
    TextReplacer::insert(text, false, 0);
    qvLog("сниппет по хоткею: вставлено " + std::to_string(platform::text::characterCount(text)) + " симв.");
}

// MARK: secure input

void Engine::noteSecureInput(bool on) {
    if (on == secureInputWasOn) return;
    secureInputWasOn = on;
    AppHealth::flags().secureInputOn = on;
    Queue::main().async([] {
        if (AppHealth::flags().onSecureInputChanged) AppHealth::flags().onSecureInputChanged();
    });
    if (!on) {
        AppHealth::flags().secureInputHolder.reset();
        double held =
            std::max(0.0, std::trunc(platform::dispatch::Clock::secondsSince1970() - secureInputSince));
        qvLog("secure input СНЯТ (держали ~" + std::to_string(static_cast<long long>(held)) +
              "с) — Quorvel снова видит клавиатуру");
        return;
    }
    secureInputSince = platform::dispatch::Clock::secondsSince1970();
    qvLog("secure input ВКЛЮЧЁН — macOS прячет клавиатуру от Quorvel (конверсия молчит СИСТЕМНО, это не поле "
          "настроек); ищу держателя…");
    Queue::global(platform::dispatch::QoS::utility).async([] {
        auto& runner = secureInputRegistryQuery();
        auto output = runner ? runner() : std::nullopt;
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
            if (!AppHealth::flags().secureInputOn) return;
            AppHealth::flags().secureInputHolder = name;
            if (AppHealth::flags().onSecureInputChanged) AppHealth::flags().onSecureInputChanged();
        });
        qvLog("secure input: держатель — " + name + " (pid " + std::to_string(*pid) + ")");
    });
}

namespace {
// Held by the process context, so a replaced query lasts until the next reset.
struct SecureInputQuery {
    std::function<std::optional<std::string>()> query = [] {
        return platform::system::runTool("/usr/sbin/ioreg", {"-l", "-w0"});
    };
};
} // namespace

std::function<std::optional<std::string>()>& Engine::secureInputRegistryQuery() {
    return platform::ProcessContext::current().get<SecureInputQuery>().query;
}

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
    frontAppBID = bid;
    frontAppMode = ExceptionStore::shared().appMode(bid);
    frontAppIsDev = isDevApp(bid);
    frontAppIsChromium = isChromiumFamily(bid);
    TextReplacer::primeFirstKey() =
        frontAppIsChromium || isElectronApp(platform::ui::Workspace::shared().frontmostApplication());
    if (bid.empty() || bid == forcedLayoutLastBid) return;
    if (bid != "com.apple.Spotlight") forcedLayoutLastBid = bid;
    std::string forced = ExceptionStore::shared().appLayout(bid);
    if (forced != "en" && forced != "ru") return;
    bool wantCyr = forced == "ru";
    if (LayoutManager::systemIsCyrillic() == wantCyr) return;
    layout->selectLayout(wantCyr);
    if (onLayoutMaybeChanged) onLayoutMaybeChanged();
    qvLog("жёсткая раскладка: " + bid + " → " + (wantCyr ? "RU" : "EN"));
}

} // namespace quorvel
