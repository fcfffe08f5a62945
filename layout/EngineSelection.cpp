// The engine's operations on the selection: layout conversion, case change, translation, and typing
// the last dictation at the caret.

#include "keyboard/AXFocus.hpp"
#include "keyboard/SecureInputPolicy.hpp"
#include "keyboard/SelectionText.hpp"
#include "keyboard/TextReplacer.hpp"
#include "layout/Engine.hpp"
#include "layout/EngineDetail.hpp"
#include "layout/EngineServices.hpp"
#include "layout/Keymap.hpp"
#include "layout/TranslateDirection.hpp"
#include "layout/TranslationEngine.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/foundation/ProcessInfo.hpp"
#include "platform/text/Text.hpp"
#include "platform/ui/Application.hpp"
#include "platform/ui/Sound.hpp"
#include "settings/CueSynth.hpp"
#include "settings/L10n.hpp"
#include "settings/Log.hpp"
#include "settings/Sounds.hpp"

namespace quorvel {

using engine_detail::length;

using platform::dispatch::Queue;

namespace {

// Words of the selection for the statistics: pieces between spaces, at least one.
std::int64_t pieces(const std::string& text) {
    std::int64_t n = 0;
    bool inPiece = false;
    // Only a space ends a piece: "раз  два" counts as two, while words parted by a line feed count
    // as one. Comparing bytes works because a space byte does not occur inside a longer UTF-8
    // character.
    for (char c : text) {
        if (c == ' ') {
            inPiece = false;
        } else if (!inPiece) {
            inPiece = true;
            ++n;
        }
    }
    return std::max<std::int64_t>(n, 1);
}

// The first test covers characters of one scalar; the second also handles a letter with combining
// marks. It needs the uppercase form to differ, so a digit such as "7", equal to both of its
// forms, is not taken for lowercase.
bool isLowerCharacter(const std::string& c) {
    auto scalars = platform::text::toUtf32(c);
    if (scalars.size() == 1 && platform::text::isLowercase(scalars[0])) return true;
    return platform::text::lowercased(c) == c && platform::text::uppercased(c) != c;
}

} // namespace

// The end of a flight that wrote into the selection: a manual conversion asked for meanwhile runs.
void Engine::endSelectionFlightLater() {
    std::weak_ptr<Engine> w = weak();
    Queue::main().asyncAfter(0.3, [w] {
        auto self = w.lock();
        if (!self) return;
        // Muting ends 0.3 s after the write and before the drain, so the waiting conversion starts
        // with the flag already clear.
        self->muted_ = false;
        self->drainPendingManual();
    });
}

// A converted selection was typed: the layout follows and the words count only when it was written.
void Engine::afterSelectionTyped(bool written, bool toCyr, std::int64_t words, const std::string& line) {
    if (written) {
        layout_->selectLayout(toCyr);
        if (onLayoutMaybeChanged_) onLayoutMaybeChanged_();
        settings_.setRescuedCount(settings_.rescuedCount() + words);
        playSound();
        qvLog(line);
    }
    // Runs after a failed write too; otherwise muted_ would stay set and the waiting conversion
    // would not be started from here.
    endSelectionFlightLater();
}

// True means the selection was taken over, though a typed write may still be under way. False
// means nothing was converted, and selectionRefused_ then marks a selection that was read but
// turned down as unsuitable. Once the flight has begun, each false return has to clear muted_
// itself, because no completion will do it.
bool Engine::convertSelection() {
    QV_ASSERT_MAIN();
    selectionRefused_ = false;
    if (TextReplacer::secureInputActive()) return false;
    beginSyntheticFlight();
    auto selection = SelectionText::read();
    if (!selection) {
        muted_ = false;
        qvLog("convert-selection: выделение не прочитано — {}", buffer_.wordForConversion(false)
                                                                    ? "падаю на последнее слово"
                                                                    : "и в буфере пусто, ничего не делаю");
        return false;
    }
    const std::string& text = selection->text;
    if (selection->refusedMultiline) {
        muted_ = false;
        selectionRefused_ = true;
        qvLog(
            "convert-selection: отклонено ({} симв., в Gecko перевод строки или встроенный объект) — ничего не делаю",
            length(text));
        return false;
    }
    bool hasLineFeed = text.find('\n') != std::string::npos;
    bool hasReturn = text.find('\r') != std::string::npos;
    // Without a write-back the text came through the clipboard, and an editor with nothing
    // selected may have copied the whole current line. Hence any line break, or more than 80
    // characters, is refused below.
    if (!selection->writeBack) {
        // The exception to that refusal is an object on a canvas: one line with a single line feed
        // at its very end, no carriage return, and at most 300 characters in total. "текст\n"
        // qualifies, "а\nб\n" does not.
        bool canvas = selection->canvasNode && TextReplacer::primeFirstKey() && !text.empty() &&
                      text.back() == '\n' &&
                      text.substr(0, text.size() - 1).find('\n') == std::string::npos && !hasReturn &&
                      platform::text::characterCount(text) <= 300;
        if (canvas) return convertCanvasObject(text);
        if (hasLineFeed || hasReturn || platform::text::characterCount(text) > 80) {
            muted_ = false;
            selectionRefused_ = true;
            qvLog(
                "convert-selection: отклонено ({} симв., многострочн={}, clipboard=true) — вероятно авто-копия строки, падаю на слово",
                length(text), hasLineFeed ? "true" : "false");
            return false;
        }
    }
    bool toCyr;
    // One Cyrillic letter is enough to choose Latin as the target, so a mixed selection goes that
    // way too. Without letters the signs decide, but only if they point to one layout.
    if (platform::text::hasCyrillic(text)) {
        toCyr = false;
    } else if (hasLatinLetter(text)) {
        toCyr = true;
    } else if (auto d = Keymap::unambiguousSymbolDirection(text)) {
        toCyr = *d;
    } else {
        muted_ = false;
        qvLog("convert-selection: в выделении нет букв, а знаки спорные — не трогаю");
        return false;
    }
    std::string converted = Keymap::convert(text, toCyr);
    // Nothing would change on the screen, so the layout, the word count and the buffer are left as
    // they are.
    if (converted == text) {
        muted_ = false;
        return false;
    }
    // A missing or failed write-back is no error: the text is then typed over the selection.
    bool viaAX = selection->writeBack && selection->writeBack(converted);
    std::string line = fmt::format("convert-selection: {} симв. → {} (", length(text), toCyr ? "RU" : "EN");
    std::int64_t count = pieces(text);
    if (viaAX) {
        layout_->selectLayout(toCyr);
        if (onLayoutMaybeChanged_) onLayoutMaybeChanged_();
        settings_.setRescuedCount(settings_.rescuedCount() + count);
        // The buffered word described the text before this write, so a later conversion must not
        // rely on it.
        clearBuffer("convertSelection", __LINE__);
        playSound();
        qvLog("{}через AX)", line);
        endSelectionFlightLater();
        return true;
    }
    // Typed over the selection: what follows a write counts only once the write happened.
    std::weak_ptr<Engine> w = weak();
    // The engine is held weakly, as it may be gone when typing ends; the direction, count and log
    // line travel by value for the same reason.
    TextReplacer::insert(converted, false, 0, [w, toCyr, count, line](bool written) {
        if (auto self = w.lock()) self->afterSelectionTyped(written, toCyr, count, line + "печатью)");
    });
    clearBuffer("convertSelection", __LINE__);
    return true;
}

// Needs text that ends in a line feed, which the caller has checked. That last byte is cut off
// first and is not part of the replacement. The flight is already open, so both refusals clear
// muted_ before returning.
bool Engine::convertCanvasObject(const std::string& text) {
    std::string trimmed = text.substr(0, text.size() - 1);
    if (!platform::text::hasCyrillic(trimmed) && !hasLatinLetter(trimmed)) {
        muted_ = false;
        return false;
    }
    // As with an ordinary selection, any Cyrillic letter makes Latin the target; the test above
    // has ruled out text without letters.
    bool toCyr = !platform::text::hasCyrillic(trimmed);
    std::string converted = Keymap::convert(trimmed, toCyr);
    if (converted == trimmed) {
        muted_ = false;
        return false;
    }
    std::weak_ptr<Engine> w = weak();
    std::int64_t count = pieces(trimmed);
    std::string line =
        fmt::format("convert-selection: объект холста, {} симв. → {}", length(trimmed), toCyr ? "RU" : "EN");
    TextReplacer::replaceCanvasObjectText(converted, [w, toCyr, count, line](bool written) {
        if (auto self = w.lock()) self->afterSelectionTyped(written, toCyr, count, line);
    });
    clearBuffer("convertSelection", __LINE__);
    return true;
}

void Engine::changeSelectionCase() {
    QV_ASSERT_MAIN();
    if (muted_) return;
    if (TextReplacer::secureInputActive()) {
        Sounds::beep();
        return;
    }
    // The selection is about to change, so the last live result no longer says what stands before
    // the caret.
    liveFixLast_.clear();
    // This flight covers only the reading. It is closed right after, so the refusals below need no
    // cleanup, and a new one opens just before the write.
    beginSyntheticFlight();
    auto selection = SelectionText::read();
    muted_ = false;
    auto refuse = [](const std::string& line) {
        qvLog(line);
        Sounds::beep();
    };
    if (!selection || selection->text.empty()) return refuse("регистр: выделение не прочитано");
    if (selection->refusedMultiline)
        return refuse("регистр: отказ, в выделении Gecko перевод строки или встроенный объект — не трогаю");
    const std::string& text = selection->text;
    // A selection this large is taken for an accidental "select all"; exactly 5000 characters
    // still pass.
    if (platform::text::characterCount(text) > 5000)
        return refuse(
            fmt::format("регистр: отклонено, {} симв. — это больше похоже на случайное ⌘A", length(text)));
    // One lowercase letter anywhere turns everything to capitals, and only text without any goes
    // to lowercase. Repeated calls therefore alternate: "Привет" becomes "ПРИВЕТ", then "привет".
    auto chars = platform::text::characters(text);
    bool toUpper = std::any_of(chars.begin(), chars.end(), isLowerCharacter);
    std::string changed = toUpper ? platform::text::uppercased(text) : platform::text::lowercased(text);
    // Text without letters, such as "123", comes out the same and is refused before a second
    // flight begins.
    if (changed == text) return refuse("регистр: букв в выделении нет");
    beginSyntheticFlight();
    bool viaAX = selection->writeBack && selection->writeBack(changed);
    if (viaAX) {
        playSound();
        endSelectionFlightLater();
    } else {
        std::weak_ptr<Engine> w = weak();
        TextReplacer::insert(changed, false, 0, [w](bool written) {
            auto self = w.lock();
            if (!self) return;
            if (written) self->playSound();
            // Outside the written test on purpose: the flight has to end whether or not the text
            // went in.
            self->endSelectionFlightLater();
        });
    }
    clearBuffer("changeSelectionCase", __LINE__);
    qvLog("регистр: {} симв. → {} ({}) в {}", length(text), toUpper ? "ЗАГЛАВНЫЕ" : "строчные",
          viaAX ? "через AX" : "печатью", frontmostBundleID());
}

void Engine::pasteLastDictation() {
    QV_ASSERT_MAIN();
    // A refusal goes to the log in each case; the toast is shown only when a key is given and a
    // presenter exists.
    auto refuse = [](const char* toastKey, const std::string& line) {
        if (toastKey && EngineServices::shared().toasts)
            EngineServices::shared().toasts->showToast(L10n::t(toastKey), nullptr);
        qvLog(line);
    };
    // Checked first and without a toast, since the engine's own typing is still under way and will
    // end by itself.
    if (mutedStuckCheck()) return refuse(nullptr, "последняя диктовка: синтетика в полёте, пропускаю");
    if (EngineServices::shared().voice && EngineServices::shared().voice->isBusyWithDictation())
        return refuse("voice.pasteLastBusy",
                      "последняя диктовка: идёт запись или расшифровка, вставлять рано");
    auto* history = EngineServices::shared().history;
    if (history && history->isLocked())
        return refuse("voice.pasteLastLocked", "последняя диктовка: не вставляем, история под паролем");
    if (!settings_.voiceHistoryEnabled())
        return refuse("voice.pasteLastNoHistory", "последняя диктовка: история диктовок выключена");
    // With our own window in front, the text would land there and not in the user's document.
    if (platform::ui::Application::shared().isActive())
        return refuse("voice.pasteLastOurWindow", "последняя диктовка: активно наше окно, не вставляю");
    auto text = history ? history->lastVisibleText() : std::nullopt;
    if (!text || text->empty()) {
        // Two different reasons for having no text: dictations exist but none can be shown now, or
        // there has not been one yet.
        if (history && history->hasAnyDictation())
            return refuse("menu.copyLastEmpty", "последняя диктовка: нечего вставлять (просрочена)");
        return refuse("voice.pasteLastNever", "последняя диктовка: нечего вставлять (ни одной)");
    }
    std::string description = fmt::format("вставка последней диктовки {} симв.", length(*text));
    // Asked before the buffer is cleared and the flight opened, so a refusal here leaves the
    // engine's state untouched.
    if (!SecureInputPolicy::canWrite([description] { return description; }))
        return refuse("voice.pasteLastSecure", "последняя диктовка: Secure Input не даёт писать");
    clearBuffer("pasteLastDictation", __LINE__);
    liveFixLast_.clear();
    beginSyntheticFlight();
    std::weak_ptr<Engine> w = weak();
    // The result is ignored because no layout or count depends on it; only the flight must be
    // closed.
    TextReplacer::insert(*text, false, 0, [w](bool) {
        if (auto self = w.lock()) self->endSyntheticFlight();
    });
    qvLog("последняя диктовка: вставляю {} симв.", length(*text));
}

namespace {

// The focused element and its selected text as accessibility reports them, to tell after a wait
// whether the user moved on; both empty where accessibility does not answer.
struct SelectionSnapshot {
    platform::accessibility::ElementRef element;
    std::optional<std::string> selectedText;
    bool operator==(const SelectionSnapshot&) const = default;
};

// The steps fill the snapshot one at a time, so a failure leaves the later fields empty: an
// element can be known while its selected text is not.
SelectionSnapshot snapshotSelection() {
    SelectionSnapshot snap;
    auto focused = AXFocus::focusedRange(0.2f, false);
    if (!focused || !focused->element) return snap;
    snap.element = focused->element;
    platform::accessibility::AXValue value;
    if (focused->element->copyAttributeValue("AXSelectedText", value) ==
        platform::accessibility::AXError::success)
        if (auto* text = std::get_if<std::string>(&value)) snap.selectedText = *text;
    return snap;
}

} // namespace

void Engine::playTranslateCue() {
    if (!settings_.translateSoundEnabled()) return;
    std::string name = settings_.translateSoundName();
    if (name.empty()) return;
    double volume = settings_.translateSoundVolume();
    if (name == "quorvel") {
        // Only the synthesised cue is kept, so a new one can cut off the one before it; sounds
        // chosen by name are started and not held.
        if (translateCue_) translateCue_->stop();
        translateCue_ = Sounds::play([] { return platform::ui::Sound::fromData(CueSynth::translateData()); },
                                     volume, "translate");
        return;
    }
    Sounds::play([name] { return platform::ui::Sound::named(name); }, volume, "translate");
}

void Engine::translateSelection() {
    QV_ASSERT_MAIN();
    if (muted_) return;
    if (TextReplacer::secureInputActive()) {
        Sounds::beep();
        return;
    }
    liveFixLast_.clear();
    if (platform::foundation::ProcessInfo::operatingSystemVersion().major < 15) {
        qvLog("translate: нужна macOS 15");
        Sounds::beep();
        return;
    }
    // One translation at a time: a second one would write over the selection the first one read.
    if (translationPending_) {
        qvLog("translate: прошлый перевод ещё не записан — этот не начинаю");
        Sounds::beep();
        return;
    }
    // Muted only while the selection is read. The translation can take long, and live fixes must
    // keep working until the write opens a flight of its own.
    beginSyntheticFlight();
    auto selection = SelectionText::read();
    muted_ = false;
    if (!selection) {
        qvLog("translate: выделение не прочитано");
        Sounds::beep();
        return;
    }
    if (selection->refusedMultiline) {
        qvLog("translate: отказ, в выделении Gecko перевод строки или встроенный объект — не трогаю");
        Sounds::beep();
        return;
    }
    std::string text = selection->text;
    LanguagePair pair = TranslateDirection::of(text);
    qvLog("translate: {} симв. {}→{}…", length(text), pair.from, pair.to);
    // Taken before the first asynchronous call, so it describes the selection that was read. The
    // closure keeps a copy and takes a new snapshot each time it is called.
    SelectionSnapshot before = snapshotSelection();
    std::function<bool()> unchanged = [before] { return snapshotSelection() == before; };
    // Set before the request and cleared on both ways out: when the language pack is missing, and
    // at the start of writeTranslation.
    translationPending_ = true;
    std::weak_ptr<Engine> w = weak();
    // Copied out of the selection, because the callbacks can run after this method has returned.
    auto writeBack = selection->writeBack;
    TranslationEngine::shared().isInstalled(
        pair.from, pair.to, [w, text, pair, unchanged, writeBack](bool installed) {
            auto self = w.lock();
            if (!self) return;
            if (!installed) {
                self->translationPending_ = false;
                qvLog("translate: языковой пакет {}→{} не установлен", pair.from, pair.to);
                if (EngineServices::shared().banner) {
                    // The offered download asks for both directions, whichever one was needed now.
                    BannerPresenter::Action download{L10n::t("tr.download"), true, [] {
                                                         TranslationEngine::shared().presentDownload(
                                                             {{"ru", "en"}, {"en", "ru"}}, [](bool) {});
                                                     }};
                    EngineServices::shared().banner->show(L10n::t("tr.needPackTitle"),
                                                          L10n::t("tr.needPackBody"), {download}, 0, nullptr,
                                                          nullptr);
                }
                return;
            }
            TranslationEngine::shared().translate(
                text, pair.from, pair.to,
                [w, text, unchanged, writeBack](std::optional<std::string> translated) {
                    if (auto again = w.lock())
                        again->writeTranslation(text, translated, unchanged, writeBack);
                });
        });
}

void Engine::writeTranslation(const std::string& text, const std::optional<std::string>& translated,
                              const std::function<bool()>& unchanged,
                              const SelectionText::WriteBack& writeBack) {
    // Cleared before any return below, so an empty result or a changed selection does not block
    // the next translation.
    translationPending_ = false;
    if (!translated || *translated == text) {
        qvLog("translate: пусто/без изменений");
        return;
    }
    // The user may have moved on while the translation was made: never write over something else.
    if (muted_ || !unchanged()) {
        qvLog("translate: выделение сменилось, пока шёл перевод — не записываю");
        Sounds::beep();
        return;
    }
    playTranslateCue();
    beginSyntheticFlight();
    bool viaAX = writeBack && writeBack(*translated);
    std::string line = fmt::format("translate: {} симв. записано ", length(*translated));
    if (viaAX) {
        endSelectionFlightLater();
        qvLog("{}через AX в {}", line, frontmostBundleID());
    } else {
        std::weak_ptr<Engine> w = weak();
        // The app name is put into the line now, because another app may be in front by the time
        // the typing ends.
        std::string typedLine = fmt::format("{}печатью в {}", line, frontmostBundleID());
        TextReplacer::insert(*translated, false, 0, [w, typedLine](bool written) {
            auto self = w.lock();
            if (!self) return;
            if (written) qvLog(typedLine);
            self->endSelectionFlightLater();
        });
    }
    clearBuffer("translateSelection", __LINE__);
}

} // namespace quorvel
