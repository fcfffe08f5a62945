#pragma once
// The cue sound pickers of the switching and translation pages: silence, the program's own
// synthesised cue and the system's alert sounds. A choice is stored at once and played once as a
// preview. Main thread only.

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/PopUpButton.hpp"
#include "platform/ui/Sound.hpp"

namespace quorvel {

class AppSettings;

// The sound after a layout switch (`soundName`, `soundVolume`).
class SoundPicker : public platform::ui::PopUpButton {
  public:
    SoundPicker();

    // The user chose a row.
    void changed();
    // The names of the ".aiff" files of the system sounds folder, without the extension, sorted;
    // empty when the folder can't be read.
    static std::vector<std::string> systemSounds();

    // The program's cue last previewed, kept so that the next choice can stop it.
    const std::shared_ptr<platform::ui::Sound>& cue() const { return cue_; }

  private:
    AppSettings& settings_;
    std::shared_ptr<platform::ui::Sound> cue_;
};

// The sound after a translation (`translateSoundName`, `translateSoundVolume`); its first row is the
// program's cue.
class TranslateSoundPicker : public platform::ui::PopUpButton {
  public:
    TranslateSoundPicker();

    void changed();

    const std::shared_ptr<platform::ui::Sound>& preview() const { return preview_; }

  private:
    AppSettings& settings_;
    std::shared_ptr<platform::ui::Sound> preview_;
};

} // namespace quorvel
