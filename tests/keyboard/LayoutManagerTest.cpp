/*
 * Exercises LayoutManager against simulated input sources: reading the current language, choosing
 * a Cyrillic or Latin source, cycling, and settling disagreements with the system. The manager
 * holds an opinion about the layout it last asked for, while the system's own answer comes from
 * the HIToolbox preferences or, without them, from the current source. Tests set up the sources,
 * drive the manager or the simulated user, and let time pass with wait, because the check after a
 * switch and the ageing of an opinion depend on it. The final fixture adds a custom source with
 * unusual properties.
 */
#include "platform/foundation/UserDefaults.hpp"
#include "tests/keyboard/InputSourceFixture.hpp"

namespace {

using namespace quorvel;
using namespace quorvel::test;
using Script = LayoutManager::Script;
using Json = nlohmann::json;

class LayoutManagerTest : public InputSourceTest {
  protected:
    // The preference domain that names the selected source; tests overwrite its entries to make
    // the preferences differ from the enabled sources.
    platform::foundation::UserDefaults& hiToolbox() {
        return platform::foundation::UserDefaults::domain("com.apple.HIToolbox");
    }
};

// Spaces, dashes, dots and symbols drop out and letters of any script stay, so "Russian – PC" and
// a spelling without the dash share the key "russianpc".
TEST_F(LayoutManagerTest, NameKeysKeepLettersAndNumbersLowerCased) {
    const std::pair<const char*, const char*> cases[] = {
        {"Russian – PC", "russianpc"},
        {"ABC", "abc"},
        {"U.S.", "us"},
        {"Русская — ПК", "русскаяпк"},
        {"Dvorak-QWERTY ⌘", "dvorakqwerty"},
        {"2-Set Korean", "2setkorean"},
        {"", ""},
    };
    for (auto& [name, key] : cases) EXPECT_EQ(LayoutManager::nameKey(name), key) << name;
}

TEST_F(LayoutManagerTest, FreshDesktopReadsAbcAsLatin) {
    auto m = LayoutManager::make();
    EXPECT_EQ(LayoutManager::languageFromSystemPrefs(), "EN");
    EXPECT_EQ(m->currentCode(), "EN");
    EXPECT_EQ(m->currentCodeLive(), "EN");
    EXPECT_EQ(m->currentScript(), Script::latin);
    EXPECT_FALSE(LayoutManager::systemIsCyrillic());
    auto live = LayoutManager::liveSelectedSource();
    ASSERT_TRUE(live);
    EXPECT_EQ(live->inputSourceID(), L::kABC);
    EXPECT_EQ(LayoutManager::enabledKeyboardSources().size(), 2u);
    // The brackets hold the language, plus "+ascii" for a source that can type ASCII; the Russian
    // one lacks that mark.
    EXPECT_EQ(LayoutManager::enabledLayoutNamesForDiagnostics(),
              (std::vector<std::string>{"ABC[en+ascii]", "Russian – PC[ru]"}));
}

TEST_F(LayoutManagerTest, RussianSelectedIsCyrillic) {
    sources().userSelect(L::kRussianPC);
    run();
    auto m = LayoutManager::make();
    EXPECT_EQ(LayoutManager::languageFromSystemPrefs(), "RU");
    EXPECT_EQ(m->currentScript(), Script::cyrillic);
    EXPECT_TRUE(LayoutManager::systemIsCyrillic());
}

TEST_F(LayoutManagerTest, UkrainianIsOtherAndCachedByItsCode) {
    useSources({L::kUkrainian, L::kABC});
    auto m = LayoutManager::make();
    EXPECT_EQ(m->currentCodeLive(), "UK");
    EXPECT_FALSE(LayoutManager::systemIsCyrillic());
    EXPECT_EQ(m->currentScript(), Script::other);
    // Cached: even with Ukrainian gone from the list the code keeps its answer.
    sources().userSelect(L::kABC);
    sources().disable(L::kUkrainian);
    // Selecting ABC moved the selection away from Ukrainian, so the entry is written by hand: the
    // preferences name Ukrainian again while the enabled list no longer holds it.
    hiToolbox().set("AppleSelectedInputSources", Json::array({{{"InputSourceKind", "Keyboard Layout"},
                                                               {"KeyboardLayout Name", "Ukrainian"}}}));
    LayoutManager::buildNameMap();
    EXPECT_EQ(m->currentScript(), Script::other);
}

TEST_F(LayoutManagerTest, WithoutTheSelectedPreferenceTheCurrentSourceAnswers) {
    // The long lag keeps the preference update for this switch from arriving during the test and
    // restoring the key removed below.
    sources().setPreferencesLag(1000);
    sources().userSelect(L::kRussianPC);
    hiToolbox().removeObject("AppleSelectedInputSources");
    auto m = LayoutManager::make();
    EXPECT_FALSE(LayoutManager::languageFromSystemPrefs().has_value());
    EXPECT_EQ(m->currentCodeLive(), m->currentCode());
    EXPECT_EQ(m->currentCode(), "RU");
    EXPECT_TRUE(LayoutManager::systemIsCyrillic());
    EXPECT_EQ(m->currentScript(), Script::cyrillic);
    // A value of another type counts as absent too.
    hiToolbox().set("AppleSelectedInputSources", Json::array({"not a dictionary"}));
    EXPECT_FALSE(LayoutManager::languageFromSystemPrefs().has_value());
}

TEST_F(LayoutManagerTest, AnInputModeEntryMatchesByItsLastPart) {
    sources().enable(L::kHiragana);
    // The entry holds a full identifier in place of a layout name; its last part, RussianWin, is
    // enough to find the Russian language.
    hiToolbox().set(
        "AppleSelectedInputSources",
        Json::array({{{"InputSourceKind", "Input Mode"}, {"Input Mode", "com.apple.keylayout.RussianWin"}}}));
    EXPECT_EQ(LayoutManager::languageFromSystemPrefs(), "RU");
    auto pool = LayoutManager::enabledKeyboardSources();
    auto hit = LayoutManager::matchLiveSource({{"Input Mode", "com.apple.inputmethod.Japanese"},
                                               {"Bundle ID", "com.apple.inputmethod.Kotoeri.RomajiTyping"}},
                                              pool);
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->inputSourceID(), L::kHiragana);
    auto byName = LayoutManager::matchLiveSource({{"KeyboardLayout Name", "Russian – PC"}}, pool);
    ASSERT_TRUE(byName);
    EXPECT_EQ(byName->inputSourceID(), L::kRussianPC);
    // A name that is a number gives no match instead of an error.
    EXPECT_FALSE(LayoutManager::matchLiveSource({{"KeyboardLayout Name", 7}}, pool));
}

TEST_F(LayoutManagerTest, SelectsTheRememberedCyrillicSourceOrTheFirstRussianOne) {
    useSources({L::kABC, L::kRussian, L::kRussianPC});
    // The remembered source is second among the Russian ones, so picking it shows that the setting
    // outranks list order.
    AppSettings::shared().setLastLayoutCyr(L::kRussianPC);
    auto m = LayoutManager::make();
    EXPECT_TRUE(m->selectLayout(true));
    EXPECT_EQ(sources().selectedID(), L::kRussianPC);
    EXPECT_EQ(caps.lights.back(), "cyr!");
    // Disabled: the first enabled "ru" source.
    sources().userSelect(L::kABC);
    sources().disable(L::kRussianPC);
    // Lets the delayed check of the first switch and its grace period run out before the next
    // request.
    wait(2);
    EXPECT_TRUE(m->selectLayout(true));
    EXPECT_EQ(sources().selectedID(), L::kRussian);
    EXPECT_EQ(m->opinionCyr(), true);
    EXPECT_EQ(m->opinionExactID(), L::kRussian);
}

// With no English source enabled, a Latin request falls back to an ASCII-capable one. Going back
// to Russian in between makes the second request a real switch, yet the fallback is logged only
// the first time.
TEST_F(LayoutManagerTest, GermanServesAsTheLatinFallbackLoggedOnce) {
    useSources({L::kRussianPC, L::kGerman});
    auto m = LayoutManager::make();
    EXPECT_TRUE(m->selectLayout(false));
    wait(2);
    sources().userSelect(L::kRussianPC);
    EXPECT_TRUE(m->selectLayout(false));
    wait(2);
    EXPECT_EQ(sources().selectedID(), L::kGerman);
    EXPECT_EQ(logCount("layout: EN-раскладки нет, беру ASCII-способную com.apple.keylayout.German"), 1);
}

TEST_F(LayoutManagerTest, NoTargetIsLogged) {
    useSources({L::kABC, L::kGerman});
    auto m = LayoutManager::make();
    EXPECT_FALSE(m->selectLayout(true));
    // The number in the message counts the enabled sources, here ABC and German.
    EXPECT_EQ(logCount("layout: не нашёл кириллическую раскладку среди включённых (2 шт.)"), 1);
}

TEST_F(LayoutManagerTest, AnUnfollowedSelectIsRepeatedOnceAndMissesLoggedSparsely) {
    auto m = LayoutManager::make();
    // Requests report success but the current source stays ABC, which is how a switch that never
    // takes effect looks to the manager.
    sources().acceptSelectsWithoutFollowing(std::nullopt);
    for (int i = 1; i <= 20; ++i) {
        EXPECT_TRUE(m->selectLayout(true));
        wait(0.059);
        // The check falls about 60 ms after the request: in round 3 there are 5 requests at 59 ms
        // and 6 at 61 ms.
        EXPECT_EQ(sources().selectRequestCount(), 2 * i - 1);
        wait(0.002);
        EXPECT_EQ(sources().selectRequestCount(), 2 * i); // one repeat, never more
        wait(1);
    }
    EXPECT_EQ(logCount("layout: переключение не применилось (просили RU, система показывает EN), поправка №"),
              3);
    // The line break in the pattern keeps №1 from also matching №10. Twenty misses leave three
    // lines: the first, the tenth and the twentieth.
    EXPECT_EQ(logCount("поправка №1\n"), 1);
    EXPECT_EQ(logCount("поправка №10\n"), 1);
    EXPECT_EQ(logCount("поправка №20\n"), 1);
}

TEST_F(LayoutManagerTest, ARefusedRepeatAdoptsReality) {
    auto m = LayoutManager::make();
    sources().acceptSelectsWithoutFollowing(std::nullopt);
    EXPECT_TRUE(m->selectLayout(true));
    // Has to come after the first request, which must be accepted, and before the check at about
    // 60 ms, whose repeat is the one refused. The manager then gives up Russian and takes over
    // ABC, the source really in use.
    sources().refuseSelects(-50);
    wait(0.1);
    EXPECT_EQ(m->opinionCyr(), false);
    EXPECT_EQ(m->opinionExactID(), L::kABC);
    EXPECT_EQ(logCount("layout: поправка отклонена системой, принимаю реальность (EN)"), 1);
}

// An opinion is formed only once the system accepts a request; a refusal at the start leaves it
// empty.
TEST_F(LayoutManagerTest, ARefusedSelectLeavesTheOpinion) {
    auto m = LayoutManager::make();
    sources().refuseSelects(-50);
    EXPECT_FALSE(m->selectLayout(true));
    EXPECT_FALSE(m->opinionCyr().has_value());
    EXPECT_EQ(logCount("layout: TISSelectInputSource отказал (com.apple.keylayout.RussianWin)"), 1);
}

TEST_F(LayoutManagerTest, CyclingStepsFromAFreshOpinionThenFromTheLiveSource) {
    useSources({L::kABC, L::kRussianPC, L::kGerman});
    sources().setPreferencesLag(0.3); // the preferences lag behind each switch
    auto m = LayoutManager::make();
    EXPECT_TRUE(m->cycleLayout());
    EXPECT_EQ(sources().selectedID(), L::kRussianPC);
    wait(0.1);
    // Only 0.1 s of the 0.3 s lag has passed. Stepping from ABC, as the preferences still say,
    // would land on Russian again; stepping from the opinion reaches German.
    EXPECT_TRUE(m->cycleLayout()); // the preferences still show ABC; the fresh opinion wins
    EXPECT_EQ(sources().selectedID(), L::kGerman);
    wait(0.5);
    EXPECT_TRUE(m->cycleLayout()); // the live German is the anchor: the cycle wraps
    EXPECT_EQ(sources().selectedID(), L::kABC);
    EXPECT_EQ(m->lastUsedID(true), L::kRussianPC);
    EXPECT_EQ(m->lastUsedID(false), L::kABC);
}

TEST_F(LayoutManagerTest, AStaleOpinionGivesWayToTheLiveSource) {
    useSources({L::kABC, L::kRussianPC, L::kGerman});
    auto m = LayoutManager::make();
    EXPECT_TRUE(m->cycleLayout()); // ABC → Russian
    // Long enough for the opinion to lose its priority over the live source.
    wait(2);
    sources().userSelect(L::kGerman);
    wait(0.2);
    // The result tells the two anchors apart: after German the cycle wraps to ABC, while after the
    // old Russian opinion it would go to German.
    EXPECT_TRUE(m->cycleLayout()); // from German, not from the old opinion
    EXPECT_EQ(sources().selectedID(), L::kABC);
}

TEST_F(LayoutManagerTest, ACycleStepOvertakenByTheUserAdoptsTheirChoice) {
    useSources({L::kABC, L::kRussianPC, L::kGerman});
    sources().followSelectsAfter(0.2); // the system is slow to follow
    auto m = LayoutManager::make();
    EXPECT_TRUE(m->cycleLayout()); // asked for Russian
    wait(0.03);
    sources().userSelect(L::kGerman); // the user switched meanwhile
    // Brings the time since the request to 70 ms, past the check at about 60 ms. The check finds
    // German, neither the old source nor the requested one, and adopts it.
    wait(0.04);
    EXPECT_EQ(m->opinionExactID(), L::kGerman);
    EXPECT_EQ(m->opinionCyr(), false);
}

// Ukrainian counts as script "other", so the step succeeds but is stored neither as the last
// Cyrillic nor as the last Latin source, and the opinion is not Cyrillic.
TEST_F(LayoutManagerTest, CyclingOntoAnOtherScriptSourceRemembersNothing) {
    useSources({L::kABC, L::kUkrainian});
    auto m = LayoutManager::make();
    EXPECT_TRUE(m->cycleLayout());
    EXPECT_EQ(sources().selectedID(), L::kUkrainian);
    EXPECT_EQ(m->opinionCyr(), false);
    EXPECT_FALSE(m->lastUsedID(true).has_value());
    EXPECT_FALSE(m->lastUsedID(false).has_value());
    EXPECT_EQ(AppSettings::shared().lastLayoutCyr(), "");
}

TEST_F(LayoutManagerTest, ReconcileWaitsOutTheOwnSelectThenFollowsTheSystem) {
    auto m = LayoutManager::make();
    EXPECT_TRUE(m->selectLayout(true));
    EXPECT_TRUE(m->withinOwnSelectGrace());
    wait(0.5);
    // Half a second after its own request the manager reports no change; by 1.1 s the grace period
    // is over and only a real difference counts.
    EXPECT_FALSE(m->reconcileWithReality());
    wait(0.6);
    EXPECT_FALSE(m->withinOwnSelectGrace());
    EXPECT_FALSE(m->reconcileWithReality()); // the system agrees
    sources().userSelect(L::kABC);
    // The user's switch to ABC now contradicts the Russian opinion, so reconciling returns true
    // and moves both the opinion and the light to Latin.
    EXPECT_TRUE(m->reconcileWithReality());
    EXPECT_EQ(m->opinionCyr(), false);
    EXPECT_EQ(caps.lights.back(), "lat");
}

TEST_F(LayoutManagerTest, ReconcileFromNoOpinionReportsALayoutChange) {
    auto m = LayoutManager::make();
    // Returns true although the system did not move: going from no opinion to a known one counts
    // as a change, and the second call finds agreement.
    EXPECT_TRUE(m->reconcileWithReality()); // the cache was empty
    EXPECT_FALSE(m->reconcileWithReality());
}

TEST_F(LayoutManagerTest, NoticesForgetAndTakeTheUsersChoice) {
    auto m = LayoutManager::make();
    m->selectLayout(true);
    // An outside change clears the opinion without putting a new one in its place, and the light
    // is only scheduled, 0.25 s ahead.
    m->noteExternalLayoutChange();
    EXPECT_FALSE(m->opinionCyr().has_value());
    EXPECT_EQ(caps.lights.back(), "soon 0.250000");
    sources().userSelect(L::kRussianPC);
    m->noteCurrentAsUserChoice();
    EXPECT_EQ(m->opinionExactID(), L::kRussianPC);
    // Noting the user's choice records the exact source and remembers it as the last Cyrillic one,
    // but leaves the script opinion empty.
    EXPECT_FALSE(m->opinionCyr().has_value());
    EXPECT_EQ(m->lastUsedID(true), L::kRussianPC);
    EXPECT_EQ(logCount("layout: запомнил кириллическую раскладку com.apple.keylayout.RussianWin"), 1);
}

// The anchor is the opinion while it is fresh, otherwise the live source; an ID outside the list
// is passed over. So with a stale B and a live X the anchor is B again, and with nothing usable
// there is none.
TEST(LayoutCycle, AnchorAndNext) {
    const std::vector<std::string> ids = {"A", "B", "C", "B"};
    using O = std::optional<std::string>;
    EXPECT_EQ(LayoutCycle::anchorID(O("B"), O("A"), true, ids), "B");
    EXPECT_EQ(LayoutCycle::anchorID(O("B"), O("A"), false, ids), "A");
    EXPECT_EQ(LayoutCycle::anchorID(O("B"), O("X"), false, ids), "B");
    EXPECT_EQ(LayoutCycle::anchorID(O("X"), std::nullopt, true, ids), std::nullopt);
    EXPECT_EQ(LayoutCycle::nextID(O("A"), ids), "B");
    // With the second B dropped the list is A, B, C, so C is last and wraps to A; kept, it would
    // lead to B.
    EXPECT_EQ(LayoutCycle::nextID(O("C"), ids), "A"); // repeated IDs count once; the cycle wraps
    EXPECT_EQ(LayoutCycle::nextID(std::nullopt, ids), "A");
    EXPECT_EQ(LayoutCycle::nextID(O("X"), ids), "A");
    // An empty list is the one case without a next ID; a missing or unknown anchor starts from the
    // first entry.
    EXPECT_EQ(LayoutCycle::nextID(O("A"), {}), std::nullopt);
}

} // namespace

namespace {

using namespace quorvel;
using namespace quorvel::test;

class OddSourcesTest : public InputSourceTest {
  protected:
    // Installs, enables and then selects a custom ASCII-capable source that borrows the key data
    // of ABC, so only its languages and identity set it apart. Passing nullopt means the source
    // has no language list at all.
    void installOwn(std::optional<std::vector<std::string>> languages) {
        platform::inputsources::InstalledSource own;
        own.properties.inputSourceID = "org.example.keylayout.Own";
        own.properties.category = platform::inputsources::kCategoryKeyboardInputSource;
        own.properties.isSelectCapable = true;
        own.properties.isASCIICapable = true;
        own.properties.languages = std::move(languages);
        own.properties.localizedName = "Own Layout";
        own.properties.unicodeKeyLayoutData = platform::inputsources::Layouts::layoutData(L::kABC);
        sources().install(own);
        sources().enable("org.example.keylayout.Own");
        sources().userSelect("org.example.keylayout.Own");
        run();
    }
};

TEST_F(OddSourcesTest, ASourceWithoutLanguagesReadsAsEnglish) {
    installOwn(std::nullopt);
    auto m = LayoutManager::make();
    EXPECT_EQ(m->currentCode(), "EN");
    // Code and script part ways here: a missing language list reads as EN, but the script is not
    // taken to be Latin.
    EXPECT_EQ(LayoutManager::script(platform::inputsources::copyCurrentKeyboardInputSource()),
              LayoutManager::Script::other);
}

TEST_F(OddSourcesTest, NoCurrentSourceReadsAsUnknown) {
    installOwn(std::vector<std::string>{"fr"});
    sources().uninstall("org.example.keylayout.Own");
    auto m = LayoutManager::make();
    EXPECT_EQ(m->currentCode(), "??");
    EXPECT_FALSE(LayoutManager::systemIsCyrillic());
}

TEST_F(OddSourcesTest, ThirdPartyLayoutsAreListedWithoutTheirName) {
    installOwn(std::vector<std::string>{"fr"});
    auto lines = LayoutManager::enabledLayoutNamesForDiagnostics();
    // The fixed word своя stands in for "Own Layout", so a custom name stays out of the
    // diagnostics while its language and ASCII mark remain. The source was enabled last and is
    // therefore looked up at the end.
    EXPECT_EQ(lines.back(), "своя[fr+ascii]");
}

} // namespace
