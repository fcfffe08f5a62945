/*
 * Holds the release notes in Russian and English and gives versions their display names. Both
 * tables are built on first use and then handed out by constant reference, so callers share one
 * copy that lasts until the program exits. The names are kept apart from the notes and are looked
 * up by the first two parts of a version, so patch releases share the name of their line.
 * versionWithName relies on codename for that lookup and falls back to the bare version when there
 * is no name.
 */
#include "app/Changelog.hpp"

#include <map>
#include <string_view>

namespace quorvel::Changelog {

namespace {

const std::map<std::string, std::string, std::less<>>& codenames() {
    static const std::map<std::string, std::string, std::less<>> table = {
        {"2.2", "Alder"}, {"2.3", "Birch"},  {"2.4", "Cedar"}, {"2.5", "Elm"},
        {"2.6", "Hazel"}, {"2.7", "Linden"}, {"2.8", "Maple"}, {"3.0", "Oak"},
    };
    return table;
}

} // namespace

// Newest release first, so a new entry goes at the top. Each entry has the version, the Russian
// lines, the English lines and a flag. The two lists match in length and order, so a line added to
// one needs its counterpart at the same place in the other. The flag is chosen per entry and does
// not follow from the version: 2.3.4 has false between two neighbours with true. Adjacent string
// literals join into one, as in the first line of 2.3.6, so a comma lost between two items would
// silently merge them.
const std::vector<Release>& releases() {
    static const std::vector<Release> table = {
        {"2.3.7",
         {"Полоски уровня в строке меню плавнее и не перерисовываются, когда вы молчите",
          "Пауза «Не мешать» переживает перезапуск программы"},
         {"The level bars in the menu bar move more smoothly and stay still while you are silent",
          "A \"Do not disturb\" pause survives a restart of the program"},
         true},
        {"2.3.6",
         {"Если система несколько раз подряд отключила перехват клавиатуры, Quorvel честно говорит об этом "
          "в меню, а не молчит",
          "Подсказка про защищённый ввод объясняет, что делать с менеджером паролей"},
         {"When the system switches keyboard interception off several times in a row, Quorvel says so in "
          "the menu instead of going quiet",
          "The secure-input hint explains what to do about a password manager"},
         true},
        {"2.3.5",
         {"Движок сам поднимается, если перехват пропал, и не зацикливается на перезапусках",
          "Исправлено: после выхода из спящего режима иногда не переключалась раскладка"},
         {"The engine revives itself when interception is lost, without looping on restarts",
          "Fixed: after waking from sleep the layout sometimes did not switch"},
         true},
        {"2.3.4",
         {"Исправлено: слово, набранное сразу после вставки из буфера, иногда исправлялось дважды"},
         {"Fixed: a word typed right after pasting was sometimes corrected twice"},
         false},
        {"2.3.3",
         {"Вставка последней диктовки своим сочетанием клавиш",
          "Иконка в Dock у окна истории подписана, чтобы не путать его с программой"},
         {"Paste the last dictation with a shortcut of its own",
          "The history window's Dock icon carries a label, so you can tell it from the program"},
         true},
        {"2.3.2",
         {"Исправление на лету аккуратнее с короткими словами", "Быстрее запуск на старых Mac"},
         {"Live fixing is more careful with short words", "Faster start-up on older Macs"},
         true},
        {"2.3.1",
         {"Индикатор диктовки может жить в вырезе экрана",
          "Исправлено: курсор прыгал после длинной диктовки"},
         {"The dictation indicator can live in the display notch",
          "Fixed: the caret jumped after a long dictation"},
         true},
        {"2.3",
         {"Исправление раскладки прямо во время набора, не дожидаясь пробела",
          "Клавиша Globe может переключать язык одним нажатием",
          "Caps Lock как клавиша переключения раскладки"},
         {"Layout fixes while you type, without waiting for the space",
          "The Globe key can switch the language with one press", "Caps Lock as the layout switch key"},
         false},
        {"2.2.4",
         {"Исправлено: запись созвона обрывалась при смене наушников"},
         {"Fixed: a call recording stopped when the headphones changed"},
         false},
        {"2.2.3",
         {"Импорт длинных аудиофайлов показывает, сколько осталось", "Меньше памяти во время расшифровки"},
         {"Importing long audio files shows how much is left", "Less memory used while transcribing"},
         false},
        {"2.2.2",
         {"Пауза на 15 минут, час, 3 или 5 часов прямо из меню"},
         {"Pause for 15 minutes, an hour, 3 or 5 hours right from the menu"},
         false},
        {"2.2.1",
         {"Правый клик по значку выполняет быстрое действие на ваш выбор",
          "Исправлено: звук переключения иногда играл дважды"},
         {"A right click on the icon runs a quick action of your choice",
          "Fixed: the switch sound sometimes played twice"},
         false},
        {"2.2",
         {"Запись созвонов: звук системы и микрофон, расшифровка прямо во время разговора",
          "Импорт аудиофайлов в историю с расшифровкой",
          "Незаконченная запись созвона дописывается при следующем запуске"},
         {"Call recording: system audio and the microphone, transcribed while you talk",
          "Import audio files into the history with a transcript",
          "An unfinished call recording is completed at the next launch"},
         false},
        {"2.1.2",
         {"Исправлено: перевод не вставлялся в некоторые браузеры"},
         {"Fixed: a translation was not inserted in some browsers"},
         false},
        {"2.1.1",
         {"Языковой пакет для перевода можно скачать из окна первого запуска"},
         {"The translation language pack can be downloaded from the first-run window"},
         false},
        {"2.1",
         {"Перевод выделенного текста между русским и английским прямо на Mac",
          "История буфера обмена, если вы её включите", "Историю можно закрыть паролем"},
         {"Translate the selection between Russian and English right on your Mac",
          "Clipboard history, if you turn it on", "The history can be locked with a password"},
         false},
        {"2.0.1",
         {"Исправлено: настройки не открывались повторным запуском программы"},
         {"Fixed: launching the program again did not open its settings"},
         false},
        {"2.0",
         {"Новое окно настроек: простое и полное", "Окно первого запуска проведёт по разрешениям",
          "Окно истории с поиском", "Сниппеты: сокращение разворачивается в текст"},
         {"A new settings window, simple or full", "The first-run window walks you through the permissions",
          "A history window with search", "Snippets: an abbreviation expands into text"},
         false},
        {"1.4.1",
         {"Исправлено: диктовка иногда теряла последнее слово"},
         {"Fixed: dictation sometimes lost its last word"},
         false},
        {"1.4",
         {"Whisper как вторая модель распознавания", "Режим диктовки по нажатию, без удержания",
          "История диктовок"},
         {"Whisper as a second recognition model", "Dictation by tapping, without holding the key",
          "A history of dictations"},
         false},
        {"1.3",
         {"Голосовой набор: держите правый Option и говорите, текст распознаётся на Mac"},
         {"Voice typing: hold the right Option key and speak, the speech is recognised on your Mac"},
         false},
        {"1.2",
         {"Перевод раскладки и смена регистра выделенного текста", "Исправление частых опечаток"},
         {"Convert the layout and change the case of the selection", "Fixes of common typos"},
         false},
        {"1.1",
         {"Исключения для слов и программ", "Отмена исправления учит не трогать это слово",
          "Индикатор Caps Lock показывает язык"},
         {"Exceptions for words and apps", "Undoing a fix teaches Quorvel to leave that word alone",
          "The Caps Lock light shows the language"},
         false},
        {"1.0",
         {"Первый выпуск: Quorvel сам исправляет слова, набранные не в той раскладке",
          "Сочетание клавиш переводит последнее слово вручную"},
         {"First release: Quorvel fixes words typed in the wrong layout by itself",
          "A shortcut converts the last word by hand"},
         false},
    };
    return table;
}

// Reduces the version to its first two parts and looks that up: "2.3.7" splits into "2", "3" and
// "7", becomes "2.3" and gives "Birch". The parts are compared as text, not as numbers, so "2.03"
// finds nothing.
std::optional<std::string> codename(const std::string& version) {
    std::vector<std::string_view> parts;
    // The views point into the caller's string, which outlives this call, so splitting copies no
    // text. They must not be returned or stored.
    std::string_view rest = version;
    while (!rest.empty()) {
        auto dot = rest.find('.');
        auto part = rest.substr(0, dot);
        // Empty parts are skipped, so a stray dot does no harm: "2..3" and ".2.3" both give "2"
        // and "3".
        if (!part.empty()) parts.push_back(part);
        // Without a dot, the substr above has already taken the whole rest, so this was the last
        // part. The test must also come before the next line, where npos + 1 would wrap to zero,
        // remove nothing and loop forever.
        if (dot == std::string_view::npos) break;
        // Drops the part and its dot. After a trailing dot, as in "2.3.", the rest is now empty
        // and the loop condition ends the split.
        rest.remove_prefix(dot + 1);
    }
    // An empty version or a lone "2" names no release line. This test also guards the two index
    // reads below.
    if (parts.size() < 2) return std::nullopt;
    std::string line(parts[0]);
    line += '.';
    line += parts[1];
    auto it = codenames().find(line);
    // An unlisted line is a normal case, not an error: "1.4.1" becomes "1.4", which has no name.
    if (it == codenames().end()) return std::nullopt;
    return it->second;
}

// Gives "2.3.7 · Birch" for a named line. The version is shown in full, although only its first
// two parts chose the name; without a name it comes back unchanged, with no separator.
std::string versionWithName(const std::string& version) {
    auto name = codename(version);
    if (!name) return version;
    std::string text = version;
    text += " \u00B7 ";
    text += *name;
    return text;
}

} // namespace quorvel::Changelog
