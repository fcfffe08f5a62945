#pragma once
// The JSON vocabularies of the model store: one object of token ids written in decimal to pieces,
// read, parsed and turned into text the same way by every recogniser that has one.

#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "Murmelix/JsonCoding.hpp"

namespace murmelix {

// The parsed file. Read failures throw the file-domain errors naming the file; a file that is not
// JSON throws the JSON reader's corrupt-file error with the parser's reason.
nlohmann::json readVocabularyJson(const std::filesystem::path& path);
// Called inside a catch block around the parsing and decoding of a store file's JSON: throws the
// JSON error being handled again as the same kind (nlohmann's parse, type or range error, its id
// kept), its message naming the file as given and what is wrong: "The data of the file “PATH”
// couldn’t be read because it isn’t valid JSON: parse error at line L, column C: …", or "… because
// it isn’t in the correct format: …" for a value of the wrong shape. Any other error passes on.
[[noreturn]] void rethrowNamingJsonFile(const std::filesystem::path& path);
using JsonCoding::jsonErrorReason;
using JsonCoding::quotedStoreFile;

// An optional sign, then ASCII digits only, within the id's range; none for any other key.
std::optional<std::int64_t> vocabularyKeyId(std::string_view key);
// Every word-start mark "▁" as a space.
std::string withWordStartsAsSpaces(std::string_view text);

} // namespace murmelix
