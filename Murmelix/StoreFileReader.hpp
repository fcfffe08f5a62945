#pragma once
// Reading a small file of the model store, where a download or anyone else may have put anything.

#include <cstddef>
#include <filesystem>
#include <string>

#include "platform/system/Files.hpp"

namespace murmelix {

// The whole of a regular file up to `limit` bytes, without waiting on a FIFO; links are followed only
// when `links` says so. Failures throw the file-domain errors a caller shows, naming the file as given.
std::string readStoreFile(const std::filesystem::path& path, std::size_t limit,
                          platform::system::Links links);

} // namespace murmelix
