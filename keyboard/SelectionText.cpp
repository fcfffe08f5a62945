/*
 * Gets the selected text of the focused element through accessibility and, when that yields
 * nothing, by posting Command-C and borrowing the pasteboard. An accessibility result carries a
 * write-back function: for Gecko programs it just returns false, for others it sets the selected
 * text and reads it back to judge the outcome. The pasteboard is saved before the copy and
 * restored after it, inside an owned window that stays open while a late copy may still arrive. A
 * separate query tells whether a letter stands to the left of the caret.
 */
#include "keyboard/SelectionText.hpp"

#include <atomic>
#include <mutex>
#include <unordered_map>

#include "keyboard/PasteboardOwnership.hpp"
#include "keyboard/PasteboardSnapshot.hpp"
#include "keyboard/SyntheticMarkers.hpp"
#include "keyboard/TextReplacer.hpp"
#include "platform/context/ProcessContext.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/events/EventSource.hpp"
#include "platform/events/EventTap.hpp"
#include "platform/events/KeyCodes.hpp"
#include "platform/text/Text.hpp"
#include "platform/ui/Pasteboard.hpp"
#include "platform/ui/Workspace.hpp"
#include "settings/Log.hpp"

namespace quorvel::SelectionText {

namespace ax = platform::accessibility;
namespace ev = platform::events;
namespace text = platform::text;
using platform::dispatch::Queue;
using platform::ui::Pasteboard;
using platform::ui::PasteboardItem;

namespace {

// Long enough for a slow application, short enough not to freeze the event tap.
constexpr float kSelectionTimeout = 0.25f;

// The process's state of the selection reader, held by its context.
struct State {
    std::mutex lock;
    // Holds results of the look into the bundle, by bundle identifier. Identifiers from the fixed
    // list are answered before the cache is reached.
    std::unordered_map<std::string, bool> geckoCache;
    // When empty, the workspace is asked for the frontmost application instead.
    std::function<std::string()> frontmost;
};
State& state() { return platform::ProcessContext::current().get<State>(); }

const std::set<std::string>& geckoBundleIDs() {
    static const std::set<std::string> ids = {
        "org.mozilla.firefox",        "org.mozilla.firefoxdeveloperedition",
        "org.mozilla.nightly",        "org.mozilla.thunderbird",
        "org.mozilla.seamonkey",      "org.torproject.torbrowser",
        "net.mullvad.mullvadbrowser", "io.gitlab.librewolf-community",
        "app.zen-browser.zen",        "net.waterfox.waterfox",
        "one.ablaze.floorp",          "eu.betterbird.Betterbird",
    };
    return ids;
}

std::string frontmostBundleID() {
    std::function<std::string()> provider;
    {
        auto& s = state();
        std::lock_guard lock(s.lock);
        // Copied under the lock and called after its release, so a provider that calls back into
        // this code and needs the same lock doesn't deadlock.
        provider = s.frontmost;
    }
    if (provider) return provider();
    auto app = platform::ui::Workspace::shared().frontmostApplication();
    return app ? app->bundleIdentifier : std::string();
}

std::string chars(const std::string& s) { return std::to_string(text::characterCount(s)); }

// Gives nothing when the read fails or the value isn't a string, but passes an empty string on as
// it is, because rereadVerdict treats the two differently. `code` is filled in either case.
std::optional<std::string> selectedTextOf(const ax::ElementRef& element, ax::AXError* code = nullptr) {
    ax::AXValue v;
    auto err = element->copyAttributeValue("AXSelectedText", v);
    if (code) *code = err;
    if (err != ax::AXError::success) return std::nullopt;
    if (auto* s = std::get_if<std::string>(&v)) return *s;
    return std::nullopt;
}

// A copy that lands after the wait is still ours: undo it when it comes, within a while.
void undoLateCopy(std::int64_t before, std::vector<PasteboardItem> saved, int ticksLeft) {
    // Arms itself again every 10 ms instead of blocking the main thread. Started with 100 ticks it
    // looks 101 times, so for about a second, and hands the saved items on from round to round.
    Queue::main().asyncAfter(0.01, [before, saved = std::move(saved), ticksLeft]() mutable {
        auto& pb = Pasteboard::general();
        if (pb.changeCount() != before) {
            qvLog("selection clipboard: копия пришла с опозданием ({}→{}) — буфер восстановлен", before,
                  pb.changeCount());
            PasteboardSnapshot::restore(pb, saved);
            // Each way out closes the window that readViaClipboard opened, exactly once. A round
            // that arms the next one leaves it open.
            PasteboardOwnership::endOwnedWindow();
            return;
        }
        if (ticksLeft <= 0) {
            PasteboardOwnership::endOwnedWindow();
            return;
        }
        undoLateCopy(before, std::move(saved), ticksLeft - 1);
    });
}

bool containsCaseInsensitive(const std::string& haystack, const std::string& needle) {
    // Just the haystack is lowercased, so the needle must be passed in lower case.
    return text::lowercased(haystack).find(needle) != std::string::npos;
}

} // namespace

void setFrontmostBundleIDProvider(std::function<std::string()> provider) {
    auto& s = state();
    std::lock_guard lock(s.lock);
    s.frontmost = std::move(provider);
}

bool isGeckoBundleID(const std::string& bundleID) { return geckoBundleIDs().count(bundleID) > 0; }

bool isGecko(const std::string& bundleID, const std::optional<std::filesystem::path>& bundleURL) {
    // The cheap tests go first: the fixed list, then the cache, and last the disk, where a program
    // missing from the list is recognised by the XUL library in its bundle.
    if (isGeckoBundleID(bundleID)) return true;
    auto& s = state();
    {
        std::lock_guard lock(s.lock);
        if (!bundleID.empty())
            if (auto it = s.geckoCache.find(bundleID); it != s.geckoCache.end()) return it->second;
    }
    // Not cached, so a later call that does bring a path can still look into the bundle.
    if (!bundleURL) return false;
    // With an error code the check doesn't throw, and a path that can't be examined gives false.
    // The lock is not held during the disk access; two threads may both look, and each then stores
    // its result.
    std::error_code ec;
    bool gecko = std::filesystem::exists(*bundleURL / "Contents/MacOS/XUL", ec);
    // An empty identifier is not stored, or unrelated programs without one would share an answer.
    if (!bundleID.empty()) {
        std::lock_guard lock(s.lock);
        s.geckoCache[bundleID] = gecko;
    }
    return gecko;
}

// True for text with a line break or an embedded-object character: "ab" gives false, "a\nb" true.
bool typingUnsafeInGecko(const std::string& s) {
    for (char32_t c : text::toUtf32(s))
        if (text::isNewline(c) || c == 0xFFFC) return true;
    return false;
}

// Meant for text that typingUnsafeInGecko has already turned down: the second reason is returned
// without a check of its own. When both kinds of character occur, the line break is named.
std::string geckoRefusalReason(const std::string& s) {
    for (char32_t c : text::toUtf32(s))
        if (text::isNewline(c)) return "перевод строки в Gecko (печать переводов строк туда не проверена)";
    return "встроенный объект U+FFFC в Gecko (печать заменила бы его значком)";
}

// In a Gecko program "abc" is typed and "a\nb" refused; elsewhere both go through accessibility.
AXWritePath axWritePath(bool gecko, const std::string& s) {
    if (!gecko) return AXWritePath::ax;
    return typingUnsafeInGecko(s) ? AXWritePath::refuse : AXWritePath::typing;
}

// The accessibility function holds its own copies of the element reference and the original text,
// so it can run after read() has returned.
WriteBack makeWriteBack(AXWritePath path, const ax::ElementRef& element, const std::string& original) {
    if (path == AXWritePath::ax)
        return [element, original](const std::string& replacement) {
            return write(element, replacement, original);
        };
    // Typing and refusal share this function, which touches nothing. read() passes the refusal on
    // separately, as a flag in the Selection.
    return [](const std::string&) { return false; };
}

Verdict rereadVerdict(const std::optional<std::string>& now, const std::string& newText,
                      const std::optional<std::string>& original) {
    // The order of the tests counts. An unreadable or empty selection is no evidence against the
    // write, so it passes. The new text is compared before the old one, so a replacement equal to
    // the original still counts as done. With "abc" replaced by "xyz", reading "xyz" is a success,
    // while "abc" means the write was accepted without effect.
    if (!now) return {true, "не прочиталось, доверяю записи"};
    if (now->empty()) return {true, "пусто (выделение схлопнулось)"};
    if (*now == newText) return {true, "новый текст"};
    if (original && *now == *original) return {false, "прежний текст, " + chars(*now) + " симв."};
    return {false, "другое, " + chars(*now) + " симв."};
}

bool write(const ax::ElementRef& element, const std::string& replacement,
           const std::optional<std::string>& original) {
    element->setMessagingTimeout(kSelectionTimeout);
    auto err = element->setAttributeValue("AXSelectedText", replacement);
    if (err != ax::AXError::success) {
        qvLog("selection write: AX-запись отклонена, код {} → печатью", static_cast<int>(err));
        return false;
    }
    // A success code shows just that the application took the request, so the selection is read
    // again to see what became of it.
    ax::AXError rereadCode = ax::AXError::success;
    auto now = selectedTextOf(element, &rereadCode);
    auto verdict = rereadVerdict(now, replacement, original);
    std::string code =
        rereadCode != ax::AXError::success ? fmt::format(", код {}", static_cast<int>(rereadCode)) : "";
    qvLog("selection write: AX принял {} симв., перечитано: {}{} → {}", chars(replacement), verdict.label,
          code, verdict.ok ? "готово" : "печатью");
    return verdict.ok;
}

std::optional<Selection> read() {
    auto system = ax::Element::systemWide();
    system->setMessagingTimeout(kSelectionTimeout);
    ax::AXValue focused;
    ax::ElementRef element;
    std::optional<std::string> selected;
    if (system->copyAttributeValue("AXFocusedUIElement", focused) == ax::AXError::success)
        if (auto* e = std::get_if<ax::ElementRef>(&focused); e && *e) {
            element = *e;
            element->setMessagingTimeout(kSelectionTimeout);
            selected = selectedTextOf(element);
        }
    std::string front = frontmostBundleID();
    // Empty text is treated like a failed read and leads to the clipboard attempt.
    if (element && selected && !selected->empty()) {
        std::string bundleID;
        std::optional<std::filesystem::path> bundleURL;
        int pid = 0;
        // The element's own process is looked up because it can differ from the application in
        // front, and the Gecko test must judge the program that will receive the write.
        bool identified = false;
        if (element->getPid(pid) == ax::AXError::success && pid >= 1)
            for (auto& app : platform::ui::Workspace::shared().runningApplications())
                if (app.pid == pid && !app.bundleIdentifier.empty()) {
                    bundleID = app.bundleIdentifier;
                    if (!app.bundlePath.empty()) bundleURL = app.bundlePath;
                    identified = true;
                }
        // With no owner found, the front application stands in. Its path is used just when the
        // identifiers agree: a provider may have named another program, or the front may have
        // changed since it was asked.
        if (!identified) {
            bundleID = front;
            auto app = platform::ui::Workspace::shared().frontmostApplication();
            if (app && app->bundleIdentifier == front && !app->bundlePath.empty())
                bundleURL = app->bundlePath;
        }
        auto path = axWritePath(isGecko(bundleID, bundleURL), *selected);
        bool refused = false;
        std::string label = qvLogValue(bundleID);
        if (front != bundleID) label += " (спереди " + qvLogValue(front) + ")";
        std::string line = fmt::format("selection: AX, {} симв., {}", chars(*selected), label);
        switch (path) {
        case AXWritePath::ax: line += " → запись через AX"; break;
        case AXWritePath::typing:
            line += " → запись печатью (Gecko: его AX-запись портит текст вокруг выделения)";
            break;
        case AXWritePath::refuse:
            line += " → отказ: " + geckoRefusalReason(*selected);
            refused = true;
            break;
        }
        qvLog(line);
        return Selection{*selected, makeWriteBack(path, element, *selected), refused, false};
    }
    bool canvas = false;
    auto copied = readViaClipboard(&canvas);
    if (!copied) {
        qvLog("selection: не прочитано ни AX, ни буфером, {}", qvLogValue(front));
        return std::nullopt;
    }
    qvLog("selection: через буфер (Cmd+C), {} симв., {}", chars(*copied), qvLogValue(front));
    TextReplacer::sacrificeKeyAfterClipboardRead();
    // The write-back is null for clipboard text, so it has to be tested before it is called.
    return Selection{*copied, nullptr, false, canvas};
}

std::optional<std::string> readViaClipboard(bool* canvasNode) {
    if (canvasNode) *canvasNode = false;
    auto& pb = Pasteboard::general();
    // Taken before the keystroke goes out; a quick copy would otherwise be included in the count
    // and go unnoticed.
    std::int64_t before = pb.changeCount();
    PasteboardOwnership::beginOwnedWindow();
    // Also before the keystroke, since afterwards the board may already hold the copy instead of
    // the user's contents.
    auto saved = PasteboardSnapshot::take(pb);

    TextReplacer::postCommandKey(ev::Keys::c); // Command-C

    bool landed = false;
    // Waits up to 25 slices of 10 ms, about a quarter of a second, and stops at the first change.
    // Running the loop instead of sleeping lets main-thread work go on.
    for (int i = 0; i < 25 && !landed; ++i) {
        platform::dispatch::RunLoop::runFor(0.01, platform::dispatch::RunLoopMode::defaultMode);
        landed = pb.changeCount() != before;
    }
    std::optional<std::string> copied;
    if (landed) {
        // The count, text, types and HTML are all read before the restore replaces them.
        std::int64_t landedAt = pb.changeCount();
        copied = pb.string();
        auto types = pb.types();
        bool canvas = false;
        // Type names are tried first, in any letter case. The HTML is fetched when they show
        // nothing, and its marker must match in exact case.
        for (auto& t : types) canvas = canvas || containsCaseInsensitive(t, "figma");
        if (!canvas) canvas = pb.htmlString().value_or("").find("figmeta") != std::string::npos;
        if (canvasNode) *canvasNode = canvas;
        std::string joined;
        for (std::size_t i = 0; i < types.size(); ++i) joined += (i ? ", " : "") + qvLogValue(types[i]);
        qvLog("selection clipboard: типы [{}] → объект холста={}", joined, canvas);
        qvLog("selection clipboard: changeCount {}→{}, строка={} симв.", before, pb.changeCount(),
              copied ? chars(*copied) : std::string("-1"));
        // Only our copy may be undone: a write that came after it is somebody else's.
        if (pb.changeCount() == landedAt) PasteboardSnapshot::restore(pb, saved);
        // Closed even when the restore was skipped. In the other branch undoLateCopy takes over
        // this duty.
        PasteboardOwnership::endOwnedWindow();
    } else {
        qvLog("selection clipboard: changeCount {}→{}, строка=-1 симв.", before, pb.changeCount());
        // The window stays open until a late copy has been undone or given up.
        undoLateCopy(before, std::move(saved), 100);
    }
    // A copy without text counts as no copy, though `canvasNode` keeps what was found.
    if (copied && copied->empty()) copied.reset();
    return copied;
}

// Every failed read or unexpected value type gives `unknown`, so `boundary` means that the text
// was really looked at or that the caret is at its start.
CaretLeft caretLeftBlocking() {
    auto system = ax::Element::systemWide();
    system->setMessagingTimeout(0.25f);
    ax::AXValue focused;
    if (system->copyAttributeValue("AXFocusedUIElement", focused) != ax::AXError::success)
        return CaretLeft::unknown;
    auto* e = std::get_if<ax::ElementRef>(&focused);
    if (!e || !*e) return CaretLeft::unknown;
    (*e)->setMessagingTimeout(0.25f);
    ax::AXValue r;
    if ((*e)->copyAttributeValue("AXSelectedTextRange", r) != ax::AXError::success) return CaretLeft::unknown;
    auto* range = std::get_if<ax::Range>(&r);
    if (!range) return CaretLeft::unknown;
    // Nothing stands to the left of location 0, and the test keeps `location - 1` below from going
    // negative.
    if (range->location < 1) return CaretLeft::boundary;
    ax::AXValue s;
    // With the caret at 5 this asks for the range {4, 1}, the one position before it. With text
    // selected, the location is the selection's start, so the character before the selection is
    // judged.
    if ((*e)->copyParameterizedAttributeValue("AXStringForRange", ax::Range{range->location - 1, 1}, s) !=
        ax::AXError::success)
        return CaretLeft::unknown;
    auto* str = std::get_if<std::string>(&s);
    if (!str) return CaretLeft::unknown;
    if (str->empty()) return CaretLeft::boundary;
    return text::characterIsLetter(*str) ? CaretLeft::letter : CaretLeft::boundary;
}

void caretLeftAsync(std::function<void(CaretLeft)> callback) {
    // The accessibility calls may block for up to 0.25 s each, so they run on a background queue.
    // The callback runs there too and must switch to the main thread itself if it needs it.
    Queue::global(platform::dispatch::QoS::userInitiated).async([callback] {
        callback(caretLeftBlocking());
    });
}

} // namespace quorvel::SelectionText
