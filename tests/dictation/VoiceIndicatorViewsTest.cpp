// The indicator's waveform (levels, shimmer, easing, drawing) and its decoder animation.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/text/Text.hpp"
#include "platform/ui/Canvas.hpp"
#include "settings/DesignColors.hpp"
#include "settings/L10n.hpp"
#include "tests/dictation/VoiceIndicatorFixture.hpp"

namespace quorvel::test::indicator {
namespace {

namespace ui = platform::ui;
namespace text = platform::text;
using Mode = VoiceIndicator::Mode;

// Moves a clock by hand so that each step of an animation is checked at a known time. In the
// waveform view, start() resets the peak and the targets, push() puts the newest target on the
// right, and each frame draws the shown bars closer to the targets. The decoder tests use the
// shared indicator instead: they bring up a text, then compare the label with it after each frame
// of 0.028 s.
constexpr double frame30 = 1.0 / 30;

class WaveformViewTest : public VoiceIndicatorTest {
  protected:
    std::shared_ptr<WaveformView> wave = std::make_shared<WaveformView>(ui::Rect{0, 0, 54, 20});
};

// Each case restarts the same view, which puts the peak back to 0.03 and the targets to 0.08. The
// expected numbers fit 0.08 + 0.92 * (level / peak)^0.65 with a peak that shrinks by the factor
// 0.92 per push: after 0.1 it is 0.092, and 0.05 / 0.092 gives 0.69895. In the quiet case peak()
// itself reads 0.01, while 0.66630 fits a division by 0.02.
TEST_F(WaveformViewTest, LevelsBecomeTargetsAgainstAFallingPeak) {
    struct Case {
        const char* name;
        int silentFirst;
        std::vector<float> levels;
        float peak;
        std::vector<double> lastTargets; // the right-most ones, newest last
    };
    const Case cases[] = {
        {"loud, softer, louder", 0, {0.1f, 0.05f, 0.2f}, 0.2f, {1.0, 0.69895, 1.0}},
        {"a quiet room keeps the peak from falling under 0.02", 20, {0.01f}, 0.01f, {0.08, 0.66630}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        wave->start(false);
        EXPECT_FLOAT_EQ(wave->peak(), 0.03f);
        for (double t : wave->targets()) EXPECT_DOUBLE_EQ(t, 0.08);
        for (int i = 0; i < c.silentFirst; ++i) wave->push(0);
        for (float level : c.levels) wave->push(level);
        EXPECT_FLOAT_EQ(wave->peak(), c.peak);
        const auto& targets = wave->targets();
        for (std::size_t i = 0; i < c.lastTargets.size(); ++i)
            EXPECT_NEAR(targets[targets.size() - c.lastTargets.size() + i], c.lastTargets[i], 1e-4) << i;
    }
}

TEST_F(WaveformViewTest, BarsEaseAThirdOfTheWayAndStopRedrawingWhenThere) {
    EXPECT_DOUBLE_EQ(wave->shown().front(), 0.06);
    wave->start(false);
    ASSERT_TRUE(wave->isRendering());
    wait(frame30);
    EXPECT_NEAR(wave->shown().front(), 0.06 + 0.02 * 0.34, 1e-12);
    EXPECT_TRUE(wave->needsDisplay());
    // The gap shrinks to 0.66 of itself per frame, and easing ends at the first gap within 0.002:
    // 0.02 * 0.66^5 = 0.0025 still moves, 0.02 * 0.66^6 = 0.00165 stays.
    wait(10 * frame30);
    EXPECT_LE(std::abs(wave->shown().front() - 0.08), 0.002);
    EXPECT_GT(std::abs(wave->shown().front() - 0.08), 0.001) << "no closer than needed";
    wave->setNeedsDisplay(false);
    wait(1);
    EXPECT_FALSE(wave->needsDisplay()) << "nothing moves, nothing is drawn";

    // A steady level settles too.
    for (int i = 0; i < 60; ++i) {
        wave->push(0.3f);
        wait(frame30);
    }
    wave->setNeedsDisplay(false);
    for (int i = 0; i < 10; ++i) {
        wave->push(0.3f);
        wait(frame30);
    }
    EXPECT_FALSE(wave->needsDisplay());
    wave->push(0.05f);
    wait(frame30);
    EXPECT_TRUE(wave->needsDisplay());

    wave->stop();
    EXPECT_FALSE(wave->isRendering());
}

TEST_F(WaveformViewTest, ShimmerWavesTheTargetsWhileATranscriptionRuns) {
    wave->start(true);
    wait(frame30);
    // One frame adds 0.16 to the phase. The targets fit 0.23 + 0.07 * sin(phase + 0.55 * i), so
    // bar 0 gets 0.23 + 0.07 * sin(0.16) = 0.241152. The same sine explains the bounds 0.16 and
    // 0.30 below.
    EXPECT_NEAR(wave->phase(), 0.16, 1e-12);
    EXPECT_NEAR(wave->targets()[0], 0.241152, 1e-6);
    EXPECT_NEAR(wave->targets()[5], 0.246067, 1e-6);
    EXPECT_NEAR(wave->targets()[15], 0.289455, 1e-6);
    wait(frame30);
    EXPECT_NEAR(wave->phase(), 0.32, 1e-12);
    for (double t : wave->targets()) {
        EXPECT_GE(t, 0.16);
        EXPECT_LE(t, 0.30);
    }
}

TEST_F(WaveformViewTest, SixteenRoundedBarsFillTheWidthInTheColour) {
    wave->setColor(DS::coral.withAlpha(0.9));
    ui::RecordingCanvas canvas;
    wave->render(canvas);
    std::vector<ui::RecordingCanvas::Op> bars;
    for (const auto& op : canvas.ops())
        if (op.kind == ui::RecordingCanvas::Op::Kind::fill) bars.push_back(op);
    ASSERT_EQ(bars.size(), 16u);
    EXPECT_EQ(bars.front().color, DS::coral.withAlpha(0.9));
    // 0.06 of 20 is less than the least height of 2.
    EXPECT_EQ(bars.front().path, ui::Path::roundedRect({0, 9, 2, 2}, 1, 1));
    const auto& last = bars.back().path.elements().front().rect;
    EXPECT_NEAR(last.x, 52, 1e-9) << "the last bar ends at the right edge";
    EXPECT_EQ(wave->hitTest({10, 10}), nullptr);
}

using DecoderTest = VoiceIndicatorTest;

// Splits by character, since a Cyrillic letter takes two bytes in UTF-8 and single bytes would not
// match the label's characters.
std::set<std::string> glyphSet(const char* s) {
    auto chars = text::characters(s);
    return {chars.begin(), chars.end()};
}

// Frame by frame, which characters are the text's own and that the others are glyphs of the set.
void expectFrames(const std::string& textShown, const std::set<std::string>& glyphs,
                  const std::vector<std::size_t>& settled) {
    auto original = text::characters(textShown);
    // Half a frame of lead puts each check midway between two label changes, so rounding in the
    // clock cannot shift it to a neighbouring frame.
    platform::dispatch::Scheduler::advance(0.014);
    for (std::size_t f = 1; f <= settled.size(); ++f) {
        platform::dispatch::Scheduler::advance(0.028);
        SCOPED_TRACE("frame " + std::to_string(f));
        auto now = text::characters(VoiceIndicator::shared().label().text());
        ASSERT_EQ(now.size(), original.size());
        for (std::size_t i = 0; i < original.size(); ++i) {
            bool kept = original[i] == "…" || original[i] == " " || original[i] == "." || original[i] == ",";
            if (i < settled[f - 1] || kept)
                EXPECT_EQ(now[i], original[i]) << i;
            else
                EXPECT_TRUE(glyphs.count(now[i])) << i << ": " << now[i];
        }
    }
    EXPECT_EQ(VoiceIndicator::shared().label().text(), textShown);
    EXPECT_FALSE(VoiceIndicator::shared().isFlashing());
}

TEST_F(DecoderTest, TheRecognisingTextResolvesFromLeftToRightInItsScript) {
    const auto latin = glyphSet("ABCDEFGHIJKLMNOPQRSTUVWXYZ#%&@$/\\?01");
    const auto cyrillic = glyphSet("АБВГДЕЖЗИЙКЛМНОПРСТУФХЦЧШЩЭЮЯ#%&@$/\\?01");
    // 26 and 29 letters plus the same ten signs; a letter split into bytes or listed twice would
    // change the count.
    ASSERT_EQ(latin.size(), 36u);
    ASSERT_EQ(cyrillic.size(), 39u);

    hud().showProcessing();
    run();
    ASSERT_EQ(hud().label().text().size(), std::string("Recognizing…").size());
    // The counts are length * frame / 12, rounded down. These 12 characters settle one per frame;
    // the 10 of the Russian text give 0 in frame 1 and 5 in both frames 6 and 7.
    expectFrames("Recognizing…", latin, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});

    // The 3 s loop plays it again.
    hud().hide();
    run();
    settings().setLanguage("ru");
    hud().showProcessing();
    run();
    EXPECT_TRUE(hud().isLoopingDecoder());
    expectFrames("Распознаю…", cyrillic, {0, 1, 2, 3, 4, 5, 5, 6, 7, 8, 9, 10});
    // The frames above took 0.014 + 12 * 0.028 = 0.35 s, so this lands at 3.01 s, before the first
    // frame of the second round.
    wait(2.66); // past the loop's 3 s
    EXPECT_TRUE(hud().isFlashing());
    expectFrames("Распознаю…", cyrillic, {0, 1, 2, 3, 4, 5, 5, 6, 7, 8, 9, 10});
}

TEST_F(DecoderTest, SpacesAndPunctuationAreNeverReplacedAndRecordingStopsIt) {
    hud().showToast("a, b. c d…");
    run();
    expectFrames("a, b. c d…", glyphSet("ABCDEFGHIJKLMNOPQRSTUVWXYZ#%&@$/\\?01"),
                 {0, 1, 2, 3, 4, 5, 5, 6, 7, 8, 9, 10});

    hud().showProcessing();
    wait(0.03);
    hud().showRecording();
    run();
    EXPECT_FALSE(hud().isFlashing());
    EXPECT_EQ(hud().label().text(), "0:00");
    // Outlasts the frames that were still due, yet stays below one second, so the timer must still
    // read 0:00.
    wait(0.5);
    EXPECT_EQ(hud().label().text(), "0:00") << "no frame of the old animation lands";
    EXPECT_EQ(hud().mode(), Mode::recording);
}

} // namespace
} // namespace quorvel::test::indicator
