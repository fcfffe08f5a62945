#pragma once
// The update feed: which addresses the framework fetches, the feed's XML form and the order of
// versions.
//
//   <feed>
//     <item version="900" displayVersion="9.0" channel="beta" critical="true"
//           minimumSystemVersion="15.0" maximumSystemVersion="16.0" architectures="arm64 x86_64"
//           url="https://example.org/Quorvel-9.0.tar.gz" length="123" sha256="<64 hex>"
//           signature="<base64 Ed25519>"/>
//   </feed>
//
// version, url, length and sha256 are required. Malformed XML, a document type, another root,
// an unknown element or text between the elements fail the whole feed; an item with a required
// attribute missing or any attribute of the wrong form is skipped; unknown attributes are ignored.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/foundation/URL.hpp"
#include "platform/updater/SoftwareUpdate.hpp"

namespace platform::updater {

inline constexpr std::size_t maxFeedBytes = 1u << 20;
inline constexpr std::size_t maxFeedItems = 1000;
// The largest archive the framework downloads, whatever an item says.
inline constexpr long long maxArchiveBytes = 1ll << 30;

// An address the framework fetches: https, http to 127.0.0.1 only, or a file URL. None otherwise.
std::optional<foundation::URL> acceptedAddress(std::string_view text);

struct FeedFailure {
    std::string reason;
};
// The feed's items in order, or why the document as a whole is refused.
std::variant<Appcast, FeedFailure> parseFeed(std::string_view xml);

// Text with its digit runs compared as numbers ("1.10" after "1.9"); <0, 0 or >0.
int compareVersions(std::string_view a, std::string_view b);

// Dotted system versions ("15.0", "14.6.1") against the machine's; none when `text` is no such
// version.
std::optional<int> compareWithSystem(std::string_view text);

// The machine's architecture as feeds name it ("arm64", "x86_64"); the simulated machine may say
// another (held by the process context, none goes back to the build's own).
std::string machineArchitecture();
void setMachineArchitecture(std::optional<std::string> architecture);

} // namespace platform::updater
