// The voice page: its rows in page order, the boxes shown and hidden in place, the output summary,
// the lists, the microphone, the badge's notch rules, the level sliders, the cue preview and the
// microphone permission.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/dispatch/Dispatch.hpp"
#include "platform/sim/AudioHardware.hpp"
#include "platform/sim/Desktop.hpp"
#include "platform/ui/Button.hpp"
#include "platform/ui/Label.hpp"
#include "platform/ui/Outline.hpp"
#include "platform/ui/PopUpButton.hpp"
#include "platform/ui/SegmentedControl.hpp"
#include "platform/ui/Slider.hpp"
#include "platform/ui/StackView.hpp"
#include "platform/ui/Switch.hpp"
#include "settings/AppSettings.hpp"
#include "settings/CueSynth.hpp"
#include "settings/L10n.hpp"
#include "tests/settings/SettingsFixture.hpp"
#include "tests/ui/SettingsPageFixture.hpp"
#include "ui/kit/CollapsibleRow.hpp"
#include "ui/settings/DetailVC.hpp"
#include "ui/settings/SettingRow.hpp"

namespace quorvel::test {
namespace {

namespace ui = platform::ui;
namespace sim = platform::sim;
namespace Scheduler = platform::dispatch::Scheduler;

constexpr const char* voicePageSoundSettings = "x-apple.systempreferences:com.apple.Sound-Settings.extension";
constexpr const char* voicePageMicPrivacy =
    "x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone";

// Tests set the settings and the simulated desktop first, then call open(), because the page is
// built from what it finds at that moment. The helpers look rows up by identifier below the
// current contentStack, so a reference or pointer they return belongs to that build of the page
// and must be fetched again after open(), reshow() or a rebuild.
class SettingsVoicePageTest : public SettingsTest {
  protected:
    // Drops the page before the base fixture tears down, so the fixture's hold on the page never
    // outlasts the settings it was built on.
    void TearDown() override {
        page.reset();
        SettingsTest::TearDown();
    }
    // Can be called repeatedly in one test. The new page is built before the assignment lets go of
    // the old one, and changed settings are seen without any state carried over by the test
    // itself.
    DetailVC& open() {
        page = openSettingsPage(SettingsSection::voice);
        return *page;
    }

    static void walk(const ui::View& view, const std::function<void(const ui::View&)>& visit) {
        walkViews(view, visit);
    }
    std::vector<std::string> identifiers() const { return identifiersBelow(*page->contentStack); }
    // Gives null both when no view has the identifier and when the view found is not a SettingRow,
    // so a test can use it to check that a row is absent.
    SettingRow* row(const std::string& identifier) const {
        return dynamic_cast<SettingRow*>(findView(*page->contentStack, identifier));
    }
    // Casts the row's control to the type the test names. The caller must name a row that is on
    // the page and holds that type, since a reference has no way to say "not found"; use row()
    // where absence is a possible answer.
    template <class Control> Control& control(const std::string& identifier) const {
        SettingRow* r = row(identifier);
        EXPECT_TRUE(r) << identifier;
        auto* c = r ? dynamic_cast<Control*>(r->control().get()) : nullptr;
        EXPECT_TRUE(c) << identifier;
        return *c;
    }
    // The first view of the type inside the row (a slider beside its value, say).
    template <class View> View* inside(const std::string& identifier) const {
        View* found = nullptr;
        if (SettingRow* r = row(identifier))
            walk(*r, [&](const ui::View& v) {
                // Once a match is stored the later views are skipped, which is what makes it the
                // first one. The const_cast is needed because the walk hands out const views while
                // the tests drive the control they get back.
                if (!found) found = dynamic_cast<View*>(const_cast<ui::View*>(&v));
            });
        return found;
    }
    // Every label text of the row: its title, subtitle and value.
    std::vector<std::string> texts(const std::string& identifier) const {
        std::vector<std::string> out;
        if (SettingRow* r = row(identifier))
            walk(*r, [&](const ui::View& v) {
                if (auto* label = dynamic_cast<const ui::Label*>(&v)) out.push_back(label->text());
            });
        return out;
    }
    // Compares whole label texts, not parts of them: "55%" matches only a label that reads exactly
    // that.
    bool rowSays(const std::string& identifier, const std::string& text) const {
        const auto all = texts(identifier);
        return std::find(all.begin(), all.end(), text) != all.end();
    }
    // Whether the row is on the page and not inside a hidden box.
    bool shown(const std::string& identifier) const {
        // Starts at the row itself and climbs through its superviews, so a hidden row and a row in
        // a hidden box, however deeply nested, both count as not shown.
        for (const ui::View* v = findView(*page->contentStack, identifier); v; v = v->superview())
            if (v->isHidden()) return false;
        // An identifier that is not found never enters the loop, so it has to be told apart here
        // from a row with nothing hidden above it.
        return findView(*page->contentStack, identifier) != nullptr;
    }
    // Takes the localisation key, not the title; the button is found by the text that key gives.
    ui::Button* button(const std::string& titleKey) const {
        return buttonTitled(*page->contentStack, L10n::t(titleKey));
    }
    static sim::Desktop& desktop() { return sim::Desktop::current(); }
    // Returns the list by value, so a result kept in a variable is a snapshot that later sounds do
    // not change. Call it again to see new plays.
    static std::vector<sim::PlayedSound> played() { return desktop().playedSounds(); }

    // Null until open() is called, and the helpers that look into the page dereference it without
    // a check.
    std::shared_ptr<DetailVC> page;
};

TEST_F(SettingsVoicePageTest, TheRowsComeInPageOrderEachNamedByItsTitleKey) {
    open();
    const std::vector<std::string> expected = {
        "block.voice.title",  "voice.on",         "voice.hotkey",      "voice.mode",     "voice.lang",
        "voice.mic",          "voice.warm",       "voice.warmDur",     "voice.micGain",  "voice.micGainLevel",
        "voice.hudPlace",     "voice.escCancel",  "voice.escSave",     "voice.sound",    "voice.soundVol",
        "voice.outputGroup",  "voice.noCapital",  "voice.noPeriod",    "voice.noEmDash", "voice.autoEnter",
        "voice.autoEnterKey", "voice.trailSpace", "voice.unloadAfter", "voice.duck",     "voice.duckLevel"};
    // The models group and the history card have rows of their own in between.
    const std::set<std::string> ours(expected.begin(), expected.end());
    std::vector<std::string> seen;
    for (const auto& id : identifiers())
        if (ours.count(id)) seen.push_back(id);
    // The filter keeps the order and any repeats, so a row that is missing, moved or present twice
    // makes the lists differ.
    EXPECT_EQ(seen, expected);
    for (const auto& id : expected)
        if (id != "block.voice.title") {
            EXPECT_TRUE(row(id)) << id << " is a setting row";
        }
    EXPECT_TRUE(dynamic_cast<ui::Label*>(findView(*page->contentStack, "block.voice.title")));
    // The shortcut row reads out the shortcut and its Test button.
    const std::string outline = ui::formatOutline(ui::outlineLines(*page->view()));
    const auto hotkey =
        outline.find("popup \"Dictation hotkey\" = Right ⌥  (right Option) [#voice.hotkey]\n");
    ASSERT_NE(hotkey, std::string::npos) << outline;
    // The text searched for ends in its own line break, so this finds the end of the hotkey line
    // and next is the first character of the line below. The comparison then takes in that whole
    // line with its six spaces of indent, which places the button under the row.
    const auto next = outline.find('\n', hotkey) + 1;
    EXPECT_EQ(outline.substr(next, outline.find('\n', next) - next), "      button \"Test\"") << outline;
}

TEST_F(SettingsVoicePageTest, TheBoxesFollowTheirSwitchesInPlace) {
    // One box starts closed and the other open, so the loop below covers opening first and closing
    // first.
    settings().setVoiceWarmWindow(false);
    settings().setVoiceSoundEnabled(true);
    settings().setVoiceAutoEnter(false);
    open();
    // Kept to compare identity later: the same stack at the end means the boxes were hidden and
    // shown without building the page again.
    auto stack = page->contentStack;
    EXPECT_FALSE(shown("voice.warmDur"));
    EXPECT_TRUE(shown("voice.soundVol"));
    EXPECT_FALSE(shown("voice.noCapital")) << "the output rules start closed";

    struct Case {
        const char* switchId;
        const char* boxed;
        std::function<bool()> setting;
    } cases[] = {
        {"voice.warm", "voice.warmDur", [this] { return settings().voiceWarmWindow(); }},
        {"voice.sound", "voice.soundVol", [this] { return settings().voiceSoundEnabled(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.switchId);
        // The state at the start is the reference for the round. For voice.warm it is false, so
        // the first toggle must give a true setting and a visible box, and the second must hide
        // the box again.
        const bool before = shown(c.boxed);
        control<ui::Switch>(c.switchId).userToggle();
        Scheduler::advance(1);
        EXPECT_EQ(c.setting(), !before);
        EXPECT_EQ(shown(c.boxed), !before);
        control<ui::Switch>(c.switchId).userToggle();
        Scheduler::advance(1);
        EXPECT_EQ(shown(c.boxed), before);
    }

    // The send-with box lives inside the output rules.
    button("voice.outputOpen")->performClick();
    Scheduler::advance(1);
    EXPECT_TRUE(shown("voice.noCapital"));
    // Opening the outer box is not enough, because auto-enter is still off and the inner box has
    // its own switch. The row shows only when both are open.
    EXPECT_FALSE(shown("voice.autoEnterKey"));
    control<ui::Switch>("voice.autoEnter").userToggle();
    Scheduler::advance(1);
    EXPECT_TRUE(settings().voiceAutoEnter());
    EXPECT_TRUE(shown("voice.autoEnterKey"));
    button("voice.outputOpen")->performClick();
    Scheduler::advance(1);
    EXPECT_FALSE(shown("voice.noCapital"));
    EXPECT_EQ(page->contentStack, stack) << "no rebuild";

    // Whether the rules are open lasts as long as the page column, not in the settings.
    button("voice.outputOpen")->performClick();
    // There is no scheduler turn between the click and the reshow, so the open state has to be
    // recorded by the click itself.
    page->reshow();
    EXPECT_TRUE(shown("voice.noCapital"));
    EXPECT_TRUE(shown("voice.autoEnterKey"));
}

TEST_F(SettingsVoicePageTest, TheOutputSummaryListsTheRulesThatDifferFromPlainSpeech) {
    struct Case {
        // The first three add an entry when true, but space adds one when false. So {true, false,
        // true, false} gives no capital, Enter and no space, while {false, false, false, true} has
        // nothing to list and gives the default text.
        bool noCap, noDot, enter, space;
        std::vector<const char*> keys;
    } cases[] = {
        {false, false, false, true, {"voice.sumDefault"}},
        {true, false, true, false, {"voice.sumNoCap", "voice.sumEnter", "voice.sumNoSpace"}},
        {true, true, true, false, {"voice.sumNoCap", "voice.sumNoDot", "voice.sumEnter", "voice.sumNoSpace"}},
        {false, true, false, true, {"voice.sumNoDot"}},
    };
    for (const Case& c : cases) {
        settings().setVoiceNoCapital(c.noCap);
        settings().setVoiceNoFinalPeriod(c.noDot);
        settings().setVoiceAutoEnter(c.enter);
        settings().setVoiceTrailingSpace(c.space);
        std::string expected;
        // The separator goes in front of every entry but the first, so one key gives its bare text
        // and three keys give two separators.
        for (const char* key : c.keys) expected += (expected.empty() ? "" : " · ") + L10n::t(key);
        SCOPED_TRACE(expected);
        open();
        EXPECT_TRUE(rowSays("voice.outputGroup", expected));
        // A rule switched on the page shows in the summary at the next build only.
        control<ui::Switch>("voice.noEmDash").userToggle();
        control<ui::Switch>("voice.noCapital").userToggle();
        EXPECT_TRUE(rowSays("voice.outputGroup", expected));
        // The setting is written at once even though the summary on the page still shows the old
        // rules.
        EXPECT_EQ(settings().voiceNoCapital(), !c.noCap);
    }
    settings().setVoiceNoCapital(true);
    settings().setVoiceNoFinalPeriod(false);
    settings().setVoiceAutoEnter(true);
    settings().setVoiceTrailingSpace(false);
    open();
    // The loop builds its expectation from the same localised strings as the page. This one spells
    // the text out, so a changed word, order or separator is noticed.
    EXPECT_TRUE(rowSays("voice.outputGroup", "no capital · with Enter · no space"));
}

TEST_F(SettingsVoicePageTest, SendWithShowsTheStoredKeysAndWritesTheChosenMask) {
    // An item is shown only for an exact match of the stored mask. 0x120000 is 0x100000 and
    // 0x20000 together and 0x80000 is not among the choices, so both show plain Enter.
    struct Case {
        std::uint64_t stored;
        const char* shown;
    } cases[] = {{0, "Enter"},         {0x100000, "⌘ Enter"}, {0x20000, "⇧ Enter"},
                 {0x40000, "⌃ Enter"}, {0x120000, "Enter"},   {0x80000, "Enter"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        settings().setVoiceAutoEnterMods(c.stored);
        open();
        auto& popUp = control<ui::PopUpButton>("voice.autoEnterKey");
        EXPECT_FALSE(popUp.pullsDown());
        EXPECT_EQ(popUp.itemTitles(), (std::vector<std::string>{"Enter", "⌘ Enter", "⇧ Enter", "⌃ Enter"}));
        EXPECT_EQ(popUp.selectedItem()->title, c.shown);
        // A mask the list cannot show must survive opening the page; otherwise just looking at the
        // settings would replace 0x120000 by 0.
        EXPECT_EQ(settings().voiceAutoEnterMods(), c.stored) << "showing writes nothing";
    }
    auto& popUp = control<ui::PopUpButton>("voice.autoEnterKey");
    // Plain Enter comes last, so writing 0 is checked against a stored mask that is not already 0.
    const std::pair<const char*, std::uint64_t> choices[] = {
        {"⌃ Enter", 0x40000}, {"⇧ Enter", 0x20000}, {"⌘ Enter", 0x100000}, {"Enter", 0}};
    for (const auto& [title, mask] : choices) {
        popUp.userSelectItem(title);
        EXPECT_EQ(settings().voiceAutoEnterMods(), mask) << title;
    }
}

TEST_F(SettingsVoicePageTest, AWarmWindowNotOfferedShowsThirtySecondsAndStaysUntilChosen) {
    settings().setVoiceWarmWindow(true);
    settings().setVoiceWarmSeconds(45);
    open();
    auto& popUp = control<ui::PopUpButton>("voice.warmDur");
    ASSERT_EQ(popUp.numberOfItems(), 5);
    // Of the five items, index 0 stands for 15 seconds, 1 for 30 and 4 for 300. The stored 45
    // matches none of them, so the page falls back to index 1 and leaves the 45 in the settings.
    EXPECT_EQ(popUp.indexOfSelectedItem(), 1);
    EXPECT_EQ(popUp.selectedItem()->title, L10n::warmDurTitle(30));
    EXPECT_EQ(settings().voiceWarmSeconds(), 45);
    popUp.userSelectItem(4);
    EXPECT_EQ(settings().voiceWarmSeconds(), 300);
    popUp.userSelectItem(0);
    EXPECT_EQ(settings().voiceWarmSeconds(), 15);
    open();
    EXPECT_EQ(control<ui::PopUpButton>("voice.warmDur").indexOfSelectedItem(), 0);
}

TEST_F(SettingsVoicePageTest, TheBadgePlacementFollowsTheNotchOfTheScreens) {
    const auto plain = desktop().screens();
    // A notched screen whose top safe area is then set to zero. The test expects it still to count
    // as notched, so detection cannot rest on the safe area alone.
    auto hidden = sim::Desktop::notchedBuiltInScreen();
    hidden.safeAreaTop = 0; // the mode that hides the notch
    auto external = plain.front();
    // Moves the copied plain screen to the right of the origin, so the last case has two screens
    // and only one with a notch; one is enough.
    external.x = 1512;
    struct Case {
        const char* name;
        std::vector<ui::ScreenFrame> screens;
        bool notch;
        const char* subtitle;
    } cases[] = {
        {"no notch", plain, false, "voice.hudNoNotch"},
        {"a notch", {sim::Desktop::notchedBuiltInScreen()}, true, "voice.hudPlaceSub"},
        {"a notch the system hides", {hidden, external}, true, "voice.hudNotchCompat"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Must come before open(), since the segments and the subtitle are checked on a page built
        // for these screens.
        desktop().setScreens(c.screens);
        EXPECT_EQ(DetailVC::anyScreenHasNotch(), c.notch);
        open();
        auto& place = control<ui::SegmentedControl>("voice.hudPlace");
        // Segment 1 is the placement that needs a notch, while segment 0 stays available on every
        // set of screens.
        EXPECT_EQ(place.isEnabled(1), c.notch);
        EXPECT_TRUE(place.isEnabled(0));
        EXPECT_TRUE(rowSays("voice.hudPlace", L10n::t(c.subtitle)));
    }

    // Either segment drops the top placement the page no longer offers.
    for (int segment : {1, 0}) {
        // Set again in each round, because the previous choice has already cleared it. The screens
        // are still those of the last case, which has a notch, so segment 1 can be chosen.
        settings().setVoiceHudTop(true);
        control<ui::SegmentedControl>("voice.hudPlace").userSelectSegment(segment);
        EXPECT_EQ(settings().voiceHudIsland(), segment == 1);
        EXPECT_FALSE(settings().voiceHudTop());
    }
    settings().setVoiceHudIsland(true);
    open();
    EXPECT_EQ(control<ui::SegmentedControl>("voice.hudPlace").selectedSegment(), 1);
}

TEST_F(SettingsVoicePageTest, TheModeSegmentsStoreHoldOrToggle) {
    // Starting from toggle makes the first choice of segment 0 a real change of the stored value.
    settings().setVoiceHoldMode("toggle");
    open();
    auto& mode = control<ui::SegmentedControl>("voice.mode");
    EXPECT_EQ(mode.selectedSegment(), 1);
    mode.userSelectSegment(0);
    EXPECT_EQ(settings().voiceHoldMode(), "hold");
    mode.userSelectSegment(1);
    EXPECT_EQ(settings().voiceHoldMode(), "toggle");
    // A stored value that is neither mode must still give a valid selection, and the page then
    // shows segment 0, which stands for hold.
    settings().setVoiceHoldMode("something older");
    open();
    EXPECT_EQ(control<ui::SegmentedControl>("voice.mode").selectedSegment(), 0);
}

TEST_F(SettingsVoicePageTest, TheGainSwitchRebuildsThePageAndTheLevelRowNeedsASettableInput) {
    settings().setVoiceMicGain(true);
    open();
    ASSERT_TRUE(row("voice.micGainLevel"));
    EXPECT_TRUE(rowSays("voice.micGain", L10n::t("voice.micGainSub")));
    auto* slider = inside<ui::Slider>("voice.micGainLevel");
    ASSERT_TRUE(slider);
    EXPECT_EQ(slider->minValue(), 10);
    EXPECT_EQ(slider->maxValue(), 100);
    // The value arrives as a drag event, so the level is stored and the label updated while the
    // mouse is still down. 55.4 is kept as the whole percent 55.
    slider->userSetValue(55.4, ui::EventType::leftMouseDragged);
    EXPECT_EQ(settings().voiceMicGainLevel(), 55);
    EXPECT_TRUE(rowSays("voice.micGainLevel", "55%"));

    auto stack = page->contentStack;
    control<ui::Switch>("voice.micGain").userToggle();
    EXPECT_FALSE(settings().voiceMicGain());
    EXPECT_EQ(page->contentStack, stack) << "the page goes on the next turn";
    // Advances by no time at all, which is enough to run the rebuild that the switch left for the
    // next turn. The switch is part of the page being replaced, and the slider pointer from above
    // must not be used after this.
    Scheduler::advance(0);
    EXPECT_NE(page->contentStack, stack);
    EXPECT_FALSE(row("voice.micGainLevel"));

    // A default input without a settable level: the switch sits out and no level row shows.
    desktop().audio().setVolumeElement(sim::builtInMicrophoneUID, true, 0, sim::VolumeElement{});
    settings().setVoiceMicGain(true);
    open();
    EXPECT_FALSE(row("voice.micGainLevel"));
    EXPECT_FALSE(control<ui::Switch>("voice.micGain").isEnabled());
    // Compared with the disabled switch, the dimming is on the whole row, so title and subtitle
    // fade with it.
    EXPECT_EQ(row("voice.micGain")->alphaValue(), 0.5);
    EXPECT_TRUE(rowSays("voice.micGain", L10n::t("voice.micGainUnsupported")));
}

TEST_F(SettingsVoicePageTest, TheDuckLevelShowsSilentAtZeroAndSitsOutWhileDuckingIsOff) {
    settings().setVoiceDuck(true);
    settings().setVoiceDuckLevel(0);
    open();
    EXPECT_TRUE(rowSays("voice.duckLevel", "silent"));
    auto* slider = inside<ui::Slider>("voice.duckLevel");
    ASSERT_TRUE(slider);
    EXPECT_EQ(slider->maxValue(), AppSettings::duckMaxPercent);
    EXPECT_TRUE(slider->isEnabled());
    EXPECT_EQ(row("voice.duckLevel")->alphaValue(), 1.0);
    slider->userSetValue(77);
    EXPECT_EQ(settings().voiceDuckLevel(), 77);
    EXPECT_TRUE(rowSays("voice.duckLevel", "77%"));
    // 0.4 is above zero but is stored as 0, and the label follows the stored whole percent, so it
    // reads silent and not "0%".
    slider->userSetValue(0.4);
    EXPECT_EQ(settings().voiceDuckLevel(), 0);
    EXPECT_TRUE(rowSays("voice.duckLevel", "silent"));

    control<ui::Switch>("voice.duck").userToggle();
    Scheduler::advance(0);
    EXPECT_FALSE(settings().voiceDuck());
    // Fetched again after the scheduler has run, so the checks read the slider that is on the page
    // now. Unlike the gain level, this row stays on the page when its switch is off and is only
    // disabled.
    slider = inside<ui::Slider>("voice.duckLevel");
    ASSERT_TRUE(slider);
    EXPECT_FALSE(slider->isEnabled());
    // This row dims to 0.45, not to the 0.5 used by the microphone gain and escape rows.
    EXPECT_EQ(row("voice.duckLevel")->alphaValue(), 0.45);
}

TEST_F(SettingsVoicePageTest, TheMicrophoneListOffersTheSystemDefaultAndEveryInput) {
    sim::AudioDeviceSpec usb;
    usb.uid = "usb-mic";
    usb.name = "USB Microphone";
    usb.inputChannels = 1;
    desktop().audio().addDevice(usb);
    open();
    auto& mics = control<ui::PopUpButton>("voice.mic");
    EXPECT_EQ(mics.itemTitles(),
              (std::vector<std::string>{"Default (system)", "MacBook Pro Microphone", "USB Microphone"}));
    EXPECT_EQ(mics.indexOfSelectedItem(), 0);
    // The choice is made by title but stored by UID, which is what lets it be matched again when
    // the page is next built.
    mics.userSelectItem("USB Microphone");
    EXPECT_EQ(settings().voiceMicUID(), "usb-mic");
    open();
    EXPECT_EQ(control<ui::PopUpButton>("voice.mic").selectedItem()->title, "USB Microphone");

    // Unplugged: the list shows the default, and the choice stays for when it comes back.
    desktop().audio().removeDevice("usb-mic");
    Scheduler::advance(0);
    open();
    EXPECT_EQ(control<ui::PopUpButton>("voice.mic").indexOfSelectedItem(), 0);
    EXPECT_EQ(settings().voiceMicUID(), "usb-mic");
    // Only a choice made by the user replaces the UID of the missing device. With that device
    // gone, index 1 is the built-in microphone.
    control<ui::PopUpButton>("voice.mic").userSelectItem(1);
    EXPECT_EQ(settings().voiceMicUID(), sim::builtInMicrophoneUID);
    control<ui::PopUpButton>("voice.mic").userSelectItem(0);
    EXPECT_EQ(settings().voiceMicUID(), "");
}

TEST_F(SettingsVoicePageTest, TheCuePreviewPlaysOnceAtTheEndOfAChange) {
    // A mouse-up or a key step ends a change and plays the cue once. A drag event is still under
    // way and plays nothing, and with the cue switched off even a mouse-up is silent.
    struct Case {
        const char* name;
        ui::EventType event;
        bool cueOn;
        int plays;
    } cases[] = {
        {"mouse-up", ui::EventType::leftMouseUp, true, 1},
        {"key step", ui::EventType::keyDown, true, 1},
        {"drag", ui::EventType::leftMouseDragged, true, 0},
        {"cue off", ui::EventType::leftMouseUp, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        settings().setVoiceSoundEnabled(c.cueOn);
        open();
        // The slider sits in the volume box, shown or not.
        auto* volumeRow = dynamic_cast<SettingRow*>(findView(*page->contentStack, "voice.soundVol"));
        ASSERT_TRUE(volumeRow);
        auto& slider = dynamic_cast<ui::Slider&>(*volumeRow->control());
        // Sounds add up over the cases on the same desktop, so each case counts from its own
        // starting size.
        const auto before = played().size();
        slider.userSetValue(0.35, c.event);
        // Checked in every case, as the volume is stored whether or not a preview plays. From the
        // second case on it already holds 0.35, and a finished change still plays.
        EXPECT_DOUBLE_EQ(settings().voiceSoundVolume(), 0.35);
        const auto after = played();
        ASSERT_EQ(after.size() - before, static_cast<std::size_t>(c.plays));
        if (c.plays == 0) continue;
        EXPECT_EQ(after.back().data, CueSynth::startData());
        EXPECT_DOUBLE_EQ(after.back().volume, 0.35);
        ASSERT_TRUE(page->cuePreview);
    }

    // A drag plays nothing until its release, which cuts the last preview off.
    settings().setVoiceSoundEnabled(true);
    open();
    auto& slider = control<ui::Slider>("voice.soundVol");
    slider.userSetValue(0.5);
    // Taken after the change to 0.5 has played its preview, so that preview is the entry at first
    // - 1, which the last check looks up.
    const auto first = played().size();
    for (double v : {0.6, 0.7}) slider.userSetValue(v, ui::EventType::leftMouseDragged);
    EXPECT_EQ(played().size(), first);
    slider.userSetValue(0.8);
    ASSERT_EQ(played().size(), first + 1);
    // The list is read afresh here, because the stop time is set only when the preview at 0.8
    // replaces the one at 0.5.
    EXPECT_TRUE(played()[first - 1].stoppedAt);
}

TEST_F(SettingsVoicePageTest, InSilentModeTheVolumeDropsItsSavedValueAndPlaysNothing) {
    settings().setVoiceSoundEnabled(true);
    settings().setMutedBackup("voice", 0.6);
    settings().setMutedBackup("translate", 0.4);
    open();
    control<ui::Slider>("voice.soundVol").userSetValue(0.2);
    EXPECT_EQ(settings().mutedBackup("voice"), 0.6) << "kept while sounds are on";
    // Switched on while the page is open, so the slider has to look at silent mode when it
    // changes, not when the page was built.
    settings().setSilentMode(true);
    const auto before = played().size();
    control<ui::Slider>("voice.soundVol").userSetValue(0.3);
    // A dropped value reads as -1. Only the voice entry goes: the user has chosen a new volume for
    // it, so 0.6 is no longer the one to go back to, while the entry for translate is untouched.
    EXPECT_EQ(settings().mutedBackup("voice"), -1);
    EXPECT_EQ(settings().mutedBackup("translate"), 0.4);
    EXPECT_DOUBLE_EQ(settings().voiceSoundVolume(), 0.3);
    EXPECT_EQ(played().size(), before);
}

TEST_F(SettingsVoicePageTest, KeepingCancelledDictationsFollowsEscapeAtTheNextBuild) {
    settings().setEscCancelsDictation(false);
    settings().setEscSaveToHistory(true);
    open();
    EXPECT_FALSE(control<ui::Switch>("voice.escSave").isEnabled());
    // The disabled switch still shows the stored choice, so turning escape off does not look like
    // losing it.
    EXPECT_TRUE(control<ui::Switch>("voice.escSave").isOn());
    EXPECT_EQ(row("voice.escSave")->alphaValue(), 0.5);
    auto stack = page->contentStack;
    control<ui::Switch>("voice.escCancel").userToggle();
    Scheduler::advance(1);
    EXPECT_TRUE(settings().escCancelsDictation());
    EXPECT_EQ(page->contentStack, stack);
    // The escape setting has already changed, but this row keeps the state it was built with until
    // the page is shown anew.
    EXPECT_FALSE(control<ui::Switch>("voice.escSave").isEnabled());
    page->reshow();
    EXPECT_TRUE(control<ui::Switch>("voice.escSave").isEnabled());
    EXPECT_EQ(row("voice.escSave")->alphaValue(), 1.0);
    control<ui::Switch>("voice.escSave").userToggle();
    EXPECT_FALSE(settings().escSaveToHistory());
}

TEST_F(SettingsVoicePageTest, ThePlainSwitchesWriteTheirSettingsWithoutARebuild) {
    open();
    auto stack = page->contentStack;
    struct Case {
        const char* id;
        std::function<bool()> setting;
    } cases[] = {
        {"voice.on", [this] { return settings().voiceEnabled(); }},
        {"voice.noCapital", [this] { return settings().voiceNoCapital(); }},
        {"voice.noPeriod", [this] { return settings().voiceNoFinalPeriod(); }},
        {"voice.noEmDash", [this] { return settings().voiceNoEmDash(); }},
        {"voice.trailSpace", [this] { return settings().voiceTrailingSpace(); }},
        {"voice.unloadAfter", [this] { return settings().voiceUnloadAfterDictation(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        auto& toggle = control<ui::Switch>(c.id);
        EXPECT_EQ(toggle.isOn(), c.setting()) << "shows the setting";
        // Toggled twice, so both directions are checked whatever the default is, and each setting
        // ends where it began. The reference stays valid throughout because these switches do not
        // rebuild the page.
        toggle.userToggle();
        EXPECT_EQ(c.setting(), toggle.isOn());
        toggle.userToggle();
        EXPECT_EQ(c.setting(), toggle.isOn());
    }
    // A rebuild would come on a later scheduler turn, as it does for the gain switch. Without this
    // advance the comparison below would pass even if one had been queued.
    Scheduler::advance(1);
    EXPECT_EQ(page->contentStack, stack);
}

TEST_F(SettingsVoicePageTest, TheSoundSettingsButtonOpensTheSoundPane) {
    open();
    button("voice.micSettings")->performClick();
    // Compares the whole list, so opening a second address or the same one twice fails as well.
    EXPECT_EQ(desktop().openedURLs(), std::vector<std::string>{voicePageSoundSettings});
}

TEST_F(SettingsVoicePageTest, AskingForTheMicrophonePromptsOnceThenOpensThePrivacyPane) {
    // With status 0 the request leads to the system prompt, and the answer to it is set beforehand
    // on the next line.
    desktop().audio().setMicrophoneAuthorization(0);
    desktop().audio().setMicrophonePromptAnswer(true);
    open();
    auto stack = page->contentStack;
    page->requestMic();
    Scheduler::advance(1);
    EXPECT_EQ(desktop().audio().microphonePromptCount(), 1);
    // The first request stops at the prompt: it must not open the privacy pane as well.
    EXPECT_TRUE(desktop().openedURLs().empty());
    EXPECT_NE(page->contentStack, stack) << "the page shows the answer";

    // For each of these statuses the prompt count stays at 1 and the request opens the privacy
    // pane instead, once per request.
    for (int status : {3, 2, 1}) {
        SCOPED_TRACE(status);
        desktop().audio().setMicrophoneAuthorization(status);
        // Addresses add up over the rounds, so each round expects exactly one more than it started
        // with.
        const auto opened = desktop().openedURLs().size();
        page->requestMic();
        Scheduler::advance(1);
        EXPECT_EQ(desktop().audio().microphonePromptCount(), 1);
        ASSERT_EQ(desktop().openedURLs().size(), opened + 1);
        EXPECT_EQ(desktop().openedURLs().back(), voicePageMicPrivacy);
    }
}

} // namespace
} // namespace quorvel::test
