/*
 * Sets, checks and removes a password verifier file, and runs the modal dialogs around it.
 * setPassword derives a hash from the password and a random salt and writes both with the round
 * count; verify reads them back, derives again with the stored salt and count, and compares.
 * Unlocking and disabling share one dialog loop, which ends in an unlock, a wipe of the history or
 * a cancel. No state is held in memory between calls: the file on disk is consulted each time.
 */
#include "history/HistoryGate.hpp"

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "history/VoiceHistory.hpp"
#include "platform/crypto/Hmac.hpp"
#include "platform/crypto/Random.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/system/Files.hpp"
#include "platform/text/Text.hpp"
#include "platform/ui/Alert.hpp"
#include "platform/ui/AppWindow.hpp"
#include "platform/ui/SecureTextField.hpp"
#include "settings/L10n.hpp"
#include "settings/Log.hpp"

namespace quorvel {

namespace crypto = platform::crypto;
namespace ui = platform::ui;

namespace {

using Bytes = std::vector<std::uint8_t>;

// File layout: the version at byte 0, the salt at 1 to 16, the round count at 17 to 20 and the
// hash at 21 to 52, which makes the 53 bytes of fileSize. Moving a field means changing
// setPassword and verify together.
constexpr std::size_t gateCountOffset = 1 + HistoryGate::saltSize;
constexpr std::size_t gateHashOffset = gateCountOffset + 4;
constexpr double gateFieldWidth = 240;
constexpr double gateFieldHeight = 24;
constexpr std::size_t gateMinimumCharacters = 4;

// The span borrows the string's bytes, so the string must outlive it.
std::span<const std::uint8_t> gateBytesOf(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// The round count is a parameter because verify has to use the one stored in the file, which may
// differ from the current iterations.
std::optional<Bytes> gateDerive(const std::string& password, std::span<const std::uint8_t> salt,
                                std::uint32_t count) {
    return crypto::pbkdf2HmacSha256(gateBytesOf(password), salt, count, HistoryGate::hashSize);
}

// Compared through MACs under a key made for this one comparison, so even a compare that leaked
// timing would leak nothing about the stored bytes.
bool gateSameHash(std::span<const std::uint8_t> derived, std::span<const std::uint8_t> stored) {
    const Bytes key = crypto::randomBytes(32);
    // Without a full random key, or if either MAC below fails, the answer is no match, so a
    // failure here cannot unlock.
    if (key.size() != 32) return false;
    const auto a = crypto::hmacSha256(key, derived);
    const auto b = crypto::hmacSha256(key, stored);
    if (!a || !b) return false;
    return crypto::constantTimeEqual(*a, *b);
}

// Callers refuse only on cancelled: after a wipe there is no old history left to guard, so wiped
// counts as success.
enum class GateUnlock { unlocked, wiped, cancelled };

// The unlock dialog, again after every wrong password and every cancelled wipe.
GateUnlock gateRunUnlockDialog() {
    std::optional<std::string> errorLine;
    for (;;) {
        // Built anew on each pass, so the field starts empty after a wrong password; only
        // errorLine carries over.
        ui::Alert alert;
        alert.messageText = L10n::t("hist.lock.title");
        alert.informativeText = errorLine ? *errorLine : L10n::t("hist.lock.msg");
        // The order of the buttons fixes the return codes tested below: open is the first, cancel
        // is the first plus 1, forgot is the first plus 2.
        alert.addButton(L10n::t("hist.lock.open"));
        alert.addButton(L10n::t("common.cancel"));
        alert.addButton(L10n::t("hist.lock.forgot"));
        auto field = std::make_shared<ui::SecureTextField>(ui::Rect{0, 0, gateFieldWidth, gateFieldHeight});
        alert.accessoryView = field;
        alert.initialFirstResponder = field;
        // Asked for from the menu bar, while another application is in front.
        ui::activateIgnoringOtherApps();
        const int response = alert.runModal();
        if (response == ui::Alert::firstButtonReturn) {
            if (HistoryGate::verify(field->stringValue())) return GateUnlock::unlocked;
            platform::dispatch::sleepFor(HistoryGate::wrongPasswordPause);
            errorLine = L10n::t("hist.lock.wrong");
            continue;
        }
        // Any response other than the forgot button, not just the cancel button, ends as a cancel.
        if (response != ui::Alert::firstButtonReturn + 2) return GateUnlock::cancelled;

        ui::Alert confirm;
        confirm.alertStyle = ui::AlertStyle::critical;
        confirm.messageText = L10n::t("hist.lock.forgot.title");
        confirm.informativeText = L10n::t("hist.lock.forgot.confirm");
        confirm.addButton(L10n::t("hist.lock.forgot.wipe"));
        confirm.addButton(L10n::t("common.cancel"));
        if (confirm.runModal() == ui::Alert::firstButtonReturn) {
            // The history goes before the lock: if the program stops between the two steps, the
            // lock is still on, rather than the old history being left without one.
            VoiceHistory::shared().clear();
            HistoryGate::removePassword();
            qvLog("hist gate: «забыл пароль» — история стёрта, пароль снят");
            return GateUnlock::wiped;
        }
        // Backing out of the wipe returns to the neutral prompt, not to an earlier wrong-password
        // message.
        errorLine.reset();
    }
}

void gateShowRefusal(const char* key) {
    ui::Alert alert;
    alert.messageText = L10n::t(key);
    alert.addButton("OK");
    alert.runModal();
}

} // namespace

std::filesystem::path HistoryGate::fileURL() { return VoiceHistory::dataDirectory() / fileName; }

bool HistoryGate::enabled() {
    QV_ASSERT_MAIN();
    std::error_code ec;
    return std::filesystem::exists(fileURL(), ec);
}

bool HistoryGate::setPassword(const std::string& password) {
    QV_ASSERT_MAIN();
    const Bytes salt = crypto::randomBytes(saltSize);
    // A salt of the wrong length skips the derivation, so both failures leave through the same
    // branch before the file is touched.
    auto derived = salt.size() == saltSize ? gateDerive(password, salt, iterations) : std::nullopt;
    if (!derived) {
        qvLog("hist gate: не удалось сохранить веритель: the key could not be derived");
        return false;
    }
    std::string file;
    file.reserve(fileSize);
    file.push_back(static_cast<char>(formatVersion));
    file.append(reinterpret_cast<const char*>(salt.data()), salt.size());
    // Highest byte first: 210000 is 0x00033450 and is written as 00 03 34 50. verify reads the
    // bytes in the same order.
    for (int shift = 24; shift >= 0; shift -= 8)
        file.push_back(static_cast<char>((iterations >> shift) & 0xFF));
    file.append(reinterpret_cast<const char*>(derived->data()), derived->size());
    // Made 0600 before it is renamed into place: a verifier that cannot get that mode is not written.
    errno = 0;
    if (!platform::system::writeFileAtomically(fileURL(), file, 0600)) {
        // Copied before logging, which may change errno. It was cleared before the write, so zero
        // means that no system error was reported.
        const int error = errno;
        qvLog("hist gate: не удалось сохранить веритель: {}", error ? std::strerror(error) : "unknown error");
        return false;
    }
    qvLog("hist gate: пароль установлен");
    return true;
}

bool HistoryGate::verify(const std::string& password) {
    QV_ASSERT_MAIN();
    const auto file =
        platform::system::bytesOf(platform::system::readOwnFile(fileURL(), platform::system::OwnFile::state));
    // The exact length is checked before any byte is read; the version byte and the fixed offsets
    // below rely on it.
    if (!file || file->size() != fileSize || (*file)[0] != formatVersion) return false;
    const std::span<const std::uint8_t> bytes(*file);
    std::uint32_t count = 0;
    // Rebuilds the count from its four bytes: 00 03 34 50 gives 0, 3, 0x334 and then 0x33450,
    // which is 210000.
    for (std::size_t i = 0; i < 4; ++i) count = (count << 8) | bytes[gateCountOffset + i];
    // Must precede the derivation, whose running time grows with this count.
    if (count < minIterations || count > maxIterations) return false;
    const auto derived = gateDerive(password, bytes.subspan(1, saltSize), count);
    if (!derived) return false;
    return gateSameHash(*derived, bytes.subspan(gateHashOffset, hashSize));
}

void HistoryGate::removePassword() {
    QV_ASSERT_MAIN();
    std::error_code ec;
    std::filesystem::remove(fileURL(), ec);
    qvLog("hist gate: пароль снят");
}

void HistoryGate::promptUnlock(std::function<void(bool)> completion) {
    QV_ASSERT_MAIN();
    if (!enabled()) {
        completion(true);
        return;
    }
    completion(gateRunUnlockDialog() != GateUnlock::cancelled);
}

void HistoryGate::promptDisable(std::function<void(bool)> completion) {
    QV_ASSERT_MAIN();
    // A wipe has already removed the verifier; the second removal below then finds no file, and
    // its error is ignored.
    if (enabled() && gateRunUnlockDialog() == GateUnlock::cancelled) {
        completion(false);
        return;
    }
    removePassword();
    completion(true);
}

void HistoryGate::promptSetPassword(std::function<void(bool)> completion) {
    QV_ASSERT_MAIN();
    ui::Alert alert;
    alert.messageText = L10n::t("hist.lock.set.title");
    alert.informativeText = L10n::t("hist.lock.set.msg");
    alert.addButton(L10n::t("hist.lock.set.ok"));
    alert.addButton(L10n::t("common.cancel"));
    // The height fits two fields of 24 with a gap of 6 between them: 24 + 6 + 24 = 54.
    auto box = std::make_shared<ui::View>(ui::Rect{0, 0, gateFieldWidth, 54});
    auto first = std::make_shared<ui::SecureTextField>(ui::Rect{0, 30, gateFieldWidth, gateFieldHeight});
    first->placeholderString = L10n::t("hist.lock.set.p1");
    auto second = std::make_shared<ui::SecureTextField>(ui::Rect{0, 0, gateFieldWidth, gateFieldHeight});
    second->placeholderString = L10n::t("hist.lock.set.p2");
    box->addSubview(first);
    box->addSubview(second);
    alert.accessoryView = box;
    alert.initialFirstResponder = first;
    // Opened from the settings window, which is in front already.
    if (alert.runModal() != ui::Alert::firstButtonReturn) {
        completion(false);
        return;
    }
    const std::string& password = first->stringValue();
    // Counts characters, not bytes, and stops at the minimum, so a long password costs no more
    // than a short one. A refusal ends the prompt with false instead of asking again.
    if (platform::text::characterCountUpTo(password, gateMinimumCharacters) < gateMinimumCharacters) {
        gateShowRefusal("hist.lock.set.short");
        completion(false);
        return;
    }
    if (!platform::text::canonicallyEqual(second->stringValue(), password)) {
        gateShowRefusal("hist.lock.set.mismatch");
        completion(false);
        return;
    }
    // Passes on the result of the write, so a verifier that could not be saved is reported as
    // false.
    completion(setPassword(password));
}

} // namespace quorvel
