/*
 * Fills two pop-ups with two fixed rows and then the system's alert sounds, selects the stored
 * choice, and on a new choice stores its name and plays it at the stored volume. A setting holds
 * an empty string for silence, "quorvel" for the program's cue, or else a system sound's title.
 * The pickers order the fixed rows differently, so the row numbers in each constructor must agree
 * with its changed().
 */
#include "ui/SoundPickers.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "platform/dispatch/Dispatch.hpp"
#include "settings/AppSettings.hpp"
#include "settings/CueSynth.hpp"
#include "settings/L10n.hpp"
#include "settings/Sounds.hpp"

namespace quorvel {

namespace ui = platform::ui;

namespace {

constexpr const char* soundPickerOwnCue = "quorvel";

double soundPickerVolume(double stored) { return std::clamp(stored, 0.0, 1.0); }

// The stored name's row; no row at all when the name is no longer listed.
void soundPickerSelect(ui::PopUpButton& picker, const std::string& name, int ownRow, int noneRow) {
    if (name == soundPickerOwnCue)
        picker.selectItem(ownRow);
    else if (name.empty())
        picker.selectItem(noneRow);
    else {
        // The search starts at row 2 because the two fixed rows carry translated titles, which
        // must not be taken for a sound's name. Without a match -1 is passed on and the setting
        // keeps its name.
        const auto& items = picker.items();
        int found = -1;
        for (int i = 2; i < static_cast<int>(items.size()) && found < 0; ++i)
            if (items[i].title == name) found = i;
        picker.selectItem(found);
    }
}

Sounds::SoundRef soundPickerPlaySystem(const std::string& name, double volume) {
    return Sounds::play([name] { return ui::Sound::named(name); }, volume, "default");
}

} // namespace

std::vector<std::string> SoundPicker::systemSounds() {
    std::vector<std::string> names;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(ui::Sound::systemSoundsFolder(), ec), end; !ec && it != end;
         it.increment(ec)) {
        const auto file = it->path().filename().string();
        constexpr std::string_view extension = ".aiff";
        // The strict comparison leaves out a file called just ".aiff", whose empty name would mean
        // silence. The suffix match is case-sensitive.
        if (file.size() > extension.size() && file.ends_with(extension))
            names.push_back(file.substr(0, file.size() - extension.size()));
    }
    // An error ends the loop just as the last entry does, so ec is tested again; names read before
    // the failure are dropped.
    if (ec) return {};
    std::sort(names.begin(), names.end());
    return names;
}

SoundPicker::SoundPicker() : PopUpButton(false), settings_(AppSettings::shared()) {
    QV_ASSERT_MAIN();
    addItem(L10n::t("sound.none"));
    addItem(L10n::t("sound.quorvel"));
    addItems(systemSounds());
    soundPickerSelect(*this, settings_.soundName(), 1, 0);
    // The pop-up is its own target; from the keyboard a row is chosen with Return, so the arrows
    // do not play every sound on the way.
    setChoosesOnPress(true);
    setAction([this](ui::PopUpButton&) { changed(); });
}

void SoundPicker::changed() {
    QV_ASSERT_MAIN();
    const int row = indexOfSelectedItem();
    if (row < 0) return;
    const double volume = soundPickerVolume(settings_.soundVolume());
    if (row == 0) {
        settings_.setSoundName("");
    } else if (row == 1) {
        settings_.setSoundName(soundPickerOwnCue);
        if (cue_) cue_->stop();
        cue_ = Sounds::play([] { return ui::Sound::fromData(CueSynth::switchData()); }, volume, "default");
    } else {
        // The title is the file name without its extension, and serves as both the stored value
        // and the name to load.
        const std::string name = titleOfSelectedItem();
        settings_.setSoundName(name);
        soundPickerPlaySystem(name, volume);
    }
}

TranslateSoundPicker::TranslateSoundPicker() : PopUpButton(false), settings_(AppSettings::shared()) {
    QV_ASSERT_MAIN();
    addItem(L10n::t("sound.quorvelTr"));
    addItem(L10n::t("sound.none"));
    addItems(SoundPicker::systemSounds());
    soundPickerSelect(*this, settings_.translateSoundName(), 0, 1);
    setChoosesOnPress(true);
    setAction([this](ui::PopUpButton&) { changed(); });
}

void TranslateSoundPicker::changed() {
    QV_ASSERT_MAIN();
    const int row = indexOfSelectedItem();
    if (row < 0) return;
    const double volume = soundPickerVolume(settings_.translateSoundVolume());
    if (row == 0) {
        settings_.setTranslateSoundName(soundPickerOwnCue);
        // The member keeps a reference to the sound after this call returns.
        preview_ =
            Sounds::play([] { return ui::Sound::fromData(CueSynth::translateData()); }, volume, "default");
    } else if (row == 1) {
        settings_.setTranslateSoundName("");
    } else {
        const std::string name = titleOfSelectedItem();
        settings_.setTranslateSoundName(name);
        soundPickerPlaySystem(name, volume);
    }
}

} // namespace quorvel
