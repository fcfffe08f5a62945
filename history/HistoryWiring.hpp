#pragma once
// Puts the history store behind what the shell, the engine and dictation use of it.

namespace quorvel {

// At start-up, before the history's launch steps run: the removal of what a killed run's clip
// saves left, the key migration, after which the store is loaded, and the clipboard watcher; the
// last dictation as the paste shortcut and the menu read it, locked while the password lock is on;
// the lock the menu asks before it copies; the store's end of a dictation's delivery (its entry and
// its clip); the autoreplace snippets the engine expands and the snippet picker the tap opens,
// before the engine starts. A stand-in a test installed is kept. Main queue.
void installHistoryServices();

} // namespace quorvel
