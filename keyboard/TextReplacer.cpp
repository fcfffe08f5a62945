/*
 * Writes text into other applications as key events stamped with the program's marker. insert,
 * replace and replaceCanvasObjectText type on one serial queue, so their jobs do not interleave;
 * each asks SecureInputPolicy before typing, paces the keys through wait() and reports through
 * complete() on the main queue. replace first tries to edit the program's own text view directly
 * and types the text only if that fails. replaceInline uses neither queue nor waits: it builds the
 * whole batch before posting the first event. All typed text passes through forEachChunk, which
 * cuts it to fit one key event.
 */
#include "keyboard/TextReplacer.hpp"

#include <mutex>

#include "keyboard/AXScreenCheck.hpp"
#include "keyboard/RivalTapWatch.hpp"
#include "keyboard/SecureInputPolicy.hpp"
#include "keyboard/SpotlightWatch.hpp"
#include "keyboard/SyntheticMarkers.hpp"
#include "platform/context/ProcessContext.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/events/EventSource.hpp"
#include "platform/events/EventTap.hpp"
#include "platform/events/WindowList.hpp"
#include "platform/text/Text.hpp"
#include "platform/ui/Application.hpp"
#include "settings/Log.hpp"

namespace quorvel::TextReplacer {

namespace ev = platform::events;
namespace text = platform::text;
using platform::dispatch::Queue;

namespace {

constexpr std::uint16_t kBackspace = ev::Keys::deleteKey;
constexpr std::uint16_t kForwardDelete = ev::Keys::forwardDelete;
constexpr std::uint16_t kReturn = ev::Keys::returnKey;
constexpr std::uint16_t kEscape = ev::Keys::escape;
constexpr std::uint16_t kF18 = ev::Keys::f18;
// The key code under which typed text travels; the characters come from the Unicode string set on
// the event.
constexpr std::uint16_t kCarrier = ev::Keys::a;
// UTF-16 units per event, and the size of forEachChunk's buffer, so it must stay at least 2 to
// hold a surrogate pair.
constexpr std::size_t kChunk = 12;

// Held by the process context.
struct SleeperState {
    std::mutex lock;
    Sleeper sleeper;
};
SleeperState& sleeperState() { return platform::ProcessContext::current().get<SleeperState>(); }

// The sleeper is copied under the lock and run outside it, so a long wait does not block
// setSleeper. The default sleep blocks the calling thread.
void wait(std::uint32_t micros) {
    Sleeper s;
    {
        std::lock_guard lock(sleeperState().lock);
        s = sleeperState().sleeper;
    }
    if (s)
        s(micros);
    else
        platform::dispatch::sleepFor(micros / 1e6);
}

// Below a rival tap unless the Spotlight panel is open; decided for each event.
ev::EventTapLocation postingLocation() {
    if (!SpotlightWatch::isOpen() && RivalTapWatch::present()) return ev::EventTapLocation::annotatedSession;
    return ev::EventTapLocation::hid;
}

// The flags are set even when they are 0, so the key carries just the modifiers asked for. Gives
// null when the event cannot be created, which postOne skips.
ev::EventRef makeKey(const std::shared_ptr<ev::EventSource>& source, std::uint16_t keyCode, bool down,
                     std::uint64_t flags, std::u16string_view unicode = {}) {
    auto e = ev::Event::createKeyboardEvent(source, keyCode, down);
    if (!e) return nullptr;
    e->setFlags(flags);
    e->setIntegerValueField(ev::EventField::eventSourceUserData, qvSyntheticMarker());
    if (!unicode.empty()) e->keyboardSetUnicodeString(unicode);
    return e;
}

void postOne(const ev::EventRef& e) {
    if (e) ev::post(postingLocation(), e);
}

void postKey(std::uint16_t keyCode, const std::shared_ptr<ev::EventSource>& source, std::uint64_t mods) {
    postOne(makeKey(source, keyCode, true, mods));
    wait(900);
    postOne(makeKey(source, keyCode, false, mods));
}

void typeUnicode(const std::string& s, const std::shared_ptr<ev::EventSource>& source) {
    // The pause follows each down and up pair, not each event: 30 Latin letters go out as chunks
    // of 12, 12 and 6 with 2400 µs of waiting in all.
    for (auto& chunk : chunks(text::toUtf16(s))) {
        postOne(makeKey(source, kCarrier, true, 0, chunk));
        postOne(makeKey(source, kCarrier, false, 0, chunk));
        wait(800);
    }
}

std::shared_ptr<ev::EventSource> privateSource() {
    return ev::EventSource::create(ev::EventSourceStateID::privateState);
}

void complete(const Completion& completion, bool written) {
    if (completion) Queue::main().async([completion, written] { completion(written); });
}

std::string length(const std::string& s) { return std::to_string(text::characterCount(s)); }

// The inline fixes' own event source, made on first use. Held by the process context.
struct InlineEventSource {
    std::shared_ptr<ev::EventSource> source = ev::EventSource::create(ev::EventSourceStateID::privateState);
};
const std::shared_ptr<ev::EventSource>& inlineSource() {
    return platform::ProcessContext::current().get<InlineEventSource>().source;
}

// The program's own editable text view in front: edit it directly instead of typing into it.
bool replaceInOwnField(std::int64_t deleteCount, const std::string& replacement) {
    // The view is touched on the main thread only. Any other thread blocks here until the main
    // queue has run the edit, so it must not be called from work the main thread is waiting for.
    if (!platform::dispatch::isMainThread()) {
        bool done = false;
        Queue::main().sync([&] { done = replaceInOwnField(deleteCount, replacement); });
        return done;
    }
    if (SpotlightWatch::isOpen()) return false;
    auto& app = platform::ui::Application::shared();
    if (!app.isActive()) return false;
    auto window = app.keyWindow();
    if (!window) return false;
    auto view = window->firstResponderTextView();
    if (!view || !view->isEditable()) return false;
    auto selected = view->selectedRange();
    std::size_t erase = static_cast<std::size_t>(std::max<std::int64_t>(deleteCount, 0));
    // Only a bare caret with enough text before it qualifies. With the caret at 5 and 3 to erase
    // the range becomes {2, 3}; with the caret at 2 the edit is refused, which also keeps the
    // subtraction below from wrapping around.
    if (selected.length != 0 || selected.location < erase) return false;
    platform::ui::TextView::Range range{selected.location - erase, erase};
    // The view or its delegate may veto the change; the false result then sends replace() down the
    // keystroke path.
    if (!view->shouldChangeText(range, replacement)) return false;
    view->insertText(replacement, range);
    view->didChangeText();
    qvLog("synth: своё поле — заменили напрямую (-{}+{}), без синтетики", erase, length(replacement));
    return true;
}

} // namespace

Queue& synthQueue() {
    static auto& q = Queue::makeLastingSerial("ru.quorvel.synth", platform::dispatch::QoS::userInteractive);
    return q;
}

void setSleeper(Sleeper sleeper) {
    std::lock_guard lock(sleeperState().lock);
    sleeperState().sleeper = std::move(sleeper);
}

bool secureInputActive() { return ev::isSecureEventInputEnabled(); }

namespace {

// Hands `emit` the chunks of the text in order, without building them: clusters are gathered while
// they fit, and a cluster longer than a chunk is cut between code points, never inside a surrogate
// pair.
template <class Emit> void forEachChunk(std::string_view utf8, Emit&& emit) {
    char16_t current[kChunk];
    std::size_t used = 0;
    // Emits a view into the buffer that the next chunk overwrites, so the receiver must copy what
    // it keeps. The check for used means that empty text gives no chunk at all.
    auto flush = [&] {
        if (used > 0) emit(std::u16string_view(current, used));
        used = 0;
    };
    auto append = [&](char32_t c) {
        if (c <= 0xFFFF) {
            current[used++] = static_cast<char16_t>(c);
        } else {
            // The constant 0xD7C0 already has the 0x10000 offset of surrogate pairs taken out:
            // U+1F600 gives 0xD7C0 + 0x7D = 0xD83D, then 0xDC00 | 0x200 = 0xDE00.
            current[used++] = static_cast<char16_t>(0xD7C0 + (c >> 10));
            current[used++] = static_cast<char16_t>(0xDC00 | (c & 0x3FF));
        }
    };
    text::CharacterViews clusters(utf8);
    for (std::string_view cluster : clusters) {
        std::size_t units = text::utf16Count(cluster);
        // Keeps a cluster whole by starting a new chunk for it: with 11 units gathered, an emoji
        // of 2 units would make 13, so the 11 go out first.
        if (used + units > kChunk) flush();
        for (std::size_t i = 0; i < cluster.size();) {
            char32_t c = text::decodeScalar(cluster, i);
            // Fires only inside a cluster longer than a chunk: of seven code points of 2 units
            // each, six fill the 12 units and the seventh opens the next chunk.
            if (used + (c > 0xFFFF ? 2 : 1) > kChunk) flush();
            append(c);
        }
    }
    flush();
}

} // namespace

std::vector<std::u16string> chunks(std::u16string_view utf16) {
    std::vector<std::u16string> out;
    forEachChunk(text::fromUtf16(utf16), [&](std::u16string_view chunk) { out.emplace_back(chunk); });
    return out;
}

void insert(const std::string& s, bool thenReturn, std::uint64_t returnMods, Completion completion) {
    synthQueue().async([s, thenReturn, returnMods, completion] {
        // Asked on the queue right before typing, not when insert() is called, because the job may
        // have waited behind others while the answer changed.
        bool allowed = SecureInputPolicy::canWrite([&] { return "insert " + length(s) + " симв."; });
        if (!allowed) {
            qvLog("synth: писать нельзя — insert({} симв.) пропущен", length(s));
            complete(completion, false);
            return;
        }
        auto source = privateSource();
        typeUnicode(s, source);
        if (thenReturn) {
            wait(1800);
            postKey(kReturn, source, returnMods);
        }
        complete(completion, true);
    });
}

void replace(std::int64_t deleteCount, const std::string& s,
             std::optional<std::uint32_t> firstKeySettleMicros, bool thenReturn, Completion completion) {
    // Tried on the caller's thread before anything is queued. On success the completion reports
    // the edit alone and may run before the Return is sent.
    if (replaceInOwnField(deleteCount, s)) {
        complete(completion, true);
        if (thenReturn)
            synthQueue().async([] {
                wait(1800);
                postKey(kReturn, privateSource(), 0);
            });
        return;
    }
    double enqueued = platform::dispatch::Clock::uptime();
    synthQueue().async([=] {
        double started = platform::dispatch::Clock::uptime();
        bool allowed = SecureInputPolicy::canWrite(
            [&] { return "replace -" + std::to_string(deleteCount) + "+" + length(s); });
        if (!allowed) {
            qvLog("synth: писать нельзя — replace(-{}+{}) пропущен", deleteCount, length(s));
            complete(completion, false);
            return;
        }
        auto source = privateSource();
        std::uint32_t settle = firstKeySettleMicros.value_or(settleMicros);
        std::int64_t erase = std::max<std::int64_t>(deleteCount, 0);
        // With nothing to erase, typing starts without the settle pause; a negative count is
        // treated as 0.
        if (deleteCount >= 1) {
            wait(settle);
            // A selection would swallow the first Backspace: clear it first.
            if (SpotlightWatch::isOpen() || AXScreenCheck::hasSelection().value_or(false)) {
                // Forward Delete removes the selection, so the Backspaces that follow still match
                // the count. With the panel closed, no answer from hasSelection is taken as no
                // selection.
                postKey(kForwardDelete, source, 0);
                wait(1800);
            }
        }
        // Each Backspace costs 900 + 1800 µs of waiting, so erasing 10 characters takes at least
        // 27 ms with the default sleeper.
        for (std::int64_t i = 0; i < erase; ++i) {
            postOne(makeKey(source, kBackspace, true, 0));
            wait(900);
            postOne(makeKey(source, kBackspace, false, 0));
            wait(1800);
        }
        typeUnicode(s, source);
        if (thenReturn) {
            wait(1800);
            postKey(kReturn, source, 0);
        }
        double ended = platform::dispatch::Clock::uptime();
        auto ms = [](double a, double b) { return std::to_string(static_cast<long long>((b - a) * 1000)); };
        qvLog("synth: replace −{}+{} · очередь {}мс · синтез {}мс · пауза {}мс", erase, length(s),
              ms(enqueued, started), ms(started, ended), settle / 1000);
        complete(completion, true);
    });
}

// Runs wholly on the caller's thread, and the caller's post decides where the events go, not
// postingLocation(). A negative count, a missing event source, a failed event or an empty job
// gives false with nothing posted.
bool replaceInline(std::int64_t deleteCount, const std::string& s, const TapPostFunction& post) {
    if (deleteCount < 0) return false;
    auto& source = inlineSource();
    if (!source) return false;
    std::vector<ev::EventRef> events;
    // Room for a pair per Backspace and three pairs more, such as a Forward Delete and two chunks;
    // longer text merely makes the vector grow.
    events.reserve(static_cast<std::size_t>(2 * deleteCount + 6));
    auto add = [&](std::uint16_t key, bool down, std::u16string_view unicode = {}) {
        auto e = makeKey(source, key, down, 0, unicode);
        // A null event is stored too, but the false result clears ok, and the batch is then never
        // posted.
        events.push_back(e);
        return e != nullptr;
    };
    // hasSelection is not asked here, unlike in replace(), so the Forward Delete depends on the
    // panel alone.
    bool ok = true;
    if (deleteCount > 0 && SpotlightWatch::isOpen())
        ok = add(kForwardDelete, true) && add(kForwardDelete, false);
    for (std::int64_t i = 0; ok && i < deleteCount; ++i) ok = add(kBackspace, true) && add(kBackspace, false);
    forEachChunk(s, [&](std::u16string_view chunk) {
        // After a failure the remaining chunks are still walked, but the short circuit creates no
        // more events.
        ok = ok && add(kCarrier, true, chunk) && add(kCarrier, false, chunk);
    });
    if (!ok || events.empty()) return false;
    for (auto& e : events) post(e);
    return true;
}

// No Backspace is sent, so the old text goes only if Return opens the object for editing with its
// text selected; Escape then ends the editing.
void replaceCanvasObjectText(const std::string& s, Completion completion) {
    synthQueue().async([s, completion] {
        bool allowed =
            SecureInputPolicy::canWrite([&] { return "замена текста объекта, " + length(s) + " симв."; });
        if (!allowed) {
            qvLog("synth: писать нельзя — замена текста объекта пропущена");
            complete(completion, false);
            return;
        }
        auto source = privateSource();
        postKey(kReturn, source, 0);
        // Gives the application 60 ms to open its editor before the first character; the 20 ms
        // further down let the last characters arrive before Escape.
        wait(60000);
        typeUnicode(s, source);
        wait(20000);
        postKey(kEscape, source, 0);
        complete(completion, true);
    });
}

void warmUpInline() {
    auto& source = inlineSource();
    if (!source) return;
    // The events are built and dropped without being posted. Together with the source made above,
    // this moves first-use costs out of the first replaceInline() call.
    for (int i = 0; i < 8; ++i) {
        makeKey(source, kBackspace, true, 0);
        makeKey(source, kCarrier, true, 0, u"прогрев");
    }
}

// Command exists only as a flag on both events; no press of the Command key itself is sent. The
// location is fixed, so a rival tap does not change it.
void postCommandKey(std::uint16_t keyCode) {
    auto source = ev::EventSource::create(ev::EventSourceStateID::combinedSessionState);
    for (bool down : {true, false})
        if (auto e = makeKey(source, keyCode, down, ev::Flags::command))
            ev::post(ev::EventTapLocation::hid, e);
}

// Sends a spare F18 so that, if the application loses the first key after the copy, no Backspace
// or character is lost. Blocks the caller for about 2.4 ms by default, and returns at once when
// primeFirstKey() is off.
void sacrificeKeyAfterClipboardRead() {
    if (!primeFirstKey()) return;
    auto source = privateSource();
    postOne(makeKey(source, kF18, true, 0));
    wait(1200);
    postOne(makeKey(source, kF18, false, 0));
    wait(1200);
    qvLog("жертва после ⌘C отправлена (Chromium/Electron)");
}

} // namespace quorvel::TextReplacer
