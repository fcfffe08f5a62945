#pragma once
// The JSON vocabularies of the model store: one object of token ids written in decimal to pieces,
// read, parsed and turned into text the same way by every recogniser that has one.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace murmelix {

// The parsed file. Read failures throw the file-domain errors naming the file; a file that is not
// JSON throws the JSON reader's corrupt-file error with the parser's reason.
nlohmann::json readVocabularyJson(const std::filesystem::path& path);
// An optional sign, then ASCII digits only, within the id's range; none for any other key.
std::optional<std::int64_t> vocabularyKeyId(std::string_view key);
// Every word-start mark "▁" as a space.
std::string withWordStartsAsSpaces(std::string_view text);
// Space separators and tabs trimmed from both ends; line breaks stay.
std::string trimmedAtEnds(std::string text);

} // namespace murmelix
