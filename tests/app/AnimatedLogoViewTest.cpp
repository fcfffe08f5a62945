/*
 * Drives the animated logo view on simulated time, with its resources in a folder the fixture
 * creates and the main bundle is pointed at. The view has its single subview as soon as it is
 * made: a player layer if the video exists, otherwise the icon. A test therefore calls addVideo()
 * before makeView(), then play(), and advances the scheduler. The onFinished callback counts the
 * ends in the fixture, which outlives the view, so the count can still be read after the view is
 * released.
 */
#include <cstdlib>
#include <filesystem>
#include <memory>

#include <gtest/gtest.h>

#include "app/AnimatedLogoView.hpp"
#include "app/AppFixture.hpp"
#include "platform/audio/Player.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/foundation/Bundle.hpp"
#include "platform/ui/Bitmap.hpp"
#include "platform/ui/ImageView.hpp"
#include "support/Mp4Fixture.hpp"

namespace quorvel::test {
namespace {

namespace fs = std::filesystem;
namespace Scheduler = platform::dispatch::Scheduler;
using platform::ui::Rect;

class AnimatedLogoViewTest : public AppTest {
  protected:
    void SetUp() override {
        AppTest::SetUp();
        resources_ = fs::path(std::getenv("HOME")) / "logo-resources";
        fs::create_directories(resources_);
        // Has to happen before a view is made, since the view picks its picture or video while it
        // is being constructed.
        platform::foundation::Bundle::main().setResourcePath(resources_);
        auto icon = platform::ui::Bitmap::renderPNG({8, 8}, 1, [](platform::ui::Canvas&) {});
        ASSERT_TRUE(icon);
        ASSERT_TRUE(platform::ui::Bitmap::writeFile(resources_ / "AppIcon.png", *icon));
    }
    void TearDown() override {
        fs::remove_all(resources_);
        AppTest::TearDown();
    }
    void addVideo(double seconds) {
        // The movie header gets a timescale of 1000 units a second, so 1.5 seconds are written as
        // a duration of 1500.
        auto ms = static_cast<std::uint64_t>(seconds * 1000);
        mp4::write(resources_ / "quorvel-logo-anim.mp4", mp4::movie(mp4::mvhd(0, 1000, ms)));
    }
    std::shared_ptr<AnimatedLogoView> makeView() {
        auto view = AnimatedLogoView::make({0, 0, 200, 120});
        view->onFinished = [this] { ++finished_; };
        return view;
    }

    fs::path resources_;
    int finished_ = 0;
};

TEST_F(AnimatedLogoViewTest, WithoutTheVideoTheIconShowsAndTheEndComesLater) {
    auto view = makeView();
    ASSERT_EQ(view->subviews().size(), 1u);
    auto fallback = std::dynamic_pointer_cast<platform::ui::ImageView>(view->subviews()[0]);
    ASSERT_TRUE(fallback);
    ASSERT_TRUE(fallback->image());
    EXPECT_EQ(fallback->image()->filePath(), resources_ / "AppIcon.png");
    EXPECT_EQ(fallback->imageScaling(), platform::ui::ImageScaling::proportionallyUpOrDown);
    view->setFrame({10, 10, 300, 90});
    view->layoutSubtree();
    EXPECT_EQ(fallback->frame(), (Rect{0, 0, 300, 90}));

    view->play();
    // 0.59 and then 0.02 seconds bracket an end at 0.6 seconds, from just before to just after.
    Scheduler::advance(0.59);
    EXPECT_EQ(finished_, 0);
    Scheduler::advance(0.02);
    EXPECT_EQ(finished_, 1);
    EXPECT_EQ(view->subviews().size(), 1u); // the still image stays
}

TEST_F(AnimatedLogoViewTest, AViewReleasedBeforeTheDelayRunsNothing) {
    auto view = makeView();
    view->play();
    // Drops the last reference while the delay is pending. The delayed work must not keep the view
    // alive or call onFinished on its behalf.
    view.reset();
    Scheduler::runUntilIdle();
    EXPECT_EQ(finished_, 0);
}

TEST_F(AnimatedLogoViewTest, TheVideoPlaysSilentlyAndEachPlayReportsItsEnd) {
    addVideo(1.5);
    auto view = makeView();
    ASSERT_EQ(view->subviews().size(), 1u);
    auto layer = std::dynamic_pointer_cast<platform::audio::PlayerLayer>(view->subviews()[0]);
    ASSERT_TRUE(layer);
    EXPECT_EQ(layer->layer().compositingFilter, "plusL");
    EXPECT_EQ(layer->videoGravity(), platform::audio::VideoGravity::resizeAspect);
    ASSERT_TRUE(layer->player());
    EXPECT_TRUE(layer->player()->isMuted());
    EXPECT_EQ(layer->player()->actionAtItemEnd(), platform::audio::ActionAtItemEnd::pause);
    EXPECT_FALSE(view->layer().masksToBounds);
    view->setFrame({0, 0, 320, 240});
    view->layoutSubtree();
    EXPECT_EQ(layer->frame(), (Rect{0, 0, 320, 240}));

    // Running until idle would also reach an end scheduled by construction alone.
    Scheduler::runUntilIdle();
    EXPECT_EQ(finished_, 0); // nothing plays before play()

    view->play();
    Scheduler::advance(1.49);
    EXPECT_EQ(finished_, 0);
    Scheduler::advance(0.02);
    EXPECT_EQ(finished_, 1);

    view->play();
    Scheduler::advance(1.0);
    view->play(); // from the start again: one end, 1.5 s after this play
    // The interrupted run would have ended 0.5 seconds after the second play(). Still counting one
    // end 1.49 seconds later shows that the restart replaced it.
    Scheduler::advance(1.49);
    EXPECT_EQ(finished_, 1);
    Scheduler::advance(0.02);
    EXPECT_EQ(finished_, 2);
}

TEST_F(AnimatedLogoViewTest, AViewReleasedWhilePlayingRunsNothing) {
    addVideo(1.0);
    auto view = makeView();
    // The item is held from here on, because after the view is gone it could no longer be reached
    // to post the notification for it.
    auto item =
        std::dynamic_pointer_cast<platform::audio::PlayerLayer>(view->subviews()[0])->player()->currentItem();
    view->play();
    view.reset();
    Scheduler::runUntilIdle();
    // The observer is gone with the view: a late report for the item reaches nobody.
    platform::foundation::NotificationCenter::defaultCenter().post(
        platform::audio::playerItemDidPlayToEndTimeNotification, item.get(), item);
    Scheduler::runUntilIdle();
    EXPECT_EQ(finished_, 0);
}

} // namespace
} // namespace quorvel::test
