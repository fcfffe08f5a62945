#pragma once
// The feedback service's two requests: the message (JSON) and the attached file (streamed), made
// off the main thread and answered on the main queue.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/URL.hpp"
#include "platform/net/Transport.hpp"
#include "ui/feedback/FeedbackRecords.hpp"

namespace quorvel {

struct FeedbackMessage {
    std::string text;    // already trimmed, at least 3 characters
    std::string version; // the bundle's short version, "?" when it has none
    std::optional<std::string> contact;
    std::optional<std::string> diag;
    std::optional<FeedbackAttachment> attachment; // declared only: its type and size
};

// The compact JSON body; none when it cannot be encoded (text that is not UTF-8): such a message
// is not sent at all.
std::optional<std::string> feedbackMessageBody(const FeedbackMessage& message);

inline constexpr double feedbackMessageTimeout = 15.0;
inline constexpr std::int64_t feedbackMaxReplyBytes = 64 * 1024;

// The message's POST: JSON, 15 s, no redirects (anything but a 2xx answer is a failure, and the
// body goes nowhere else).
platform::net::Request feedbackMessageRequest(const platform::foundation::URL& endpoint);

class FeedbackClient {
  public:
    using MessageDone = std::function<void(bool ok, std::optional<std::string> token)>;
    using UploadDone = std::function<void(bool ok)>;

    virtual ~FeedbackClient() = default;
    // Both return at once; `done` runs later on the main queue. The message is taken by any 2xx
    // answer (one whose body is too long to read carries no token), the file by status 200.
    virtual void sendMessage(std::string body, MessageDone done) = 0;
    // The file is opened once, without following a link, and sent only while it is a regular file
    // of exactly the declared size within its type's limit.
    virtual void upload(FeedbackPendingUpload upload, UploadDone done) = 0;
};

// Through `transport` (none: libcurl), to the policy's endpoints.
std::shared_ptr<FeedbackClient>
makeFeedbackClient(std::shared_ptr<platform::net::Transport> transport = nullptr);

} // namespace quorvel
