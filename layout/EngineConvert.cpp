// The engine's conversions of a finished word: at the word boundary, by the shortcut, before Return,
// and the fixes of a word it keeps.

#include "keyboard/AXScreenCheck.hpp"
#include "keyboard/ConversionTailSpans.hpp"
#include "keyboard/TextReplacer.hpp"
#include "layout/CapsLockWordFix.hpp"
#include "layout/DoubleSpacePeriodRule.hpp"
#include "layout/Engine.hpp"
#include "layout/EngineServices.hpp"
#include "layout/ExceptionStore.hpp"
#include "layout/Keymap.hpp"
#include "layout/LayoutDetector.hpp"
#include "layout/TwoCapitalsFix.hpp"
#include "layout/TypoFix.hpp"
#include "layout/UndoLearner.hpp"
#include "layout/Warm.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/events/KeyCodes.hpp"
#include "platform/foundation/ProcessInfo.hpp"
#include "platform/text/Text.hpp"
#include "settings/Log.hpp"
#include "settings/Sounds.hpp"

namespace quorvel {

namespace Clock = platform::dispatch::Clock;
using platform::dispatch::Queue;

namespace {

double now() { return platform::foundation::ProcessInfo::systemUptime(); }

std::string len(const std::string& s) { return std::to_string(platform::text::characterCount(s)); }

// How a word shows in the log: its script, never its letters.
std::string scriptTag(const std::string& word) {
    bool cyr = hasCyrillic(word), lat = hasLatinLetter(word);
    return cyr && lat ? "MIX" : cyr ? "CYR" : lat ? "LAT" : "—";
}

const char* direction(bool toCyrillic) { return toCyrillic ? "RU" : "EN"; }

// On the uptime clock, so virtual time measures it as it measures everything else.
class Stopwatch {
  public:
    double lapMs() {
        double t = Clock::uptime();
        double ms = (t - last_) * 1000.0;
        last_ = t;
        return ms;
    }
    double totalMs() const { return (Clock::uptime() - start_) * 1000.0; }

  private:
    double start_ = Clock::uptime(), last_ = start_;
};

} // namespace

void Engine::convertFromBuffer(bool manual, bool soft) {
    QV_ASSERT_MAIN();
    dropWordOfOtherApp();
    // 1. Our own typing is still in flight.
    if (mutedStuckCheck()) {
        if (manual) {
            pendingManual = true;
            pendingManualAt = now();
            qvLog("хоткей отложен: синтетика в полёте, выполню после её завершения");
        } else {
            silentLog("muted", "авто молчит: синтетика в полёте (muted)");
        }
        return;
    }
    if (manual) {
        // 2. Undo of the last typo fix.
        liveFixLast.clear();
        if (lastTextFix) {
            if (auto item = buffer.wordForConversion(false)) {
                if (item->word == lastTextFix->fixed) {
                    beginSyntheticFlight();
                    qvLog("отмена правки: " + std::to_string(item->deleteCount) + " симв. возвращено");
                    std::string original = lastTextFix->original;
                    UndoLearner::shared().noteManualConvert(lastTextFix->fixed, original);
                    UndoLearner::shared().protect(original);
                    lastTextFix.reset();
                    TextReplacer::replace(item->deleteCount, original + item->tail, std::nullopt, false,
                                          flightCompletion());
                    buffer.applyCompletedConversion(original);
                    playSound();
                    return;
                }
                lastTextFix.reset();
            }
        }
        // 3. Nothing typed: the selection.
        if (!buffer.wordForConversion(false) && convertSelection()) return;
        // 4. A group of words.
        if (settings.groupConvert() && !settings.autoEnabled()) {
            if (auto group = buffer.groupForConversion()) {
                convertGroup(*group);
                return;
            }
        }
    }
    // 5. The word.
    auto item = buffer.wordForConversion(!manual);
    if (!item) {
        if (manual) {
            if (selectionRefused) {
                selectionRefused = false;
                qvLog("хоткей: выделение отклонено — ничего не делаю (раскладку не трогаю, звука нет)");
                return;
            }
            bool cycled = layout->cycleLayout();
            if (onLayoutMaybeChanged) onLayoutMaybeChanged();
            qvLog(std::string("хоткей при пустом буфере: конвертировать нечего, ") +
                  (cycled ? "переключил раскладку циклом" : "циклить нечего"));
        } else {
            silentLog("emptybuf", "авто молчит: на границе слова буфер пуст");
        }
        return;
    }
    const std::string& word = item->word;

    // 6. Decide.
    std::string converted;
    bool toCyr = false;
    bool rescue = false;
    if (manual) {
        if (hasCyrillic(word))
            toCyr = false;
        else if (hasLatinLetter(word))
            toCyr = true;
        else
            toCyr = !LayoutManager::systemIsCyrillic();
        converted = Keymap::convert(word, toCyr);
    } else {
        auto proposal = autoConversionProposal(word, soft, true);
        if (!proposal) {
            fixKeptWord(word, *item);
            return;
        }
        converted = proposal->text;
        toCyr = proposal->toCyrillic;
        rescue = proposal->rescue;
    }
    // 7.
    if (converted == word) {
        if (manual) Sounds::beep();
        return;
    }
    // 8. Tail.
    std::string tail = item->tail;
    std::string bufferTail = buffer.lastTail;
    bool tailChanged = false;
    if (!manual) {
        if (!antiResonance.allow(word, converted)) {
            silentLog("resonance", "авто молчит: анти-резонанс заморозил конверсию (len " + len(word) + ")");
            liveFixLast.clear();
            clearBuffer("convertFromBuffer", __LINE__);
            return;
        }
        tail = DoubleSpacePeriodRule::rewrittenTail(item->tail, converted, systemDoubleSpacePeriodEnabled,
                                                    buffer.lastTailDoubleSpaceGap, 0.45);
        bufferTail = DoubleSpacePeriodRule::rewrittenTail(
            buffer.lastTail, converted, systemDoubleSpacePeriodEnabled, buffer.lastTailDoubleSpaceGap, 0.45);
        tailChanged = tail != item->tail;
        // 9. The screen already shows the result.
        if (layout->withinOwnSelectGrace() &&
            AXScreenCheck::caretEndsWith(converted + tail).value_or(false)) {
            qvLog("фантом предотвращён: на экране уже итог (AX), len " + len(converted) +
                  " — буфер выровнен");
            buffer.applyCompletedConversion(converted);
            if (tailChanged) buffer.applyCompletedTail(bufferTail);
            return;
        }
    }
    // 10. Retype.
    Stopwatch watch;
    beginSyntheticFlight();
    std::string label = rescue ? "mixed-rescue" : "convert-word";
    qvLog(label + (manual ? "(хоткей)" : "(авто)") + ": " + std::to_string(item->deleteCount) + " симв. " +
          scriptTag(word) + " → " + direction(toCyr));
    noteConvRepeat(word, converted, manual ? "хоткей" : "boundary");
    std::string original = word; // the item goes stale with the bookkeeping below
    TextReplacer::replace(item->deleteCount, converted + tail, std::nullopt, false, flightCompletion());
    // 11. Bookkeeping.
    if (manual) {
        buffer.applyConversion(converted);
        UndoLearner::shared().noteManualConvert(original, converted);
        UndoLearner::shared().protect(converted);
    } else {
        buffer.applyCompletedConversion(converted);
        if (tailChanged) {
            buffer.applyCompletedTail(bufferTail);
            qvLog("двойной пробел: системная точка сохранена при boundary-конверсии");
        }
        if (!rescue) UndoLearner::shared().noteConversion(original, converted);
    }
    // 12. Finish.
    ConversionTailSpans spans;
    spans.modelMs = watch.lapMs();
    settings.setRescuedCount(settings.rescuedCount() + 1);
    spans.statsMs = watch.lapMs();
    layout->selectLayout(toCyr);
    spans.layoutMs = watch.lapMs();
    if (onLayoutMaybeChanged) onLayoutMaybeChanged();
    spans.callbackMs = watch.lapMs();
    playSound();
    spans.soundMs = watch.lapMs();
    spans.totalMs = watch.totalMs();
    if (spans.isSlow()) qvLog(spans.logLine(manual));
}

void Engine::convertGroup(const KeystrokeBuffer::Group& group) {
    std::string out;
    std::optional<std::string> prev;
    int convertedWords = 0;
    bool lastToCyr = false;
    for (const auto& [word, tail] : group.words) {
        auto verdict = LayoutDetector::decide(word, ExceptionStore::shared(), prev, std::nullopt, false);
        std::string final = word;
        if (verdict.shouldConvert) {
            final = Keymap::smartConvert(word, verdict.toCyrillic, ruWordValidator);
            ++convertedWords;
            lastToCyr = verdict.toCyrillic;
        }
        out += final;
        out += tail;
        prev = final;
    }
    if (convertedWords == 0) return;
    auto outLength = static_cast<int>(platform::text::characterCount(out));
    if (outLength != group.deleteCount) {
        qvLog("convert-group: длина out(" + std::to_string(outLength) + ") ≠ deleteCount(" +
              std::to_string(group.deleteCount) + ") — отказ");
        return;
    }
    beginSyntheticFlight();
    qvLog("convert-group(хоткей): " + std::to_string(group.words.size()) + " слов, " +
          std::to_string(group.deleteCount) + " симв.");
    TextReplacer::replace(group.deleteCount, out, std::nullopt, false, flightCompletion());
    settings.setRescuedCount(settings.rescuedCount() + convertedWords);
    clearBuffer("convertGroup", __LINE__);
    layout->selectLayout(lastToCyr);
    if (onLayoutMaybeChanged) onLayoutMaybeChanged();
    playSound();
}

void Engine::fixKeptWord(const std::string& word, const KeystrokeBuffer::Item& item) {
    // Once one fix has retyped the word, the others would work on text no longer on screen.
    if (settings.twoCapsFix()) {
        if (auto fixed = TwoCapitalsFix::fixedForm(word)) {
            std::string lower = platform::text::lowercased(word);
            if (!ExceptionStore::shared().ignored.contains(lower)) {
                if (twoCapsKeep().contains(lower)) {
                    qvLog("две заглавные: слово в стоп-списке, не трогаю");
                } else {
                    beginSyntheticFlight();
                    qvLog("две заглавные: " + std::to_string(item.deleteCount) + " симв. исправлено");
                    TextReplacer::replace(item.deleteCount, *fixed + item.tail, std::nullopt, false,
                                          flightCompletion());
                    buffer.applyCompletedConversion(*fixed);
                    return;
                }
            }
        }
    }
    if (fixCapsLockWord(word, item)) return;
    TypoFix::shared().noteTyped(word);
    if (auto fix = TypoFix::shared().suggest(word)) {
        beginSyntheticFlight();
        qvLog("опечатка: " + std::to_string(item.deleteCount) + " симв. исправлено");
        UndoLearner::shared().noteConversion(word, *fix);
        lastTextFix = TextFix{word, *fix};
        TextReplacer::replace(item.deleteCount, *fix + item.tail, std::nullopt, false, flightCompletion());
        buffer.applyCompletedConversion(*fix);
    }
}

bool Engine::fixCapsLockWord(const std::string& word, const KeystrokeBuffer::Item& item) {
    if (!settings.typoFix()) return false;
    // A word whose fix the user took back, or asked to keep, stays as typed.
    if (UndoLearner::shared().isSessionProtected(word) ||
        ExceptionStore::shared().learned.count(platform::text::lowercased(word)))
        return false;
    auto fixed = CapsLockWordFix::fixedForm(word);
    if (!fixed) return false;
    beginSyntheticFlight();
    qvLog("caps lock: " + std::to_string(item.deleteCount) + " симв. развёрнуто");
    UndoLearner::shared().noteConversion(word, *fixed);
    lastTextFix = TextFix{word, *fixed};
    TextReplacer::replace(item.deleteCount, *fixed + item.tail, std::nullopt, false, flightCompletion());
    buffer.applyCompletedConversion(*fixed);
    return true;
}

void Engine::noteConvRepeat(const std::string& word, const std::string& produced, const std::string& path) {
    double t = now();
    if (lastConvDiag && t - lastConvDiag->at < 3.0) {
        std::string ms = std::to_string(static_cast<long long>((t - lastConvDiag->at) * 1000.0));
        if (word == lastConvDiag->produced)
            qvLog("⚠️ конверсия ОТ нашего же вывода: " + lastConvDiag->path +
                  "→" + path + ", len " + len(word) + ", через " + ms + "мс");
        else if (produced == lastConvDiag->produced)
            qvLog("⚠️ повтор того же результата: " + lastConvDiag->path + "→" +
                  path + ", len " + len(produced) + ", через " + ms + "мс");
    }
    lastConvDiag = ConvDiag{produced, t, path};
}

std::optional<Engine::Proposal> Engine::autoConversionProposal(const std::string& word, bool soft,
                                                               bool completed) {
    if (!Warm::isReady()) return std::nullopt;
    if (layout->currentScript() == LayoutManager::Script::other) {
        silentLog("script3", "авто молчит: текущая раскладка не кириллица и не латиница");
        return std::nullopt;
    }
    if (UndoLearner::shared().isSessionProtected(word)) {
        qvLog("авто молчит: слово под session-защитой UndoLearner (len " + len(word) + ")");
        return std::nullopt;
    }
    auto rescue = LayoutDetector::mixedRescue(word);
    if (rescue.shouldConvert)
        return Proposal{Keymap::convert(word, rescue.toCyrillic), rescue.toCyrillic, true};

    bool forCurrent = !completed && !buffer.currentWord.empty();
    auto prev = buffer.contextWord(forCurrent);
    auto earlier = buffer.earlierContextWord(forCurrent);

    bool jumped = caretJumpedSinceClear;
    caretJumpedSinceClear = false;
    bool afterCaretJump = false;
    if (jumped) {
        if (platform::text::characterCount(word) > 1) {
            afterCaretJump = true;
        } else if (caretLeftAtJump == CaretLeft::letter) {
            afterCaretJump = true;
        } else if (caretLeftAtJump == CaretLeft::boundary) {
            qvLog("одиночная буква после клика: слева пусто (Accessibility) — правило прыжка снято");
        } else if (backspaceSinceJump) {
            afterCaretJump = true;
        } else {
            qvLog("одиночная буква после клика: стираний не было — считаю началом ввода");
        }
    }

    auto verdict = LayoutDetector::decide(word, ExceptionStore::shared(), prev, earlier, afterCaretJump);
    if (!verdict.shouldConvert) {
        silentLog("keep", "авто молчит: детектор keep (len " + len(word) + ", " + scriptTag(word) +
                              ", раскладка(мнение)=" + (layout->currentIsCyrillicOpinion() ? "RU" : "EN") +
                              ")");
        return std::nullopt;
    }
    if (soft) {
        std::string core = platform::text::lowercased(Keymap::core(word));
        auto chars = platform::text::characters(core);
        bool repeated =
            !chars.empty() && std::all_of(chars.begin(), chars.end(), [&](auto& c) { return c == chars[0]; });
        if (chars.size() <= 2 || repeated) {
            silentLog("soft-short",
                      "авто молчит: мягкий фильтр (короткое, len " + len(word) + ") · " + frontAppBID);
            return std::nullopt;
        }
        double gap = completed                     ? buffer.lastWordGap
                     : !buffer.currentWord.empty() ? buffer.currentWordGap
                                                   : buffer.lastWordGap;
        std::string ms = std::to_string(static_cast<long long>(gap * 1000.0));
        if (gap > 1.0) {
            silentLog("soft-gap", "авто молчит: мягкий фильтр (пауза внутри слова " + ms + "мс, len " +
                                      len(word) + ") · " + frontAppBID);
            return std::nullopt;
        }
        silentLog("soft-pass",
                  "мягкий режим пропускает: len " + len(word) + ", пауза " + ms + "мс · " + frontAppBID);
    }
    std::string text = Keymap::smartConvert(word, verdict.toCyrillic, ruWordValidator);
    if (text == word) {
        qvLog("авто молчит: конверсия совпала с исходным (len " + len(word) + ")");
        return std::nullopt;
    }
    return Proposal{text, verdict.toCyrillic, false};
}

bool Engine::convertBeforeReturn(std::uint64_t flags) {
    if (!Warm::isReady() || !settings.enterPreConvert() || !settings.autoEnabled() ||
        !settings.triggerEnter() || muted || EngineServices::shared().isPaused() ||
        (flags & platform::events::Flags::shortcutModifiers) || buffer.currentWord.empty())
        return false;
    if (layout->reconcileWithReality()) {
        qvLog("enter-pre: раскладка разошлась с мнением — Enter пропущен без конверсии");
        liveFixLast.clear();
        clearBuffer("convertBeforeReturn", __LINE__);
        return false;
    }
    if ((settings.developerMode() && frontAppIsDev) || frontAppMode == "off") return false;
    std::string word = buffer.currentWord;
    if (auto fixed = TypoFix::shared().numericSuggestion(word)) {
        applyTypoBeforeReturn(word, *fixed, "числовая опечатка");
        return true;
    }
    auto proposal = autoConversionProposal(word, frontAppMode == "soft", false);
    if (!proposal) {
        if (auto fixed = TypoFix::shared().curatedSuggestion(word)) {
            applyTypoBeforeReturn(word, *fixed, "курируемая опечатка");
            return true;
        }
        return false;
    }
    if (!antiResonance.allow(word, proposal->text)) {
        liveFixLast.clear();
        clearBuffer("convertBeforeReturn", __LINE__);
        return false;
    }
    beginSyntheticFlight();
    qvLog(std::string(proposal->rescue ? "mixed-rescue" : "convert-word") + "(enter-pre): " + len(word) +
          " симв. → " + direction(proposal->toCyrillic));
    noteConvRepeat(word, proposal->text, "enter");
    auto wordLength = static_cast<std::int64_t>(platform::text::characterCount(word));
    TextReplacer::replace(wordLength, proposal->text, std::nullopt, true, flightCompletion());
    buffer.applyConversion(proposal->text);
    buffer.boundary("\n", now());
    if (!proposal->rescue) UndoLearner::shared().noteConversion(word, proposal->text);
    double started = Clock::uptime();
    layout->selectLayout(proposal->toCyrillic);
    auto ms = static_cast<long long>((Clock::uptime() - started) * 1000.0);
    if (ms > 5) qvLog("enter-pre: selectLayout занял " + std::to_string(ms) + " мс — внутри колбэка тапа");
    std::weak_ptr<Engine> w = weak();
    Queue::main().async([w] {
        auto self = w.lock();
        if (!self) return;
        self->settings.setRescuedCount(self->settings.rescuedCount() + 1);
        if (self->onLayoutMaybeChanged) self->onLayoutMaybeChanged();
        self->playSound();
    });
    return true;
}

void Engine::applyTypoBeforeReturn(const std::string& word, const std::string& fixed,
                                   const std::string& kind) {
    beginSyntheticFlight();
    qvLog(kind + "(enter-pre): " + len(word) + " симв. исправлено");
    lastTextFix.reset();
    auto wordLength = static_cast<std::int64_t>(platform::text::characterCount(word));
    TextReplacer::replace(wordLength, fixed, std::nullopt, true, flightCompletion());
    buffer.applyConversion(fixed);
    buffer.boundary("\n", now());
}

} // namespace quorvel
