/*
 * Swaps the pasteboard's contents for a text-only item, posts Command-V, gives the target
 * application time to read it and then puts the earlier contents back. A board that is plain
 * already is left alone and just the keystroke goes out. The change count taken after the write
 * decides whether the restore may still happen. The in-progress flag and the owned window are both
 * set before the board is touched and both released after the restore.
 */
#include "keyboard/PlainPaste.hpp"

#include <string>

#include "keyboard/PasteboardOwnership.hpp"
#include "keyboard/PasteboardSnapshot.hpp"
#include "keyboard/TextReplacer.hpp"
#include "platform/context/ProcessContext.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/events/KeyCodes.hpp"
#include "platform/text/Text.hpp"
#include "platform/ui/Pasteboard.hpp"
#include "settings/Log.hpp"

namespace quorvel::PlainPaste {

using platform::ui::Pasteboard;
using platform::ui::PasteboardItem;

namespace {

// Held by the process context; main thread only: a held shortcut's autorepeat must not start a
// second paste during the wait.
struct PasteState {
    bool inProgress = false;
};
PasteState& pasteState() { return platform::ProcessContext::current().get<PasteState>(); }

bool isPlainType(const std::string& type) {
    return type == platform::ui::kPasteboardTypeString || type.starts_with("public.utf");
}

} // namespace

bool paste() {
    if (pasteState().inProgress) return false;
    auto& pb = Pasteboard::general();
    auto textOnBoard = pb.string();
    if (!textOnBoard || textOnBoard->empty()) {
        qvLog("вставка без форматирования: в буфере нет текста — ничего не делаю");
        return false;
    }
    auto items = pb.items();
    bool plainOnly = true;
    // One other type on any item is enough to leave the short path: a string next to public.html
    // makes this false.
    for (auto& item : items)
        for (auto& type : item.types()) plainOnly = plainOnly && isPlainType(type);
    if (plainOnly) {
        qvLog("вставка без форматирования: в буфере и так голый текст — буфер не трогаю");
        TextReplacer::postCommandKey(platform::events::Keys::v); // Command-V
        return true;
    }
    pasteState().inProgress = true;
    PasteboardOwnership::beginOwnedWindow();
    auto saved = PasteboardSnapshot::take(pb);
    pb.clearContents();
    PasteboardItem plain = PasteboardItem::withString(*textOnBoard);
    plain.entries.emplace_back(platform::ui::kPasteboardTypeTransient, platform::ui::Bytes{});
    pb.writeItems({plain});
    // Read after the write, so that finding the same count later means nobody has written since.
    std::int64_t ours = pb.changeCount();
    qvNoteOurs();
    TextReplacer::postCommandKey(platform::events::Keys::v); // Command-V

    double until = platform::dispatch::Clock::uptime() + 0.3;
    // Restoring at once could make the application paste the formatted contents. The loop runs in
    // slices of at most 10 ms for 0.3 s in all, so main-thread work goes on meanwhile.
    while (platform::dispatch::Clock::uptime() < until)
        platform::dispatch::RunLoop::runFor(std::min(0.01, until - platform::dispatch::Clock::uptime()),
                                            platform::dispatch::RunLoopMode::defaultMode);

    // If our write left count 41 and it is still 41, the saved items go back. At 42 something else
    // was copied during the wait, and a restore would wipe it.
    if (pb.changeCount() == ours) {
        PasteboardSnapshot::restore(pb, saved);
        qvLog("вставка без форматирования: {} симв., буфер восстановлен (типов было {})",
              platform::text::characterCount(*textOnBoard), saved.empty() ? 0 : saved.front().entries.size());
    } else {
        qvLog("вставка без форматирования: буфер сменился на чужой ({}→{}) — не восстанавливаю", ours,
              pb.changeCount());
    }
    PasteboardOwnership::endOwnedWindow();
    pasteState().inProgress = false;
    return true;
}

} // namespace quorvel::PlainPaste
