/*
 * Runs the menu-bar status item: picks its icon, writes its title and tool tip, and keeps them
 * current. make publishes the instance and then installs the handlers; from there a half-second
 * timer calls updateTitle, which rereads health, style and layout, while applyIconStyle sets the
 * image and its position for the style. Both leave the button's look alone during dictation. The
 * text and row decisions in MenuBarRules need no controller, and the images come from caches in
 * the process context.
 */
#include "app/MenuBarController.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "app/Changelog.hpp"
#include "platform/context/ProcessContext.hpp"
#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/NotificationCenter.hpp"
#include "platform/text/Text.hpp"
#include "platform/ui/Canvas.hpp"
#include "settings/L10n.hpp"
#include "settings/NotificationNames.hpp"

namespace quorvel {

namespace ui = platform::ui;
using platform::dispatch::Timer;
using platform::dispatch::TimerModes;

// --- the rules

namespace MenuBarRules {

// The code and the warning badge are joined first, then spaced: "EN" with a warning becomes " EN "
// plus the badge, the leading space parting it from the icon. The hidden style has no icon and so
// no leading space. During a call any such text ends in a space, because updateTitle appends the
// dot.
Title statusTitle(MenuBarStyle style, const std::string& code, bool warn, bool callRecording) {
    std::string joined = code;
    if (warn) {
        if (!joined.empty()) joined += ' ';
        joined += badge;
    }
    bool hidden = style == MenuBarStyle::hidden;
    if (callRecording) {
        std::string text = hidden ? "" : " ";
        if (!joined.empty()) {
            text += joined;
            text += ' ';
        }
        return {text, true};
    }
    if (joined.empty()) return {};
    if (hidden) return {joined};
    return {" " + joined};
}

std::string headerText(const HeaderFacts& facts) {
    std::string version = facts.version.value_or("\u2014");
    bool dev = facts.identifier && facts.identifier->ends_with(".dev");
    if (dev) version += "-dev";
    std::string text = "Quorvel ";
    text += Changelog::versionWithName(version);
    if (dev && facts.buildStamp) {
        const std::string& stamp = *facts.buildStamp;
        // The last word of the stamp; the whole stamp when it has no word.
        std::string word = stamp;
        // Trailing spaces are skipped first: in "main 14:05 " end is 9 and the space before the
        // word is at 4, so five characters from 5 give "14:05".
        if (std::size_t end = stamp.find_last_not_of(' '); end != std::string::npos) {
            std::size_t start = stamp.find_last_of(' ', end);
            start = start == std::string::npos ? 0 : start + 1;
            word = stamp.substr(start, end + 1 - start);
        }
        text += " \u00B7 ";
        text += word;
    }
    if (!facts.autoEnabled) {
        text += " \u00B7 ";
        text += L10n::t("menu.autoOff");
    }
    return text;
}

// pauseRows and pauseItem are never both set, since they need opposite values of pauseActive.
// permissionIsInput and moveHint can be set only along with the permission row, and a problem row
// is enabled only for secure input.
MenuRows menuRows(const MenuFacts& f) {
    MenuRows rows;
    rows.pauseRows = f.pauseSet && f.pauseActive;
    rows.permission = f.needsPermission;
    rows.permissionIsInput = f.needsPermission && !f.inputMonitoringGranted;
    rows.moveHint = f.needsPermission && !f.inApplications;
    rows.problem = f.hasProblem;
    rows.problemEnabled = f.hasProblem && f.secureInput;
    rows.pauseItem = f.autoEnabled && !f.pauseActive;
    rows.copyLast = f.hasLastDictation;
    return rows;
}

} // namespace MenuBarRules

// --- the instance

struct MenuBarController::ImageCaches {
    // Two kinds of absence: an empty optional means not tried yet, a null pointer inside it means
    // tried and failed, so a failed load is not repeated.
    std::optional<std::shared_ptr<const ui::Image>> mark;
    std::optional<std::shared_ptr<const ui::Image>> brand;
    // Keyed by layout code. Only successes are stored, so a code without a flag is looked up again
    // on the next request.
    std::map<std::string, std::shared_ptr<const ui::Image>> flags;
};

namespace {

// The live instance. Held by the process context.
struct LiveMenuBar {
    std::atomic<MenuBarController*> instance = nullptr;
};

// Held by the process context.
MenuBarController::ImageCaches& caches() {
    return platform::ProcessContext::current().get<MenuBarController::ImageCaches>();
}

// A flag from the two letters of a country: their regional-indicator symbols.
std::string regionalFlag(const char* country) {
    std::u32string symbols;
    // Needs upper-case A to Z: "US" gives U+1F1FA and U+1F1F8, which together form one flag.
    for (const char* c = country; *c; ++c) symbols += static_cast<char32_t>(0x1F1E6 + (*c - 'A'));
    return platform::text::fromUtf32(symbols);
}

} // namespace

MenuBarController* MenuBarController::shared() {
    return platform::ProcessContext::current().get<LiveMenuBar>().instance;
}

// Installing is a separate step because its handlers hold weak references to the controller, which
// can be had only once a shared_ptr owns it.
std::shared_ptr<MenuBarController> MenuBarController::make(std::shared_ptr<LayoutManager> layout) {
    auto controller = std::make_shared<MenuBarController>(Passkey{}, std::move(layout));
    controller->install();
    return controller;
}

MenuBarController::MenuBarController(Passkey, std::shared_ptr<LayoutManager> layout)
    : statusItem_(ui::StatusBar::system().statusItem(ui::StatusItem::variableLength)),
      layout_(std::move(layout)), settings_(AppSettings::shared()), menu_(std::make_shared<ui::Menu>()) {
    QV_ASSERT_MAIN();
    platform::ProcessContext::current().get<LiveMenuBar>().instance = this;
}

void MenuBarController::install() {
    applyIconStyle();
    rearmButton();
    startPolling();
    Weak weak = weakSelf();
    languageObserver_ = platform::foundation::NotificationCenter::defaultCenter().addObserver(
        quorvelLanguageChanged, nullptr, nullptr, [weak](const platform::foundation::Notification&) {
            if (auto self = weak.lock()) self->languageChanged();
        });
    // The engine's secure-input watcher reports the holder it found in the background.
    AppHealth::flags().onSecureInputChanged = [weak] {
        // The destructor does not clear this handler; the failed lock is what makes a late report
        // do nothing.
        if (auto self = weak.lock()) {
            self->invalidateIconState();
            self->refresh();
        }
    };
}

MenuBarController::~MenuBarController() {
    if (languageObserver_)
        platform::foundation::NotificationCenter::defaultCenter().removeObserver(*languageObserver_);
    if (pollTimer_) pollTimer_->invalidate();
    if (waveTimer_) waveTimer_->invalidate();
    // rearmButton gave the menu a plain pointer to this controller, so it has to be dropped before
    // the object ends.
    menu_->setDelegate(nullptr);
    if (auto* button = statusItem_->button()) button->setAction(nullptr);
    statusItem_->setMenu(nullptr);
    ui::StatusBar::system().removeStatusItem(statusItem_);
    // A context reset since it was made has taken the slot, and nothing is left to clear.
    auto& context = platform::ProcessContext::current();
    if (!context.has<LiveMenuBar>()) return;
    MenuBarController* self = this;
    // Clears the slot only if it still points here, so a controller made later stays registered.
    context.get<LiveMenuBar>().instance.compare_exchange_strong(self, nullptr);
}

void MenuBarController::rearmButton() {
    menu_->setDelegate(this);
    auto* button = statusItem_->button();
    if (!button) return;
    // With no menu attached, clicks go to the action below, which hands them to statusItemClicked.
    statusItem_->setMenu(nullptr);
    Weak weak = weakSelf();
    button->setAction([weak](ui::Button&) {
        if (auto self = weak.lock()) self->statusItemClicked();
    });
    button->sendActionOn(ui::EventMask::leftMouseUp | ui::EventMask::rightMouseUp);
}

void MenuBarController::startPolling() {
    // Common modes keep the timer firing while a menu is being tracked. A layout switch shows
    // within about half a second.
    pollTimer_ = platform::dispatch::scheduledWeak(0.5, true, weakSelf(), &MenuBarController::updateTitle,
                                                   TimerModes::common);
}

void MenuBarController::refresh() {
    QV_ASSERT_MAIN();
    updateTitle();
    rearmButton();
}

void MenuBarController::languageChanged() {
    QV_ASSERT_MAIN();
    // updateTitle writes the tool tip only when the state changed, so forgetting the state makes
    // its next run write the tip in the new language.
    shownIconState_.reset();
    rearmButton();
}

void MenuBarController::setCallRecording(bool on) {
    QV_ASSERT_MAIN();
    callRecording_ = on;
    // The call tip overwrites the health tip without touching shownIconState_; forgetting the
    // state lets the health tip return when the call ends.
    shownIconState_.reset();
    applyIconStyle();
}

std::shared_ptr<const ui::Image> MenuBarController::keyboardSymbol() {
    return ui::Image::systemSymbol("keyboard", "Quorvel");
}

void MenuBarController::applyIconStyle() {
    QV_ASSERT_MAIN();
    const MenuBarStyle style = settings_.parsedMenuBarStyle();
    // The hidden style still shows an item when the language code is on: it hides the icon, not
    // the text.
    bool visible = style != MenuBarStyle::hidden || settings_.menuBarShowLanguage();
    statusItem_->setVisible(visible);
    auto* button = statusItem_->button();
    // The dictation display keeps the item until dictation is idle again.
    if (!visible || voiceState_ != VoiceState::idle || !button) return;
    switch (style) {
    case MenuBarStyle::brand: {
        auto image = brandStatusImage();
        button->setImage(image ? image : keyboardSymbol());
        button->setImagePosition(ui::ImagePosition::imageLeading);
        break;
    }
    case MenuBarStyle::flag:
        // The title's update below draws the flag of the current layout.
        lastFlagLang_.reset();
        button->setImagePosition(ui::ImagePosition::imageLeading);
        break;
    case MenuBarStyle::hidden:
        button->setImage(nullptr);
        button->setImagePosition(ui::ImagePosition::noImage);
        break;
    case MenuBarStyle::keyboard:
        button->setImage(keyboardSymbol());
        button->setImagePosition(ui::ImagePosition::imageLeading);
        break;
    }
    updateTitle();
}

void MenuBarController::updateTitle() {
    auto* button = statusItem_->button();
    if (voiceState_ != VoiceState::idle || !button) return;

    auto state = AppHealth::iconState();
    bool dimmed = AppHealth::iconDimmed(state);
    // Twice a second: the tool tip and the dimming only when the state changed.
    if (!shownIconState_ || *shownIconState_ != state) {
        shownIconState_ = state;
        button->setToolTip(AppHealth::iconTip(state));
        button->setAppearsDisabled(dimmed);
    }

    const MenuBarStyle style = settings_.parsedMenuBarStyle();
    std::string code = layout_->currentCodeLive();
    // An empty lastFlagLang_ differs from any code, so a reset forces a redraw; otherwise the flag
    // changes only with the layout.
    if (style == MenuBarStyle::flag && code != lastFlagLang_) {
        lastFlagLang_ = code;
        auto image = flagImage(code);
        button->setImage(image ? image : keyboardSymbol());
    }
    // Cleared only after the flag is chosen: the flag needs the code even when the title leaves it
    // out.
    if (!settings_.menuBarShowLanguage()) code.clear();

    auto title = MenuBarRules::statusTitle(style, code, needsPermission || dimmed, callRecording_);
    if (title.callDot) {
        auto font = ui::Font::menuBar(0);
        ui::AttributedString text;
        // The red dot needs a run of its own, hence the attributed text; in the hidden style with
        // no code or warning, the title is the dot alone.
        if (!title.text.empty()) text.push_back({title.text, font, ui::Color::label()});
        text.push_back({MenuBarRules::callDot, font, ui::Color::systemRed()});
        button->setAttributedTitle(std::move(text));
        button->setImagePosition(style == MenuBarStyle::hidden ? ui::ImagePosition::noImage
                                                               : ui::ImagePosition::imageLeading);
        button->setToolTip(L10n::t("call.tip"));
    } else {
        button->setTitle(title.text);
    }
}

// --- images

std::shared_ptr<const ui::Image> MenuBarController::markImage() {
    auto& c = caches();
    if (!c.mark)
        c.mark = ui::Image::fromFile(platform::foundation::Bundle::main().resource("menubar-mark", "png"));
    return *c.mark;
}

std::shared_ptr<const ui::Image> MenuBarController::brandStatusImage() {
    auto& c = caches();
    if (c.brand) return *c.brand;
    auto mark = markImage();
    if (!mark) {
        c.brand = nullptr;
        return nullptr;
    }
    // Scaled to 17 points high with half a point of air above and below: a 40 × 20 mark gives
    // ratio 2, width 34 and a 34 × 18 image. The lower bound of 1 keeps a zero height out of the
    // division.
    double ratio = mark->size().width / std::max(mark->size().height, 1.0);
    double w = ratio * 17.0;
    auto image = ui::Image::drawn({std::ceil(w), 18.0}, [mark, w](ui::Canvas& canvas) {
        mark->draw(canvas, {0, 0.5, w, 17.0}, 1.0);
    });
    // In a template only the shape counts, so the system can tint it to suit the menu bar.
    image->setTemplate(true);
    c.brand = image;
    return image;
}

// Keys are upper-case language codes, not countries: "UK" is Ukrainian and gets the flag of UA,
// "EN" that of US. The table is built once, on first use.
const std::map<std::string, std::string>& MenuBarController::flagByLang() {
    static const std::map<std::string, std::string> table = [] {
        static constexpr std::pair<const char*, const char*> countries[] = {
            {"RU", "RU"}, {"EN", "US"}, {"UK", "UA"}, {"BE", "BY"}, {"KK", "KZ"}, {"DE", "DE"},
            {"FR", "FR"}, {"ES", "ES"}, {"IT", "IT"}, {"PT", "PT"}, {"NL", "NL"}, {"PL", "PL"},
            {"CS", "CZ"}, {"TR", "TR"}, {"SV", "SE"}, {"NB", "NO"}, {"DA", "DK"}, {"FI", "FI"},
            {"EL", "GR"}, {"HE", "IL"}, {"AR", "SA"}, {"HY", "AM"}, {"KA", "GE"}, {"ZH", "CN"},
            {"JA", "JP"}, {"KO", "KR"}, {"HI", "IN"}, {"TH", "TH"}, {"VI", "VN"},
        };
        std::map<std::string, std::string> m;
        for (const auto& [code, country] : countries) m[code] = regionalFlag(country);
        return m;
    }();
    return table;
}

// Null means that no flag is known or that the font has no ink for it; updateTitle then shows the
// keyboard symbol.
std::shared_ptr<const ui::Image> MenuBarController::flagImage(const std::string& lang) {
    auto& cache = caches().flags;
    if (auto it = cache.find(lang); it != cache.end()) return it->second;
    auto emoji = flagByLang().find(lang);
    if (emoji == flagByLang().end()) return nullptr;

    // A font whose flag ink is 20 points tall.
    ui::Font font = ui::Font::system(20.0 / 0.78);
    ui::Rect bounds = ui::TextMetrics::inkBounds(emoji->second, font);
    if (bounds.width <= 0 || bounds.height <= 0) return nullptr;
    // Shrinks tall ink but never enlarges: 28 × 25 ink gives s = 0.8 and a 23 × 20 flag, while 24
    // × 16 gives s = 1.25, which k caps at 1, and stays 24 × 16.
    double s = 20.0 / bounds.height;
    double k = std::min(s, 1.0);
    double w = std::ceil(bounds.width * k);
    double h = std::ceil(bounds.height * k);

    std::string text = emoji->second;
    auto flag = ui::Image::drawn({w, h}, [text, font, bounds, s](ui::Canvas& canvas) {
        if (s < 1.0) canvas.scale(s, s);
        // Moves the corner of the ink to the origin. The bounds are unscaled, so the scale has to
        // be in force already.
        canvas.drawText(text, font, ui::Color::black(), {-bounds.x, -bounds.y});
    });
    flag->setTemplate(false); // the flag keeps its colours
    flag->setAccessibilityDescription(lang);

    // One point of air above the flag.
    std::shared_ptr<const ui::Image> inner = flag;
    // Drawing at the origin of a canvas one point taller leaves the spare point at the top. This
    // is a new image, so the template setting and the description are carried over to it below.
    auto padded = ui::Image::drawn({w, h + 1.0}, [inner, w, h](ui::Canvas& canvas) {
        inner->draw(canvas, {0, 0, w, h});
    });
    padded->setTemplate(flag->isTemplate());
    padded->setAccessibilityDescription(flag->accessibilityDescription());
    cache[lang] = padded;
    return padded;
}

} // namespace quorvel
