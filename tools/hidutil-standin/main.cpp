// Stands in for the system's HID property tool on the simulated machine, as far as the user key
// mapping goes:
//   property --get UserKeyMapping   prints "(null)" until something set it, else the list
//   property --set '{"UserKeyMapping":[{"HIDKeyboardModifierMappingSrc":0x7000000XX,...}]}'
// It acts on the machine named by QUORVEL_SIM_SYSTEM. Anything it does not take ends with status 1
// and a line on standard error.

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/sim/Machine.hpp"
#include "platform/sim/SystemState.hpp"

namespace {

using platform::sim::KeyMappingEntry;

constexpr const char* srcKey = "HIDKeyboardModifierMappingSrc";
constexpr const char* dstKey = "HIDKeyboardModifierMappingDst";

// Returns the exit status itself, so main can end with a plain return refuse(...).
int refuse(const std::string& why) {
    std::fprintf(stderr, "hidutil: %s\n", why.c_str());
    return 1;
}

// The list as the tool prints a property list of dictionaries.
std::string describe(const std::vector<KeyMappingEntry>& entries) {
    // An empty list prints as "(" and ")" on two lines, which keeps it distinct from the "(null)"
    // of a mapping that was not set.
    std::string out = "(\n";
    for (std::size_t i = 0; i < entries.size(); ++i) {
        out += "        {\n";
        out += "        " + std::string(dstKey) + " = " + std::to_string(entries[i].dst) + ";\n";
        out += "        " + std::string(srcKey) + " = " + std::to_string(entries[i].src) + ";\n";
        out += i + 1 < entries.size() ? "    },\n" : "    }\n";
    }
    return out + ")\n";
}

// The argument takes hexadecimal numbers, which JSON doesn't: they become decimal outside strings.
std::optional<std::string> decimalNumbers(std::string_view text) {
    std::string out;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // Text inside a string is copied untouched, so a "0x" in a key or value survives. A
        // backslash takes the next character with it, so an escaped quote does not end the string.
        if (inString) {
            out += c;
            if (c == '\\' && i + 1 < text.size())
                out += text[++i];
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"') inString = true;
        // A hexadecimal digit must follow the prefix. A bare "0x" is copied as it stands, and the
        // JSON parser then rejects it.
        if (c == '0' && i + 2 < text.size() && (text[i + 1] == 'x' || text[i + 1] == 'X') &&
            std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            std::uint64_t value = 0;
            std::size_t j = i + 2, digits = 0;
            for (; j < text.size() && std::isxdigit(static_cast<unsigned char>(text[j])); ++j, ++digits) {
                // Sixteen digits fill 64 bits, so a seventeenth is refused before value can
                // overflow, even when the leading digits are zeros.
                if (digits == 16) return std::nullopt;
                char d = static_cast<char>(std::tolower(static_cast<unsigned char>(text[j])));
                // 0x700000039 becomes 7 * 16^8 + 57 = 30064771129.
                value = value * 16 + static_cast<std::uint64_t>(d <= '9' ? d - '0' : d - 'a' + 10);
            }
            out += std::to_string(value);
            // j is one past the last digit, and the loop's own ++i moves there.
            i = j - 1;
            continue;
        }
        out += c;
    }
    return out;
}

// On an empty result why holds the reason; on success it is left alone. An empty JSON list is a
// success with no entries.
std::optional<std::vector<KeyMappingEntry>> parseMapping(std::string_view argument, std::string& why) {
    auto text = decimalNumbers(argument);
    if (!text) {
        why = "number too large";
        return std::nullopt;
    }
    // The false turns exceptions off: bad JSON comes back as a discarded value, tested next.
    auto value = nlohmann::json::parse(*text, nullptr, false);
    // A size of one together with contains means that no other key is present.
    if (value.is_discarded() || !value.is_object() || value.size() != 1 ||
        !value.contains("UserKeyMapping")) {
        why = "expected an object with the single key UserKeyMapping";
        return std::nullopt;
    }
    const auto& list = value["UserKeyMapping"];
    if (!list.is_array()) {
        why = "UserKeyMapping is not a list";
        return std::nullopt;
    }
    std::vector<KeyMappingEntry> entries;
    for (const auto& e : list) {
        // The contains tests come first because operator[] on a const object needs the key to
        // exist. Negative numbers, fractions and quoted numbers are not unsigned, so they are
        // refused.
        if (!e.is_object() || e.size() != 2 || !e.contains(srcKey) || !e.contains(dstKey) ||
            !e[srcKey].is_number_unsigned() || !e[dstKey].is_number_unsigned()) {
            why = "each mapping needs HIDKeyboardModifierMappingSrc and HIDKeyboardModifierMappingDst";
            return std::nullopt;
        }
        entries.push_back({e[srcKey].get<std::uint64_t>(), e[dstKey].get<std::uint64_t>()});
    }
    return entries;
}

} // namespace

int main(int argc, char** argv) {
    platform::sim::installMachine();
    std::vector<std::string> args(argv + 1, argv + argc);
    auto& machine = platform::sim::SystemState::shared();
    if (!machine.usable()) return refuse(machine.refusal());
    if (args.size() == 3 && args[0] == "property" && args[1] == "--get") {
        // Any other property name is answered like an unset mapping, with "(null)" and status 0.
        auto mapping = args[2] == "UserKeyMapping" ? machine.keyMapping().userKeyMapping : std::nullopt;
        std::fputs(mapping ? describe(*mapping).c_str() : "(null)\n", stdout);
        return 0;
    }
    if (args.size() == 3 && args[0] == "property" && args[1] == "--set") {
        std::string why;
        auto entries = parseMapping(args[2], why);
        if (!entries) return refuse(why);
        // Parsing has finished by now, so a bad argument leaves the stored mapping as it was. The
        // new list replaces the old one whole; nothing is merged.
        if (!machine.updateKeyMapping(
                [&](platform::sim::KeyMappingState& s) { s.userKeyMapping = *entries; }))
            return refuse("the key mapping could not be stored");
        std::fputs(("UserKeyMapping:" + describe(*entries)).c_str(), stdout);
        return 0;
    }
    return refuse("usage: hidutil property --get UserKeyMapping | property --set JSON");
}
