/*
 * Turns a word typed in the wrong layout into the intended one by deleting it and typing it again,
 * then brings the buffer, the undo learner and the input source into line. A finished word enters
 * through convertFromBuffer, a word ended by Return through convertBeforeReturn; both ask
 * autoConversionProposal, and words it keeps may still get a spelling or capitals fix. Every
 * retype is announced to the host first and carries its completion callback. A shortcut pressed
 * during such a flight waits in pendingManual_ until drainPendingManual runs it.
 */
#include "layout/EngineConvert.hpp"

#include <algorithm>
#include <utility>

#include "keyboard/AXScreenCheck.hpp"
#include "keyboard/ConversionTailSpans.hpp"
#include "keyboard/TextReplacer.hpp"
#include "layout/CapsLockWordFix.hpp"
#include "layout/DoubleSpacePeriodRule.hpp"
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
#include "settings/AppSettings.hpp"
#include "settings/Log.hpp"
#include "settings/Sounds.hpp"

namespace quorvel {

using engine_detail::length;
using engine_detail::now;
using engine_detail::scriptTag;

namespace Clock = platform::dispatch::Clock;

namespace {

const char* direction(bool toCyrillic) { return toCyrillic ? "RU" : "EN"; }

// On the uptime clock, so virtual time measures it as it measures everything else.
class Stopwatch {
  public:
    // Measures from the previous lap, or from construction for the first, and restarts the lap.
    // totalMs leaves the laps alone.
    double lapMs() {
        double t = Clock::uptime();
        double ms = (t - last_) * 1000.0;
        last_ = t;
        return ms;
    }
    double totalMs() const { return (Clock::uptime() - start_) * 1000.0; }

  private:
    // last_ copies start_, so start_ has to be declared first.
    double start_ = Clock::uptime(), last_ = start_;
};

} // namespace

// Everything but isRussianWord is held by reference, the keep set included, so those objects must
// outlive this one.
EngineConvert::EngineConvert(Host& host, KeystrokeBuffer& buffer, AppSettings& settings,
                             LayoutManager& layout, AntiResonanceGuard& antiResonance,
                             Keymap::TargetTest isRussianWord, const std::set<std::string>& twoCapsKeep)
    : host_(host), buffer_(buffer), settings_(settings), layout_(layout), antiResonance_(antiResonance),
      isRussianWord_(std::move(isRussianWord)), twoCapsKeep_(twoCapsKeep) {}

// While the host is muted the request stays pending and a later call tries again. The flag is
// cleared before converting because convertFromBuffer may set it anew.
void EngineConvert::drainPendingManual() {
    if (!pendingManual_ || host_.muted()) return;
    pendingManual_ = false;
    double age = now() - pendingManualAt_;
    // A press at 10.0 s drained at 11.5 s is 1.5 s old and runs; drained at 12.3 s it is dropped.
    // Exactly 2.0 s still runs.
    if (age <= pendingManualTTL) {
        convertFromBuffer(true, false);
    } else {
        qvLog(
            "хоткей отложенный просрочен ({:.1f}с) — отменяю, чтобы не менять язык со звуком на пустом буфере",
            age);
    }
}

// `soft` matters only to the automatic path; a manual call ignores it. The steps are ordered so
// that each early return leaves the later, more general action undone.
void EngineConvert::convertFromBuffer(bool manual, bool soft) {
    QV_ASSERT_MAIN();
    // Has to come before the first read of the buffer, so that a word dropped here is not
    // converted below.
    host_.dropWordOfOtherApp();
    // 1. Our own typing is still in flight.
    if (host_.mutedStuckCheck()) {
        // Only one request is remembered: a second press just renews the time. An automatic
        // conversion is not postponed but skipped.
        if (manual) {
            pendingManual_ = true;
            pendingManualAt_ = now();
            qvLog("хоткей отложен: синтетика в полёте, выполню после её завершения");
        } else {
            host_.silentLog("muted", "авто молчит: синтетика в полёте (muted)");
        }
        return;
    }
    if (manual) {
        // 2. Undo of the last typo fix.
        host_.forgetLiveFix();
        // The fix is undone only if the buffer's word is still the fixed text. Another word
        // discards the record, while an empty buffer leaves it in place.
        if (lastTextFix_) {
            if (auto item = buffer_.wordForConversion(false)) {
                if (item->word == lastTextFix_->fixed) {
                    host_.beginSyntheticFlight();
                    qvLog("отмена правки: {} симв. возвращено", item->deleteCount);
                    // Copied because the reset below destroys the record, and the text is still
                    // needed for typing and for the buffer.
                    std::string original = lastTextFix_->original;
                    UndoLearner::shared().noteManualConvert(lastTextFix_->fixed, original);
                    // autoConversionProposal and fixCapsLockWord both ask UndoLearner before they
                    // touch a word, so the restored spelling is registered there.
                    UndoLearner::shared().protect(original);
                    lastTextFix_.reset();
                    TextReplacer::replace(item->deleteCount, original + item->tail, std::nullopt, false,
                                          host_.flightCompletion());
                    buffer_.applyCompletedConversion(original);
                    host_.playSound();
                    return;
                }
                lastTextFix_.reset();
            }
        }
        // 3. Nothing typed: the selection.
        if (!buffer_.wordForConversion(false) && host_.convertSelection()) return;
        // 4. A group of words.
        if (settings_.groupConvert() && !settings_.autoEnabled()) {
            // Groups are offered only with automatic correction switched off; otherwise the
            // shortcut works on a single word.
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
            // A refused selection ends the shortcut here. Without this check the press would fall
            // through and switch the layout although the user had meant the selection.
            if (host_.takeSelectionRefused()) {
                qvLog("хоткей: выделение отклонено — ничего не делаю (раскладку не трогаю, звука нет)");
                return;
            }
            bool cycled = layout_.cycleLayout();
            host_.layoutMaybeChanged();
            qvLog("хоткей при пустом буфере: конвертировать нечего, {}",
                  cycled ? "переключил раскладку циклом" : "циклить нечего");
        } else {
            host_.silentLog("emptybuf", "авто молчит: на границе слова буфер пуст");
        }
        return;
    }
    const std::string& word = item->word;

    // 6. Decide.
    std::string converted;
    bool toCyr = false;
    bool rescue = false;
    // One Cyrillic letter is enough to send the whole word to Latin, even in a mixed word. With no
    // letters of either script, such as digits or signs, the direction is away from the system's
    // current layout.
    if (manual) {
        if (platform::text::hasCyrillic(word))
            toCyr = false;
        else if (hasLatinLetter(word))
            toCyr = true;
        else
            toCyr = !LayoutManager::systemIsCyrillic();
        converted = Keymap::convert(word, toCyr);
    } else {
        // A word the detector keeps can still have wrong capitals or a typo, hence the second
        // chance in fixKeptWord before giving up.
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
        // The shortcut gets an audible answer when nothing would change; the automatic path stays
        // silent. Rescue proposals reach this comparison untested, unlike those made by
        // smartConvert.
        if (manual) Sounds::beep();
        return;
    }
    // 8. Tail.
    std::string tail = item->tail;
    // Two tails are kept apart: item->tail is typed again on screen, while lastTail is what the
    // buffer remembers. Both go through the same rule with the same arguments so that screen and
    // buffer agree.
    std::string bufferTail = buffer_.lastTail;
    bool tailChanged = false;
    if (!manual) {
        if (!antiResonance_.allow(word, converted)) {
            host_.silentLog(
                "resonance",
                fmt::format("авто молчит: анти-резонанс заморозил конверсию (len {})", length(word)));
            // Clearing the buffer gives up the frozen word altogether, so a later call cannot pick
            // it up from there again.
            host_.forgetLiveFix();
            host_.clearBuffer("convertFromBuffer", __LINE__);
            return;
        }
        tail = DoubleSpacePeriodRule::rewrittenTail(item->tail, converted,
                                                    host_.systemDoubleSpacePeriodEnabled(),
                                                    buffer_.lastTailDoubleSpaceGap, 0.45);
        bufferTail = DoubleSpacePeriodRule::rewrittenTail(buffer_.lastTail, converted,
                                                          host_.systemDoubleSpacePeriodEnabled(),
                                                          buffer_.lastTailDoubleSpaceGap, 0.45);
        tailChanged = tail != item->tail;
        // 9. The screen already shows the result.
        if (layout_.withinOwnSelectGrace() &&
            AXScreenCheck::caretEndsWith(converted + tail).value_or(false)) {
            // Reached only shortly after our own layout switch and when Accessibility confirms the
            // text before the caret. No answer from Accessibility counts as no, and the word is
            // retyped. Only the buffer is updated here: no deletion, count, sound or layout
            // change.
            qvLog("фантом предотвращён: на экране уже итог (AX), len {} — буфер выровнен", length(converted));
            buffer_.applyCompletedConversion(converted);
            if (tailChanged) buffer_.applyCompletedTail(bufferTail);
            return;
        }
    }
    // 10. Retype.
    Stopwatch watch;
    // Must precede the replacement, so that the host already knows of the flight when the
    // synthetic keys begin.
    host_.beginSyntheticFlight();
    std::string label = rescue ? "mixed-rescue" : "convert-word";
    qvLog("{}{}: {} симв. {} → {}", label, (manual ? "(хоткей)" : "(авто)"), item->deleteCount,
          scriptTag(word), direction(toCyr));
    noteConvRepeat(word, converted, manual ? "хоткей" : "boundary");
    std::string original = word; // the item goes stale with the bookkeeping below
    // The tail is typed again along with the word, so deleteCount has to cover both: for "ghbdtn"
    // and one space, 7 characters go and "привет " comes back.
    TextReplacer::replace(item->deleteCount, converted + tail, std::nullopt, false, host_.flightCompletion());
    // 11. Bookkeeping.
    if (manual) {
        buffer_.applyConversion(converted);
        UndoLearner::shared().noteManualConvert(original, converted);
        // Protects the result the user asked for, so that a later automatic pass does not turn it
        // back.
        UndoLearner::shared().protect(converted);
    } else {
        buffer_.applyCompletedConversion(converted);
        if (tailChanged) {
            buffer_.applyCompletedTail(bufferTail);
            qvLog("двойной пробел: системная точка сохранена при boundary-конверсии");
        }
        // Rescues of mixed words are not reported to the learner as ordinary conversions.
        if (!rescue) UndoLearner::shared().noteConversion(original, converted);
    }
    // 12. Finish.
    ConversionTailSpans spans;
    // Each lap closes the step just above it, so this first one covers the retype and the
    // bookkeeping. A step moved between laps changes which field its time goes to.
    spans.modelMs = watch.lapMs();
    settings_.setRescuedCount(settings_.rescuedCount() + 1);
    spans.statsMs = watch.lapMs();
    layout_.selectLayout(toCyr);
    spans.layoutMs = watch.lapMs();
    host_.layoutMaybeChanged();
    spans.callbackMs = watch.lapMs();
    host_.playSound();
    spans.soundMs = watch.lapMs();
    spans.totalMs = watch.totalMs();
    if (spans.isSlow()) qvLog(spans.logLine(manual));
}

// Decides word by word but retypes the group in one go. The caller returns afterwards in any case,
// so a group with nothing to convert ends the shortcut without a sound or a layout change.
void EngineConvert::convertGroup(const KeystrokeBuffer::Group& group) {
    std::string out;
    std::optional<std::string> prev;
    int convertedWords = 0;
    bool lastToCyr = false;
    for (const auto& [word, tail] : group.words) {
        // `prev` is the previous word in its final form, so a converted word serves as context for
        // the next one. The first word has none.
        auto verdict = LayoutDetector::decide(word, ExceptionStore::shared(), prev, std::nullopt, false);
        std::string final = word;
        if (verdict.shouldConvert) {
            final = Keymap::smartConvert(word, verdict.toCyrillic, isRussianWord_);
            ++convertedWords;
            // The last converted word decides the layout selected at the end, even if kept words
            // follow it.
            lastToCyr = verdict.toCyrillic;
        }
        out += final;
        out += tail;
        prev = final;
    }
    if (convertedWords == 0) return;
    // Counted in characters, not bytes: "привет " is 7 characters but 13 bytes in UTF-8. If the
    // lengths differ the deletion might not match the text on screen, so the group is left
    // untouched.
    auto outLength = static_cast<int>(platform::text::characterCount(out));
    if (outLength != group.deleteCount) {
        qvLog("convert-group: длина out({}) ≠ deleteCount({}) — отказ", outLength, group.deleteCount);
        return;
    }
    host_.beginSyntheticFlight();
    qvLog("convert-group(хоткей): {} слов, {} симв.", group.words.size(), group.deleteCount);
    TextReplacer::replace(group.deleteCount, out, std::nullopt, false, host_.flightCompletion());
    settings_.setRescuedCount(settings_.rescuedCount() + convertedWords);
    // The group's words are dropped rather than rewritten in the buffer, so a second press does
    // not find them there.
    host_.clearBuffer("convertGroup", __LINE__);
    layout_.selectLayout(lastToCyr);
    host_.layoutMaybeChanged();
    host_.playSound();
}

// Tries capitals, then Caps Lock, then typos, and stops at the first that retypes the word.
void EngineConvert::fixKeptWord(const std::string& word, const KeystrokeBuffer::Item& item) {
    // Once one fix has retyped the word, the others would work on text no longer on screen.
    if (settings_.twoCapsFix()) {
        if (auto fixed = TwoCapitalsFix::fixedForm(word)) {
            std::string lower = platform::text::lowercased(word);
            // An ignored or keep-listed word only skips this fix; it goes on to the Caps Lock and
            // typo stages.
            if (!ExceptionStore::shared().ignored.contains(lower)) {
                if (twoCapsKeep_.contains(lower)) {
                    qvLog("две заглавные: слово в стоп-списке, не трогаю");
                } else {
                    host_.beginSyntheticFlight();
                    qvLog("две заглавные: {} симв. исправлено", item.deleteCount);
                    TextReplacer::replace(item.deleteCount, *fixed + item.tail, std::nullopt, false,
                                          host_.flightCompletion());
                    buffer_.applyCompletedConversion(*fixed);
                    return;
                }
            }
        }
    }
    if (fixCapsLockWord(word, item)) return;
    // Reached only by words that neither capitals fix has changed, so the typo store sees the word
    // as it remains on screen.
    TypoFix::shared().noteTyped(word);
    if (auto fix = TypoFix::shared().suggest(word)) {
        host_.beginSyntheticFlight();
        qvLog("опечатка: {} симв. исправлено", item.deleteCount);
        UndoLearner::shared().noteConversion(word, *fix);
        // Stored so that the shortcut can take the fix back: convertFromBuffer compares `fixed`
        // with the buffer's word and types `original`.
        lastTextFix_ = TextFix{word, *fix};
        TextReplacer::replace(item.deleteCount, *fix + item.tail, std::nullopt, false,
                              host_.flightCompletion());
        buffer_.applyCompletedConversion(*fix);
    }
}

// Depends on the typo setting, not on the one for two capitals. Returns true only after retyping,
// which tells fixKeptWord to stop.
bool EngineConvert::fixCapsLockWord(const std::string& word, const KeystrokeBuffer::Item& item) {
    if (!settings_.typoFix()) return false;
    // A word whose fix the user took back, or asked to keep, stays as typed.
    if (UndoLearner::shared().isSessionProtected(word) ||
        ExceptionStore::shared().learned.count(platform::text::lowercased(word)))
        return false;
    auto fixed = CapsLockWordFix::fixedForm(word);
    if (!fixed) return false;
    host_.beginSyntheticFlight();
    qvLog("caps lock: {} симв. развёрнуто", item.deleteCount);
    UndoLearner::shared().noteConversion(word, *fixed);
    lastTextFix_ = TextFix{word, *fixed};
    TextReplacer::replace(item.deleteCount, *fixed + item.tail, std::nullopt, false,
                          host_.flightCompletion());
    buffer_.applyCompletedConversion(*fixed);
    return true;
}

// Diagnostic only: it writes to the log and never blocks a conversion.
void EngineConvert::noteConvRepeat(const std::string& word, const std::string& produced,
                                   const std::string& path) {
    double t = now();
    if (lastConvDiag_ && t - lastConvDiag_->at < 3.0) {
        auto ms = static_cast<long long>((t - lastConvDiag_->at) * 1000.0);
        // The first case catches a flip-flop: A became B, and within 3 seconds B is itself being
        // converted. The second catches the same B being produced twice.
        if (word == lastConvDiag_->produced)
            qvLog(
                "⚠️ конверсия ОТ нашего же вывода: {}→{}, len {}, через {}мс",
                lastConvDiag_->path, path, length(word), ms);
        else if (produced == lastConvDiag_->produced)
            qvLog(
                "⚠️ повтор того же результата: {}→{}, len {}, через {}мс",
                lastConvDiag_->path, path, length(produced), ms);
    }
    // Replaced on every call, even outside the window, so a conversion is compared only with the
    // one directly before it.
    lastConvDiag_ = ConvDiag{produced, t, path};
}

// Cheap refusals come first, then the rescue of mixed words, then the detector, and last the soft
// filter. An empty result means the word stays as typed.
std::optional<EngineConvert::Proposal> EngineConvert::autoConversionProposal(const std::string& word,
                                                                             bool soft, bool completed) {
    if (!Warm::isReady()) return std::nullopt;
    if (layout_.currentScript() == LayoutManager::Script::other) {
        host_.silentLog("script3", "авто молчит: текущая раскладка не кириллица и не латиница");
        return std::nullopt;
    }
    if (UndoLearner::shared().isSessionProtected(word)) {
        qvLog("авто молчит: слово под session-защитой UndoLearner (len {})", length(word));
        return std::nullopt;
    }
    // A rescue returns before the context, the caret jump and the soft filter are looked at, so it
    // applies in soft mode too and leaves the jump unconsumed.
    auto rescue = LayoutDetector::mixedRescue(word);
    if (rescue.shouldConvert)
        return Proposal{Keymap::convert(word, rescue.toCyrillic), rescue.toCyrillic, true};

    // Tells the buffer whether the context is wanted for the word still being typed or for the
    // last finished one.
    bool forCurrent = !completed && !buffer_.currentWord.empty();
    auto prev = buffer_.contextWord(forCurrent);
    auto earlier = buffer_.earlierContextWord(forCurrent);

    // Taking the jump uses it up, so it can influence this word only, whatever the verdict.
    const auto jump = host_.takeCaretJump();
    bool afterCaretJump = false;
    if (jump) {
        // Longer words always count as typed after a jump. A single letter counts if a letter
        // stands to its left, and does not if a boundary does. When the left side is not known to
        // be either, an earlier backspace decides.
        if (platform::text::characterCount(word) > 1) {
            afterCaretJump = true;
        } else if (jump->left == CaretLeft::letter) {
            afterCaretJump = true;
        } else if (jump->left == CaretLeft::boundary) {
            qvLog("одиночная буква после клика: слева пусто (Accessibility) — правило прыжка снято");
        } else if (jump->backspaced) {
            afterCaretJump = true;
        } else {
            qvLog("одиночная буква после клика: стираний не было — считаю началом ввода");
        }
    }

    auto verdict = LayoutDetector::decide(word, ExceptionStore::shared(), prev, earlier, afterCaretJump);
    if (!verdict.shouldConvert) {
        host_.silentLog("keep", fmt::format("авто молчит: детектор keep (len {}, {}, раскладка(мнение)={})",
                                            length(word), scriptTag(word),
                                            layout_.currentIsCyrillicOpinion() ? "RU" : "EN"));
        return std::nullopt;
    }
    if (soft) {
        // Lowercased so that "Aaa" is seen as one repeated letter. An empty core is refused by its
        // length, and the emptiness test keeps chars[0] from being read.
        std::string core = platform::text::lowercased(Keymap::core(word));
        auto chars = platform::text::characters(core);
        bool repeated =
            !chars.empty() && std::all_of(chars.begin(), chars.end(), [&](auto& c) { return c == chars[0]; });
        if (chars.size() <= 2 || repeated) {
            host_.silentLog("soft-short", fmt::format("авто молчит: мягкий фильтр (короткое, len {}) · {}",
                                                      length(word), host_.frontAppBID()));
            return std::nullopt;
        }
        // The pause must belong to the word being judged: a finished word uses lastWordGap, one
        // still being typed uses currentWordGap.
        double gap = completed                      ? buffer_.lastWordGap
                     : !buffer_.currentWord.empty() ? buffer_.currentWordGap
                                                    : buffer_.lastWordGap;
        auto ms = static_cast<long long>(gap * 1000.0);
        // A gap of 1.2 s is logged as 1200 ms and refused; exactly 1.0 s passes.
        if (gap > 1.0) {
            host_.silentLog("soft-gap",
                            fmt::format("авто молчит: мягкий фильтр (пауза внутри слова {}мс, len {}) · {}",
                                        ms, length(word), host_.frontAppBID()));
            return std::nullopt;
        }
        host_.silentLog("soft-pass", fmt::format("мягкий режим пропускает: len {}, пауза {}мс · {}",
                                                 length(word), ms, host_.frontAppBID()));
    }
    std::string text = Keymap::smartConvert(word, verdict.toCyrillic, isRussianWord_);
    if (text == word) {
        qvLog("авто молчит: конверсия совпала с исходным (len {})", length(word));
        return std::nullopt;
    }
    return Proposal{text, verdict.toCyrillic, false};
}

// Returning false leaves the Return to its normal course. Return with a shortcut modifier is never
// touched, and neither is one with no word before it.
bool EngineConvert::convertBeforeReturn(std::uint64_t flags) {
    if (!Warm::isReady() || !settings_.enterPreConvert() || !settings_.autoEnabled() ||
        !settings_.triggerEnter() || host_.muted() || EngineServices::shared().isPaused() ||
        (flags & platform::events::Flags::shortcutModifiers) || buffer_.currentWord.empty())
        return false;
    // The layout assumed while the word was typed turned out wrong, so the buffer can't be relied
    // on; it is cleared and the Return goes through.
    if (layout_.reconcileWithReality()) {
        qvLog("enter-pre: раскладка разошлась с мнением — Enter пропущен без конверсии");
        host_.forgetLiveFix();
        host_.clearBuffer("convertBeforeReturn", __LINE__);
        return false;
    }
    if ((settings_.developerMode() && host_.frontAppIsDev()) || host_.frontAppMode() == "off") return false;
    // A copy, because the buffer's currentWord is altered below while the old text is still
    // needed.
    std::string word = buffer_.currentWord;
    // Numeric typos go before the detector; curated ones are tried further down, only for words
    // the detector keeps.
    if (auto fixed = TypoFix::shared().numericSuggestion(word)) {
        applyTypoBeforeReturn(word, *fixed, "числовая опечатка");
        return true;
    }
    auto proposal = autoConversionProposal(word, host_.frontAppMode() == "soft", false);
    if (!proposal) {
        if (auto fixed = TypoFix::shared().curatedSuggestion(word)) {
            applyTypoBeforeReturn(word, *fixed, "курируемая опечатка");
            return true;
        }
        return false;
    }
    if (!antiResonance_.allow(word, proposal->text)) {
        host_.forgetLiveFix();
        host_.clearBuffer("convertBeforeReturn", __LINE__);
        return false;
    }
    host_.beginSyntheticFlight();
    qvLog("{}(enter-pre): {} симв. → {}", proposal->rescue ? "mixed-rescue" : "convert-word", length(word),
          direction(proposal->toCyrillic));
    noteConvRepeat(word, proposal->text, "enter");
    auto wordLength = static_cast<std::int64_t>(platform::text::characterCount(word));
    // No tail has been typed yet, so just the word's characters are deleted. The fourth argument
    // is true only on the Return paths, where the key has to follow the text.
    TextReplacer::replace(wordLength, proposal->text, std::nullopt, true, host_.flightCompletion());
    // The word is rewritten while still current and only then closed by the newline; the other way
    // round there would be no current word to rewrite.
    buffer_.applyConversion(proposal->text);
    buffer_.boundary("\n", now());
    if (!proposal->rescue) UndoLearner::shared().noteConversion(word, proposal->text);
    double started = Clock::uptime();
    // Done at once, inside the event tap's callback, which is why its duration is measured and
    // logged above 5 ms.
    layout_.selectLayout(proposal->toCyrillic);
    auto ms = static_cast<long long>((Clock::uptime() - started) * 1000.0);
    if (ms > 5) qvLog("enter-pre: selectLayout занял {} мс — внутри колбэка тапа", ms);
    // Statistics, the observer and the sound are put off to keep that callback short.
    host_.laterOnMain([this] {
        settings_.setRescuedCount(settings_.rescuedCount() + 1);
        host_.layoutMaybeChanged();
        host_.playSound();
    });
    return true;
}

// Changes neither layout nor counter and plays no sound. `word` must not refer to the buffer's own
// string, which is rewritten here.
void EngineConvert::applyTypoBeforeReturn(const std::string& word, const std::string& fixed,
                                          const std::string& kind) {
    host_.beginSyntheticFlight();
    qvLog("{}(enter-pre): {} симв. исправлено", kind, length(word));
    // Drops any older fix, so the shortcut cannot undo one that belongs to text before the Return.
    lastTextFix_.reset();
    auto wordLength = static_cast<std::int64_t>(platform::text::characterCount(word));
    TextReplacer::replace(wordLength, fixed, std::nullopt, true, host_.flightCompletion());
    buffer_.applyConversion(fixed);
    buffer_.boundary("\n", now());
}

} // namespace quorvel
