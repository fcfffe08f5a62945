// The runner's command table: the action of each command of the language.

#include <span>

#include "tools/sim/Commands.hpp"
#include "tools/sim/Runner.hpp"

namespace quorvel::scenario {

namespace {
using R = Runner;
// The flags are combined with `|` in a row's third field, as in `prints | afterQuit |
// withoutProgram`, and a row that leaves the field out names none of them. These short names are
// local to this file. The table's initializer is looked up in the scope of `Runner` before this
// namespace, so a `Runner` member called `prints` would hide this constant in the rows below. That
// same scope lets the rows take the address of handlers even where `Runner` keeps them private.
constexpr auto prints = CommandRow::prints;
// Independent of `withoutProgram`, so a row states each one it needs: `expect quit` and `print
// caps` carry this flag without the other, `wait` and `key` carry only the other, and `print
// bundle` carries both. Neither is implied by the other, so a new row has to be decided on both
// counts.
constexpr auto afterQuit = CommandRow::afterQuit;
// A row with this flag needs a handler that does not count on `program_.delegate` being set.
// `setAppearance`, for one, changes the system's appearance, notes it and advances the scheduler
// without touching the program. The handlers that open windows, such as `openSettings`, use the
// delegate or the program's services; their rows leave the flag out, and they still test the
// delegate themselves and fail with "the program does not run". Keep that test when changing such
// a handler, since it comes before the pointer is used.
constexpr auto withoutProgram = CommandRow::withoutProgram;
} // namespace

// In the language's order: row for row, the same words.
const CommandRow Runner::commandRows[] = {
    // The desktop, the keyboard and the process.
    {"app", &R::launchApp, withoutProgram},
    {"field", &R::setFieldKind, withoutProgram},
    {"source", &R::selectSource, withoutProgram},
    {"speed", &R::setSpeed, withoutProgram},
    {"type", &R::typeText, withoutProgram},
    {"key", &R::pressKey, withoutProgram},
    {"hold", &R::holdKey, withoutProgram},
    {"release", &R::releaseKey, withoutProgram},
    {"click", &R::clickMouse, withoutProgram},
    {"wait", &R::waitFor, withoutProgram},
    {"set", &R::setDefault},
    {"env", &R::setEnvironment, withoutProgram},
    {"memory", &R::reportMemoryPressure, withoutProgram},
    {"secure-input", &R::holdSecureInput, withoutProgram},
    {"print secure-input", &R::showSecureInput, prints | afterQuit | withoutProgram},
    {"system version", &R::setSystemVersion, withoutProgram},
    {"disk free", &R::setDiskFree, withoutProgram},
    {"relaunch", &R::relaunch, withoutProgram},
    {"kill", &R::killProgram},
    {"crash helper", &R::crashHelper, withoutProgram},
    {"update feed", &R::addFeedItem, withoutProgram},
    {"update source", &R::setFeedSource, withoutProgram},
    {"feedback-server", &R::setFeedbackServer, withoutProgram},
    {"print feedback-server", &R::printFeedbackServer, prints | afterQuit | withoutProgram},
    {"expect feedback-server", &R::expectFeedbackServer, afterQuit | withoutProgram},
    {"print bundle", &R::printBundle, prints | afterQuit | withoutProgram},
    {"expect bundle", &R::expectBundle, afterQuit | withoutProgram},
    // What a person sees, and the checks of it.
    {"print", &R::showState, prints | withoutProgram},
    {"expect text", &R::expectText, withoutProgram},
    {"expect source", &R::expectSource, withoutProgram},
    {"expect sound", &R::expectSound, withoutProgram},
    {"expect no-sound", &R::expectSound, withoutProgram},
    {"expect log", &R::expectLog, withoutProgram},
    {"expect no-log", &R::expectLog, withoutProgram},
    {"expect opened", &R::expectOpened, withoutProgram},
    {"print opened", &R::printOpened, prints | withoutProgram},
    // The menu bar and the alerts.
    {"print status", &R::showStatus, prints | withoutProgram},
    {"click status", &R::clickStatusItem},
    {"print menu", &R::showMenu, prints},
    {"expect menu-row", &R::expectMenuRow},
    {"expect no-menu-row", &R::expectMenuRow},
    {"menu pick", &R::pickMenuRow},
    {"menu key", &R::pressKeyInMenu},
    {"menu close", &R::closeMenus},
    {"expect status", &R::expectStatus},
    {"answer", &R::scriptAnswer},
    {"open-panel", &R::scriptOpenPanel},
    {"save-panel", &R::scriptSavePanel},
    {"print banner", &R::showBanner, prints},
    {"expect banner", &R::expectBanner},
    {"expect alert", &R::expectAlert},
    {"expect no-banner", &R::expectBanner},
    {"banner press", &R::pressBanner},
    {"expect quit", &R::expectQuit, afterQuit},
    // The Globe key and the guard helper.
    {"print guard", &R::showGuard, prints},
    {"print hotkeys", &R::showHotkeys, prints},
    {"expect globe", &R::expectGlobe, afterQuit},
    // Caps Lock.
    {"print caps", &R::showCaps, prints | afterQuit},
    {"keyboard attach", &R::attachKeyboard, withoutProgram},
    {"keyboard detach", &R::detachKeyboard, withoutProgram},
    {"key-mapping add", &R::addKeyMapping, withoutProgram},
    {"expect key-mapping", &R::expectKeyMapping, afterQuit},
    {"wake", &R::wake, withoutProgram},
    {"expect caps-light", &R::expectCapsLight, afterQuit},
    // The audio hardware.
    {"mic", &R::setMicFeed, withoutProgram},
    {"device add", &R::changeDevices, withoutProgram},
    {"device remove", &R::changeDevices, withoutProgram},
    {"device default", &R::changeDevices, withoutProgram},
    {"permission microphone", &R::setPermission, withoutProgram},
    {"permission system-audio", &R::setSystemAudioPermission, withoutProgram},
    {"permission accessibility", &R::setAccessibilityPermission, withoutProgram},
    {"system-audio", &R::setSystemAudio, withoutProgram},
    {"print audio", &R::printAudio, prints},
    {"expect volume", &R::expectVolume},
    // The dictation models.
    {"model parakeet", &R::setModel},
    {"model whisper", &R::setModel},
    {"whisper says", &R::answerWhisper},
    // The history.
    {"history add", &R::addToHistory},
    {"print history", &R::printHistory, prints},
    {"expect history", &R::expectHistory},
    {"expect no-history", &R::expectHistory},
    {"expect file", &R::expectFile},
    {"expect no-file", &R::expectFile},
    {"expect revealed", &R::expectRevealed},
    {"damage history", &R::damageHistory, withoutProgram},
    {"print files", &R::printFiles, prints | withoutProgram},
    {"copy", &R::copyInFront, withoutProgram},
    {"history lock", &R::switchHistoryLock},
    {"history unlock", &R::switchHistoryLock},
    // The snippets.
    {"snippet", &R::addSnippet},
    {"text-snippet", &R::addSnippet},
    {"print picker", &R::printPicker},
    {"picker hover", &R::usePicker},
    {"picker leave", &R::usePicker},
    {"picker click", &R::usePicker},
    {"print tip", &R::printTip},
    {"editor open", &R::openEditor},
    {"editor type", &R::useEditor},
    {"editor delete", &R::useEditor},
    {"editor drag", &R::useEditor},
    {"print editor", &R::printEditor},
    {"editor close", &R::closeEditor},
    // The screens, the pointer and the dictation indicator.
    {"screen notch", &R::notchScreen, withoutProgram},
    {"screen W", &R::sizeScreen, withoutProgram},
    {"mouse", &R::moveMouse, withoutProgram},
    {"print indicator", &R::printIndicator, prints},
    {"expect indicator", &R::expectIndicator},
    {"expect indicator-at", &R::expectIndicator},
    {"expect no-indicator", &R::expectIndicator},
    {"click toast", &R::clickToast},
    // The system's keyboard shortcuts in System Settings.
    {"system-shortcut", &R::setSystemShortcut, withoutProgram},
    {"print system-shortcuts", &R::printSystemShortcuts, prints | afterQuit},
    // The audio importer.
    {"import", &R::importFile},
    {"fail", &R::failNextWrite},
    {"print import", &R::printImport, prints},
    {"expect import", &R::expectImport},
    // The calls folder.
    {"print calls", &R::printCalls, prints | afterQuit | withoutProgram},
    // The program's windows.
    {"open settings", &R::openSettings},
    {"open release-notes", &R::openReleaseNotes},
    {"open history", &R::openHistory},
    {"open welcome", &R::openWelcome},
    {"open feedback", &R::openFeedback},
    {"print window", &R::printWindow, prints},
    {"click \"TEXT\"", &R::clickTitled},
    {"click #ID", &R::clickView},
    {"press", &R::pressView},
    {"toggle", &R::toggleView},
    {"choose", &R::chooseItem},
    {"slide", &R::slideView},
    {"field #ID", &R::typeIntoField},
    {"hover", &R::hoverView},
    {"drop", &R::dropFiles},
    {"appearance", &R::setAppearance, withoutProgram},
    {"close", &R::closeWindow},
    {"resize", &R::resizeWindow},
    {"front", &R::frontWindow},
    {"expect window", &R::expectWindow},
    {"expect no-window", &R::expectWindow},
    {"expect window-open", &R::expectWindow},
    {"expect no-window-open", &R::expectWindow},
};

// Returns a view of the static array, not a copy: it stays valid as long as the program runs,
// nobody has to free it, and the rows cannot be changed through it. The length comes from the
// initializer above, so a row added there is counted with no number to update. Words and handlers
// are not one to one, so a handler cannot be taken to stand for a single command. The four rows
// `expect window`, `expect no-window`, `expect window-open` and `expect no-window-open` share
// `expectWindow`, which tells them apart by `c.kind`: the two `-open` forms compare a window's
// title, the other two search the outline lines of the open windows. A new row pointing at a
// shared handler therefore needs a kind, or another field of the command, that the handler already
// tells apart.
std::span<const CommandRow> Runner::commandTable() { return commandRows; }

} // namespace quorvel::scenario
