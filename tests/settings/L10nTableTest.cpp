/*
 * Checks the table of interface texts, in which each entry has a key, a Russian text and an
 * English text. prefixOf sorts keys into groups, placeholders extracts the format marks of a text,
 * and find looks up an entry by key. The tests cover the form of the keys, the grouping, the
 * presence of both texts, the placeholders and the exact wording of selected entries. Adding or
 * removing an entry means updating its group count and the total, and also the placeholder list if
 * its texts contain any.
 */
#include <cctype>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "settings/L10nTable.hpp"

namespace quorvel {
namespace {

// Only the first dot counts, so "hkrec.warn.busy" gives "hkrec". A key with no dot and a key that
// starts with one both give an empty view. The result points into the characters of key, which
// must outlive it.
std::string_view prefixOf(std::string_view key) {
    auto dot = key.find('.');
    return dot == std::string_view::npos ? std::string_view{} : key.substr(0, dot);
}

// The placeholders of a text in order; a '%' that starts none of them comes back as "%?".
std::vector<std::string> placeholders(std::string_view text) {
    std::vector<std::string> out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') continue;
        // A '%' at the very end has no next character; '\0' stands in for it, so it is reported as
        // "%?" without reading past the text.
        char next = i + 1 < text.size() ? text[i + 1] : '\0';
        if (next == '@' || next == 'd' || next == '%') {
            // The braces build a string of two characters; with parentheses, '%' would be taken as
            // a repeat count. Skipping the second character keeps "%%" from counting twice, so
            // "%d%%" gives "%d", "%%".
            out.push_back(std::string{'%', next});
            ++i;
        } else {
            out.push_back("%?");
        }
    }
    return out;
}

// Compares the text of the keys in a linear scan. An unknown key gives nullptr, which the caller
// must check.
const L10nEntry* find(std::string_view key) {
    for (const auto& e : l10nTable())
        if (key == e.key) return &e;
    return nullptr;
}

TEST(L10nTable, KeysAreUniqueAndWellFormed) {
    std::set<std::string_view> seen;
    for (const auto& e : l10nTable()) {
        std::string_view key = e.key;
        EXPECT_TRUE(seen.insert(key).second) << "duplicate key " << key;
        // The one key allowed to have no prefix; the checks below would reject it.
        if (key == "tagline") continue;
        auto prefix = prefixOf(key);
        ASSERT_FALSE(prefix.empty()) << key;
        // Digits are allowed for prefixes such as "a11y". The cast matters because passing a
        // negative char to these functions is undefined.
        for (char c : prefix)
            EXPECT_TRUE(std::islower(static_cast<unsigned char>(c)) ||
                        std::isdigit(static_cast<unsigned char>(c)))
                << key;
        EXPECT_NE(key.back(), '.') << key;
        for (char c : key) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)) || c == '.') << key;
    }
}

TEST(L10nTable, HoldsEveryGroupWithItsSizeInOneRun) {
    const std::map<std::string_view, size_t> expected = {
        {"", 1},      {"menu", 29},   {"sec", 9},   {"amb", 8},     {"quick", 26},  {"snip", 28},
        {"pause", 4}, {"switch", 36}, {"tr", 21},   {"voice", 188}, {"clip", 4},    {"paste", 5},
        {"fix", 1},   {"hist", 66},   {"sound", 3}, {"hk", 13},     {"health", 10}, {"hkrec", 15},
        {"case", 4},  {"alert", 17},  {"a11y", 1},  {"ret", 8},     {"model", 9},   {"act", 2},
        {"audio", 1}, {"key", 3},     {"exc", 20},  {"learn", 10},  {"priv", 9},    {"gen", 34},
        {"is", 32},   {"clash", 3},   {"led", 6},   {"globe", 15},  {"about", 25},  {"wel", 39},
        {"lang", 3},  {"root", 11},   {"mode", 2},  {"common", 1},  {"single", 2},  {"upd", 27},
        {"dock", 1},  {"call", 20},   {"fb", 38},   {"exp", 4},
    };
    std::map<std::string_view, size_t> counted;
    std::set<std::string_view> finished;
    // No well-formed prefix equals "-", so the first entry always opens a group. Starting from an
    // empty view would miss the opening of the group without a prefix if that came first.
    std::string_view previous = "-";
    for (const auto& e : l10nTable()) {
        auto prefix = prefixOf(e.key);
        if (prefix != previous) {
            // A group is recorded when its run begins. For the prefixes menu, sec, menu, the third
            // insert finds menu already there and fails.
            EXPECT_TRUE(finished.insert(prefix).second) << "group " << prefix << " is split";
            previous = prefix;
        }
        ++counted[prefix];
    }
    // Comparing whole maps also catches a group that is missing from the table or not listed
    // above.
    EXPECT_EQ(counted, expected);
    EXPECT_EQ(l10nTable().size(), 814u);
    EXPECT_EQ(expected.size(), 46u); // 45 prefixes and the one key without a prefix
}

TEST(L10nTable, EveryEntryHasBothTexts) {
    for (const auto& e : l10nTable()) {
        // The null checks must come first and must end the test, since building a string_view from
        // a null pointer is undefined.
        ASSERT_NE(e.ru, nullptr) << e.key;
        ASSERT_NE(e.en, nullptr) << e.key;
        EXPECT_NE(std::string_view(e.ru), "") << e.key;
        EXPECT_NE(std::string_view(e.en), "") << e.key;
    }
}

TEST(L10nTable, PlaceholdersAreExactlyTheListedOnesInBothLanguages) {
    const std::vector<std::string> one = {"%@"}, two = {"%@", "%@"}, three = {"%@", "%@", "%@"};
    const std::vector<std::string> num = {"%d"}, percent = {"%d", "%%"};
    // Keys not listed here must have no placeholders at all. A stray '%' fails as well, because
    // "%?" appears in none of the lists.
    const std::map<std::string_view, std::vector<std::string>> expected = {
        {"menu.pausedUntil", one},
        {"voice.audioSize", one},
        {"health.secureInputHolder", one},
        {"hkrec.for", one},
        {"hkrec.warn.system", one},
        {"hkrec.warn.busy", one},
        {"hkrec.warn.ours", one},
        {"model.base.help", one},
        {"model.small.help", one},
        {"model.medium.help", one},
        {"model.large.help", one},
        {"voice.pkHelp", one},
        {"exc.res.rejected", one},
        {"exc.res.builtin", one},
        {"exc.res.already", one},
        {"learn.askTitle", one},
        {"learn.toast", one},
        {"is.onShadow", one},
        {"is.warn.body", one},
        {"is.busy.body", one},
        {"globe.nowSystem", one},
        {"globe.warn.body", one},
        {"wel.practiceVoice", one},
        {"wel.practiceTr", one},
        {"wel.trSandbox", one},
        {"voice.delConfirm", one},
        {"upd.betaExistsBody", one},
        {"upd.notifyTitle", one},
        {"hist.kind.clipboardFrom", one},
        {"hist.kind.file", one},
        {"hist.importEta", one},
        {"hist.saveTextDoneFolder", one},
        {"hist.expand", one},
        {"hist.keptAside", one},
        {"hist.kind.call", one},
        {"hist.saveAudioDoneFolder", one},
        {"fb.tgHowBody", one},
        {"fb.attachTooLarge", one},
        {"about.what", one},
        {"about.can", one},
        {"amb.rowTip", two},
        {"alert.regrant.body", two},
        {"clash.body", two},
        {"root.counters", two},
        {"hist.more", two},
        {"hist.importProgress", three},
        {"voice.othersN", num},
        {"voice.retShrink.title", num},
        {"gen.clipOff.title", num},
        {"voice.dlStalledTip", percent},
    };
    // A map silently drops a repeated key, so this count notices one listed twice.
    ASSERT_EQ(expected.size(), 50u);
    size_t withPlaceholders = 0;
    for (const auto& e : l10nTable()) {
        auto ru = placeholders(e.ru);
        auto en = placeholders(e.en);
        // Order counts as well as number: "%@ %d" against "%d %@" would fail, as arguments are
        // matched to placeholders by position.
        EXPECT_EQ(ru, en) << e.key;
        auto it = expected.find(e.key);
        const std::vector<std::string> none;
        EXPECT_EQ(en, it == expected.end() ? none : it->second) << e.key;
        if (!en.empty()) ++withPlaceholders;
    }
    // The loop visits only keys that the table has, so a listed key that is gone from it would
    // pass unnoticed there. This count then comes out below 50.
    EXPECT_EQ(withPlaceholders, expected.size());
}

TEST(L10nTable, QuotedTextsStandAsWritten) {
    struct Row {
        const char* key;
        const char* ru;
        const char* en;
    };
    // Spacing, curly quotes and line breaks must match to the byte. Adjacent literals join with
    // nothing between them, so the breaks inside long rows add no characters and each piece
    // carries its own space.
    const Row rows[] = {
        {"tagline", "wrong layout? quorvel.", "wrong layout? quorvel."},
        {"menu.edit", "Правка", "Edit"},
        {"menu.pausedUntil", "Не мешаю до %@", "Not disturbing you until %@"},
        {"sec.switching", "Переключение", "Switching"},
        {"quick.paused", "Не мешаю. Повторите быстрое действие, чтобы вернуть",
         "Not disturbing you. Repeat the quick action to resume"},
        {"pause.len.180", "3 часа", "3 hours"},
        {"hkrec.for", "Для действия: %@", "For: %@"},
        {"hk.press", "Нажми комбинацию…  (Esc)", "Press a combo…  (Esc)"},
        {"ret.30d", "30 дней", "30 days"},
        {"ret.never", "Не удалять", "Keep all"},
        {"voice.pasteLastSecure", "macOS сейчас не даёт печатать в это поле",
         "macOS won't let us type into this field right now"},
        {"voice.stuck", "Распознавание застряло — бросил. Попробуй ещё раз.",
         "Recognition got stuck — dropped it. Try again."},
        {"voice.grpDict", "СЛОВАРЬ", "DICTIONARY"},
        {"voice.hkTilde", "⌥`  (Option + клавиша под Esc)", "⌥`  (Option + the key under Esc)"},
        {"health.holderUnknown", "фоновый процесс", "a background process"},
        {"tr.needPackBody", "Перевод RU↔EN включается один раз — скачаю прямо сейчас, если нажмёшь.",
         "RU↔EN translation turns on once — I'll download it right now if you tap."},
        {"alert.ax.body",
         "Включи Quorvel в System Settings → Privacy & Security → Accessibility.\nКак включишь — "
         "переключение "
         "раскладки заработает сразу, перезапускать не нужно.",
         "Enable Quorvel in System Settings → Privacy & Security → Accessibility.\nOnce you do, layout "
         "switching "
         "works right away — no restart needed."},
        {"learn.askTitle", "Оставить «%@» как есть?", "Keep “%@” as is?"},
        {"hist.importProgress", "Расшифровываю «%@»: %@ из %@", "Transcribing “%@”: %@ of %@"},
        {"hist.lock.forgot.wipe", "Стереть и снять пароль", "Erase and remove password"},
        {"model.small.note", "баланс качества и скорости", "balance of quality and speed"},
        {"is.busy.convert", "исправление слова (ручной хоткей)", "fixing a word (manual hotkey)"},
        {"sound.quorvelTr", "Quorvel", "Quorvel"},
        {"globe.nowSystem", "Сейчас на 🌐 работает системное действие: %@.",
         "Right now 🌐 does the system action: %@."},
        {"about.support", "Поддержать проект  ₽", "Support the project  ₽"},
        {"wel.hi", "Привет. Я Quorvel.", "Hi. I’m Quorvel."},
        {"lang.en", "English", "English"},
        {"upd.notifyTitle", "Quorvel %@ готов", "Quorvel %@ is ready"},
        {"fb.unitMB", "МБ", "MB"},
        {"fb.tgHowBody",
         "Сейчас откроются два окна: чат с ботом Quorvel и папка «Загрузки», где уже лежит файл %@\n\n1. "
         "Перетащите этот файл в чат (или приложите скрепкой).\n2. Можно дописать пару слов о том, что "
         "случилось.\n3. Отправьте.\n\nНичего не уходит само: отчёт отправляете вы, и видите, что именно "
         "отправляете.",
         "Two windows are about to open: the Quorvel bot chat and your Downloads folder, where the file %@ "
         "is "
         "already waiting.\n\n1. Drag that file into the chat (or attach it with the paperclip).\n2. Add a "
         "couple "
         "of words about what happened, if you like.\n3. Send.\n\nNothing goes anywhere on its own: you send "
         "the "
         "report, and you see exactly what you send."},
        {"exp.groupConvert", "Переключать несколько слов", "Convert multiple words"},
    };
    for (const auto& row : rows) {
        const L10nEntry* e = find(row.key);
        // Ends the test on a missing key, before the null pointer is followed.
        ASSERT_NE(e, nullptr) << row.key;
        // Compares the characters; EXPECT_EQ on two C strings would compare their addresses.
        EXPECT_STREQ(e->ru, row.ru) << row.key;
        EXPECT_STREQ(e->en, row.en) << row.key;
    }
}

} // namespace
} // namespace quorvel
