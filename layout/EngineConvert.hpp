#pragma once
// The engine's conversions of a finished word: at the word boundary, by the shortcut, before Return,
// and the fixes of a word it keeps. Held by the engine, which it reaches through `Host` alone.
// Main queue.

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>

#include "keyboard/LayoutManager.hpp"
#include "keyboard/SelectionText.hpp"
#include "layout/AntiResonanceGuard.hpp"
#include "layout/Keymap.hpp"
#include "layout/KeystrokeBuffer.hpp"

namespace quorvel {

class AppSettings;

class EngineConvert {
  public:
    // A click moved the caret since the buffer was last cleared.
    struct CaretJump {
        CaretLeft left = CaretLeft::unknown;
        bool backspaced = false;
    };

    // What the conversions ask of the engine that holds them.
    class Host {
      public:
        virtual bool muted() const = 0;
        virtual bool mutedStuckCheck() = 0;
        virtual void beginSyntheticFlight() = 0;
        virtual std::function<void(bool)> flightCompletion() = 0;
        virtual void playSound() = 0;
        virtual void silentLog(const std::string& tag, const std::string& message) = 0;
        virtual void clearBuffer(const char* caller, int line) = 0;
        virtual void dropWordOfOtherApp() = 0;
        virtual bool convertSelection() = 0;
        // Tells the engine's observer that the input source may have changed.
        virtual void layoutMaybeChanged() = 0;
        virtual void forgetLiveFix() = 0;
        // Whether the last look at the selection refused it; the answer is given once.
        virtual bool takeSelectionRefused() = 0;
        // The caret jump since the last clear, given once.
        virtual std::optional<CaretJump> takeCaretJump() = 0;
        virtual const std::string& frontAppBID() const = 0;
        virtual const std::string& frontAppMode() const = 0;
        virtual bool frontAppIsDev() const = 0;
        virtual bool systemDoubleSpacePeriodEnabled() const = 0;
        // Runs the job later on the main queue, unless the engine is gone by then.
        virtual void laterOnMain(std::function<void()> job) = 0;

      protected:
        ~Host() = default;
    };

    struct Proposal {
        std::string text;
        bool toCyrillic = false;
        bool rescue = false;
    };

    static constexpr double pendingManualTTL = 2.0;

    EngineConvert(Host& host, KeystrokeBuffer& buffer, AppSettings& settings, LayoutManager& layout,
                  AntiResonanceGuard& antiResonance, Keymap::TargetTest isRussianWord,
                  const std::set<std::string>& twoCapsKeep);
    EngineConvert(const EngineConvert&) = delete;
    EngineConvert& operator=(const EngineConvert&) = delete;

    // The word the buffer holds: by the shortcut (`manual`) or at a word boundary.
    void convertFromBuffer(bool manual, bool soft);
    // A shortcut held back while the engine typed: done now, unless it waited too long.
    void drainPendingManual();
    // Warns when a conversion works on the engine's own output or repeats its result.
    void noteConvRepeat(const std::string& word, const std::string& produced, const std::string& path);
    // What the automatic correction would make of a word; none when it keeps it.
    std::optional<Proposal> autoConversionProposal(const std::string& word, bool soft, bool completed);
    // Return pressed: the word before it is fixed first; true when the engine typed the Return itself.
    bool convertBeforeReturn(std::uint64_t flags);
    // A typo fix the shortcut would take back.
    bool hasTextFixToUndo() const { return lastTextFix_.has_value(); }

  private:
    void convertGroup(const KeystrokeBuffer::Group& group);
    void fixKeptWord(const std::string& word, const KeystrokeBuffer::Item& item);
    bool fixCapsLockWord(const std::string& word, const KeystrokeBuffer::Item& item);
    void applyTypoBeforeReturn(const std::string& word, const std::string& fixed, const std::string& kind);

    Host& host_;
    KeystrokeBuffer& buffer_;
    AppSettings& settings_;
    LayoutManager& layout_;
    AntiResonanceGuard& antiResonance_;
    Keymap::TargetTest isRussianWord_;
    const std::set<std::string>& twoCapsKeep_;
    struct ConvDiag {
        std::string produced;
        double at = 0;
        std::string path;
    };
    std::optional<ConvDiag> lastConvDiag_;
    bool pendingManual_ = false;
    double pendingManualAt_ = 0;
    struct TextFix {
        std::string original;
        std::string fixed;
    };
    std::optional<TextFix> lastTextFix_;
};

} // namespace quorvel
