// The history window's developer dumps: sample entries instead of the store's, the card column's
// build times with filler entries, and the window as a picture.

#include <chrono>
#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "history/VoiceClips.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/foundation/FileLocations.hpp"
#include "platform/foundation/ProcessInfo.hpp"
#include "platform/ui/Appearance.hpp"
#include "platform/ui/Bitmap.hpp"
#include "platform/ui/ScrollView.hpp"
#include "platform/ui/StackView.hpp"
#include "settings/Log.hpp"
#include "ui/history/HistoryControls.hpp"
#include "ui/history/VoiceHistoryWindowController.hpp"
#include "ui/settings/SupportSite.hpp"

namespace quorvel {

namespace ui = platform::ui;

namespace {

// 7 s at 16 kHz of a voiced tone: 1.9 s of sound, then 0.5 s of near silence.
std::vector<float> historyDumpSyntheticClip() {
    constexpr int rate = 16000;
    std::vector<float> samples(112000);
    const double twoPi = 2 * std::numbers::pi;
    // Each sample is a slow swell times an on/off gate times three summed sines. The swell runs
    // from 0.022 to 0.22 and the sines add up to at most 1.6, so no sample exceeds about 0.35 and
    // the clip stays well inside -1 to 1.
    for (std::size_t k = 0; k < samples.size(); ++k) {
        const double t = static_cast<double>(k) / rate;
        const double envelope = 0.22 * (0.55 + 0.45 * std::sin(twoPi * 3.1 * t));
        // The gate repeats every 2.4 s: t = 2.0 falls in the quiet part (0.05), t = 2.5 wraps to
        // 0.1 and is loud again. In 7 s the third round is cut short, leaving 0.3 s of quiet at
        // the end.
        const double gate = std::fmod(t, 2.4) <= 1.9 ? 1.0 : 0.05;
        const double carrier =
            std::sin(twoPi * 190 * t) + 0.4 * std::sin(twoPi * 780 * t) + 0.2 * std::sin(twoPi * 2400 * t);
        samples[k] = static_cast<float>(gate * envelope * carrier);
    }
    return samples;
}

HistoryEntry historyDumpEntry(double now, double age, std::string text, std::optional<HistoryKind> kind = {},
                              std::optional<std::string> app = {}) {
    HistoryEntry entry;
    // The age is in seconds before `now`, so a larger age makes an older entry.
    entry.date = now - age;
    entry.text = std::move(text);
    entry.kind = kind;
    entry.app = std::move(app);
    return entry;
}

// The number of filler entries asked for through the environment, from 1 to 100000; 0 means none
// and also stands for a value that is unset, empty, malformed or out of range.
int historyDumpPad() {
    const auto value = platform::foundation::ProcessInfo::environment("QUORVEL_HISTDUMP_PAD");
    if (!value || value->empty()) return 0;
    try {
        std::size_t used = 0;
        const long n = std::stol(*value, &used);
        // stol stops at the first character that is not a digit, so "12x" would read as 12;
        // comparing the used length with the whole text turns it down.
        if (used != value->size() || n <= 0 || n > 100000) return 0;
        return static_cast<int>(n);
    } catch (...) {
        // stol throws on text without a number and on one too large for a long; both count as no
        // filler.
        return 0;
    }
}

// `since` must be an earlier reading of the same clock, as the subtraction is unsigned and would
// wrap otherwise. A difference of 12,500,000 ns gives 12.5.
double historyDumpMilliseconds(std::uint64_t since) {
    return static_cast<double>(platform::dispatch::Clock::uptimeNanos() - since) / 1e6;
}

} // namespace

const std::string& VoiceHistoryWindowController::sampleTranscript() {
    static const std::string text =
        "Коротко по релизу. Сборка готова, тесты зелёные, осталось проверить установку на чистой машине и обновить заметки к выпуску. Марина берёт проверку, Олег пишет текст заметок и собирает скриншоты для сайта.\n\n"
        "По голосовому вводу: на длинных фразах всё стабильно, знаки препинания расставляются сами, русский и английский не путаются. Жалоба одна: после долгой паузы первое слово иногда теряется, надо посмотреть логи и повторить на тихом микрофоне.\n\n"
        "Буфер обмена: история работает, пароли из менеджера не сохраняем, и это правильно. Поиск по истории быстрый даже на тысячах записей. Решили оставить как есть и вернуться к нему после выпуска.\n\n"
        "Итого: выпускаем в четверг, если до среды не всплывёт ничего серьёзного. Созвон в среду в десять, повестку пришлю утром, вопросы пишите в чат. Спасибо всем, до связи.";
    return text;
}

// Replaces the window's entries with eight samples plus the filler and returns the id of the saved
// clip, which the caller has to remove. Without a clip the entries are loaded all the same, the
// first one just having no audio.
std::optional<std::string> VoiceHistoryWindowController::loadSampleEntries() {
    QV_ASSERT_MAIN();
    // The synthetic clip, saved without touching the user's audio setting.
    const auto clip = VoiceClips::saveIgnoringSetting(historyDumpSyntheticClip());
    // The sample entries, newest first; the store is not touched.
    const double now = platform::dispatch::Clock::secondsSince2001();
    HistoryEntry first =
        historyDumpEntry(now, 50, "Можно проверить, как работает голосовой ввод прямо в этом окне.");
    if (clip) {
        first.audio = clip->id;
        first.wave = clip->wave;
    }
    std::vector<HistoryEntry> entries{
        first,
        historyDumpEntry(now, 240, "Так, ну, смотрим."),
        historyDumpEntry(now, 400, SupportSite::releaseNotesURL(), HistoryKind::clipboard, "Safari"),
        historyDumpEntry(
            now, 900,
            "Вот прямо сейчас пользуюсь этим голосовым вводом — и знаки препинания расставляются "
            "сами, без интернета."),
        historyDumpEntry(now, 1500, "Встречаемся в четверг в 15:00, ссылку на созвон пришлю утром.",
                         HistoryKind::clipboard, "Telegram"),
        historyDumpEntry(now, 2000, sampleTranscript(), HistoryKind::imported, "созвон-по-релизу.m4a"),
        historyDumpEntry(now, 3600, "It's time to test and ship it to the market."),
        historyDumpEntry(now, 7200, "Короткая заметка на память.")};
    const int pad = historyDumpPad();
    // Filler continues past the oldest sample at 7200 s: the first is 8100 s old, the next 9000 s,
    // so the list stays newest first.
    for (int i = 1; i <= pad; ++i)
        entries.push_back(historyDumpEntry(now, 7200 + 900.0 * i,
                                           "Выдуманная диктовка номер " + std::to_string(i) +
                                               " для проверки длинной ленты."));
    all = std::move(entries);
    // The filtered list holds pointers into `all`, so it is rebuilt only once `all` has its final
    // contents; the old pointers ended with the old vector.
    filtered.clear();
    for (const auto& entry : all) filtered.push_back(&entry);
    lastCount = static_cast<std::int64_t>(all.size());
    if (!clip) return std::nullopt;
    return clip->id;
}

std::optional<std::filesystem::path>
VoiceHistoryWindowController::dumpWithSamples(const std::filesystem::path& path) {
    QV_ASSERT_MAIN();
    auto win = window();
    // 1.
    win->setAppearanceName(ui::AppearanceName::darkAqua);
    // 2-5.
    const auto clip = loadSampleEntries();
    // The same reading loadSampleEntries used to add the filler, so the timing and the scrolling
    // below happen only when there is some.
    const int pad = historyDumpPad();
    // 6. The card column's build times, with filler entries only.
    if (pad > 0) {
        // Times one rebuild of the column at a given card limit. The forced layout is inside the
        // measured span, so its cost counts too, and the result is cut to whole milliseconds. It
        // leaves shownLimit at the last size tried.
        auto measure = [this](int limit) {
            const auto start = platform::dispatch::Clock::uptimeNanos();
            shownLimit = limit;
            rebuildCards();
            window()->contentView()->layoutSubtree();
            return static_cast<long long>(historyDumpMilliseconds(start));
        };
        const long long whole = measure(std::numeric_limits<int>::max());
        std::vector<std::string> pairs;
        // Sizes come up more than once, so a repeated build can be compared with the one before.
        // The last is 50, which is the column the check for the "more" button then looks at.
        for (int size : {150, 150, 50, 50, 25, 25, 50, 50})
            pairs.push_back(fmt::format("{}:{}", size, measure(size)));
        const auto& arranged = listStack->arrangedSubviews();
        // A last view that is not a HoverCard is taken to be the button.
        const bool more = !arranged.empty() && !dynamic_cast<HoverCard*>(arranged.back().get());
        qvLog("histdump: лента {} записей · вся за {} мс · порции (карточек:мс) {} · кнопка «ещё»={}",
              all.size(), whole, fmt::join(pairs, " "), more);
    }
    // Undoes the limit the measurements left behind, so the picture shows a normal first page.
    shownLimit = pageSize;
    // 7. A sample import in progress.
    showProgress(AudioImporter::Progress{"созвон-по-релизу.m4a", 1503, 4920, 380});
    // 9. Every card as a hover shows it.
    rebuildCards();
    window()->contentView()->layoutSubtree();
    // Runs after the rebuild, since it acts on the cards now in the column; views of other types
    // are passed over.
    for (const auto& view : listStack->arrangedSubviews())
        if (auto* hover = dynamic_cast<HoverCard*>(view.get())) hover->revealForDump();
    // Revealing may change what the cards hold, so the layout is settled before the scroll
    // distance and the picture are taken from it.
    window()->contentView()->layoutSubtree();
    // 10.
    if (pad > 0) {
        // The furthest scroll offset is the document's height less the visible height: 3000 over
        // 600 gives 2400. A document shorter than the view gives a negative number, which is
        // raised to 0 below.
        const double height = scroll->documentView()->frame().height - scroll->contentView()->bounds().height;
        scroll->contentView()->scrollToPoint({0, std::max(height, 0.0)});
        scroll->reflectScrolledClipView();
    }
    // 11. The picture.
    std::optional<std::filesystem::path> written;
    auto content = window()->contentView();
    content->layoutSubtree();
    // A content view without a real width has nothing to draw, and the result stays empty. It is
    // also empty when rendering or writing fails.
    if (content->bounds().width > 1)
        if (auto png = ui::Bitmap::renderViewPNG(*content, 2, ui::Color::windowBackground()))
            if (ui::Bitmap::writeFile(path, *png)) written = path;
    if (written) qvLog("histdump: картинка {}", qvLogValue(path.string()));
    // 12.
    if (clip) VoiceClips::remove(*clip);
    return written;
}

// Uses one fixed file name in the private temporary folder, so each run aims at the same path.
// Without such a folder nothing is loaded and the window keeps its entries.
std::optional<std::filesystem::path> VoiceHistoryWindowController::fillWithSamples() {
    const auto folder = platform::foundation::FileLocations::privateTemporary();
    if (folder.empty()) return std::nullopt;
    return dumpWithSamples(folder / "qv_history_live.png");
}

} // namespace quorvel
