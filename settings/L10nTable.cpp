/*
 * Holds the interface texts as constant rows of key, Russian and English, and lends them out
 * without copying. The lookup in L10n indexes the rows by key, so a key must occur once, and
 * renaming one means changing its callers too: retentionTitle(), for instance, asks for "ret.7d"
 * and would show that key if the row were gone. Long texts are adjacent literals that the compiler
 * joins, so the space between two pieces has to stand inside one of them. A percent sign is
 * doubled only in texts that go through format(); t() alone would show both.
 */
#include "settings/L10nTable.hpp"

namespace quorvel {

namespace {

// Russian and English side by side, one row per key. Both texts of a row carry the same placeholders
// ("%@", "%d", "%%") in the same order; callers fill them in that order.
constexpr L10nEntry kEntries[] = {
    // no prefix: the product line under the name
    {"tagline", "wrong layout? quorvel.", "wrong layout? quorvel."},

    // menu: status menu, its quit alert and the standard application menus
    {"menu.edit", "Правка", "Edit"},
    {"menu.undo", "Отменить", "Undo"},
    {"menu.redo", "Повторить", "Redo"},
    {"menu.cut", "Вырезать", "Cut"},
    {"menu.copy", "Скопировать", "Copy"},
    {"menu.paste", "Вставить", "Paste"},
    {"menu.selectAll", "Выбрать всё", "Select All"},
    {"menu.close", "Закрыть окно", "Close Window"},
    {"menu.pausedUntil", "Не мешаю до %@", "Not disturbing you until %@"},
    {"menu.resumeNow", "Продолжить сейчас", "Resume now"},
    {"menu.report", "Сообщить о проблеме…", "Report a problem…"},
    {"menu.voiceHistory", "История диктовки и буфера…", "Dictation and clipboard history…"},
    {"menu.copyLast", "Скопировать последнюю диктовку", "Copy last dictation"},
    {"menu.copyLastDone", "Скопирована последняя диктовка", "Last dictation copied"},
    {"menu.copyLastEmpty", "Последняя диктовка уже удалена по сроку хранения",
     "The last dictation is gone, its retention time ran out"},
    {"menu.autoOff", "авто выкл", "auto off"},
    {"menu.auto", "Авто-переключение", "Auto-switch"},
    {"menu.checkUpdates", "Проверить обновления…", "Check for Updates…"},
    {"menu.settings", "Настройки…", "Settings…"},
    {"menu.quit", "Выйти", "Quit"},
    {"menu.permInput", "Нужен доступ: Мониторинг ввода…", "Needs access: Input Monitoring…"},
    {"menu.permAX", "Нужен доступ: Универсальный доступ…", "Needs access: Accessibility…"},
    {"menu.permMove", "…и перенесите Quorvel в «Программы»", "…and move Quorvel to Applications"},
    {"menu.perm", "Нужен доступ…", "Needs access…"},
    {"menu.mic", "Микрофон", "Microphone"},
    {"menu.micDefault", "По умолчанию (система)", "Default (system)"},
    {"menu.quitConfirm", "Выйти из Quorvel?", "Quit Quorvel?"},
    {"menu.quitBody",
     "Тогда раскладка снова на тебе: авто-переключение и голосовой ввод отключатся, пока не запустишь "
     "Quorvel заново.",
     "Then the layout is on you again — auto-switch and dictation turn off until you launch Quorvel next "
     "time."},
    {"menu.stay", "Остаться", "Stay"},

    // sec: settings sidebar sections
    {"sec.switching", "Переключение", "Switching"},
    {"sec.exceptions", "Исключения", "Exceptions"},
    {"sec.snippets", "Автозамена", "Snippets"},
    {"sec.translate", "Перевод", "Translate"},
    {"sec.privacy", "Приватность", "Privacy"},
    {"sec.general", "Общие", "General"},
    {"sec.updates", "Обновления", "Updates"},
    {"sec.about", "О программе", "About"},
    {"sec.voice", "Голосовой ввод", "Voice input"},

    // amb: ambiguous word pairs page
    {"amb.title", "Кто побеждает", "Who wins"},
    {"amb.sub",
     "Слова, которые имеют смысл в обеих раскладках. Выбери, какое побеждает, или оставь решать Quorvel.",
     "Words that make sense in both layouts. Pick the one that wins, or leave it to Quorvel."},
    {"amb.auto", "по умолчанию", "default"},
    {"amb.rowTip", "«%@» или «%@»: что оставлять, когда слово подходит под обе раскладки",
     "“%@” or “%@”: which to keep when the word fits both layouts"},
    {"amb.back", "‹ Исключения", "‹ Exceptions"},
    {"amb.open", "Открыть список…", "Open the list…"},
    {"amb.openSub", "Пары слов, которые читаются в обеих раскладках. Здесь решаешь, какое из них оставлять.",
     "Word pairs that read as words in both layouts. Here you decide which one stays."},
    {"amb.hint", "«по умолчанию» — решает Quorvel, как и для любого другого слова.",
     "“default” lets Quorvel decide, as for any other word."},

    // quick: quick actions of a right click or a slap, and the timed pause toasts
    {"quick.title", "Быстрые действия", "Quick actions"},
    {"quick.sub", "Правый клик по значку и шлепок по корпусу MacBook запускают выбранное действие.",
     "A right click on the icon or a slap on the MacBook runs the chosen action."},
    {"quick.subNoSlap", "Правый клик по значку в строке меню запускает выбранное действие.",
     "A right click on the menu bar icon runs the chosen action."},
    {"quick.copyVoice", "Копировать последнюю диктовку", "Copy the last dictation"},
    {"quick.pause", "Не мешать", "Do not disturb"},
    {"quick.dictate", "Включить или выключить диктовку", "Toggle dictation"},
    {"quick.history", "Открыть историю диктовки и буфера", "Open the dictation and clipboard history"},
    {"quick.manualSwitchOrUndo", "Переключить вручную / отменить", "Switch manually / undo"},
    {"quick.action", "Действие", "Action"},
    {"quick.rightClick", "Правый клик", "Right click"},
    {"quick.slap", "Шлепок по MacBook", "Slap the MacBook"},
    {"quick.slapSub", "Хлопни ладонью по корпусу рядом с трекпадом — сработает выбранное действие.",
     "Tap the case next to the trackpad with your palm to run the chosen action."},
    {"quick.slapChecking", "Проверяю датчик движения…", "Checking the motion sensor…"},
    {"quick.slapReady", "Датчик на месте — можно шлёпать.", "Sensor found — go ahead and slap."},
    {"quick.slapUnavailable", "На этом Mac нет подходящего датчика движения.",
     "This Mac has no suitable motion sensor."},
    {"quick.slapAction", "Действие по шлепку", "Action on slap"},
    {"quick.slapSound", "Звук при срабатывании", "Sound when triggered"},
    {"quick.sensitivity", "Чувствительность", "Sensitivity"},
    {"quick.sensitivity.balanced", "Сбалансированная", "Balanced"},
    {"quick.sensitivity.high", "Высокая", "High"},
    {"quick.settings", "Открыть настройки", "Open settings"},
    {"quick.help",
     "Правый клик по значку Quorvel в строке меню сразу выполняет выбранное действие, без меню. Обычный клик "
     "по-прежнему открывает меню.",
     "A right click on the Quorvel icon in the menu bar runs the chosen action at once, no menu. A normal "
     "click still opens the menu."},
    {"quick.helpOff",
     "Значок в строке меню скрыт, кликать не по чему. Включи значок или метку языка — и правый клик снова "
     "заработает.",
     "The menu bar icon is hidden, so there is nothing to click. Turn the icon or the language mark back on "
     "and the right click works again."},
    {"quick.pauseLen", "На сколько", "For how long"},
    {"quick.paused", "Не мешаю. Повторите быстрое действие, чтобы вернуть",
     "Not disturbing you. Repeat the quick action to resume"},
    {"quick.resumed", "Снова на посту", "Back on duty"},

    // snip: snippets: typed triggers, the picker and the text snippets
    {"snip.textsTitle", "Тексты для вставки", "Snippets to insert"},
    {"snip.textsSub",
     "Готовые тексты, которые вставляются из списка по хоткею: реквизиты, адрес, шаблон ответа.",
     "Ready-made texts you insert from a list by shortcut: bank details, an address, a reply template."},
    {"snip.phName", "название", "name"},
    {"snip.phText", "текст для вставки", "text to insert"},
    {"snip.copyFrom", "Скопировать из автозамены", "Copy from autoreplace"},
    {"snip.copyFromHint",
     "Список пуст. Если что-то подходящее уже лежит в автозамене, скопируй сюда — там оно тоже останется.",
     "The list is empty. If something suitable already sits in autoreplace, copy it here; it stays there "
     "too."},
    {"snip.pickOn", "Вставлять сниппет по хоткею", "Insert a snippet by shortcut"},
    {"snip.pickCombo", "Комбинация", "Shortcut"},
    {"snip.pickCustom", "Задать свою…", "Set your own…"},
    {"snip.pickHotkey", "Хоткей списка", "Picker shortcut"},
    {"snip.pickHint", "Нажми хоткей в любом поле — появится список. Цифра вставит нужный текст, Esc закроет.",
     "Press the shortcut in any field and a list pops up. A digit inserts that text, Esc closes it."},
    {"snip.pickOff", "Вставка по хоткею выключена", "Insert by shortcut is off"},
    {"snip.pickTip", "цифра вставит · Esc закроет", "a digit inserts · Esc closes"},
    {"snip.pickTipMore", "цифра · ⇧цифра · ⌘цифра вставят, дальше мышью · Esc закроет",
     "digit · ⇧digit · ⌘digit insert, the rest by mouse · Esc closes"},
    {"snip.pickEmpty", "Список автозамен пуст", "The snippet list is empty"},
    {"snip.pickDictation", "Диктовка", "Dictation"},
    {"snip.needMods", "Нужен хотя бы один модификатор: голая клавиша отнимет обычный набор текста",
     "At least one modifier is needed: a bare key would steal ordinary typing"},
    {"snip.delRow", "Удалить строку", "Delete row"},
    {"snip.title", "Автозамена", "Snippets"},
    {"snip.expandOn", "Разворачивать по клавише", "Expand on key"},
    {"snip.disabled", "Автозамена выключена — не выбрана ни одна клавиша.",
     "Snippets are off — no expansion key selected."},
    {"snip.sub", "Набери сокращение, нажми пробел — оно развернётся.",
     "Type a shortcut, hit space — it expands."},
    {"snip.hint",
     "Совет: делай сокращения такими, каких не бывает в обычном тексте, — например, с точкой или двойной "
     "буквой.",
     "Tip: pick triggers that never turn up in normal text, say with a dot or a doubled letter."},
    {"snip.colTrigger", "Сокращение", "Trigger"},
    {"snip.colExpansion", "Замена", "Expansion"},
    {"snip.phTrigger", "напр. сув", "e.g. br"},
    {"snip.phExpansion", "во что развернуть", "what it expands to"},
    {"snip.add", "Добавить", "Add"},

    // pause: lengths of a timed pause, composed from the minutes
    {"pause.len.15", "15 минут", "15 minutes"},
    {"pause.len.60", "1 час", "1 hour"},
    {"pause.len.180", "3 часа", "3 hours"},
    {"pause.len.300", "5 часов", "5 hours"},

    // switch: layout switching page
    {"switch.title", "Переключение раскладки", "Layout switching"},
    {"switch.sub", "Печатай, не глядя на флажок: кракозябры я поправлю сам.",
     "Type without checking the flag: I'll fix the gibberish myself."},
    {"switch.auto", "Автоматическое исправление раскладки", "Automatic layout correction"},
    {"switch.autoSub", "Двусторонне, RU ↔ EN. Слово исправляется, когда вы его дописали",
     "Two-way, RU ↔ EN. The word is fixed once you finish it"},
    {"switch.translate", "Перевод выделенного", "Translate the selection"},
    {"switch.translateSub", "Выдели текст и нажми хоткей: RU ↔ EN, прямо на месте",
     "Select text and press the hotkey: RU ↔ EN, right in place"},
    {"switch.live", "Исправлять на лету", "Fix as you type"},
    {"switch.liveSub", "Слово чинится, пока ты его ещё набираешь",
     "The word is fixed while you are still typing it"},
    {"switch.dev", "Режим для разработчиков", "Mode for developers"},
    {"switch.devSub", "В редакторах кода и терминалах автоисправление молчит",
     "Auto-correction stays quiet in code editors and terminals"},
    {"switch.manual", "Ручное переключение и отмена", "Manual switch and undo"},
    {"switch.manualSub", "Переключить последнее слово или отменить автоматическое переключение",
     "Switch the last word, or undo an automatic switch"},
    {"switch.hkPrefix", "Хоткей:", "Hotkey:"},
    {"switch.hkRecord", "Записать…", "Record…"},
    {"switch.trig", "Срабатывание", "Triggers"},
    {"switch.trigAfter", "После слова", "After a word"},
    {"switch.arrows", "Стрелки отменяют переключение", "Arrow keys cancel the switch"},
    {"switch.arrowsSub", "Ушёл стрелкой от слова — значит, его не трогаю",
     "Moved off a word with an arrow key? Then it stays as typed"},
    {"switch.soundOn", "Звук при переключении", "Sound on switch"},
    {"switch.sound", "Звук", "Sound"},
    {"switch.soundVol", "Громкость", "Volume"},
    {"switch.login", "Запускать при входе", "Launch at login"},
    {"switch.autoHelp",
     "Quorvel следит за словами, которые ты набираешь. Если слово явно набрано не в той раскладке (ghbdtn "
     "вместо привет), после пробела или Enter оно перепечатывается правильно, а раскладка переключается. "
     "Короткие и двусмысленные слова я не трогаю.",
     "Quorvel watches the words you type. When a word was clearly typed in the wrong layout (ghbdtn for "
     "привет), it is retyped correctly after Space or Enter and the layout switches. Short and ambiguous "
     "words are left alone."},
    {"switch.liveHelp",
     "Не дожидаясь пробела: как только по первым буквам ясно, что раскладка не та, слово исправляется прямо "
     "в поле. Если мешает — выключи, останется исправление после слова.",
     "No waiting for Space: as soon as the first letters show the layout is wrong, the word is fixed right "
     "in the field. If that gets in the way, turn it off and the fix after the word remains."},
    {"switch.devHelp",
     "Пока на переднем плане редактор кода или терминал, автоматическое исправление молчит: в коде латиница "
     "часто выглядит как ошибка раскладки. Ручной хоткей работает всегда.",
     "While a code editor or terminal is in front, automatic correction stays quiet: in code, Latin text "
     "often looks like a layout mistake. The manual hotkey always works."},
    {"switch.chatter", "Глушить дребезг клавиш", "Swallow key chatter"},
    {"switch.chatterSub", "Случайный двойной удар одной клавиши не попадёт в текст",
     "An accidental double hit of one key won't reach the text"},
    {"switch.chatterHelp",
     "Бывает, что изношенная клавиатура выдаёт одну букву дважды. С этой настройкой повтор той же клавиши в "
     "пределах 30 мс проглатывается. Обычный быстрый набор не страдает.",
     "A worn keyboard sometimes types one letter twice. With this on, a repeat of the same key within 30 ms "
     "is swallowed. Normal fast typing is not affected."},
    {"switch.typoFix", "Исправлять опечатки", "Fix typos"},
    {"switch.typoFixSub", "Частые опечатки вроде «првиет» правятся сами",
     "Common typos like “teh” fix themselves"},
    {"switch.typoFixHelp",
     "Правлю только явные и частые опечатки по встроенным правилам; редкие слова и имена не трогаю.",
     "Only obvious, common typos are fixed, from built-in rules; rare words and names are left alone."},
    {"switch.twoCaps", "Две заглавные в начале", "Two leading capitals"},
    {"switch.twoCapsSub", "«ПРивет» становится «Привет»", "“WHen” becomes “When”"},
    {"switch.twoCapsHelp",
     "Если Shift отпущен чуть поздно и слово начинается с двух заглавных, вторая становится строчной. Слова, "
     "набранные целиком заглавными, не трогаю.",
     "If Shift is released a bit late and a word starts with two capitals, the second one becomes lower "
     "case. Words typed in all capitals are left alone."},
    {"switch.manualHelp",
     "Нажми хоткей сразу после слова — оно перепечатается в другой раскладке. Нажми ещё раз — вернётся как "
     "было. Так же отменяется и автоматическое исправление, если оно сработало зря.",
     "Press the hotkey right after a word and it is retyped in the other layout. Press again and it is back. "
     "That is also how you undo an automatic fix that got it wrong."},
    {"switch.arrowsHelp",
     "Стрелка посреди слова значит, что ты ушёл его править, — и я его не переключаю. Выключи, если "
     "стрелками пользуешься на ходу.",
     "An arrow key in the middle of a word means you went off to edit it, so I don't switch it. Turn this "
     "off if you use the arrows while typing."},

    // tr: translation page, its banner and the language-pack window
    {"tr.title", "Перевод набранного", "Translate what you typed"},
    {"tr.sub",
     "Выдели текст в любом поле и нажми хоткей — перевод встанет на место оригинала. Всё офлайн, силами "
     "macOS.",
     "Select text in any field and press the hotkey — the translation replaces the original. All offline, "
     "done by macOS."},
    {"tr.enabled", "Включить перевод по хоткею", "Enable translate hotkey"},
    {"tr.enabledSub", "Направление определяется по тексту (RU→EN или EN→RU). Нужна macOS 15+.",
     "Direction is auto-detected from the text (RU→EN or EN→RU). Needs macOS 15+."},
    {"tr.hotkey", "Хоткей", "Hotkey"},
    {"tr.how",
     "Как это работает: Quorvel берёт выделенное, переводит его системным переводчиком прямо на Mac и "
     "вставляет результат вместо оригинала. Текст никуда не уходит.",
     "How it works: Quorvel takes the selection, translates it with the system translator right on your Mac "
     "and puts the result in place of the original. The text goes nowhere."},
    {"tr.packTitle", "Языковой пакет", "Language pack"},
    {"tr.packName", "Русский ↔ английский", "Russian ↔ English"},
    {"tr.checking", "Проверяю…", "Checking…"},
    {"tr.installed", "Установлен ✓", "Installed ✓"},
    {"tr.notInstalled", "Не установлен — нужен для перевода", "Not installed — required for translation"},
    {"tr.dlFailed", "Не установился. Загрузку можно посмотреть в Системных настройках → Язык и регион",
     "Did not install. You can watch the download in System Settings → Language & Region"},
    {"tr.unsupported", "Система не поддерживает эту языковую пару",
     "The system does not support this language pair"},
    {"tr.download", "Скачать", "Download"},
    {"tr.openSys", "Системные настройки", "System Settings"},
    {"tr.dlTitle", "Загрузка языкового пакета", "Downloading language pack"},
    {"tr.dlBody", "Готовлю перевод RU↔EN. Если система спросит — подтверди загрузку. Окно закроется само.",
     "Preparing RU↔EN translation. If the system asks, confirm the download. This window closes itself."},
    {"tr.needPackTitle", "Нужен языковой пакет", "Language pack needed"},
    {"tr.needPackBody", "Перевод RU↔EN включается один раз — скачаю прямо сейчас, если нажмёшь.",
     "RU↔EN translation turns on once — I'll download it right now if you tap."},
    {"tr.sound", "Звук перевода", "Translation sound"},
    {"tr.soundVol", "Громкость звука", "Sound volume"},

    // voice: voice page, dictation toasts and refusals
    {"voice.micGain", "Поднимать уровень микрофона", "Raise the microphone input level"},
    {"voice.micGainSub", "Перед диктовкой поднимаю чувствительность, после — возвращаю как было",
     "Turned up before a dictation and put back afterwards"},
    {"voice.micGainUnsupportedShort", "Не поддерживается", "Not supported"},
    {"voice.micGainUnsupported", "Этот микрофон не даёт менять уровень входа",
     "This microphone doesn't let us change its input level"},
    {"voice.micGainHelp",
     "Тихий микрофон — частая причина ошибок распознавания. На время диктовки Quorvel поднимает уровень "
     "входа до выбранного значения, а потом возвращает твой.",
     "A quiet microphone is a common cause of recognition errors. For the length of a dictation Quorvel "
     "raises the input level to the chosen value, then puts yours back."},
    {"voice.micGainLevel", "До какого уровня", "Up to which level"},
    {"voice.micGainLevelHelp", "Уровень входа на время диктовки. Если в записи хрипы или щелчки — убавь.",
     "Input level during dictation. If the recording crackles or clips, turn it down."},
    {"voice.saveAudio", "Хранить запись голоса", "Keep the voice recording"},
    {"voice.saveAudioSub", "Аудио диктовок можно переслушать в истории",
     "Replay the audio of your dictations in the history"},
    {"voice.saveAudioHelp",
     "Вместе с текстом сохраняется и звук: его можно переслушать, если распознавание ошиблось, или сохранить "
     "файлом. Записи хранятся зашифрованными и удаляются вместе с записью истории. Выключишь — все "
     "сохранённые аудио удалятся сразу.",
     "The audio is kept along with the text: replay it when recognition got something wrong, or save it as a "
     "file. Recordings are stored encrypted and go away with their history entry. Switching this off deletes "
     "all saved audio at once."},
    {"voice.pasteLast", "Вставлять последнюю диктовку по хоткею", "Insert the last dictation by shortcut"},
    {"voice.pasteLastSub", "Вставилось не туда? Встань в нужное поле и нажми хоткей",
     "Went to the wrong place? Click into the right field and press the hotkey"},
    {"voice.pasteLastHelp",
     "Заново печатает текст последней диктовки туда, где сейчас курсор. Удобно, если текст ушёл не в то окно "
     "или поле было защищено. Текст берётся из истории, поэтому история должна быть включена.",
     "Types the last dictation again where the caret is now. Handy when the text went to the wrong window or "
     "the field was protected. It comes from the history, so the history must be on."},
    {"voice.pasteLastAssign", "Комбинация", "Shortcut"},
    {"voice.pasteLastLocked", "История под паролем — откройте окно истории",
     "The history is locked — open the history window"},
    {"voice.pasteLastNoHistory", "Включите историю диктовок, иначе вставлять нечего",
     "Switch on the dictation history, otherwise there is nothing to insert"},
    {"voice.pasteLastNever", "Нечего вставлять: последней диктовки нет",
     "Nothing to insert: there is no last dictation"},
    {"voice.pasteLastBusy", "Идёт диктовка — дождитесь её текста",
     "A dictation is in progress — wait for its text"},
    {"voice.pasteLastOurWindow", "Курсор в окне Quorvel — встаньте в нужное поле",
     "The caret is in a Quorvel window — click into the field you want"},
    {"voice.pasteLastSecure", "macOS сейчас не даёт печатать в это поле",
     "macOS won't let us type into this field right now"},
    {"voice.audioSize", "Аудио занимает %@", "Audio takes up %@"},
    {"voice.audioClear", "Удалить аудио", "Delete audio"},
    {"voice.listening", "Слушаю…", "Listening…"},
    {"voice.recognizing", "Распознаю…", "Recognizing…"},
    {"voice.pkHelp",
     "Основная модель: быстрая, работает целиком офлайн и понимает русский, английский и другие европейские "
     "языки. ~465 МБ на диске. Текст появляется почти сразу после того, как ты договорил, и модель не "
     "зацикливается на длинных фразах.\n\n%@",
     "The main model: fast, fully offline, understands Russian, English and other European languages. ~465 "
     "MB on disk. The text appears almost as soon as you stop talking, and it won't loop on long "
     "phrases.\n\n%@"},
    {"voice.others", "Другие модели", "Other models"},
    {"voice.sizeNote", "Размеры указаны для скачивания; в памяти модель занимает примерно столько же.",
     "Sizes are download sizes; in memory a model takes about the same."},
    {"voice.title", "Голосовой ввод", "Voice input"},
    {"voice.sub", "Говори — текст появится там, где курсор. Распознавание идёт на твоём Mac.",
     "Speak and the text appears where the caret is. Recognition runs on your Mac."},
    {"voice.on", "Голосовой ввод", "Voice input"},
    {"voice.hotkey", "Хоткей диктовки", "Dictation hotkey"},
    {"voice.hkTest", "Проверить", "Test"},
    {"voice.hkTestPrompt", "Нажми хоткей диктовки…", "Press your dictation hotkey…"},
    {"voice.hkTestOk", "✓ Хоткей работает", "✓ Hotkey works"},
    {"voice.hkTestFail", "✗ Не совпало", "✗ Mismatch"},
    {"voice.hkTestDisabled", "Голосовой ввод выключен — включи его выше",
     "Voice input is off — enable it above"},
    {"voice.hkTestCancel", "Закрыть", "Close"},
    {"voice.mode", "Режим", "Mode"},
    {"voice.modeSub", "Держать клавишу или нажимать в начале и в конце",
     "Hold the key, or press it once to start and once to stop"},
    {"voice.modeHold", "Удерживать", "Hold"},
    {"voice.modeToggle", "По нажатию", "Toggle"},
    {"voice.modeHelp",
     "Удерживать: говоришь, пока держишь клавишу, отпустил — текст вставляется. По нажатию: нажал раз — "
     "запись пошла, нажал снова — готово. Для длинных диктовок удобнее второе.",
     "Hold: you talk while holding the key, release it and the text is inserted. Toggle: press once to start "
     "recording, press again to finish. The second suits long dictations better."},
    {"voice.hudPlace", "Плашка диктовки", "Dictation badge"},
    {"voice.hudCaret", "У курсора", "At the cursor"},
    {"voice.hudTop", "Вверху экрана", "At the top of the screen"},
    {"voice.hudIsland", "В вырезе", "In the notch"},
    {"voice.hudNotchCompat", "macOS сейчас прячет вырез, поэтому плашка остаётся у курсора",
     "macOS is hiding the notch right now, so the plaque stays at the cursor"},
    {"voice.hudNoNotch", "«В вырезе» работает на MacBook с вырезом — у этого экрана его нет",
     "“In the notch” needs a MacBook with a notch — this screen has none"},
    {"voice.hudPlaceSub", "Где показывать, что идёт запись", "Where to show that recording is on"},
    {"voice.hudPlaceHelp",
     "У курсора — плашка появляется рядом с местом, куда пойдёт текст. В вырезе — она вырастает из выреза "
     "экрана MacBook и ничего не заслоняет.",
     "At the cursor: the badge shows up next to where the text will go. In the notch: it grows out of the "
     "MacBook's screen notch and covers nothing."},
    {"voice.grpDict", "СЛОВАРЬ", "DICTIONARY"},
    {"voice.dictSub", "Слова, которые распознавание слышит по-своему",
     "Words the recogniser keeps hearing its own way"},
    {"voice.dictPhHeard", "напр. кворвел", "e.g. quorvel"},
    {"voice.dictPhWritten", "напр. Quorvel", "e.g. Quorvel"},
    {"voice.dictHint",
     "Регистр и «ё» не важны, пробел в услышанном слове подходит и к дефису или тире, а совпадение ищется "
     "только с начала слова.",
     "Case and “ё” don't matter, a space in the heard form also matches a hyphen or dash, and a match only "
     "counts at the start of a word."},
    {"voice.noEmDash", "Без длинных тире", "No em dashes"},
    {"voice.noEmDashSub", "Тире «—» и «–» заменяются обычным дефисом",
     "Dashes “—” and “–” become a plain hyphen"},
    {"voice.noEmDashHelp",
     "Распознавание любит длинные тире, а в чатах и коде они выглядят чужеродно. С этой настройкой любое "
     "тире становится дефисом «-».",
     "Recognition loves long dashes, but in chats and code they look out of place. With this on, every dash "
     "becomes a hyphen “-”."},
    {"voice.needModelTitle", "Нужна модель распознавания", "A recognition model is needed"},
    {"voice.needModelBody",
     "Чтобы я понимал речь, скачай модель — один раз, дальше всё локально, без интернета. Открыть настройки?",
     "To understand speech I need a model — once, then it’s all local, no internet. Open settings?"},
    {"voice.needModelOpen", "Открыть настройки", "Open settings"},
    {"voice.needModelLater", "Не сейчас", "Not now"},
    {"voice.escCancel", "Esc отменяет диктовку", "Escape cancels dictation"},
    {"voice.escCancelSub", "Передумал — нажми Esc, и ничего не напечатается",
     "Changed your mind? Press Esc and nothing is typed"},
    {"voice.escSave", "Сохранять отменённые диктовки", "Keep cancelled dictations"},
    {"voice.escSaveSub", "Отменённый текст не печатается, но остаётся в истории",
     "A cancelled text is not typed but stays in the history"},
    {"voice.escSaveHelp",
     "Esc отменяет вставку, но не стирает сказанное: текст распознаётся и ложится в историю, откуда его "
     "можно скопировать.",
     "Esc cancels the insert but keeps what you said: the text is recognised and goes to the history, where "
     "you can copy it."},
    {"voice.escSaved", "Отменено, но сохранено в историю", "Cancelled, but saved to history"},
    {"voice.warm", "Мгновенный старт (тёплый микрофон)", "Instant start (warm mic)"},
    {"voice.warmSub", "После диктовки микрофон ещё немного остаётся включённым",
     "The microphone stays on for a little while after a dictation"},
    {"voice.warmDur", "Тёплое окно", "Warm window"},
    {"voice.grpMic", "МИКРОФОН", "MICROPHONE"},
    {"voice.grpDictation", "ДИКТОВКА", "DICTATION"},
    {"voice.grpHistory", "ИСТОРИЯ", "HISTORY"},
    {"voice.outputGroup", "Как вставляется текст", "How the text is inserted"},
    {"voice.outputOpen", "Настроить", "Adjust"},
    {"voice.othersN", "Другие модели (%d)", "Other models (%d)"},
    {"voice.outputHelp",
     "Правила, которые применяются к тексту перед вставкой: заглавная буква, точка в конце, тире, Enter "
     "после вставки и пробел.",
     "Rules applied to the text before it is inserted: the leading capital, the final period, dashes, Enter "
     "after inserting and the space."},
    {"voice.sumDefault", "Как сказано: с заглавной, с точкой и пробелом",
     "As spoken: capital, period and a space"},
    {"voice.sumNoCap", "без заглавной", "no capital"},
    {"voice.sumNoDot", "без точки", "no period"},
    {"voice.sumEnter", "с Enter", "with Enter"},
    {"voice.sumNoSpace", "без пробела", "no space"},
    {"voice.soundHelp",
     "Короткий звук в начале и в конце записи — чтобы не гадать, слушает ли Quorvel. Если распознавание не "
     "удалось, звук будет другим.",
     "A short sound at the start and end of recording, so you never wonder whether Quorvel is listening. If "
     "recognition fails, the sound is different."},
    {"voice.warmHelp",
     "Первые слова после нажатия иногда теряются, пока микрофон просыпается. С тёплым окном микрофон после "
     "диктовки остаётся включённым ещё на выбранное время, и следующая запись начинается мгновенно. Пока "
     "окно открыто, macOS показывает значок микрофона.",
     "The first words after the press are sometimes lost while the microphone wakes up. With a warm window "
     "the microphone stays on for the chosen time after a dictation, so the next one starts instantly. While "
     "the window is open, macOS shows the microphone indicator."},
    {"voice.escHelp", "Во время записи Esc останавливает диктовку, и текст никуда не печатается.",
     "During recording Esc stops the dictation and nothing is typed."},
    {"voice.streamHelp",
     "Текст печатается по ходу речи, фраза за фразой, а не в конце. Нужна отдельная потоковая модель, пока "
     "только для английского.",
     "The text is typed as you speak, phrase by phrase, not at the end. Needs a separate streaming model, "
     "English only for now."},
    {"voice.outputGroupNote", "Правила применяются к каждой диктовке в момент вставки.",
     "The rules apply to every dictation as it is inserted."},
    {"voice.noCapital", "Без заглавной в начале", "No leading capital"},
    {"voice.noCapitalSub", "Предложения начинаются со строчной буквы",
     "Sentences start with a lower-case letter"},
    {"voice.noCapitalHelp",
     "Удобно для чатов и для вставки в середину фразы. Имена и названия из словаря сохраняют заглавную.",
     "Handy for chats and for inserting mid-sentence. Names and brands from the dictionary keep their "
     "capital."},
    {"voice.noPeriod", "Без точки в конце", "No trailing period"},
    {"voice.noPeriodSub", "Последняя точка убирается", "The final period is dropped"},
    {"voice.noPeriodHelp",
     "В мессенджерах точка в конце часто звучит слишком строго. Вопросительный и восклицательный знаки "
     "остаются.",
     "In messengers a final period often sounds too stern. Question and exclamation marks stay."},
    {"voice.autoEnter", "Сразу отправлять", "Send right away"},
    {"voice.autoEnterKey", "Отправлять через", "Send with"},
    {"voice.autoEnterSub", "После вставки нажимается Enter", "Enter is pressed after the insert"},
    {"voice.autoEnterHelp",
     "Надиктовал сообщение — оно сразу ушло. Если в твоём чате отправка на ⌘ Enter или ⇧ Enter, выбери это "
     "сочетание ниже.",
     "Dictate a message and it is sent right away. If your chat sends with ⌘ Enter or ⇧ Enter, pick that "
     "below."},
    {"voice.trailSpace", "Пробел после вставки", "Space after the insert"},
    {"voice.trailSpaceSub", "Можно сразу диктовать или печатать дальше",
     "So you can keep dictating or typing right away"},
    {"voice.trailSpaceHelp",
     "После вставленного текста добавляется пробел, чтобы следующая фраза не слиплась с предыдущей.",
     "A space is added after the inserted text so the next phrase doesn't stick to the previous one."},
    {"voice.sound", "Звук записи", "Recording sound"},
    {"voice.soundSub", "Звук в начале и в конце диктовки", "A sound at the start and end of a dictation"},
    {"voice.soundVol", "Громкость звука начала диктовки", "Volume of the dictation start sound"},
    {"voice.streaming", "Потоковый ввод", "Streaming input"},
    {"voice.streamingSub", "Текст печатается по ходу речи", "The text is typed as you speak"},
    {"voice.streamNeedsPk", "Потоковому вводу нужна модель Parakeet",
     "Streaming input needs the Parakeet model"},
    {"voice.streamDlTitle", "Скачать потоковую модель?", "Download the streaming model?"},
    {"voice.streamDlSub",
     "Для ввода по ходу речи нужна отдельная модель. Качается один раз, дальше всё работает офлайн.",
     "Typing as you speak needs a separate model. One download, then it all works offline."},
    {"voice.streamDlGo", "Скачать", "Download"},
    {"voice.streamDlOk", "Потоковая модель готова", "The streaming model is ready"},
    {"voice.streamDlFail", "Не удалось скачать потоковую модель. Проверь сеть и попробуй ещё раз.",
     "Could not download the streaming model. Check the network and try again."},
    {"voice.retention", "Хранить", "Keep for"},
    {"voice.ret3", "3 дня", "3 days"},
    {"voice.ret7", "7 дней", "7 days"},
    {"voice.ret30", "30 дней", "30 days"},
    {"voice.retForever", "Всегда", "Forever"},
    {"voice.log", "Системный лог", "System log"},
    {"voice.logHint",
     "Лог хранится только на этом Mac. Если что-то сломалось — пришли его через quorvel.ru/feedback.",
     "The log stays on this Mac. If something broke, send it via quorvel.ru/feedback."},
    {"voice.securePwd", "Сюда печатать не буду. Текст сохранён в истории.",
     "Password field — won't type here. Your text is saved to history."},
    {"voice.deadBundle", "Файлы Quorvel изменились на диске — перезапусти приложение, и микрофон вернётся.",
     "Quorvel's files changed on disk — relaunch the app to get the mic back."},
    {"voice.deadMic", "Микрофон отдаёт тишину. Загляни в Настройки → Звук → Вход.",
     "The microphone yields silence. Check System Settings → Sound → Input."},
    {"voice.stuck", "Распознавание застряло — бросил. Попробуй ещё раз.",
     "Recognition got stuck — dropped it. Try again."},
    {"voice.intelNote",
     "На Mac с Intel распознавание идёт заметно медленнее: Parakeet рассчитан на Apple Silicon.",
     "On Intel Macs recognition is noticeably slower: Parakeet is built for Apple Silicon."},
    {"voice.dlStalledShort", "Загрузка застряла", "Download stalled"},
    {"voice.dlStalledTip",
     "Загрузка стоит на %d%% больше 45 секунд. Проверь сеть или VPN и попробуй ещё раз.",
     "The download has been stuck at %d%% for over 45 seconds. Check the network or VPN and try again."},
    {"voice.lang", "Язык распознавания", "Recognition language"},
    {"voice.langAuto", "Автоопределение", "Auto-detect"},
    {"voice.langSub", "На каком языке ты диктуешь", "The language you dictate in"},
    {"voice.langHelp",
     "Автоопределение справляется, когда говоришь на одном языке. Если диктуешь вперемешку или модель путает "
     "языки, выбери язык явно.",
     "Auto-detect works well when you stick to one language. If you mix languages or the model confuses "
     "them, pick one explicitly."},
    {"voice.model", "Модель", "Model"},
    {"voice.engine", "Движок", "Engine"},
    {"voice.soon", "Скоро", "Soon"},
    {"voice.pkName", "Parakeet v3", "Parakeet v3"},
    {"voice.pkMeta", "~465 МБ · офлайн", "~465 MB · offline"},
    {"voice.pkDesc", "рекомендуем: быстрая, офлайн", "recommended: fast, offline"},
    {"voice.pkDownload", "Скачать Parakeet", "Download Parakeet"},
    {"voice.pkReady", "Parakeet готов ✓", "Parakeet ready ✓"},
    {"voice.engineNow", "Сейчас работает", "In use now"},
    {"voice.pkNote", "Модель качается один раз и дальше работает без интернета.",
     "The model downloads once and then works without internet."},
    {"voice.installed", "Установлена", "Installed"},
    {"voice.download", "Скачать", "Download"},
    {"voice.use", "Использовать", "Use"},
    {"voice.active", "Используется", "In use"},
    {"voice.modelsTitle", "МОДЕЛИ РАСПОЗНАВАНИЯ", "RECOGNITION MODELS"},
    {"voice.modelsNote",
     "Все модели работают на твоём Mac, без интернета. Переключаться можно в любой момент.",
     "Every model runs on your Mac with no internet. Switch any time."},
    {"voice.delete", "Удалить", "Delete"},
    {"voice.deleting", "Удаляю…", "Deleting…"},
    {"voice.delConfirm", "Удалить модель %@?", "Delete the %@ model?"},
    {"voice.delConfirmSub", "Файлы модели сотрутся с диска. Понадобится — скачаешь заново.",
     "The model files are erased from disk. Need it again? Download it again."},
    {"voice.history", "Хранить историю", "Keep history"},
    {"voice.historySub", "Диктовки, импорт и звонки остаются в окне истории",
     "Dictations, imports and calls stay in the history window"},
    {"voice.retShrink.title", "Записей старше нового срока: %d", "Entries older than the new period: %d"},
    {"voice.retShrink.msg", "Если сократить срок, они удалятся сразу. Вернуть их будет нельзя.",
     "Shortening the period deletes them right away. They can't be brought back."},
    {"voice.retShrink.keep", "Оставить как было", "Keep as it was"},
    {"voice.retShrink.delete", "Удалить и сократить", "Delete and shorten"},
    {"voice.histClear.title", "Очистить всю историю?", "Clear the whole history?"},
    {"voice.histClear.msg", "Удалятся все записи вместе с аудио. Вернуть их будет нельзя.",
     "Every entry is deleted along with its audio. They can't be brought back."},
    {"voice.histClear.keep", "Оставить историю", "Keep the history"},
    {"voice.histClear.delete", "Удалить всё", "Delete everything"},
    {"voice.audioOff.title", "Удалить сохранённые записи голоса?", "Delete the saved voice recordings?"},
    {"voice.audioOff.msg",
     "Аудио всех записей удалится сразу, текст останется в истории. Вернуть его будет нельзя.",
     "The audio of every entry is deleted right away; the text stays in the history. It can't be brought "
     "back."},
    {"voice.audioOff.keep", "Оставить аудио", "Keep the audio"},
    {"voice.audioOff.delete", "Удалить аудио", "Delete the audio"},
    {"voice.histClear", "Очистить историю", "Clear history"},
    {"voice.showHistory", "Показать историю…", "Show history…"},
    {"voice.grpDuck", "ЗВУК ВО ВРЕМЯ ДИКТОВКИ", "SOUND WHILE DICTATING"},
    {"voice.duck", "Приглушать звук во время диктовки", "Turn the volume down while dictating"},
    {"voice.duckSub", "Музыка и видео не мешают распознаванию",
     "Music and video won't get in the way of recognition"},
    {"voice.duckHelp",
     "Пока идёт запись, громкость системы опускается до выбранного уровня, а потом возвращается. Микрофон "
     "меньше слышит динамики, и распознавание точнее.",
     "While recording, the system volume drops to the chosen level and comes back afterwards. The microphone "
     "hears less of the speakers, so recognition is more accurate."},
    {"voice.duckLevel", "Громкость музыки и видео во время диктовки",
     "Music and video volume while dictating"},
    {"voice.duckMute", "тишина", "silent"},
    {"voice.duckLevelHelp", "Ноль — полная тишина на время записи.",
     "Zero means full silence while recording."},
    {"voice.unloadAfter", "Выгружать модель после каждой диктовки", "Unload the model after each dictation"},
    {"voice.unloadAfterSub", "Память освобождается сразу, но следующий старт чуть дольше",
     "Frees memory at once, but the next start takes a bit longer"},
    {"voice.unloadAfterSubIntel", "На Intel лучше не включать: загрузка модели займёт несколько секунд",
     "Better left off on Intel: loading the model takes a few seconds"},
    {"voice.unloadAfterHelp",
     "Без этой настройки модель остаётся в памяти и выгружается сама через час без диктовок. Включи, если "
     "памяти мало.",
     "Without it the model stays in memory and unloads itself after an hour without dictation. Turn it on if "
     "memory is tight."},
    {"voice.retentionSub", "Старые записи удаляются сами", "Old entries are removed by themselves"},
    {"voice.retentionHelp",
     "Записи старше выбранного срока удаляются вместе с аудио. Импортированные файлы остаются, пока не "
     "удалишь их вручную.",
     "Entries older than the chosen period are deleted along with their audio. Imported files stay until you "
     "delete them by hand."},
    {"voice.parakeetFell", "Parakeet не ответил, распознаю через Whisper",
     "Parakeet did not answer, using Whisper instead"},
    {"voice.parakeetNoAlt", "Parakeet не работает на этой macOS. Скачайте модель Whisper в настройках",
     "Parakeet does not work on this macOS. Download a Whisper model in settings"},
    {"voice.foot", "Вся речь распознаётся на твоём Mac. Ни звук, ни текст никуда не отправляются.",
     "All speech is recognised on your Mac. Neither audio nor text is sent anywhere."},
    {"voice.hkRopt", "Правый ⌥  (right Option)", "Right ⌥  (right Option)"},
    {"voice.hkRcmd", "Правый ⌘  (right Command)", "Right ⌘  (right Command)"},
    {"voice.hkTilde", "⌥`  (Option + клавиша под Esc)", "⌥`  (Option + the key under Esc)"},
    {"voice.mic", "Микрофон", "Microphone"},
    {"voice.micSystem", "По умолчанию (система)", "Default (system)"},
    {"voice.micSettings", "Настройки звука…", "Sound settings…"},

    // clip: history audio player
    {"clip.play", "Прослушать", "Play"},
    {"clip.pause", "Пауза", "Pause"},
    {"clip.gone", "Запись не открывается", "The recording cannot be opened"},
    {"clip.rate", "Скорость воспроизведения", "Playback speed"},

    // paste: plain paste rows
    {"paste.section", "ВСТАВКА ИЗ БУФЕРА", "PASTING FROM THE CLIPBOARD"},
    {"paste.plain", "Вставлять без форматирования", "Paste without formatting"},
    {"paste.plainSub", "Текст принимает стиль того места, куда вставляешь",
     "The text takes on the style of where you paste it"},
    {"paste.plainCombo", "Комбинация", "Shortcut"},
    {"paste.plainHelp",
     "Обычный ⌘V тащит за собой шрифты, цвета и ссылки. По этому хоткею вставляется только текст.",
     "A normal ⌘V drags fonts, colours and links along. This shortcut pastes the text alone."},

    // fix: text fixes caption
    {"fix.section", "ПРАВКА ТЕКСТА", "TEXT FIXES"},

    // hist: history window, its exports, imports and password lock
    {"hist.clearConfirm", "Удалить все записи?", "Delete all entries?"},
    {"hist.clearConfirmBody", "Вместе с текстом исчезнут и сохранённые аудиозаписи. Вернуть их будет нельзя.",
     "Saved audio recordings go with the text. This cannot be undone."},
    {"hist.clearConfirmYes", "Удалить", "Delete"},
    {"hist.clearConfirmNo", "Отмена", "Cancel"},
    {"hist.opacityHint", "⌃-клик: настроить", "⌃-click: configure"},
    {"hist.keptAside", "Историю не удалось прочитать: файл отложен как %@, начата новая история.",
     "The history could not be read: the file was kept aside as %@ and a new history was started."},
    {"hist.saveFailed", "Не удалось записать историю: записи сохранятся при следующей возможности.",
     "The history could not be written: the entries will be saved at the next chance."},
    {"hist.lockHelp",
     "Окно истории и вставка последней диктовки будут спрашивать пароль. Забудешь — историю придётся "
     "стереть: восстановить пароль нельзя.",
     "The history window and pasting the last dictation will ask for the password. Forget it and the history "
     "has to be erased: the password can't be recovered."},
    {"hist.title", "История диктовки и буфера", "Dictation and clipboard history"},
    {"hist.kind.dictation", "Диктовка", "Dictation"},
    {"hist.kind.clipboard", "Буфер", "Clipboard"},
    {"hist.kind.clipboardFrom", "Буфер · %@", "Clipboard · %@"},
    {"hist.kind.file", "Файл · %@", "File · %@"},
    {"hist.import", "Импортировать аудио…", "Import audio…"},
    {"hist.importTitle",
     "Выберите аудио- или видеофайл. Расшифровка идёт на этом Mac и займёт время: у часовой записи это "
     "минуты. Результат ляжет в историю и не удалится по сроку хранения, только вручную.",
     "Choose an audio or video file. Transcription runs on this Mac and takes a while: an hour-long "
     "recording means minutes. The result lands in History and is not removed by retention, only by hand."},
    {"hist.importProgress", "Расшифровываю «%@»: %@ из %@", "Transcribing “%@”: %@ of %@"},
    {"hist.importEta", "осталось около %@", "about %@ left"},
    {"hist.importCancel", "Отменить", "Cancel"},
    {"hist.importDone", "Файл расшифрован и добавлен в историю",
     "The file is transcribed and added to History"},
    {"hist.importPartial", "Импорт остановлен, расшифрованная часть сохранена",
     "Import stopped, the transcribed part is saved"},
    {"hist.importCancelled", "Импорт отменён", "Import cancelled"},
    {"hist.importEmpty", "В файле не нашлось речи", "No speech found in the file"},
    {"hist.importFailed", "Не удалось прочитать файл", "The file could not be read"},
    {"hist.importEngineFailed", "Движок распознавания не ответил, импорт остановлен",
     "The recognition engine did not respond, import stopped"},
    {"hist.importBusy", "Импорт уже идёт", "An import is already running"},
    {"hist.importNoHistory", "Включите «Хранить историю», чтобы было куда положить расшифровку",
     "Turn on “Keep history” so the transcript has somewhere to go"},
    {"hist.saveText", "Сохранить текст…", "Save text…"},
    {"hist.saveTextDoneFolder", "Текст сохранён в папке «%@»", "Text saved in the “%@” folder"},
    {"hist.saveTextFailed", "Не удалось сохранить текст", "The text could not be saved"},
    {"hist.expand", "Показать целиком (%@ симв.)", "Show all (%@ chars)"},
    {"hist.collapse", "Свернуть", "Collapse"},
    {"hist.more", "Показать ещё %@ из %@", "Show %@ more of %@"},
    {"hist.kind.call", "Запись · %@", "Recording · %@"},
    {"hist.copy", "Скопировать", "Copy"},
    {"hist.hint", "Двойной клик — скопировать", "Double-click to copy"},
    {"hist.search", "Поиск по истории", "Search history"},
    {"hist.empty", "Пока пусто. Зажми хоткей и продиктуй.", "Empty so far. Hold the hotkey and dictate."},
    {"hist.emptyClip", "Пока пусто. Продиктуй или скопируй что-нибудь.",
     "Empty so far. Dictate or copy something."},
    {"hist.pin", "Поверх всех окон", "Keep on top"},
    {"hist.translucent", "Полупрозрачность окна", "Window translucency"},
    {"hist.rec", "Записать", "Record"},
    {"hist.recStop", "Стоп", "Stop"},
    {"hist.saveAudio", "Сохранить аудио…", "Save audio…"},
    {"hist.saveAudioDone", "Аудио сохранено", "Audio saved"},
    {"hist.saveAudioDoneFolder", "Аудио сохранено в папке «%@»", "Audio saved in the “%@” folder"},
    {"hist.saveAudioFailed", "Не удалось сохранить аудио", "The audio could not be saved"},
    {"hist.showInFinder", "Показать сохранённый файл в Finder", "Show the saved file in Finder"},
    {"hist.del", "Удалить", "Delete"},
    {"hist.settings", "Настройки голосового набора", "Voice settings"},
    {"hist.lock.toggle", "Пароль на историю", "History password"},
    {"hist.lock.toggleSub", "Окно истории откроется только по паролю",
     "The history window opens only with the password"},
    {"hist.lock.title", "История под паролем", "History is locked"},
    {"hist.lock.msg", "Введи пароль, чтобы открыть историю диктовок.",
     "Enter the password to open your dictation history."},
    {"hist.lock.open", "Открыть", "Open"},
    {"hist.lock.forgot", "Забыл пароль…", "Forgot password…"},
    {"hist.lock.wrong", "Не подошло. Попробуй ещё раз.", "That's not it. Try again."},
    {"hist.lock.forgot.title", "Пароль не восстановить", "The password can't be recovered"},
    {"hist.lock.forgot.confirm",
     "Единственный выход — стереть историю и снять пароль. Записи не вернуть. Стереть?",
     "The only way out is to erase the history and remove the password. Entries can't be brought back. "
     "Erase?"},
    {"hist.lock.forgot.wipe", "Стереть и снять пароль", "Erase and remove password"},
    {"hist.lock.set.title", "Пароль на историю", "History password"},
    {"hist.lock.set.msg",
     "Будет запрашиваться при открытии окна истории. Восстановления нет — только стереть историю.",
     "You'll be asked for it when opening the history window. There's no recovery — only erasing the "
     "history."},
    {"hist.lock.set.ok", "Установить", "Set"},
    {"hist.lock.set.p1", "Пароль", "Password"},
    {"hist.lock.set.p2", "Ещё раз", "Once more"},
    {"hist.lock.set.short", "Хотя бы 4 символа.", "At least 4 characters."},
    {"hist.lock.set.mismatch", "Пароли не совпали.", "The passwords don't match."},

    // sound: cue sound pickers
    {"sound.quorvelTr", "Quorvel", "Quorvel"},
    {"sound.none", "Без звука", "No sound"},
    {"sound.quorvel", "Quorvel", "Quorvel"},

    // hk: shortcut labels and the preset menus
    {"hk.custom", "Свой…", "Custom…"},
    {"hk.press", "Нажми комбинацию…  (Esc)", "Press a combo…  (Esc)"},
    {"hk.sysGeneric", "системная функция macOS", "a macOS system function"},
    {"hk.rOpt", "Правый ⌥", "Right ⌥"},
    {"hk.lOpt", "Левый ⌥", "Left ⌥"},
    {"hk.rCmd", "Правый ⌘", "Right ⌘"},
    {"hk.lCmd", "Левый ⌘", "Left ⌘"},
    {"hk.rShift", "Правый ⇧", "Right ⇧"},
    {"hk.lShift", "Левый ⇧", "Left ⇧"},
    {"hk.rCtrl", "Правый ⌃", "Right ⌃"},
    {"hk.lCtrl", "Левый ⌃", "Left ⌃"},
    {"hk.key", "клавиша", "key"},
    {"hk.dblMod", "2× мод.", "2× mod."},

    // health: health state lines and secure-input help
    {"health.noAccessibility", "Нет разрешения на Универсальный доступ",
     "Accessibility permission not granted"},
    {"health.engineDown", "Движок не запущен", "Engine is not running"},
    {"health.tapSuspended", "Перехват снят: система его глушила, я приостановился",
     "Interception is off: the system kept killing it, so I stopped"},
    {"health.secureInput", "Другая программа спрятала клавиатуру", "Another app hid the keyboard"},
    {"health.secureInputWho",
     "Что происходит. Какая-то программа включила защищённый ввод с клавиатуры. Он прячет нажатия от всех "
     "остальных программ, поэтому переключение раскладки сейчас не работает ни у кого, не только у "
     "Quorvel.\n\nКто обычно это делает. Браузеры с активным полем пароля, менеджеры паролей, VPN-клиенты, "
     "мессенджеры, терминалы с включённым Secure Keyboard Entry — и всегда экран блокировки.\n\nПочему мы не "
     "называем виновника. macOS сообщает держателя ненадёжно: имя прилипает к первой программе, включившей "
     "защиту в этом сеансе, даже если она её давно отпустила.\n\nЧто делать. Закрой окно или вкладку с полем "
     "пароля, разблокируй или закрой менеджер паролей, выключи Secure Keyboard Entry в терминале. Не помогло "
     "— заблокируй экран и разблокируй снова.\n\nЧто работает. Диктовка: ей клавиатура не нужна.",
     "What is happening. Some app turned on secure keyboard entry. It hides keystrokes from every other app, "
     "so layout switching can't work for anyone right now, not just for Quorvel.\n\nWho usually does it. "
     "Browsers with a focused password field, password managers, VPN clients, messengers, terminals with "
     "Secure Keyboard Entry on, and always the locked screen.\n\nWhy we do not name the culprit. macOS "
     "reports the holder unreliably: the name sticks to the first app that turned the protection on in this "
     "session, even long after it let go.\n\nWhat to do. Close the window or tab with the password field, "
     "unlock or quit the password manager, turn Secure Keyboard Entry off in the terminal. If nothing helps, "
     "lock the screen and unlock it again.\n\nWhat still works. Dictation: it doesn't need the keyboard."},
    {"health.secureInputTip",
     "Какая-то программа включила защищённый ввод macOS, и нажатия скрыты во всей системе — и от нас, и от "
     "любой другой программы. Переключение раскладки пока выключено, диктовка работает. Обычно это проходит "
     "само. Если нет — закрой вкладку с полем пароля. Разблокируй или закрой менеджер паролей: Enpass с "
     "версии 6.12.6 держит защиту, пока его хранилище заблокировано. Помогает и блокировка с разблокировкой "
     "экрана.",
     "Some app turned on macOS secure keyboard entry, so keystrokes are hidden system-wide, from us and from "
     "every other app. Layout switching is off for now, dictation still works. It usually clears by itself. "
     "If it doesn't, close the tab with the password field. Unlock or quit your password manager: Enpass "
     "since 6.12.6 keeps it on while its vault is locked. Locking and unlocking the screen also helps."},
    {"health.secureInputHolder", "Похоже, клавиатуру держит: %@", "Probably held by: %@"},
    {"health.ok", "Quorvel работает", "Quorvel is working"},
    {"health.holderUnknown", "фоновый процесс", "a background process"},
    {"health.autoOff", "Авто-переключение выключено", "Auto-switch is off"},

    // hkrec: shortcut recorder panel and its refusals
    {"hkrec.title", "Новая комбинация", "New shortcut"},
    {"hkrec.for", "Для действия: %@", "For: %@"},
    {"hkrec.waiting", "нажми клавиши", "press keys"},
    {"hkrec.hint", "Зажми модификаторы и нажми клавишу. Или просто нажми и отпусти один модификатор.",
     "Hold modifiers and press a key. Or just press and release a single modifier."},
    {"hkrec.warn.system",
     "Это сочетание уже занято: %@. Назначить можно, но тогда системную функцию стоит отключить в настройках "
     "macOS, иначе сработают обе.",
     "This shortcut is already taken: %@. You can still assign it, but then turn the system function off in "
     "macOS settings, or both will fire."},
    {"hkrec.assign", "Назначить", "Assign"},
    {"hkrec.warn.busy", "%@ система уже забрала себе. Отнимать не будем, вам же им пользоваться.",
     "%@ is already taken by the system. We won't fight it, you need it too."},
    {"hkrec.warn.bare",
     "Одна клавиша без модификаторов отнимется у всех программ сразу, включая ту, где вы сейчас читаете это.",
     "A key with no modifiers gets taken from every app at once, including the one you're reading this in."},
    {"hkrec.warn.ours", "Это сочетание у нас уже занято: %@. Две функции на одну комбинацию не уживутся.",
     "We already use this one for %@. Two actions on one shortcut never ends well."},
    {"hkrec.cancel", "Отмена", "Cancel"},
    {"hkrec.what.switch", "исправление раскладки по хоткею", "fix layout by hotkey"},
    {"hkrec.what.voice", "голосовой набор", "dictation"},
    {"hkrec.what.translate", "перевод выделенного", "translate selection"},
    {"hkrec.what.pasteLast", "вставка последней диктовки", "insert the last dictation"},
    {"hkrec.what.instant", "мгновенная смена языка", "instant language switch"},

    // case: change case rows
    {"case.title", "Смена регистра выделенного", "Change case of the selection"},
    {"case.sub", "«телефон» становится «ТЕЛЕФОН», второе нажатие возвращает обратно",
     "«phone» becomes «PHONE», pressing again brings it back"},
    {"case.help",
     "Выдели текст и нажми хоткей: строчные станут заглавными. Повторное нажатие вернёт исходный регистр.",
     "Select text and press the shortcut: lower case becomes upper case. Press again to bring the original "
     "case back."},
    {"case.assign", "Комбинация", "Shortcut"},

    // alert: start-up alerts
    {"alert.ax.title", "Quorvel нужен доступ к Accessibility", "Quorvel needs Accessibility access"},
    {"alert.ax.body",
     "Включи Quorvel в System Settings → Privacy & Security → Accessibility.\nКак включишь — переключение "
     "раскладки заработает сразу, перезапускать не нужно.",
     "Enable Quorvel in System Settings → Privacy & Security → Accessibility.\nOnce you do, layout switching "
     "works right away — no restart needed."},
    {"alert.ax.open", "Открыть Accessibility", "Open Accessibility"},
    {"alert.later", "Позже", "Later"},
    {"alert.punto.title", "Запущен Punto Switcher", "Punto Switcher is running"},
    {"alert.punto.body",
     "Punto Switcher и Quorvel оба переключают раскладку — вместе они конфликтуют и мешают друг другу. "
     "Рекомендуем закрыть Punto. Чтобы он не запускался снова — убери его из «Объектов входа».",
     "Punto Switcher and Quorvel both switch the keyboard layout — together they conflict and fight each "
     "other. We recommend quitting Punto. To stop it launching again, remove it from Login Items."},
    {"alert.punto.quit", "Закрыть Punto", "Quit Punto"},
    {"alert.punto.login", "Объекты входа…", "Login Items…"},
    {"alert.regrant.title", "После обновления переразреши Quorvel", "Re-grant Quorvel after the update"},
    {"alert.regrant.body",
     "Похоже, ты обновил Quorvel (%@ → %@). Из-за смены подписи доступ к Accessibility мог «протухнуть»: в "
     "списке он показан включённым, но не действует.\n\nПочини один раз: System Settings → Privacy & "
     "Security → Accessibility → выдели Quorvel, нажми «−» (убрать), затем добавь заново «+» (или перетащи "
     "Quorvel в список).\n\nЭто разовое — дальнейшие обновления доступ сохранят.",
     "Looks like you updated Quorvel (%@ → %@). Because the signature changed, Accessibility access may have "
     "gone stale: it shows as enabled but doesn't work.\n\nFix it once: System Settings → Privacy & Security "
     "→ Accessibility → select Quorvel, press “−” (remove), then add it again with “+” (or drag Quorvel into "
     "the list).\n\nThis is one-time — future updates keep the access."},
    {"alert.move.title", "Перенеси Quorvel в «Программы»", "Move Quorvel to Applications"},
    {"alert.move.body",
     "Quorvel запущен из временной папки (образа .dmg или «Загрузок»), поэтому macOS не сохранит за ним "
     "доступ к Accessibility, и переключение раскладки работать не будет.\n\nПеретащи Quorvel.app в "
     "«Программы» и запусти уже оттуда — тогда всё заработает и не слетит.",
     "Quorvel is running from a temporary folder (a .dmg image or Downloads), so macOS won't keep its "
     "Accessibility access and layout switching won't work.\n\nDrag Quorvel.app into Applications and launch "
     "it from there — then everything works and sticks."},
    {"alert.move.reveal", "Показать в Finder", "Reveal in Finder"},
    {"alert.relaunch.title", "Перезапустить Quorvel?", "Relaunch Quorvel?"},
    {"alert.relaunch.body",
     "Доступ к Accessibility выдан, но macOS не подхватил его для текущего сеанса (известная особенность "
     "системы). Один перезапуск Quorvel это чинит — перезагружать компьютер не нужно.",
     "Accessibility is granted, but macOS didn't pick it up for the current session (a known system quirk). "
     "One relaunch of Quorvel fixes it — no need to reboot."},
    {"alert.relaunch.ok", "Перезапустить", "Relaunch"},
    {"alert.relaunch.no", "Не сейчас", "Not now"},

    // a11y: accessibility descriptions
    {"a11y.recording", "Запись", "Recording"},

    // ret: history retention titles
    {"ret.30m", "30 минут", "30 minutes"},
    {"ret.1h", "1 час", "1 hour"},
    {"ret.2h", "2 часа", "2 hours"},
    {"ret.4h", "4 часа", "4 hours"},
    {"ret.8h", "8 часов", "8 hours"},
    {"ret.7d", "7 дней", "7 days"},
    {"ret.30d", "30 дней", "30 days"},
    {"ret.never", "Не удалять", "Keep all"},

    // model: Whisper model notes and help
    {"model.memNote",
     "Пока модель загружена, она занимает память; через час без диктовок она выгружается сама.",
     "While loaded, a model takes memory; after an hour without dictation it unloads itself."},
    {"model.base.help",
     "Самая маленькая и быстрая. 142 МБ на диске, столько же в памяти. Годится, если нужно просто разобрать "
     "короткую фразу и не жалко точности: длинные предложения и имена она путает заметно чаще "
     "остальных.\n\n%@",
     "The smallest and fastest. 142 MB on disk and about the same in memory. Fine if you just need a short "
     "phrase transcribed and can live with mistakes: it garbles long sentences and names noticeably more "
     "often.\n\n%@"},
    {"model.small.help",
     "Разумная середина. 466 МБ на диске и в памяти. Заметно точнее базовой на длинных фразах, при этом не "
     "съедает гигабайты. Хороший выбор, если Parakeet вам не подходит.\n\n%@",
     "The sensible middle. 466 MB on disk and in memory. Noticeably better than base on long sentences "
     "without eating gigabytes. A good choice if Parakeet does not suit you.\n\n%@"},
    {"model.medium.help",
     "Точнее средней, но платите вы дважды: 1.5 ГБ на диске, столько же в памяти, и распознавание идёт "
     "ощутимо дольше. Смысл есть, если диктуете сложные тексты и готовы ждать.\n\n%@",
     "More accurate than small, but you pay twice: 1.5 GB on disk, the same in memory, and recognition takes "
     "noticeably longer. Worth it if you dictate difficult texts and can wait.\n\n%@"},
    {"model.large.help",
     "Самая аккуратная с пунктуацией и связностью речи. 1.6 ГБ на диске и примерно столько же в памяти "
     "(замер: 1885 МБ против 285 МБ без модели), распознавание на 1–4 секунды дольше. Берите, если качество "
     "текста важнее скорости и памяти.\n\n%@",
     "The best at punctuation and phrasing. 1.6 GB on disk and about the same in memory (measured: 1885 MB "
     "against 285 MB with no model), recognition takes 1 to 4 seconds longer. Take it if text quality "
     "matters more than speed and memory.\n\n%@"},
    {"model.base.note", "быстрая, базовая точность", "fast, basic accuracy"},
    {"model.small.note", "баланс качества и скорости", "balance of quality and speed"},
    {"model.medium.note", "выше точность, медленнее", "higher accuracy, slower"},
    {"model.large.note", "аккуратнее с пунктуацией и связностью, на 1–4 с медленнее",
     "cleaner punctuation and phrasing, 1–4 s slower"},

    // act: generic actions
    {"act.delete", "Удалить", "Delete"},
    {"act.close", "Закрыть", "Close"},

    // audio: audio device fallbacks
    {"audio.micFallback", "Микрофон", "Microphone"},

    // key: key names
    {"key.space", "Пробел", "Space"},
    {"key.enter", "Enter", "Enter"},
    {"key.tab", "Tab", "Tab"},

    // exc: exceptions page
    {"exc.appsTitle", "Исключения для программ", "App exceptions"},
    {"exc.appsSub", "В этих программах Quorvel молчит или ведёт себя мягче.",
     "In these apps Quorvel stays quiet or goes easier."},
    {"exc.appsEmpty", "Пока пусто. Добавь программу ниже.", "Empty so far. Add an app below."},
    {"exc.appsHint",
     "«Выкл» — раскладку не трогаю. «Мягко» — исправляю осторожнее. Справа можно задать раскладку, которая "
     "включается в этой программе.",
     "“Off” leaves the layout alone. “Soft” corrects more cautiously. On the right you can pick a layout "
     "that switches on in that app."},
    {"exc.off", "Выкл", "Off"},
    {"exc.soft", "Мягко", "Soft"},
    {"exc.forceLayoutHelp", "Раскладка, которая включается при переходе в эту программу",
     "The layout switched on when you go to this app"},
    {"exc.addApp", "Добавить программу…", "Add app…"},
    {"exc.fromRunning", "Из запущенных…", "From running…"},
    {"exc.title", "Исключения", "Exceptions"},
    {"exc.sub", "Слова, которые я никогда не переключаю.", "Words I never switch."},
    {"exc.hint", "Можно добавить несколько слов сразу — через пробел или запятую.",
     "You can add several words at once, separated by spaces or commas."},
    {"exc.empty", "Пока пусто.", "Empty so far."},
    {"exc.addPlaceholder", "Слово…", "Word…"},
    {"exc.addWord", "Добавить", "Add"},
    {"exc.res.rejected", "«%@» никогда не совпадёт: в слове не может быть пробела",
     "«%@» will never match: a word cannot contain a space"},
    {"exc.res.builtin", "«%@» и так защищено по умолчанию, но теперь оно и твоё",
     "«%@» is protected out of the box, but now it is yours too"},
    {"exc.res.already", "«%@» уже в списке", "«%@» is already in the list"},
    {"exc.builtinTitle", "Встроенные исключения", "Built-in exceptions"},
    {"exc.builtinBody",
     "Некоторые слова защищены с самого начала: термины, команды и короткие слова, которые легко спутать. Их "
     "не нужно добавлять вручную.",
     "Some words are protected out of the box: terms, commands and short words that are easy to mix up. No "
     "need to add them by hand."},

    // learn: learning from undone conversions
    {"learn.title", "Учиться на отменах", "Learn from undo"},
    {"learn.sub", "Отменил исправление — предложу больше не трогать это слово",
     "Undo a fix and I'll offer to leave that word alone"},
    {"learn.askTitle", "Оставить «%@» как есть?", "Keep “%@” as is?"},
    {"learn.askBody", "Добавить в исключения, чтобы Quorvel его больше не переключал?",
     "Add it to exceptions so Quorvel stops switching it?"},
    {"learn.add", "Добавить", "Add"},
    {"learn.no", "Не надо", "No thanks"},
    {"learn.hint", "Слова попадают сюда, когда ты отменяешь исправление и соглашаешься их оставить.",
     "Words land here when you undo a fix and agree to keep them."},
    {"learn.empty", "Пока ничего не выучено.", "Nothing learned yet."},
    {"learn.clear", "Очистить", "Clear"},
    {"learn.toast", "Запомнил: больше не трогаю «%@»", "Got it — leaving «%@» alone from now on"},

    // priv: privacy page
    {"priv.title", "Не стучит домой", "Doesn't phone home"},
    {"priv.body",
     "Quorvel не следит за тобой. Никакой телеметрии, аналитики и кейлоггинга — всё, что ты печатаешь и "
     "говоришь, остаётся на твоём Mac.",
     "Quorvel doesn't track you. No telemetry, no analytics, no keylogging — whatever you type and say stays "
     "on your Mac."},
    {"priv.body2",
     "В сеть Quorvel выходит только в четырёх случаях: чтобы скачать модель для голоса, когда ты сам "
     "открываешь сайт или Telegram из меню, когда отправляешь отзыв и при проверке обновлений — тогда уходят "
     "только IP-адрес и номер версии. Всё это можно выключить в разделе «Обновления».",
     "Quorvel goes online in four cases only: to download a voice model, when you open the site or Telegram "
     "from the menu yourself, when you send feedback, and for the update check, which sends only your IP "
     "address and the version number. All of it can be turned off in the Updates section."},
    {"priv.guard",
     "Всё время, пока работает Quorvel, рядом спит второй процесс с тем же именем. Он сторожит состояние "
     "системы: вернёт клавише 🌐 её действие и выключит датчик движения для шлепка, если основное приложение "
     "завершится аварийно. Пока эти функции не используются, он ничего не меняет и просто ждёт. В сеть не "
     "ходит и ввод не записывает.",
     "A second sleeping process with the same name runs for the whole Quorvel session. It guards system "
     "state: it restores the 🌐 key action and turns off the motion sensor for the slap gesture if the main "
     "app exits abnormally. While those features are unused it changes nothing and simply waits. It never "
     "goes online or records input."},
    {"priv.guardNoSlap",
     "Всё время, пока работает Quorvel, рядом спит второй процесс с тем же именем. Он сторожит состояние "
     "системы: вернёт клавише 🌐 её действие, если основное приложение завершится аварийно. Пока эта функция "
     "не используется, он ничего не меняет и просто ждёт. В сеть не ходит и ввод не записывает.",
     "A second sleeping process with the same name runs for the whole Quorvel session. It guards system "
     "state by restoring the 🌐 key action if the main app exits abnormally. While that feature is unused it "
     "changes nothing and simply waits. It never goes online or records input."},
    {"priv.update", "Проверка обновлений обращается к quorvel.ru и передаёт только номер версии.",
     "The update check talks to quorvel.ru and sends only the version number."},
    {"priv.foot", "Спокойно. Всё остаётся на твоём Mac.", "Calm. It all stays on your Mac."},
    {"priv.perm", "Доступ к Accessibility…", "Accessibility access…"},
    {"priv.lang", "Язык интерфейса:", "Interface language:"},

    // gen: general page
    {"gen.title", "Общие", "General"},
    {"gen.sub", "Язык, внешний вид, значок и всё, что не относится к одной функции.",
     "Language, looks, the icon and everything that belongs to no single feature."},
    {"gen.theme", "Оформление", "Appearance"},
    {"gen.theme.system", "Системное", "System"},
    {"gen.theme.light", "Светлое", "Light"},
    {"gen.theme.dark", "Тёмное", "Dark"},
    {"gen.themeHelp", "Оформление окон Quorvel: как в системе, всегда светлое или всегда тёмное.",
     "The look of Quorvel's windows: follow the system, always light or always dark."},
    {"gen.icon", "Строка меню", "Menu bar"},
    {"gen.iconPick", "Значок", "Icon"},
    {"gen.iconLang", "Показывать язык рядом (RU/EN)", "Show language next to it (RU/EN)"},
    {"gen.icon.brand", "Фирменный знак", "Brand mark"},
    {"gen.icon.flag", "Флаг языка", "Language flag"},
    {"gen.icon.keyboard", "Клавиатура", "Keyboard"},
    {"gen.icon.hidden", "Без значка", "No icon"},
    {"gen.iconHint", "Значок показывает, что Quorvel работает; по клику открывается меню.",
     "The icon shows that Quorvel is running; a click opens the menu."},
    {"gen.iconHidden",
     "Значок скрыт. Чтобы открыть настройки, запусти Quorvel ещё раз — из «Программ» или через Spotlight.",
     "The icon is hidden. To open settings, launch Quorvel again from Applications or Spotlight."},
    {"gen.iconHiddenLang", "Значка нет, остаётся только метка языка — по клику на неё открывается меню.",
     "No icon, only the language mark stays — click it to open the menu."},
    {"gen.access", "Доступы", "Access"},
    {"gen.accessHint", "Универсальный доступ нужен, чтобы исправлять раскладку и слышать хоткеи.",
     "Accessibility is needed to fix the layout and hear hotkeys."},
    {"gen.mic", "Доступ к микрофону…", "Microphone access…"},
    {"gen.micOk", "Микрофон: разрешён ✓", "Microphone: granted ✓"},
    {"gen.micHint", "Микрофон нужен только для голосового ввода и записи звука.",
     "The microphone is only needed for voice input and audio recording."},
    {"gen.silent", "Звуки", "Sounds"},
    {"gen.silentSub", "Один переключатель для всех звуков Quorvel", "One switch for every Quorvel sound"},
    {"gen.history", "История", "History"},
    {"gen.clipHistory", "Запоминать скопированное", "Remember copied text"},
    {"gen.clipHistorySub", "Скопированный текст попадает в историю рядом с диктовками",
     "Copied text goes to the history next to your dictations"},
    {"gen.clipHistoryNeedsHistory", "Сначала включи «Хранить историю» в разделе «Голосовой ввод»",
     "Turn on “Keep history” in Voice input first"},
    {"gen.clipHistoryHelp",
     "Quorvel запоминает текст, который ты копируешь, и хранит его в зашифрованной истории по тем же срокам, "
     "что и диктовки.",
     "Quorvel remembers the text you copy and keeps it in the encrypted history for the same period as "
     "dictations."},
    {"gen.historyHint", "Срок хранения и пароль настраиваются в разделе «Голосовой ввод».",
     "Retention and the password are set in Voice input."},
    {"gen.clipOff.title", "Записей буфера в истории: %d", "Clipboard entries in history: %d"},
    {"gen.clipOff.msg", "Удалить их сейчас или оставить до конца срока хранения? Диктовки не пострадают.",
     "Delete them now or keep them until their retention runs out? Dictations are not affected."},
    {"gen.clipOff.keep", "Оставить", "Keep"},
    {"gen.clipOff.delete", "Удалить записи буфера", "Delete clipboard entries"},

    // is: instant layout switch, its warnings and the shortcut-slot names
    {"is.title", "Смена раскладки без задержки", "Change layout without the delay"},
    {"is.enable", "Смена раскладки без задержки", "Change layout without the delay"},
    {"is.enableSub", "Одна клавиша переключает язык сразу, без системной паузы",
     "One key switches the language at once, without the system's pause"},
    {"is.capsForeign",
     "Caps Lock занят: на этом Mac уже есть своя переназначенная клавиша (обычно Karabiner или похожая "
     "утилита). Чужую настройку не перебиваем — выбери другую клавишу выше или убери ту переназначку и "
     "включи снова.",
     "Caps Lock is taken: this Mac already has its own key remapping (usually Karabiner or a similar tool). "
     "We won't override someone else's setup — pick a different key above, or remove that remapping and "
     "switch this back on."},
    {"is.capsFailed",
     "Caps Lock не удалось переназначить: система отказала. Выбери другую клавишу выше или напиши нам через "
     "«Сообщить о проблеме…» и приложи лог.",
     "Caps Lock could not be remapped: the system refused the request. Pick a different key above, or write "
     "to us via “Report a problem…” and attach the log."},
    {"is.combo", "Комбинация", "Shortcut"},
    {"is.offHint", "Выключено — клавиши работают как обычно, системные действия не тронуты.",
     "Off — the keys behave as usual, system actions untouched."},
    {"is.onClean", "Работает. Выключи тумблер — и клавиша вернётся системе, ничего настраивать не нужно.",
     "Working. Turn the toggle off and the key goes back to the system — nothing to configure."},
    {"is.onShadow",
     "Работает. Пока включено, эта комбинация больше не вызывает %@ — мы перехватываем её раньше. Выключи "
     "тумблер — и всё вернётся.",
     "Working. While it's on, this shortcut no longer triggers %@ — we intercept it first. Turn the toggle "
     "off and everything comes back."},
    {"is.warn.title", "Комбинация перейдёт к Quorvel", "The shortcut goes to Quorvel"},
    {"is.warn.body",
     "Теперь она мгновенно меняет язык. Пока включено, %@ по этой комбинации работать не будет. Выключите "
     "тумблер — вернётся, системные настройки мы не трогаем.",
     "It will switch the language instantly. While it's on, %@ won't respond to this shortcut. Turn the "
     "toggle off and it returns — we don't touch system settings."},
    {"is.warn.ok", "Забрать комбинацию", "Take the shortcut"},
    {"is.shadow.spotlight", "Spotlight (поиск)", "Spotlight (search)"},
    {"is.shadow.inputSrc", "системную смену языка", "the system's language switch"},
    {"is.shadow.caps", "Caps Lock (заглавные)", "Caps Lock (capitals)"},
    {"is.shadow.globe", "системное действие клавиши 🌐", "the 🌐 key's system action"},
    {"is.busy.title", "Комбинация уже занята", "Shortcut already taken"},
    {"is.busy.body",
     "На неё в Quorvel назначено: %@. Выберите другую — иначе два действия подрались бы за одно нажатие.",
     "In Quorvel it's already used for: %@. Pick another one — otherwise two actions would fight over one "
     "press."},
    {"is.busy.convert", "исправление слова (ручной хоткей)", "fixing a word (manual hotkey)"},
    {"is.busy.voice", "голосовой набор", "voice typing"},
    {"is.busy.translate", "перевод выделенного", "translating the selection"},
    {"is.busy.instant", "мгновенная смена языка", "instant language switch"},
    {"is.busy.snippet", "список сниппетов", "the snippet picker"},
    {"is.busy.paste", "вставка без форматирования", "paste without formatting"},
    {"is.busy.case", "смена регистра", "changing the case"},
    {"is.busy.pasteLast", "вставка последней диктовки", "inserting the last dictation"},
    {"is.busy.snippetNoFree",
     "все готовые комбинации уже заняты другими функциями. Задай свою через «Задать свою…».",
     "every ready-made shortcut is already taken by another function. Set your own via «Set your own…»."},
    {"is.noShift",
     "Shift не подойдёт: он нажимается перед каждой заглавной буквой, и язык начнёт переключаться сам собой. "
     "Выберите другую клавишу.",
     "Shift will not work: you press it before every capital letter, so the language would start switching "
     "on its own. Pick another key."},
    {"is.orphan",
     "Клавиша 🌐 сейчас ничего не делает: её системное действие отключили ради мгновенной смены раскладки и "
     "так и не вернули. Так бывает после аварийного выхода старых версий.",
     "The 🌐 key currently does nothing: its system action was switched off for instant layout switching and "
     "never restored. This happens after an abnormal exit on older versions."},
    {"is.orphanFix", "Вернуть клавише 🌐 системное действие", "Restore the 🌐 key’s system action"},
    {"is.capsShift",
     "Заглавные не пропадут: пока Caps Lock меняет язык, настоящий Caps Lock — на Shift+Caps Lock.",
     "Capitals aren't lost: while Caps Lock changes the language, real Caps Lock goes on Shift+Caps Lock."},
    {"is.enableHelp",
     "macOS переключает раскладку с небольшой задержкой и иногда пропускает быстрое нажатие. Здесь клавиша "
     "меняет язык сразу. Можно выбрать 🌐, Caps Lock или свою комбинацию.",
     "macOS switches the layout with a short delay and sometimes misses a quick press. Here the key changes "
     "the language at once. Pick 🌐, Caps Lock or your own shortcut."},

    // clash: one shortcut on two actions banner
    {"clash.title", "Одна клавиша на два действия", "One key, two actions"},
    {"clash.body",
     "На одно сочетание назначены %@ и %@. Из-за этого каждое нажатие ждёт, удержание это или короткое "
     "нажатие, и переключение кажется медленным. Дайте одному из них другую клавишу.",
     "The same shortcut runs %@ and %@. Every press has to wait and see whether you are holding or tapping, "
     "which makes switching feel slow. Give one of them another key."},
    {"clash.open", "Открыть настройки", "Open settings"},

    // led: Caps Lock light as language indicator
    {"led.enable", "Индикатор Caps Lock показывает язык", "Caps Lock light shows the language"},
    {"led.enableSub", "Горит — русский, погасла — английский", "Lit means Russian, dark means English"},
    {"led.offHint", "Выключено — лампочка работает как обычно и показывает Caps Lock.",
     "Off — the light behaves as usual and shows caps."},
    {"led.onHint",
     "Работает на всех клавиатурах с лампочкой. Заглавные остаются: если Caps Lock у тебя меняет язык, жми "
     "Shift+Caps Lock.",
     "Works on every keyboard that has the light. Capitals stay: if your Caps Lock changes the language, use "
     "Shift+Caps Lock."},
    {"led.noKb", "Ни у одной подключённой клавиатуры нет лампочки Caps Lock — показывать язык нечем.",
     "None of the connected keyboards has a Caps Lock light — there's nothing to show the language with."},
    {"led.noPerm",
     "Нужно разрешение «Мониторинг ввода» — без него macOS не даст управлять лампочкой (это ДРУГОЕ "
     "разрешение, не то, что для исправления слов). Выдай его в Системных настройках и перезапусти Quorvel.",
     "Needs the “Input Monitoring” permission — without it macOS won't let us drive the light (a DIFFERENT "
     "permission from the one for fixing words). Grant it in System Settings and restart Quorvel."},

    // globe: Globe key ownership
    {"globe.title", "Клавиша 🌐", "The 🌐 key"},
    {"globe.enable", "Переключать язык клавишей 🌐", "Switch the language with 🌐"},
    {"globe.enableSub", "Короткое нажатие 🌐 сразу меняет раскладку",
     "A short press of 🌐 changes the layout at once"},
    {"globe.ours", "Сейчас 🌐 у Quorvel: она переключает язык.",
     "🌐 belongs to Quorvel now: it switches the language."},
    {"globe.retaken", "Система снова забрала 🌐 — Quorvel вернул её себе.",
     "The system took 🌐 back — Quorvel has reclaimed it."},
    {"globe.nowSystem", "Сейчас на 🌐 работает системное действие: %@.",
     "Right now 🌐 does the system action: %@."},
    {"globe.busy.lang", "смена источника ввода", "changing the input source"},
    {"globe.busy.emoji", "эмодзи и символы", "emoji and symbols"},
    {"globe.busy.dictation", "диктовка macOS", "macOS dictation"},
    {"globe.busy.nothing", "ничего", "nothing"},
    {"globe.warn.title", "Клавиша 🌐 перейдёт к Quorvel", "The 🌐 key goes to Quorvel"},
    {"globe.warn.body",
     "Сейчас на 🌐 висит «%@». Пока переключение включено, это действие работать не будет. Выключишь — вернём "
     "как было.",
     "Right now 🌐 is set to “%@”. While switching is on, that action won't work. Turn it off and we put it "
     "back."},
    {"globe.warn.bodyFree",
     "Сейчас 🌐 ничего не делает, так что забираем её без потерь. Выключишь — всё останется как было.",
     "Right now 🌐 does nothing, so nothing is lost. Turn it off and everything stays as it was."},
    {"globe.warn.ok", "Забрать 🌐", "Take 🌐"},
    {"globe.freeFail",
     "Не получилось вернуть клавише 🌐 системное действие. Поставь его вручную: Системные настройки → "
     "Клавиатура.",
     "Could not give the 🌐 key its system action back. Set it by hand: System Settings → Keyboard."},

    // about: about page
    {"about.title", "О программе", "About"},
    {"about.tagline", "Исправляет раскладку и набирает голосом. Тихо и на твоём Mac.",
     "Fixes the layout and types by voice. Quietly, on your Mac."},
    {"about.support", "Поддержать проект  ₽", "Support the project  ₽"},
    {"about.version", "Версия", "Version"},
    {"about.license", "Лицензия", "License"},
    {"about.rescued", "Расколдовано кракозябр", "Gibberish un-garbled"},
    {"about.dictated", "Надиктовано голосом", "Dictated by voice"},
    {"about.licenseVal", "Бесплатно для личного использования", "Free for personal use"},
    {"about.fbTitle", "Есть что сказать?", "Got something to say?"},
    {"about.fbBody",
     "Поймал баг, бесит мелочь или придумал фичу — напиши. Я правда читаю: Quorvel растёт на ваших отзывах, "
     "а не на фокус-группах.",
     "Caught a bug, annoyed by some detail, or dreamed up a feature — write. I actually read these: Quorvel "
     "grows on your feedback, not focus groups."},
    {"about.fbBtn", "Написать разработчику", "Email the developer"},
    {"about.logHint",
     "Лог помогает разобраться, если что-то пошло не так. В нём нет того, что ты печатаешь или говоришь.",
     "The log helps to figure out what went wrong. It holds nothing you type or say."},
    {"about.whatsNew", "Что нового", "What’s new"},
    {"about.welcome", "Знакомство", "Welcome tour"},
    {"about.updTitle", "Узнавать о новом", "Hear about new features"},
    {"about.updBody", "Новые функции и бета-версии сначала появляются в канале Quorvel в Telegram.",
     "New features and betas show up first in the Quorvel channel on Telegram."},
    {"about.updTg", "Канал t.me/quorvel", "Channel t.me/quorvel"},
    {"about.foot", "Сделано с заботой о тех, кто печатает на двух языках.",
     "Made with care for people who type in two languages."},
    {"about.credits",
     "Распознавание речи: модели Parakeet v3 (CC BY 4.0) и Whisper (MIT), библиотека whisper.cpp (MIT).",
     "Speech recognition: Parakeet v3 (CC BY 4.0) and Whisper (MIT) models, the whisper.cpp library (MIT)."},
    {"about.whatTitle", "Что это", "What it is"},
    {"about.what",
     "Quorvel живёт в строке меню и чинит текст, набранный не в той раскладке: ghbdtn превращается в привет "
     "сам. Пропустил — нажми %@, и последнее слово переключится.",
     "Quorvel lives in the menu bar and fixes text typed in the wrong layout: ghbdtn turns into привет by "
     "itself. Missed one? Press %@ and the last word switches."},
    {"about.canTitle", "Что умеет", "What it can do"},
    {"about.can",
     "• Сам исправляет слова, набранные не в той раскладке.\n• %@ — переключить последнее слово или отменить "
     "исправление.\n• Голосовой ввод: текст появляется там, где курсор.\n• Перевод выделенного RU ↔ EN прямо "
     "на месте.\n• Автозамена и тексты для вставки по хоткею.\n• История диктовок и буфера обмена.",
     "• Fixes words typed in the wrong layout by itself.\n• %@ switches the last word or undoes a fix.\n• "
     "Voice input: the text appears where the caret is.\n• Translates the selection RU ↔ EN in place.\n• "
     "Snippets and texts to insert by shortcut.\n• History of dictations and the clipboard."},
    {"about.nuanceTitle", "Полезно знать", "Good to know"},
    {"about.nuance",
     "Короткие и двусмысленные слова я не трогаю — для них есть ручной хоткей. В полях паролей Quorvel "
     "ничего не печатает.",
     "Short and ambiguous words are left alone — that's what the manual hotkey is for. Quorvel never types "
     "into password fields."},

    // wel: first-run window
    {"wel.hi", "Привет. Я Quorvel.", "Hi. I’m Quorvel."},
    {"wel.tagline",
     "Печатаешь не в той раскладке — я молча расколдовываю кракозябры. А печатать лень — проговори вслух, "
     "наберу за тебя. Тихо, без слежки, всё на твоём Mac.",
     "Type in the wrong layout — I quietly un-garble the gibberish. Too lazy to type — say it out loud and "
     "I’ll type it for you. Quietly, no spying, all on your Mac."},
    {"wel.menubar", "Живу в строке меню — вверху справа, рядом с часами. Окна не занимаю.",
     "I live in the menu bar — top right, by the clock. No window in your way."},
    {"wel.permTitle", "Доступы", "Permissions"},
    {"wel.permBody", "Без них главное не заработает. Выдать — минута.",
     "Without these the main thing won’t work. Granting takes a minute."},
    {"wel.permAxT", "Универсальный доступ", "Accessibility"},
    {"wel.permAxS", "Чтобы чинить раскладку и слышать хоткеи. Без него авто-переключение не работает.",
     "To fix the layout and hear hotkeys. Auto-switching won’t work without it."},
    {"wel.permMicT", "Микрофон", "Microphone"},
    {"wel.permMicS", "Только для голосового набора. Не диктуешь — можно пропустить.",
     "Only for voice typing. Skip it if you won’t dictate."},
    {"wel.allow", "Разрешить", "Allow"},
    {"wel.canTitle", "Что я умею", "What I do"},
    {"wel.can1", "Сам чиню раскладку: ghbdtn → привет, пока ты не заметил.",
     "Fix the layout myself: ghbdtn → привет, before you notice."},
    {"wel.can2", "Голос → текст: нажал хоткей, проговорил — готово. Локально, без интернета.",
     "Voice → text: press the hotkey, speak — done. Local, no internet."},
    {"wel.can3", "Промахнулся — переключу последнее слово вручную по хоткею.",
     "Missed one — I’ll switch the last word by hotkey."},
    {"wel.can4", "Автозамена: короткое сокращение разворачивается в целую фразу.",
     "Snippets: a short trigger unfolds into a whole phrase."},
    {"wel.keysTitle", "Горячие клавиши", "Hotkeys"},
    {"wel.key1v", "Нажми правый ⌥ и говори, нажми ещё раз — готово",
     "Press right ⌥ and talk, press again and it's done"},
    {"wel.key2v", "⇧⌥ — переключить последнее слово", "⇧⌥ switches the last word"},
    {"wel.key1short", "Диктовка", "Dictation"},
    {"wel.key2short", "Переключить раскладку", "Switch layout"},
    {"wel.keysNote", "Меняй прямо тут — или потом в настройках.",
     "Change them right here — or later in settings."},
    {"wel.practiceTitle", "Песочница", "Sandbox"},
    {"wel.practiceHint", "Печатай прямо здесь. Набери ghbdtn и пробел — увидишь фокус вживую.",
     "Type right here. Enter ghbdtn and a space — watch the trick live."},
    {"wel.practiceVoice",
     "Голос тоже можно попробовать не выходя отсюда: поставь курсор в поле выше, нажми %@ и продиктуй пару "
     "фраз — текст появится сам.",
     "You can try your voice without leaving this window: click the field above, press %@ and dictate a "
     "couple of sentences — the text types itself."},
    {"wel.practiceTr", "И перевод тут же: выдели введённый текст и нажми %@ — поменяю на месте.",
     "And translation too: select the text you typed and press %@ — I’ll swap it in place."},
    {"wel.trTitle", "Перевод", "Translate"},
    {"wel.trBody",
     "Выдели текст в любом поле, нажми хоткей — переведётся прямо на месте. Русский ↔ английский, "
     "направление ловлю сам по тексту. Офлайн, на твоём Mac, без отправки наружу.",
     "Select text in any field, press the hotkey — it gets translated in place. Russian ↔ English, I pick "
     "the direction myself. Offline, on your Mac, nothing leaves it."},
    {"wel.trKeyShort", "Перевести выделенное", "Translate selection"},
    {"wel.trPackNote",
     "Один раз нужно поставить языковой пакет — его качает сама система, кнопкой ниже. Без него переводить "
     "нечем.",
     "You’ll need the language pack once — the system downloads it, button below. Without it there’s nothing "
     "to translate with."},
    {"wel.trSandbox", "Можно сразу попробовать в песочнице ниже: выдели введённый текст и нажми %@.",
     "Try it right in the sandbox below: select the text you typed and press %@."},
    {"wel.trNeedOS",
     "Перевод работает на macOS 15 и новее. У тебя постарше — эта часть пока пропускается, остальное в силе.",
     "Translation needs macOS 15 or newer. Yours is older — this part sits out for now, the rest still "
     "works."},
    {"wel.voiceTitle", "Голос", "Voice"},
    {"wel.voiceBody",
     "Для диктовки нужна модель распознавания. Рекомендуем основную — Parakeet: быстрая (текст почти сразу), "
     "целиком офлайн, не зацикливается на длинных фразах. Позже, если захочешь аккуратнее с пунктуацией, в "
     "настройках есть Whisper Turbo. Качается один раз, дальше всё на твоём Mac.",
     "Dictation needs a recognition model. We recommend the default — Parakeet: fast (text almost "
     "instantly), fully offline, and it won’t loop on long phrases. Later, if you want cleaner punctuation, "
     "Settings has Whisper Turbo. One download, then it all stays on your Mac."},
    {"wel.voiceDownload", "Скачать Parakeet · ~465 МБ", "Download Parakeet · ~465 MB"},
    {"wel.voiceReady", "Голос готов ✓", "Voice ready ✓"},
    {"wel.histSafety",
     "Не туда вставилось? Всё надиктованное хранится в истории — меню значка → «История». Двойной клик — "
     "скопировать.",
     "Went to the wrong place? Everything you dictated is in History — menu icon → 'History'. Double-click "
     "to copy."},
    {"wel.settings", "Настройки", "Settings"},
    {"wel.go", "Поехали", "Let’s go"},
    {"wel.foot", "Сделано с заботой — пишите в любое время.", "Made with care — write to us any time."},

    // lang: interface language picker
    {"lang.auto", "По умолчанию", "Default"},
    {"lang.ru", "Русский", "Russian"},
    {"lang.en", "English", "English"},

    // root: root page of the simple layout
    {"root.manual", "Исправить раскладку", "Fix the layout"},
    {"root.voiceKey", "Начать диктовку", "Start dictation"},
    {"root.tr", "Перевести выделенное", "Translate the selection"},
    {"root.back", "‹ Основное", "‹ Essentials"},
    {"root.manualSub",
     "Если я не заметил или ошибся: нажми это, и последнее слово переключится. Та же комбинация вернёт "
     "обратно",
     "If we missed it or got it wrong: press this and the last word switches. The same combo puts it back"},
    {"root.voiceKeySub", "Нажми и говори, нажми снова, чтобы закончить",
     "Press and talk, press again to finish"},
    {"root.voiceKeySubHold", "Держи и говори, отпусти, чтобы закончить", "Hold and talk, release to finish"},
    {"root.voiceKeyHelp",
     "Текст появится там, где стоит курсор. Распознавание идёт на твоём Mac, без интернета.",
     "The text appears where the caret is. Recognition runs on your Mac, no internet."},
    {"root.trHelp",
     "Переводит выделенное RU ↔ EN системным переводчиком, офлайн. Направление определяется по тексту.",
     "Translates the selection RU ↔ EN with the system translator, offline. The direction comes from the "
     "text."},
    {"root.trSub", "Выдели текст и нажми комбинацию: перевод встанет вместо оригинала",
     "Select some text and press the combo: the translation replaces the original"},
    {"root.counters", "Расколдовано %@ · надиктовано %@", "Unjinxed %@ · dictated %@"},

    // mode: simple / full layout switch
    {"mode.simple", "Основное", "Basics"},
    {"mode.pro", "Всё", "Everything"},

    // common: shared buttons
    {"common.cancel", "Отмена", "Cancel"},

    // single: second running copy
    {"single.title", "Quorvel уже работает", "Quorvel is already running"},
    {"single.sub", "Открыл его настройки — значок ищи в строке меню.",
     "Opened its settings — look for the icon in the menu bar."},

    // upd: updates page and update banners
    {"upd.title", "Обновления", "Updates"},
    {"upd.sub", "Quorvel сам следит за новыми версиями. Здесь решаешь, как их ставить.",
     "Quorvel keeps an eye on new versions itself. Here you decide how they get installed."},
    {"upd.check2", "Проверять обновления", "Check for updates"},
    {"upd.check2Sub", "Время от времени спрашиваю, нет ли новой версии",
     "Every now and then I ask whether there is a new version"},
    {"upd.silent", "Ставить сразу, без вопросов", "Install right away, no questions"},
    {"upd.silentSub", "Новая версия ставится сама, без баннера", "A new version installs itself, no banner"},
    {"upd.betaExistsTitle", "Стабильная у вас последняя", "You are on the latest stable"},
    {"upd.betaExistsBody",
     "Новее есть, но это бета %@, а бета-версии у вас выключены. Включить и поставить? Обратно можно в любой "
     "момент, в настройках обновлений.",
     "There is something newer, but it is beta %@, and beta versions are off for you. Turn them on and "
     "install it? You can switch back any time in the update settings."},
    {"upd.betaExistsYes", "Включить бета-версии", "Turn on betas"},
    {"upd.beta", "Ставить бета-версии", "Install beta versions"},
    {"upd.betaSub", "Новое раньше всех, но возможны шероховатости",
     "New things first, with the odd rough edge"},
    {"upd.check2Help",
     "Проверка передаёт только номер версии. Выключишь — новые версии придётся искать самому.",
     "The check sends only the version number. Turn it off and you'll have to look for new versions "
     "yourself."},
    {"upd.silentHelp",
     "Без этого я сначала спрашиваю баннером. С этим — скачиваю и ставлю сам, а Quorvel перезапускается за "
     "пару секунд.",
     "Without it I ask with a banner first. With it I download and install by myself, and Quorvel restarts "
     "in a couple of seconds."},
    {"upd.betaHelp",
     "Бета-версии выходят чаще и приносят новое раньше. Если что-то сломается — напиши; вернуться на "
     "стабильные можно в любой момент.",
     "Betas come out more often and bring new things earlier. If something breaks, write to us; you can go "
     "back to stable any time."},
    {"upd.check", "Проверить сейчас", "Check now"},
    {"upd.now", "Обновить", "Update"},
    {"upd.auto", "Обновлять автоматически, без вопросов", "Update automatically, no questions asked"},
    {"upd.autoShort", "Обновлять автоматически", "Update automatically"},
    {"upd.notifyTitle", "Quorvel %@ готов", "Quorvel %@ is ready"},
    {"upd.notifyBody", "Любая кнопка поставит сразу.", "Either button installs it now."},
    {"upd.problem", "Обновления не проверяются", "Updates are not being checked"},
    {"upd.problemUnknown", "Причина неизвестна — возможно, сеть или фильтр трафика.",
     "Cause unknown — perhaps the network or a traffic filter."},
    {"upd.problemReport", "Сообщить", "Report"},
    {"upd.foot", "Обновления подписаны и проверяются перед установкой.",
     "Updates are signed and checked before they install."},
    {"upd.onboard",
     "Quorvel сам находит новые версии и спрашивает, ставить ли, — одной кнопкой. Что-то не так — напиши, "
     "починим.",
     "Quorvel finds new versions and asks to install with one tap. If something's off, write to us and we'll "
     "fix it."},
    {"upd.devOff", "В этой сборке обновления выключены", "Updates are off in this build"},
    {"upd.devOffBody",
     "Это сборка для разработки, и сама она обновлений не ищет. Чтобы включить их, запусти Quorvel с "
     "переменной окружения QUORVEL_UPDATER=1.",
     "This is a development build, and it doesn't look for updates by itself. To turn them on, start "
     "Quorvel with the environment variable QUORVEL_UPDATER=1."},

    // dock: Dock icon
    {"dock.history", "История", "History"},

    // call: call recording toasts and banners
    {"call.tip", "Идёт запись звука. ⌥-клик по значку остановит",
     "Audio recording in progress. ⌥-click the icon to stop"},
    {"call.started", "Запись пошла. Чтобы остановить: ⌥-клик по значку",
     "Recording started. To stop: ⌥-click the icon"},
    {"call.saved", "Запись расшифрована и добавлена в историю",
     "The recording is transcribed and added to History"},
    {"call.savedAfterStall",
     "Запись прервалась, но то, что успело записаться, расшифровано и лежит в истории",
     "Recording was interrupted, but what was recorded is transcribed and in History"},
    {"call.empty", "В записи нет речи, ничего не сохранено", "No speech in the recording, nothing saved"},
    {"call.noSystemAudioTitle", "Записался только микрофон", "Only the microphone was recorded"},
    {"call.noSystemAudioBody",
     "Твой голос записался, а собеседника — нет: скорее всего, macOS не дала его записать. Это отдельное "
     "разрешение, не то же, что микрофон. Открой «Запись экрана и системного аудио», найди там список "
     "«Только запись системного аудио» и включи Quorvel.",
     "Your voice came through, but the other side did not: macOS most likely did not let us record it. That "
     "is a separate permission, not the same as the microphone. Open “Screen & System Audio Recording”, find "
     "the “System Audio Recording Only” list there and switch Quorvel on."},
    {"call.silenceTitle", "Пять минут тишины", "Five minutes of silence"},
    {"call.silenceBody", "Похоже, разговор закончился. Остановить запись? Через две минуты остановлю сам.",
     "The audio seems to be over. Stop recording? I will stop on my own in two minutes."},
    {"call.silenceStop", "Остановить", "Stop"},
    {"call.silenceContinue", "Писать дальше", "Keep recording"},
    {"call.stalledTitle", "Запись прервалась", "Recording interrupted"},
    {"call.stalledBody",
     "Звук перестал приходить, и три перезапуска не помогли. Сохраняю то, что записалось; на всякий случай "
     "включи диктофон на телефоне.",
     "Audio stopped arriving and three restarts did not help. Saving what was recorded; start a phone "
     "recorder just in case."},
    {"call.noPermissionTitle", "Нет разрешения на запись звука", "No permission to record audio"},
    {"call.noPermissionBody",
     "macOS не дала Quorvel записать системный звук. Разреши это в Системных настройках → Конфиденциальность "
     "→ Запись экрана и системного аудио, потом снова сделай ⌥-клик.",
     "macOS did not let Quorvel record system audio. Allow it in System Settings → Privacy → Screen & System "
     "Audio Recording, then ⌥-click again."},
    {"call.noPermissionOpen", "Открыть настройки", "Open Settings"},
    {"call.noSpace", "Мало места на диске для записи", "Not enough disk space to record"},
    {"call.unavailable", "Запись звука работает на macOS 14.2 и новее",
     "Audio recording needs macOS 14.2 or later"},
    {"call.recovering", "Восстанавливаю незаконченную запись", "Recovering an unfinished recording"},
    {"call.engineFailed",
     "Движок распознавания не ответил; запись сохранена и будет расшифрована при следующем запуске",
     "The recognition engine did not answer; the recording is kept and will be transcribed at the next launch"},

    // fb: feedback form and messenger report
    {"fb.title", "Написать разработчику", "Write to the developer"},
    {"fb.placeholder", "Что сломалось, что бесит, чего не хватает…",
     "What broke, what annoys you, what's missing…"},
    {"fb.contact", "Телеграм или почта — необязательно", "Telegram or email — optional"},
    {"fb.contactWhy", "Без него я прочитаю, но ответить будет некуда.",
     "Without it I'll still read this, but I'll have nowhere to reply."},
    {"fb.diag", "Приложить диагностику", "Attach diagnostics"},
    {"fb.diagShow", "показать, что уйдёт", "see what's sent"},
    {"fb.diagTitle", "Что уйдёт вместе с отзывом", "What goes along with your feedback"},
    {"fb.hint",
     "Отзыв уходит на quorvel.ru и разработчику в Telegram. Текст ввода и речь в диагностику не попадают — "
     "там только версии, настройки и служебный лог.",
     "Feedback goes to quorvel.ru and to the developer's Telegram. Your typing and speech never enter the "
     "diagnostics — only versions, settings and the service log."},
    {"fb.send", "Отправить", "Send"},
    {"fb.sending", "Отправляю…", "Sending…"},
    {"fb.fail", "Сеть не отвечает. Можно почтой:", "Network isn't answering. Email works:"},
    {"fb.mail", "Отправить почтой", "Send by email"},
    {"fb.tg", "Через Telegram", "Via Telegram"},
    {"fb.tgTip",
     "Сохраним отчёт файлом и откроем чат с ботом. Вы увидите, что именно отправляете, и отправите сами",
     "Saves the report to a file and opens the bot chat. You see exactly what you are sending, and you send "
     "it yourself"},
    {"fb.tgReady", "Файл в «Загрузках», перетащите его боту", "File is in Downloads, drop it to the bot"},
    {"fb.tgSaved", "Отчёт сохранён в «Загрузки»", "Report saved to Downloads"},
    {"fb.tgHowTitle", "Отчёт готов, осталось отправить", "The report is ready, one step left"},
    {"fb.tgHowBody",
     "Сейчас откроются два окна: чат с ботом Quorvel и папка «Загрузки», где уже лежит файл %@\n\n1. "
     "Перетащите этот файл в чат (или приложите скрепкой).\n2. Можно дописать пару слов о том, что "
     "случилось.\n3. Отправьте.\n\nНичего не уходит само: отчёт отправляете вы, и видите, что именно "
     "отправляете.",
     "Two windows are about to open: the Quorvel bot chat and your Downloads folder, where the file %@ is "
     "already waiting.\n\n1. Drag that file into the chat (or attach it with the paperclip).\n2. Add a "
     "couple of words about what happened, if you like.\n3. Send.\n\nNothing goes anywhere on its own: you "
     "send the report, and you see exactly what you send."},
    {"fb.tgHowGo", "Открыть Telegram", "Open Telegram"},
    {"fb.tgHowCancel", "Не сейчас", "Not now"},
    {"fb.tgFileFail", "Не получилось сохранить файл", "Could not save the file"},
    {"fb.doneTitle", "Улетело", "Off it goes"},
    {"fb.doneWithContact",
     "Спасибо. Прочитаю всё до последней буквы, и если понадобится уточнить — напишу вам сам.",
     "Thank you. I'll read every word, and if I need details I'll get in touch."},
    {"fb.doneNoContact",
     "Спасибо. Прочитаю всё до последней буквы. Контакта вы не оставили, так что ответить будет некуда — но "
     "на разбор это никак не влияет.",
     "Thank you. I'll read every word. You left no contact, so there's nowhere to reply — that doesn't "
     "affect anything else."},
    {"fb.doneClose", "Закрыть", "Close"},
    {"fb.tooShort", "Напиши хоть пару слов )", "Give me at least a couple of words )"},
    {"fb.attach", "Прикрепить скриншот или видео…", "Attach a screenshot or video…"},
    {"fb.attachHint",
     "PNG или JPEG до 10 МБ, MOV или MP4 до 25 МБ. Файл уходит разработчику в Telegram и на сервере не "
     "остаётся.",
     "PNG or JPEG up to 10 MB, MOV or MP4 up to 25 MB. The file goes straight to the developer's Telegram "
     "and is not kept on the server."},
    {"fb.attachRemove", "Убрать файл", "Remove the file"},
    {"fb.attachTooLarge", "Файл больше %@. Обрежьте или сожмите его.",
     "The file is over %@. Trim or compress it."},
    {"fb.attachBadType", "Подойдут только PNG, JPEG, MOV и MP4.", "Only PNG, JPEG, MOV and MP4 will do."},
    {"fb.sendingFile", "Текст улетел, отправляю файл…", "Text is off, sending the file…"},
    {"fb.fileFail", "Текст улетел, а файл не дошёл.", "The text made it, the file didn't."},
    {"fb.fileRetry", "Повторить файл", "Retry the file"},
    {"fb.doneFile", "Файл тоже дошёл.", "The file made it too."},
    {"fb.doneFileNotSent", "Файл не отправлен, ушёл только текст.", "The file was not sent, only the text."},
    {"fb.unitMB", "МБ", "MB"},
    {"fb.unitKB", "КБ", "KB"},

    // exp: group conversion row
    {"exp.groupConvert", "Переключать несколько слов", "Convert multiple words"},
    {"exp.groupConvertSub",
     "Если подряд набрано несколько слов не в той раскладке, ручной хоткей переключит их все",
     "When several words in a row went in the wrong layout, the manual hotkey switches them all"},
    {"exp.groupConvertAutoOff", "Работает, только когда автоисправление выключено",
     "Only works while automatic correction is off"},
    {"exp.title", "Эксперименты", "Experiments"},
};

} // namespace

// The span covers the constant array itself and takes its length from it, so an added row needs no
// count to be changed. The array lives as long as the program, which the index in L10n relies on:
// it keeps pointers to these rows and views of their keys. Callers get read-only access. Row order
// matters to that index only when a key is repeated, because the first row is the one it keeps.
std::span<const L10nEntry> l10nTable() { return kEntries; }

} // namespace quorvel
