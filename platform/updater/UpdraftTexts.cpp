/*
 * Turns a message, which is a text identifier plus its values, into a Russian or English sentence.
 * The identifier serves as an index into a constant table, the language picks one of the row's two
 * strings, and the values then replace the placeholders. The language is worked out again on each
 * call and never cached; the one piece of shared state is the language source held in the process
 * context, which falls back to the user's preferred languages when unset. The table's order is
 * checked at compile time because the lookup does no searching.
 */
#include "platform/updater/UpdraftTexts.hpp"

#include <array>
#include <string_view>
#include <utility>

#include "platform/context/ProcessContext.hpp"
#include "platform/foundation/ProcessInfo.hpp"

namespace platform::updater {

namespace {

// One table row. Both strings are filled from the same argument list, so their placeholders must
// stand for the same values in the same order.
struct UpdraftTextRow {
    // Not used to find the row at run time; it lets the compile-time check prove that the row sits
    // at its enumerator's position.
    UpdraftText text;
    const char* ru;
    const char* en;
};

// In the order of the enumeration.
constexpr std::array updraftTextRows{
    UpdraftTextRow{UpdraftText::foundTitle, "Доступна новая версия Quorvel %@",
                   "A new version of Quorvel is available: %@"},
    UpdraftTextRow{UpdraftText::foundBody, "У вас версия %@. Установить обновление?",
                   "You have version %@. Install the update?"},
    UpdraftTextRow{UpdraftText::install, "Установить", "Install"},
    UpdraftTextRow{UpdraftText::later, "Позже", "Later"},
    UpdraftTextRow{UpdraftText::noneTitle, "Обновлений нет", "No updates"},
    UpdraftTextRow{UpdraftText::noneBody, "Quorvel %@ — самая свежая доступная версия.",
                   "Quorvel %@ is the newest version available."},
    UpdraftTextRow{UpdraftText::ok, "OK", "OK"},
    UpdraftTextRow{UpdraftText::failedTitle, "Обновление не удалось", "The update failed"},
    UpdraftTextRow{UpdraftText::noUpdate, "Обновлений нет: у вас самая свежая версия",
                   "No updates: you have the newest version"},
    UpdraftTextRow{UpdraftText::noUpdateForThisComputer, "Обновлений для этого компьютера нет",
                   "There are no updates for this computer"},
    UpdraftTextRow{
        UpdraftText::feedAddressRefused,
        "адрес фида обновлений недопустим: нужен https://, http://127.0.0.1 или file:",
        "the update feed's address is not allowed: it must be https://, http://127.0.0.1 or file:"},
    UpdraftTextRow{UpdraftText::feedFileUnreadable, "фид обновлений не прочитать",
                   "the update feed cannot be opened"},
    UpdraftTextRow{UpdraftText::feedNotLoaded, "фид обновлений не загрузился: %@",
                   "the update feed did not load: %@"},
    UpdraftTextRow{UpdraftText::feedRedirected, "фид обновлений перенаправлен на недопустимый адрес",
                   "the update feed was redirected to an address that is not allowed"},
    UpdraftTextRow{UpdraftText::feedStatus, "фид обновлений не загрузился (HTTP %@)",
                   "the update feed did not load (HTTP %@)"},
    UpdraftTextRow{UpdraftText::feedMalformed, "фид обновлений не читается", "the update feed is malformed"},
    UpdraftTextRow{UpdraftText::itemTooLarge, "обновление больше допустимого",
                   "the update is larger than allowed"},
    UpdraftTextRow{UpdraftText::itemMalformed, "запись обновления в фиде повреждена",
                   "the update's entry in the feed is malformed"},
    UpdraftTextRow{UpdraftText::archiveAddressRefused,
                   "адрес архива обновления недопустим — обновление не установлено",
                   "the update archive's address is not allowed — the update was not installed"},
    UpdraftTextRow{UpdraftText::downloadFolder, "папку для обновления не создать — обновление не установлено",
                   "the folder for the update cannot be made — the update was not installed"},
    UpdraftTextRow{UpdraftText::archiveUnreadable,
                   "архив обновления не прочитать — обновление не установлено",
                   "the update archive cannot be read — the update was not installed"},
    UpdraftTextRow{UpdraftText::archiveNotCopied,
                   "архив обновления не скопировать — обновление не установлено",
                   "the update archive cannot be copied — the update was not installed"},
    UpdraftTextRow{UpdraftText::archiveNotDownloaded, "архив обновления не скачался: %@",
                   "the update archive did not download: %@"},
    UpdraftTextRow{UpdraftText::archiveStatus, "архив обновления не скачался (HTTP %@)",
                   "the update archive did not download (HTTP %@)"},
    UpdraftTextRow{UpdraftText::archiveNotSaved, "архив обновления не сохранить — обновление не установлено",
                   "the update archive cannot be saved — the update was not installed"},
    UpdraftTextRow{UpdraftText::checksumMismatch,
                   "контрольная сумма архива не сходится — обновление не установлено",
                   "the archive's checksum does not match — the update was not installed"},
    UpdraftTextRow{UpdraftText::signatureMismatch, "подпись архива не сходится — обновление не установлено",
                   "the archive's signature does not match — the update was not installed"},
    UpdraftTextRow{UpdraftText::installedNotFound,
                   "установленная программа не найдена на своём месте — обновление не установлено",
                   "the installed program is not where it should be — the update was not installed"},
    UpdraftTextRow{UpdraftText::stagingFolder,
                   "папку для распаковки обновления не создать — обновление не установлено",
                   "the folder to unpack the update into cannot be made — the update was not installed"},
    UpdraftTextRow{UpdraftText::unpackFailed, "архив обновления не распаковался — обновление не установлено",
                   "the update archive did not unpack — the update was not installed"},
    UpdraftTextRow{UpdraftText::notOneProgram,
                   "в архиве обновления не одна программа — обновление не установлено",
                   "the update archive does not hold exactly one program — the update was not installed"},
    UpdraftTextRow{UpdraftText::foreignProgram,
                   "в архиве обновления чужая программа — обновление не установлено",
                   "the update archive holds another program — the update was not installed"},
    UpdraftTextRow{UpdraftText::otherVersion,
                   "в архиве обновления другая версия, чем в фиде — обновление не установлено",
                   "the update archive holds another version than the feed names — the update was not "
                   "installed"},
    UpdraftTextRow{UpdraftText::installedGone,
                   "установленной программы на месте нет — обновление не установлено",
                   "the installed program is gone from its place — the update was not installed"},
    UpdraftTextRow{UpdraftText::exchangeFailed, "программу не заменить (%@) — обновление не установлено",
                   "the program cannot be replaced (%@) — the update was not installed"},
};

// Lookup is by position, so a row out of order would show the wrong text without any error. For
// example, install has the value 2 and must be the third row; swapping it with later stops the
// build.
static_assert([] {
    for (std::size_t i = 0; i < updraftTextRows.size(); ++i)
        if (static_cast<std::size_t>(updraftTextRows[i].text) != i) return false;
    return true;
}());

// Its own type because the process context looks its entries up by type. An empty function means
// that no source has been set.
struct UpdraftLanguage {
    std::function<std::string()> source;
};

// Decides the language for a single text. Nothing is remembered between calls, so a change in the
// source's answer shows in the next text.
bool updraftSpeaksRussian() {
    std::string language;
    // The test is whether a source is set, not what it returns. A source that returns an empty
    // string therefore gives English and does not fall back to the preferred languages.
    if (const auto& source = ProcessContext::current().get<UpdraftLanguage>().source) {
        language = source();
    } else {
        const auto preferred = foundation::ProcessInfo::preferredLanguages();
        // With an empty list the language stays empty, which ends up as English.
        if (!preferred.empty()) language = preferred.front();
    }
    // A case-sensitive prefix test: "ru" and "ru-RU" give Russian, while "en-US" and an empty
    // string give English.
    return language.starts_with("ru");
}

// Copies the text piece by piece, putting the next argument at each placeholder. With "You have
// version %@. Install the update?" and "2.1", the mark is at 17: the first 17 characters are
// copied, "2.1" is added, and the scan resumes at 19. Only the template is searched, so a "%@"
// inside an argument is kept as it is.
std::string updraftFilled(std::string_view text, const std::vector<std::string>& arguments) {
    std::string out;
    auto next = arguments.begin();
    for (std::size_t at = 0; at < text.size();) {
        const auto mark = text.find("%@", at);
        // Without a further mark this takes the whole remainder, so it has to run before the loop
        // is left.
        out += text.substr(at, mark == std::string_view::npos ? std::string_view::npos : mark - at);
        if (mark == std::string_view::npos) break;
        // A placeholder with no argument left is dropped from the result, and surplus arguments
        // are ignored.
        if (next != arguments.end()) out += *next++;
        // Steps over both characters of the mark. When the text ends with a placeholder, this
        // equals its size and the loop finishes.
        at = mark + 2;
    }
    return out;
}

} // namespace

// Replaces the earlier source. Passing an empty function brings back the choice by preferred
// languages.
void setLanguageSource(std::function<std::string()> source) {
    ProcessContext::current().get<UpdraftLanguage>().source = std::move(source);
}

std::string updraftText(const UpdraftMessage& message) {
    // The index is not range-checked, so the message must hold a real enumerator and not an
    // arbitrary number cast to the type.
    const auto& row = updraftTextRows[static_cast<std::size_t>(message.text)];
    return updraftFilled(updraftSpeaksRussian() ? row.ru : row.en, message.arguments);
}

// Copies the listed values into a message and passes it to the other overload, so both forms share
// the same lookup and filling.
std::string updraftText(UpdraftText text, std::initializer_list<std::string> arguments) {
    return updraftText(UpdraftMessage{text, arguments});
}

} // namespace platform::updater
