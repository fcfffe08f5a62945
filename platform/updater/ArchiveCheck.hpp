#pragma once
// The checks a downloaded archive passes before anything else is done with it: its length, its
// SHA-256 digest and the Ed25519 signature over its bytes. The file is mapped, not read into
// memory, so a large archive is never held twice. Any thread.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::updater {

enum class ArchiveCheck { passed, checksumMismatch, signatureMismatch };

// `sha256` in lower-case hex; `signature` and `publicKey` in base64 (empty or undecodable: the
// signature does not hold).
ArchiveCheck checkArchive(const std::filesystem::path& archive, long long length, std::string_view sha256,
                          std::string_view signature, std::string_view publicKey);

// Standard base64 with padding; none for anything else.
std::optional<std::vector<unsigned char>> decodeBase64(std::string_view text);

} // namespace platform::updater
