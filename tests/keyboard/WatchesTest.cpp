// The guards of the synthetic typing: the secure-input policy, the rival-tap watch, the Spotlight watch.

#include "tests/keyboard/TextAccessFixture.hpp"
#include "tests/support/CaseNames.hpp"

namespace {

using namespace quorvel;
using namespace quorvel::test;
namespace ev = platform::events;

// Adds nothing to TextAccessTest; it only gives the secure-input and rival-tap tests a suite name
// of their own.
class WatchesTest : public TextAccessTest {};

// canWrite takes the description as a callable, so the text is built only when a log line needs
// it. With secure input off the answer is yes at once, and the flag shows that the callable did
// not run.
TEST_F(WatchesTest, SecureInputOffAllowsWithoutAskingOrLogging) {
    bool described = false;
    EXPECT_TRUE(SecureInputPolicy::canWrite([&] {
        described = true;
        return std::string("insert 1 симв.");
    }));
    EXPECT_FALSE(described);
    EXPECT_EQ(logCount("пишу"), 0);
}

// Walks one field through the three verdicts. Only the ordinary one lets the write through while
// secure input is on, and that permission leaves a log line carrying the description.
TEST_F(WatchesTest, UnderSecureInputTheFieldDecides) {
    pipeline().setSecureInput(true);
    using V = SecureInputPolicy::FieldVerdict;
    EXPECT_EQ(SecureInputPolicy::focusedFieldVerdict(), V::ordinary); // a role, no subrole
    EXPECT_TRUE(SecureInputPolicy::canWrite([] { return std::string("insert 3 симв."); }));
    EXPECT_EQ(logCount("пишу под чужим Secure Input: поле обычное (insert 3 симв.)"), 1);
    field().setSubrole("AXSecureTextField");
    EXPECT_EQ(SecureInputPolicy::focusedFieldVerdict(), V::secure);
    // With no focused element there is nothing to judge the field by. The verdict is unknown, and
    // canWrite refuses, so a doubtful field is treated like a password field.
    desktop().setFocusedElement(appPid, nullptr);
    EXPECT_EQ(SecureInputPolicy::focusedFieldVerdict(), V::unknown);
    EXPECT_FALSE(SecureInputPolicy::canWrite([] { return std::string("replace -1+1"); }));
}

// The refusals come at 0, 1.9 and 2.1 seconds. Each one returns false, but only the first and the
// last are logged. The silent one at 1.9 must not restart the interval, or the third would come
// just 0.2 seconds into it and stay silent too.
TEST_F(WatchesTest, ARefusalIsLoggedAtMostEveryTwoSeconds) {
    pipeline().setSecureInput(true);
    field().setSubrole("AXSecureTextField");
    auto refuse = [] { return SecureInputPolicy::canWrite([] { return std::string("insert 1 симв."); }); };
    EXPECT_FALSE(refuse());
    wait(1.9);
    EXPECT_FALSE(refuse());
    EXPECT_EQ(logCount("не пишу: под кареткой поле пароля"), 1);
    wait(0.2);
    EXPECT_FALSE(refuse());
    EXPECT_EQ(logCount("не пишу: под кареткой поле пароля"), 2);
}

TEST_F(WatchesTest, WhichTapsAreRivals) {
    // The base tap is a rival as it stands, and each row changes one thing about it. A row that
    // expects false therefore shows that its single change is enough to rule the tap out.
    auto base = [] {
        ev::TapInformation t;
        t.tappingProcess = 900;
        t.tapPoint = 0;
        t.options = 0;
        t.eventsOfInterest = 0x400;
        t.enabled = true;
        return t;
    };
    // Builds the path lookup that isRival calls, answering with a fixed text for any process. A
    // null pointer becomes nullopt, a process whose path can't be read, and such a tap still
    // counts as a rival.
    auto path = [](const char* p) {
        return [p](int) -> std::optional<std::string> {
            return p ? std::optional<std::string>(p) : std::nullopt;
        };
    };
    struct Case {
        const char* name;
        std::function<void(ev::TapInformation&)> change;
        const char* exe;
        bool rival;
    };
    const Case cases[] = {
        {"a keyboard filter of an application", [](auto&) {}, "/Applications/Tool.app/Contents/MacOS/tool",
         true},
        {"session tap", [](auto& t) { t.tapPoint = 1; }, "/Applications/T", true},
        {"unreadable path", [](auto&) {}, nullptr, true},
        {"listen only", [](auto& t) { t.options = 1; }, "/Applications/T", false},
        {"one process only", [](auto& t) { t.processBeingTapped = 42; }, "/Applications/T", false},
        {"annotated session", [](auto& t) { t.tapPoint = 2; }, "/Applications/T", false},
        {"mouse only", [](auto& t) { t.eventsOfInterest = 0x2; }, "/Applications/T", false},
        {"disabled", [](auto& t) { t.enabled = false; }, "/Applications/T", false},
        {"ourselves", [](auto& t) { t.tappingProcess = 77; }, "/Applications/T", false},
        {"a system program", [](auto&) {}, "/usr/libexec/universalaccessd", false},
    };
    for (auto& c : cases) {
        auto t = base();
        c.change(t);
        // 77 plays our own process. The row "ourselves" sets tappingProcess to 77 and is not a
        // rival, while the 900 from base is somebody else.
        EXPECT_EQ(RivalTapWatch::isRival(t, 77, path(c.exe)), c.rival) << c.name;
    }
    for (auto p : {"/System/x", "/usr/libexec/x", "/usr/sbin/x", "/usr/bin/x", "/sbin/x", "/bin/x"})
        EXPECT_TRUE(RivalTapWatch::isSystemPath(p)) << p;
    // Programs under /usr/local are not the system's own, so the listed prefixes can't be
    // shortened to /usr.
    EXPECT_FALSE(RivalTapWatch::isSystemPath("/usr/local/bin/x"));
}

TEST_F(WatchesTest, TheTapListIsReadAtMostEveryFiveSecondsAndChangesAreLogged) {
    EXPECT_FALSE(RivalTapWatch::present());
    // The first read is logged even though it finds nothing, because there is no earlier state to
    // compare it with.
    EXPECT_EQ(logCount("соседних перехватчиков клавиатуры нет — синтетика идёт с ранней ступени"), 1);
    addRivalTap(std::nullopt);
    wait(1);
    EXPECT_FALSE(RivalTapWatch::present()); // cached
    // This look comes 1 + 4.1 = 5.1 seconds after the first read. The cached answer at 1 second
    // did not extend the life of the cache.
    wait(4.1);
    EXPECT_TRUE(RivalTapWatch::present());
    EXPECT_EQ(logCount("соседний перехватчик клавиатуры: pid "), 1);
    // Six seconds is past the cache time, so the list is read anew. The missing second line thus
    // comes from comparing rivals and not from the cache.
    wait(6);
    EXPECT_TRUE(RivalTapWatch::present());
    EXPECT_EQ(logCount("соседний перехватчик клавиатуры: pid "), 1); // same rival, no new line
}

class SpotlightTest : public TextAccessTest {
  protected:
    int host(const char* bundleID) { return desktop().launch(bundleID, "Host"); }
    // Adds a window at the origin and returns its number for removeWindow. An empty layer or alpha
    // stands for a window whose description lacks that value, which differs from a value of 0.
    int window(int pid, double w, double h, std::optional<int> layer, std::optional<double> alpha) {
        ev::WindowInfo info;
        info.ownerPID = pid;
        info.bounds = ev::WindowBounds{0, 0, w, h};
        info.layer = layer;
        info.alpha = alpha;
        return desktop().windowServer().addWindow(info);
    }
    // Makes one full look. The wait comes first so that the poke is not dropped as too soon after
    // the previous one, and run() comes before isOpen so that a look queued by the poke has
    // finished.
    bool probe() {
        wait(0.3);
        SpotlightWatch::poke();
        run();
        return SpotlightWatch::isOpen();
    }
};

// One window with the expected answer; the numbers are passed unchanged to window() of the
// fixture.
struct WindowCase {
    const char* host;
    double width, height;
    std::optional<int> layer;
    std::optional<double> alpha;
    bool open;
};

// "campo_500x60_layer_3_alpha_100": the host's last name, the size, the layer and the alpha in percent.
std::string windowCaseName(const ::testing::TestParamInfo<WindowCase>& info) {
    const auto& c = info.param;
    // Only the part after the last dot is used: "com.apple.campo" gives "campo". Without a dot
    // rfind returns npos, adding 1 wraps to 0, and the whole text is kept.
    std::string host = c.host;
    auto number = [](double v) { return std::to_string(static_cast<long>(v)); };
    // GoogleTest needs unique names within a suite. The expected answer is not part of the name,
    // so two cases must differ in host, size, layer or alpha.
    return caseName(host.substr(host.rfind('.') + 1) + " " + number(c.width) + "x" + number(c.height) +
                    " layer " + (c.layer ? std::to_string(*c.layer) : "none") + " alpha " +
                    (c.alpha ? number(*c.alpha * 100) : "none"));
}

// GoogleTest finds this function by the type of its argument and uses it to show the parameter in
// failure messages. The index 0 is a filler that windowCaseName does not read.
void PrintTo(const WindowCase& c, std::ostream* os) { *os << windowCaseName({c, 0}); }

// SpotlightTest already brings the GoogleTest base class, so only the parameter interface is
// added. TestWithParam would bring that base in a second time.
class SpotlightWindowTest : public SpotlightTest, public ::testing::WithParamInterface<WindowCase> {};

TEST_P(SpotlightWindowTest, Rules) {
    const auto& c = GetParam();
    window(host(c.host), c.width, c.height, c.layer, c.alpha);
    EXPECT_EQ(probe(), c.open);
}

// Each refused case differs from an accepted one in a single value. For com.apple.Spotlight the
// height of 40, the alpha of 0.5 and the missing alpha fail. For com.apple.campo the width of 300,
// layer 0 and the missing layer fail, although layer 0 is fine for the other host.
INSTANTIATE_TEST_SUITE_P(WindowRules, SpotlightWindowTest,
                         ::testing::Values(WindowCase{"com.apple.Spotlight", 680, 56, 0, 1.0, true},
                                           WindowCase{"com.apple.Spotlight", 680, 40, 0, 1.0, false},
                                           WindowCase{"com.apple.Spotlight", 680, 56, 0, 0.5, false},
                                           WindowCase{"com.apple.Spotlight", 680, 56, 0, std::nullopt, false},
                                           WindowCase{"com.apple.campo", 300, 60, 3, 1.0, false},
                                           WindowCase{"com.apple.campo", 500, 60, 0, 1.0, false},
                                           WindowCase{"com.apple.campo", 500, 60, 3, 1.0, true},
                                           WindowCase{"com.apple.campo", 500, 60, std::nullopt, 1.0, false}),
                         windowCaseName);

TEST_F(SpotlightTest, OpeningAndClosingAreLoggedOnceAndTellTheEngine) {
    int changes = 0;
    SpotlightWatch::setOnChange([&] { ++changes; });
    EXPECT_FALSE(probe()); // no host: nothing to look at
    int pid = host("com.apple.Spotlight");
    int w = window(pid, 680, 56, 25, 1.0);
    EXPECT_TRUE(probe());
    EXPECT_TRUE(probe());
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(
        logCount("Spotlight открыт (com.apple.Spotlight, 680×56, слой 25) — правила программы пересчитаны"),
        1);
    EXPECT_EQ(logCount("Spotlight: панель живёт в com.apple.Spotlight (pid " + std::to_string(pid) + ")"), 1);
    // Only the window goes while the host keeps running, so closing is judged by the window and
    // not by the process.
    desktop().windowServer().removeWindow(w);
    EXPECT_FALSE(probe());
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(logCount("Spotlight закрыт — правила программы пересчитаны"), 1);
    // The host restarts: its new process is found without a second line.
    desktop().quit(pid);
    int again = host("com.apple.Spotlight");
    window(again, 680, 56, 25, 1.0);
    EXPECT_TRUE(probe());
    // The searched text stops before the pid, so a line about either process would be counted.
    EXPECT_EQ(logCount("Spotlight: панель живёт в"), 1);
}

// The first poke uses up the look while there is no window yet. The second, 0.1 seconds later, is
// ignored, and the third, 0.3 seconds after the first, finds the window.
TEST_F(SpotlightTest, PokesAreThrottled) {
    int pid = host("com.apple.Spotlight");
    SpotlightWatch::poke();
    run();
    window(pid, 680, 56, 25, 1.0);
    wait(0.1);
    SpotlightWatch::poke(); // too soon: no look
    run();
    EXPECT_FALSE(SpotlightWatch::isOpen());
    wait(0.2);
    SpotlightWatch::poke();
    run();
    EXPECT_TRUE(SpotlightWatch::isOpen());
}

} // namespace
