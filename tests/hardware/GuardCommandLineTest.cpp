// The guard command lines: every accepted form and every defect, and the helper's own command line
// read back as the helper of this generation.

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "hardware/guard/protocol/GuardCommandLine.hpp"

namespace quorvel {
// Failures show the mode, not its bytes.
static void PrintTo(const ResourceGuardLaunchMode& mode, std::ostream* os) {
    using Kind = ResourceGuardLaunchMode::Kind;
    // GoogleTest finds this printer by argument-dependent lookup, so it has to stay in the
    // namespace of the mode type. The switch has no default: a kind added to the enum prints no
    // name until it gets a case here, and compilers that warn about unhandled enumerators will
    // point to it.
    switch (mode.kind()) {
    case Kind::persistent: *os << "persistent"; break;
    case Kind::legacy: *os << "legacy"; break;
    case Kind::application: *os << "application"; break;
    case Kind::invalid: *os << "invalid"; break;
    }
    // A mode that carries a process id shows it after the name, as in "legacy(1234)"; one without
    // prints the bare word.
    if (mode.parentPID()) *os << "(" << *mode.parentPID() << ")";
}
} // namespace quorvel

namespace quorvel::test::guardcommandline {
namespace {

using Mode = ResourceGuardLaunchMode;
using Args = std::vector<std::string>;

// Contains none of the guard flags, so it adds nothing to the search when it stands first in the
// table's command lines.
constexpr const char* executable = "/Applications/Quorvel.app/Contents/MacOS/Quorvel";
constexpr const char* session = "6f1c2a9e-3b7d-4e21-9a0c-5d8e7f6b1a24";
constexpr const char* bootID = "0B1F3C2D-7A6E-4F59-8C41-92D3E5A7B6C8";

// The helper's seven arguments with one of them replaced.
Args persistentWith(std::size_t index, const std::string& value) {
    // `index` counts as the full command line does, where the executable is 0: 1 is the guard
    // flag, 2 the process id, 3 the version flag, 4 the session, 5 and 6 the start seconds and
    // microseconds, 7 the boot id.
    Args args{"--globe-guard", "812", "--resource-guard-v3", session, "1718000000", "250000", bootID};
    // at() throws on a wrong index instead of writing outside the list; 0 wraps round to a huge
    // position and throws too.
    args.at(index - 1) = value;
    return args;
}

// Replacing the guard flag with itself leaves the list as it is, which gives the accepted form
// that the defects below are built from.
Args persistentArgs() { return persistentWith(1, "--globe-guard"); }

// The table pins one rule above all: without an exact, case-sensitive flag the process is the
// application, but once a flag appears anywhere the line is either one complete form or invalid. A
// damaged helper command line must not come out as the application.
TEST(ResourceGuardCommandLineTest, ModesOfEveryCommandLine) {
    struct Case {
        const char* name;
        Args args; // after the executable path
        Mode expected;
    };
    // The executable and the helper's seven arguments make eight elements, so "extra" is the
    // ninth.
    Args ninth = persistentArgs();
    ninth.push_back("extra");
    // The swap moves the version flag from position 3 to 4 and the session to 3; length and
    // contents stay the same, so the order alone is wrong.
    Args v3AtFour = persistentArgs();
    std::swap(v3AtFour[2], v3AtFour[3]);
    // Also nine elements long, but here the surplus one is itself a flag.
    Args v2Appended = persistentArgs();
    v2Appended.push_back("--resource-guard-v2");

    // The number cases sit on both sides of each limit: process ids run from 2 to 2147483647,
    // start seconds from 1 to 18446744073709551615, microseconds from 0 to 999999. A sign or
    // leading zeros are accepted if the value fits, so "-0" passes as microseconds, where zero is
    // in range, and fails as a process id or as start seconds. The boot id is judged without its
    // surrounding whitespace.
    const Case cases[] = {
        {"no arguments", {}, Mode::application()},
        {"unrelated arguments", {"-NSDocumentRevisionsDebugMode", "YES", "--globe"}, Mode::application()},
        {"a guard flag in another case", {"--Globe-Guard", "1234"}, Mode::application()},

        {"the older generation's form", {"--globe-guard", "1234"}, Mode::legacy(1234)},
        {"the older form with one more argument", {"--globe-guard", "1234", "x"}, Mode::invalid()},
        {"the older form without a process id", {"--globe-guard"}, Mode::invalid()},
        {"process id 1", {"--globe-guard", "1"}, Mode::invalid()},
        {"process id 2", {"--globe-guard", "2"}, Mode::legacy(2)},
        {"process id -0", {"--globe-guard", "-0"}, Mode::invalid()},
        {"a negative process id", {"--globe-guard", "-1234"}, Mode::invalid()},
        {"a plus sign", {"--globe-guard", "+1234"}, Mode::legacy(1234)},
        {"leading zeros", {"--globe-guard", "001234"}, Mode::legacy(1234)},
        {"a letter inside the process id", {"--globe-guard", "12a4"}, Mode::invalid()},
        {"a space before the process id", {"--globe-guard", " 1234"}, Mode::invalid()},
        {"a lone sign", {"--globe-guard", "+"}, Mode::invalid()},
        {"an empty process id", {"--globe-guard", ""}, Mode::invalid()},
        {"the largest process id", {"--globe-guard", "2147483647"}, Mode::legacy(2147483647)},
        {"a process id that overflows", {"--globe-guard", "2147483648"}, Mode::invalid()},
        {"a process id far beyond 64 bits", {"--globe-guard", "99999999999999999999999"}, Mode::invalid()},
        {"another argument before the flag", {"-v", "--globe-guard", "1234"}, Mode::invalid()},
        {"the flag twice", {"--globe-guard", "1234", "--globe-guard"}, Mode::invalid()},

        {"the helper's form", persistentArgs(), Mode::persistent(812)},
        {"microseconds 999999", persistentWith(6, "999999"), Mode::persistent(812)},
        {"microseconds 1000000", persistentWith(6, "1000000"), Mode::invalid()},
        {"microseconds 0", persistentWith(6, "0"), Mode::persistent(812)},
        {"microseconds -0", persistentWith(6, "-0"), Mode::persistent(812)},
        {"negative microseconds", persistentWith(6, "-5"), Mode::invalid()},
        {"start seconds 0", persistentWith(5, "0"), Mode::invalid()},
        {"start seconds -0", persistentWith(5, "-0"), Mode::invalid()},
        {"start seconds at the 64-bit limit", persistentWith(5, "18446744073709551615"),
         Mode::persistent(812)},
        {"start seconds beyond 64 bits", persistentWith(5, "18446744073709551616"), Mode::invalid()},
        {"start seconds with a fraction", persistentWith(5, "1718000000.5"), Mode::invalid()},
        {"an empty session", persistentWith(4, ""), Mode::invalid()},
        {"a boot id of only spaces", persistentWith(7, "   "), Mode::invalid()},
        {"a boot id of line breaks and a no-break space", persistentWith(7, "\n\t\u00a0\r\n"),
         Mode::invalid()},
        {"an empty boot id", persistentWith(7, ""), Mode::invalid()},
        {"a boot id with spaces around it", persistentWith(7, std::string(" ") + bootID + "\n"),
         Mode::persistent(812)},
        {"a bad process id in the helper's form", persistentWith(2, "1"), Mode::invalid()},
        {"a ninth argument", ninth, Mode::invalid()},
        {"the helper's form cut short",
         {"--globe-guard", "812", "--resource-guard-v3", session},
         Mode::invalid()},
        {"the version flag at position 4", v3AtFour, Mode::invalid()},
        {"the version flag twice", persistentWith(5, "--resource-guard-v3"), Mode::invalid()},

        {"the version flag without the guard flag",
         {"--resource-guard-v3", session, "1718000000", "250000", bootID},
         Mode::invalid()},
        {"the older version flag alone", {"--resource-guard-v2"}, Mode::invalid()},
        {"the older version flag on the older form",
         {"--globe-guard", "1234", "--resource-guard-v2"},
         Mode::invalid()},
        {"the older version flag in place of the new one", persistentWith(3, "--resource-guard-v2"),
         Mode::invalid()},
        {"the older version flag after the helper's form", v2Appended, Mode::invalid()},
    };
    for (const Case& c : cases) {
        Args argv{executable};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        // EXPECT_EQ lets the loop go on after a mismatch, so one run reports all failing cases,
        // each by its name.
        EXPECT_EQ(ResourceGuardLaunchPolicy::parse(argv), c.expected) << c.name;
    }
}

// The executable path takes part in the search: a helper started under a path equal to a flag is
// not mistaken for the application.
TEST(ResourceGuardCommandLineTest, TheExecutablePathCountsAsAnArgument) {
    // If the search skipped element 0, no flag would be left and the result would be the
    // application.
    EXPECT_EQ(ResourceGuardLaunchPolicy::parse({"--globe-guard"}), Mode::invalid());
    // Without element 0 the rest is a correct older form and would give legacy(1234); the flag in
    // the executable's place has to spoil it.
    EXPECT_EQ(ResourceGuardLaunchPolicy::parse({"--resource-guard-v2", "--globe-guard", "1234"}),
              Mode::invalid());
    // An empty list has no executable to look at, so parsing must not assume element 0 exists.
    EXPECT_EQ(ResourceGuardLaunchPolicy::parse({}), Mode::application());
}

// Ties the writer of the command line to its parser: changing a flag, the order or a number's
// format in one and not the other fails here.
TEST(ResourceGuardCommandLineTest, TheHelpersCommandLineIsReadBackAsThisGenerationsHelper) {
    // The process id and the microseconds are at their upper limits, the longest values that must
    // survive the trip through text. Designated initializers have to follow the order in which the
    // fields are declared.
    const ResourceGuardCommandLine commandLine{.parentPID = 2147483647,
                                               .session = session,
                                               .startSeconds = 1718000000,
                                               .startMicroseconds = 999999,
                                               .bootID = bootID};
    const Args argv = commandLine.arguments(executable);
    // Compares the exact strings, since a round trip alone would miss a change made alike in
    // writer and parser. The extra parentheses keep the macro from splitting the braced list at
    // its commas.
    EXPECT_EQ(argv, (Args{executable, "--globe-guard", "2147483647", "--resource-guard-v3", session,
                          "1718000000", "999999", bootID}));
    EXPECT_EQ(ResourceGuardLaunchPolicy::parse(argv), Mode::persistent(2147483647));
}

} // namespace
} // namespace quorvel::test::guardcommandline
