// The engine's conversions of a finished word: at the word boundary, by the shortcut, before Return,
// and the fixes of a word it keeps.

#include "keyboard/AXScreenCheck.hpp"
#include "keyboard/ConversionTailSpans.hpp"
#include "keyboard/TextReplacer.hpp"
#include "layout/CapsLockWordFix.hpp"
#include "layout/DoubleSpacePeriodRule.hpp"
#include "layout/Engine.hpp"
#include "layout/EngineDetail.hpp"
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

using engine_detail::length;
using engine_detail::now;
using engine_detail::scriptTag;

namespace Clock = platform::dispatch::Clock;
using platform::dispatch::Queue;

namespace {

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
            pendingManual_ = true;
            pendingManualAt_ = now();
            qvLog("хоткей отложен: синтетика в полёте, выполню после её завершения");
        } else {
            silentLog("muted", "авто молчит: синтетика в полёте (muted)");
        }
        return;
    }
    if (manual) {
        // 2. Undo of the last typo fix.
        liveFixLast_.clear();
        if (lastTextFix_) {
            if (auto item = buffer_.wordForConversion(false)) {
                if (item->word == lastTextFix_->fixed) {
                    beginSyntheticFlight();
                    qvLog("отмена правки: {} симв. возвращено", item->deleteCount);
                    std::string original = lastTextFix_->original;
                    UndoLearner::shared().noteManualConvert(lastTextFix_->fixed, original);
                    UndoLearner::shared().protect(original);
                    lastTextFix_.reset();
                    TextReplacer::replace(item->deleteCount, original + item->tail, std::nullopt, false,
                                          flightCompletion());
                    buffer_.applyCompletedConversion(original);
                    playSound();
                    return;
                }
                lastTextFix_.reset();
            }
        }
        // 3. Nothing typed: the selection.
        if (!buffer_.wordForConversion(false) && convertSelection()) return;
        // 4. A group of words.
        if (settings_.groupConvert() && !settings_.autoEnabled()) {
            if (auto group = buffer_.groupForConversion()) {
                convertGroup(*group);
                return;
            }
        }
    }
    // 5. The word.
    auto item = buffer_.wordForConversion(!manual);
    if (!item) {
        if (manual) {
            if (selectionRefused_) {
                selectionRefused_ = false;
                qvLog("хоткей: выделение отклонено — ничего не делаю (раскладку не трогаю, звука нет)");
                return;
            }
            bool cycled = layout_->cycleLayout();
            if (onLayoutMaybeChanged_) onLayoutMaybeChanged_();
            qvLog("хоткей при пустом буфере: конвертировать нечего, {}",
                  cycled ? "переключил раскладку циклом" : "циклить нечего");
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
    std::string bufferTail = buffer_.lastTail;
    bool tailChanged = false;
    if (!manual) {
        if (!antiResonance_.allow(word, converted)) {
            silentLog("resonance",
                      fmt::format("авто молчит: анти-резонанс заморозил конверсию (len {})", length(word)));
            liveFixLast_.clear();
            clearBuffer("convertFromBuffer", __LINE__);
            return;
        }
        tail = DoubleSpacePeriodRule::rewrittenTail(item->tail, converted, systemDoubleSpacePeriodEnabled_,
                                                    buffer_.lastTailDoubleSpaceGap, 0.45);
        bufferTail =
            DoubleSpacePeriodRule::rewrittenTail(buffer_.lastTail, converted, systemDoubleSpacePeriodEnabled_,
                                                 buffer_.lastTailDoubleSpaceGap, 0.45);
        tailChanged = tail != item->tail;
        // 9. The screen already shows the result.
        if (layout_->withinOwnSelectGrace() &&
            AXScreenCheck::caretEndsWith(converted + tail).value_or(false)) {
            qvLog("фантом предотвращён: на экране уже итог (AX), len {} — буфер выровнен", length(converted));
            buffer_.applyCompletedConversion(converted);
            if (tailChanged) buffer_.applyCompletedTail(bufferTail);
            return;
        }
    }
    // 10. Retype.
    Stopwatch watch;
    beginSyntheticFlight();
    std::string label = rescue ? "mixed-rescue" : "convert-word";
    qvLog("{}{}: {} симв. {} → {}", label, (manual ? "(хоткей)" : "(авто)"), item->deleteCount,
          scriptTag(word), direction(toCyr));
    noteConvRepeat(word, converted, manual ? "хоткей" : "boundary");
    std::string original = word; // the item goes stale with the bookkeeping below
    TextReplacer::replace(item->deleteCount, converted + tail, std::nullopt, false, flightCompletion());
    // 11. Bookkeeping.
    if (manual) {
        buffer_.applyConversion(converted);
        UndoLearner::shared().noteManualConvert(original, converted);
        UndoLearner::shared().protect(converted);
    } else {
        buffer_.applyCompletedConversion(converted);
        if (tailChanged) {
            buffer_.applyCompletedTail(bufferTail);
            qvLog("двойной пробел: системная точка сохранена при boundary-конверсии");
        }
        if (!rescue) UndoLearner::shared().noteConversion(original, converted);
    }
    // 12. Finish.
    ConversionTailSpans spans;
    spans.modelMs = watch.lapMs();
    settings_.setRescuedCount(settings_.rescuedCount() + 1);
    spans.statsMs = watch.lapMs();
    layout_->selectLayout(toCyr);
    spans.layoutMs = watch.lapMs();
    if (onLayoutMaybeChanged_) onLayoutMaybeChanged_();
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
        qvLog("convert-group: длина out({}) ≠ deleteCount({}) — отказ", outLength, group.deleteCount);
        return;
    }
    beginSyntheticFlight();
    qvLog("convert-group(хоткей): {} слов, {} симв.", group.words.size(), group.deleteCount);
    TextReplacer::replace(group.deleteCount, out, std::nullopt, false, flightCompletion());
    settings_.setRescuedCount(settings_.rescuedCount() + convertedWords);
    clearBuffer("convertGroup", __LINE__);
    layout_->selectLayout(lastToCyr);
    if (onLayoutMaybeChanged_) onLayoutMaybeChanged_();
    playSound();
}

void Engine::fixKeptWord(const std::string& word, const KeystrokeBuffer::Item& item) {
    // Once one fix has retyped the word, the others would work on text no longer on screen.
    if (settings_.twoCapsFix()) {
        if (auto fixed = TwoCapitalsFix::fixedForm(word)) {
            std::string lower = platform::text::lowercased(word);
            if (!ExceptionStore::shared().ignored.contains(lower)) {
                if (twoCapsKeep().contains(lower)) {
                    qvLog("две заглавные: слово в стоп-списке, не трогаю");
                } else {
                    beginSyntheticFlight();
                    qvLog("две заглавные: {} симв. исправлено", item.deleteCount);
                    TextReplacer::replace(item.deleteCount, *fixed + item.tail, std::nullopt, false,
                                          flightCompletion());
                    buffer_.applyCompletedConversion(*fixed);
                    return;
                }
            }
        }
    }
    if (fixCapsLockWord(word, item)) return;
    TypoFix::shared().noteTyped(word);
    if (auto fix = TypoFix::shared().suggest(word)) {
        beginSyntheticFlight();
        qvLog("опечатка: {} симв. исправлено", item.deleteCount);
        UndoLearner::shared().noteConversion(word, *fix);
        lastTextFix_ = TextFix{word, *fix};
        TextReplacer::replace(item.deleteCount, *fix + item.tail, std::nullopt, false, flightCompletion());
        buffer_.applyCompletedConversion(*fix);
    }
}

bool Engine::fixCapsLockWord(const std::string& word, const KeystrokeBuffer::Item& item) {
    if (!settings_.typoFix()) return false;
    // A word whose fix the user took back, or asked to keep, stays as typed.
    if (UndoLearner::shared().isSessionProtected(word) ||
        ExceptionStore::shared().learned.count(platform::text::lowercased(word)))
        return false;
    auto fixed = CapsLockWordFix::fixedForm(word);
    if (!fixed) return false;
    beginSyntheticFlight();
    qvLog("caps lock: {} симв. развёрнуто", item.deleteCount);
    UndoLearner::shared().noteConversion(word, *fixed);
    lastTextFix_ = TextFix{word, *fixed};
    TextReplacer::replace(item.deleteCount, *fixed + item.tail, std::nullopt, false, flightCompletion());
    buffer_.applyCompletedConversion(*fixed);
    return true;
}

void Engine::noteConvRepeat(const std::string& word, const std::string& produced, const std::string& path) {
    double t = now();
    if (lastConvDiag_ && t - lastConvDiag_->at < 3.0) {
        auto ms = static_cast<long long>((t - lastConvDiag_->at) * 1000.0);
        if (word == lastConvDiag_->produced)
            qvLog(
                "⚠️ конверсия ОТ нашего же вывода: {}→{}, len {}, через {}мс",
                lastConvDiag_->path, path, length(word), ms);
        else if (produced == lastConvDiag_->produced)
            qvLog(
                "⚠️ повтор того же результата: {}→{}, len {}, через {}мс",
                lastConvDiag_->path, path, length(produced), ms);
    }
    lastConvDiag_ = ConvDiag{produced, t, path};
}

std::optional<Engine::Proposal> Engine::autoConversionProposal(const std::string& word, bool soft,
                                                               bool completed) {
    if (!Warm::isReady()) return std::nullopt;
    if (layout_->currentScript() == LayoutManager::Script::other) {
        silentLog("script3", "авто молчит: текущая раскладка не кириллица и не латиница");
        return std::nullopt;
    }
    if (UndoLearner::shared().isSessionProtected(word)) {
        qvLog("авто молчит: слово под session-защитой UndoLearner (len {})", length(word));
        return std::nullopt;
    }
    auto rescue = LayoutDetector::mixedRescue(word);
    if (rescue.shouldConvert)
        return Proposal{Keymap::convert(word, rescue.toCyrillic), rescue.toCyrillic, true};

    bool forCurrent = !completed && !buffer_.currentWord.empty();
    auto prev = buffer_.contextWord(forCurrent);
    auto earlier = buffer_.earlierContextWord(forCurrent);

    bool jumped = caretJumpedSinceClear_;
    caretJumpedSinceClear_ = false;
    bool afterCaretJump = false;
    if (jumped) {
        if (platform::text::characterCount(word) > 1) {
            afterCaretJump = true;
        } else if (caretLeftAtJump_ == CaretLeft::letter) {
            afterCaretJump = true;
        } else if (caretLeftAtJump_ == CaretLeft::boundary) {
            qvLog("одиночная буква после клика: слева пусто (Accessibility) — правило прыжка снято");
        } else if (backspaceSinceJump_) {
            afterCaretJump = true;
        } else {
            qvLog("одиночная буква после клика: стираний не было — считаю началом ввода");
        }
    }

    auto verdict = LayoutDetector::decide(word, ExceptionStore::shared(), prev, earlier, afterCaretJump);
    if (!verdict.shouldConvert) {
        silentLog("keep",
                  fmt::format("авто молчит: детектор keep (len {}, {}, раскладка(мнение)={})", length(word),
                              scriptTag(word), layout_->currentIsCyrillicOpinion() ? "RU" : "EN"));
        return std::nullopt;
    }
    if (soft) {
        std::string core = platform::text::lowercased(Keymap::core(word));
        auto chars = platform::text::characters(core);
        bool repeated =
            !chars.empty() && std::all_of(chars.begin(), chars.end(), [&](auto& c) { return c == chars[0]; });
        if (chars.size() <= 2 || repeated) {
            silentLog("soft-short", fmt::format("авто молчит: мягкий фильтр (короткое, len {}) · {}",
                                                length(word), frontAppBID_));
            return std::nullopt;
        }
        double gap = completed                      ? buffer_.lastWordGap
                     : !buffer_.currentWord.empty() ? buffer_.currentWordGap
                                                    : buffer_.lastWordGap;
        auto ms = static_cast<long long>(gap * 1000.0);
        if (gap > 1.0) {
            silentLog("soft-gap",
                      fmt::format("авто молчит: мягкий фильтр (пауза внутри слова {}мс, len {}) · {}", ms,
                                  length(word), frontAppBID_));
            return std::nullopt;
        }
        silentLog("soft-pass", fmt::format("мягкий режим пропускает: len {}, пауза {}мс · {}", length(word),
                                           ms, frontAppBID_));
    }
    std::string text = Keymap::smartConvert(word, verdict.toCyrillic, ruWordValidator);
    if (text == word) {
        qvLog("авто молчит: конверсия совпала с исходным (len {})", length(word));
        return std::nullopt;
    }
    return Proposal{text, verdict.toCyrillic, false};
}

bool Engine::convertBeforeReturn(std::uint64_t flags) {
    if (!Warm::isReady() || !settings_.enterPreConvert() || !settings_.autoEnabled() ||
        !settings_.triggerEnter() || muted_ || EngineServices::shared().isPaused() ||
        (flags & platform::events::Flags::shortcutModifiers) || buffer_.currentWord.empty())
        return false;
    if (layout_->reconcileWithReality()) {
        qvLog("enter-pre: раскладка разошлась с мнением — Enter пропущен без конверсии");
        liveFixLast_.clear();
        clearBuffer("convertBeforeReturn", __LINE__);
        return false;
    }
    if ((settings_.developerMode() && frontAppIsDev_) || frontAppMode_ == "off") return false;
    std::string word = buffer_.currentWord;
    if (auto fixed = TypoFix::shared().numericSuggestion(word)) {
        applyTypoBeforeReturn(word, *fixed, "числовая опечатка");
        return true;
    }
    auto proposal = autoConversionProposal(word, frontAppMode_ == "soft", false);
    if (!proposal) {
        if (auto fixed = TypoFix::shared().curatedSuggestion(word)) {
            applyTypoBeforeReturn(word, *fixed, "курируемая опечатка");
            return true;
        }
        return false;
    }
    if (!antiResonance_.allow(word, proposal->text)) {
        liveFixLast_.clear();
        clearBuffer("convertBeforeReturn", __LINE__);
        return false;
    }
    beginSyntheticFlight();
    qvLog("{}(enter-pre): {} симв. → {}", proposal->rescue ? "mixed-rescue" : "convert-word", length(word),
          direction(proposal->toCyrillic));
    noteConvRepeat(word, proposal->text, "enter");
    auto wordLength = static_cast<std::int64_t>(platform::text::characterCount(word));
    TextReplacer::replace(wordLength, proposal->text, std::nullopt, true, flightCompletion());
    buffer_.applyConversion(proposal->text);
    buffer_.boundary("\n", now());
    if (!proposal->rescue) UndoLearner::shared().noteConversion(word, proposal->text);
    double started = Clock::uptime();
    layout_->selectLayout(proposal->toCyrillic);
    auto ms = static_cast<long long>((Clock::uptime() - started) * 1000.0);
    if (ms > 5) qvLog("enter-pre: selectLayout занял {} мс — внутри колбэка тапа", ms);
    std::weak_ptr<Engine> w = weak();
    Queue::main().async([w] {
        auto self = w.lock();
        if (!self) return;
        self->settings_.setRescuedCount(self->settings_.rescuedCount() + 1);
        if (self->onLayoutMaybeChanged_) self->onLayoutMaybeChanged_();
        self->playSound();
    });
    return true;
}

void Engine::applyTypoBeforeReturn(const std::string& word, const std::string& fixed,
                                   const std::string& kind) {
    beginSyntheticFlight();
    qvLog("{}(enter-pre): {} симв. исправлено", kind, length(word));
    lastTextFix_.reset();
    auto wordLength = static_cast<std::int64_t>(platform::text::characterCount(word));
    TextReplacer::replace(wordLength, fixed, std::nullopt, true, flightCompletion());
    buffer_.applyConversion(fixed);
    buffer_.boundary("\n", now());
}

} // namespace quorvel
