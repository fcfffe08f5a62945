#include <filesystem>
#include <fstream>

#include "platform/foundation/FileLocations.hpp"
#include "platform/foundation/UserDefaults.hpp"
#include "platform/system/Files.hpp"
#include "support/PlatformFixture.hpp"

namespace {

using platform::foundation::UserDefaults;
using platform::foundation::Value;
namespace fs = std::filesystem;

class UserDefaultsTest : public quorvel::test::PlatformTest {
protected:
    fs::path file() { return platform::foundation::FileLocations::config() / "quorvel" / "test.domain.json"; }
    void TearDown() override {
        std::error_code ec;
        fs::remove(file(), ec);
        PlatformTest::TearDown();
    }
};

TEST_F(UserDefaultsTest, StoredValuesWinOverRegisteredOnesWhichAreNeverSaved) {
    UserDefaults d("test.domain", file());
    d.registerDefaults({{"a", 1}, {"b", "x"}});
    d.set("a", 5);
    EXPECT_EQ(d.integerForKey("a"), 5);
    EXPECT_EQ(d.stringForKey("b"), "x");
    EXPECT_FALSE(d.persistentObject("b").has_value());
    d.removeObject("a");
    EXPECT_EQ(d.integerForKey("a"), 1);
    EXPECT_FALSE(d.object("missing").has_value());
}

TEST_F(UserDefaultsTest, AbsentKeysReadAsFalseZeroAndNone) {
    UserDefaults d("test.domain", file());
    EXPECT_FALSE(d.boolForKey("k"));
    EXPECT_EQ(d.integerForKey("k"), 0);
    EXPECT_EQ(d.doubleForKey("k"), 0.0);
    EXPECT_FALSE(d.stringForKey("k").has_value());
    EXPECT_FALSE(d.arrayForKey("k").has_value());
}

struct Coercion {
    Value stored;
    bool asBool;
    std::int64_t asInt;
    double asDouble;
    std::optional<std::string> asString;
};

TEST_F(UserDefaultsTest, TypedReadsConvertAsCocoaDoes) {
    const Coercion cases[] = {
        {true, true, 1, 1.0, "1"},
        {false, false, 0, 0.0, "0"},
        {42, true, 42, 42.0, "42"},
        {0, false, 0, 0.0, "0"},
        {-3, true, -3, -3.0, "-3"},
        {0.6, true, 0, 0.6, "0.6"},
        {2.0, true, 2, 2.0, "2"},
        {-7.9, true, -7, -7.9, "-7.9"},
        {"YES", true, 0, 0.0, "YES"},
        {"yes", true, 0, 0.0, "yes"},
        {"true", true, 0, 0.0, "true"},
        {"no", false, 0, 0.0, "no"},
        {"false", false, 0, 0.0, "false"},
        {"  +0012abc", true, 12, 12.0, "  +0012abc"},
        {"-0", false, 0, -0.0, "-0"},
        {"0009", true, 9, 9.0, "0009"},
        {"  -42 apples", true, -42, -42.0, "  -42 apples"},
        {"3.7", true, 3, 3.7, "3.7"},
        {"1e3", true, 1, 1000.0, "1e3"},
        {"0x1F", false, 0, 0.0, "0x1F"},
        {"", false, 0, 0.0, ""},
        {Value::array({1}), false, 0, 0.0, std::nullopt},
    };
    UserDefaults d("test.domain", file());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored.dump());
        d.set("k", c.stored);
        EXPECT_EQ(d.boolForKey("k"), c.asBool);
        EXPECT_EQ(d.integerForKey("k"), c.asInt);
        EXPECT_DOUBLE_EQ(d.doubleForKey("k"), c.asDouble);
        EXPECT_EQ(d.stringForKey("k"), c.asString);
    }
}

TEST_F(UserDefaultsTest, StoredTypesStayDistinguishable) {
    UserDefaults d("test.domain", file());
    d.set("i", 5);
    d.set("f", 5.0);
    d.set("s", "5");
    EXPECT_TRUE(d.object("i")->is_number_integer());
    EXPECT_TRUE(d.object("f")->is_number_float());
    EXPECT_TRUE(d.object("s")->is_string());
}

TEST_F(UserDefaultsTest, ValuesSurviveARestartOfTheStore) {
    {
        UserDefaults d("test.domain", file());
        d.set("voiceModel", "medium");
        d.set("mask", static_cast<std::int64_t>(0x8000000000000001ull));
        d.set("list", Value::array({"a", "b"}));
    } // the store saves what it holds when it goes
    EXPECT_EQ(platform::system::fileMode(file()), 0600u);
    UserDefaults again("test.domain", file());
    EXPECT_EQ(again.stringForKey("voiceModel"), "medium");
    EXPECT_EQ(static_cast<std::uint64_t>(again.integerForKey("mask")), 0x8000000000000001ull);
    EXPECT_EQ(again.arrayForKey("list")->size(), 2u);
}

TEST_F(UserDefaultsTest, WritesAreSavedInTheBackgroundShortlyAfter) {
    UserDefaults d("test.domain", file());
    d.set("a", 1);
    d.set("b", 2);
    EXPECT_FALSE(fs::exists(file()));
    platform::dispatch::Scheduler::advance(1.0);
    auto text = platform::system::readFile(file());
    ASSERT_TRUE(text.has_value());
    auto saved = Value::parse(*text);
    EXPECT_EQ(saved["a"], 1);
    EXPECT_EQ(saved["b"], 2);
}

TEST_F(UserDefaultsTest, AnUnreadableFileCountsAsAnEmptyDomain) {
    fs::create_directories(file().parent_path());
    std::ofstream(file()) << "{ not json";
    UserDefaults d("test.domain", file());
    EXPECT_FALSE(d.object("anything").has_value());
    d.set("x", true);
    d.synchronize();
    UserDefaults again("test.domain", file());
    EXPECT_TRUE(again.boolForKey("x"));
}

TEST_F(UserDefaultsTest, ObserversHearWritesAndRemovals) {
    UserDefaults d("test.domain", file());
    std::vector<std::string> seen;
    auto token = d.addObserver([&](const std::string& key, const std::optional<Value>& v) {
        seen.push_back(key + "=" + (v ? v->dump() : "none"));
    });
    d.set("a", 1);
    d.removeObject("a");
    d.removeObject("a"); // nothing to remove, nothing to tell
    d.removeObserver(token);
    d.set("b", 2);
    EXPECT_EQ(seen, (std::vector<std::string>{"a=1", "a=none"}));
}

TEST_F(UserDefaultsTest, OtherDomainsAreSeparateStores) {
    auto& hi = UserDefaults::domain("com.apple.HIToolbox");
    hi.set("AppleSelectedInputSources", Value::array());
    EXPECT_FALSE(UserDefaults::standard().object("AppleSelectedInputSources").has_value());
    EXPECT_EQ(&hi, &UserDefaults::domain("com.apple.HIToolbox"));
}

} // namespace
