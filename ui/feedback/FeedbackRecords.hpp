#pragma once
// What the feedback window keeps of a chosen file and of a file the service still waits for.

#include <cstdint>
#include <filesystem>
#include <string>

namespace quorvel {

struct FeedbackAttachment {
    std::filesystem::path url;
    std::string type;      // content type judged when the file was chosen
    std::int64_t size = 0; // bytes, read when the file was chosen
    bool operator==(const FeedbackAttachment&) const = default;
};

struct FeedbackPendingUpload {
    std::string token; // from the message's reply
    std::string type;
    std::filesystem::path url;
    // Declared when the file was chosen: the upload sends exactly this many bytes or nothing.
    std::int64_t size = 0;
    bool operator==(const FeedbackPendingUpload&) const = default;
};

} // namespace quorvel
