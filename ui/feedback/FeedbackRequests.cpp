#include "ui/feedback/FeedbackRequests.hpp"

#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "platform/dispatch/Dispatch.hpp"
#include "platform/net/CurlTransport.hpp"
#include "ui/feedback/FeedbackAttachmentPolicy.hpp"
#include "ui/feedback/FeedbackReport.hpp"

namespace quorvel {

namespace {

using platform::dispatch::QoS;
using platform::dispatch::Queue;
namespace Policy = FeedbackAttachmentPolicy;

using platform::net::TransportErrorCode;

// The status of the answer, also of one whose body was more than the request reads.
std::optional<int> answerStatus(const platform::net::Result<platform::net::Response>& result) {
    if (result.ok()) return result.value().statusCode;
    if (result.error().code() == TransportErrorCode::dataLengthExceedsMaximum)
        return result.error().statusCode();
    return std::nullopt;
}

// The service took the message: any 2xx answer, however long its body.
bool messageTaken(const platform::net::Result<platform::net::Response>& result) {
    const auto status = answerStatus(result);
    return status && *status >= 200 && *status <= 299;
}

// The file arrived: status 200; its body is never read.
bool uploadTaken(const platform::net::Result<platform::net::Response>& result) {
    return answerStatus(result) == 200;
}

// The file as it is now, opened once: a descriptor only for a regular file (not through a link)
// whose size is still the declared one and within its limit.
int openForUpload(const FeedbackPendingUpload& upload) {
    const int fd = ::open(upload.url.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return -1;
    struct stat st {};
    const bool fits = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && upload.size >= 1 &&
                      static_cast<std::int64_t>(st.st_size) == upload.size &&
                      upload.size <= Policy::limit(upload.type);
    if (!fits) {
        ::close(fd);
        return -1;
    }
    return fd;
}

class TransportFeedbackClient final : public FeedbackClient {
  public:
    explicit TransportFeedbackClient(std::shared_ptr<platform::net::Transport> transport)
        : transport_(std::move(transport)) {}

    void sendMessage(std::string body, MessageDone done) override {
        const auto url = Policy::endpoint();
        if (!url) return finish(std::move(done), false, std::nullopt);
        // The job holds the transport only: a window that goes away meanwhile is none of its business.
        Queue::global(QoS::userInitiated)
            .async([transport = transport_, request = feedbackMessageRequest(*url), body = std::move(body),
                    done = std::move(done)]() mutable {
                auto result = transport->post(request, std::move(body));
                const bool ok = messageTaken(result);
                // A body too long to read holds no token the window can use.
                std::optional<std::string> token;
                if (ok && result.ok() && !result.value().body.empty())
                    token = Policy::uploadToken(result.value().body);
                finish(std::move(done), ok, std::move(token));
            });
    }

    void upload(FeedbackPendingUpload upload, UploadDone done) override {
        const auto url = Policy::uploadEndpoint();
        if (!url || !Policy::isUsableToken(upload.token)) return finish(std::move(done), false);
        auto request = Policy::uploadRequest(upload.token, upload.type, *url);
        Queue::global(QoS::userInitiated)
            .async([transport = transport_, request = std::move(request), upload = std::move(upload),
                    done = std::move(done)]() mutable {
                const int fd = openForUpload(upload);
                if (fd < 0) return finish(std::move(done), false);
                auto result = transport->upload(request, fd, upload.size);
                ::close(fd);
                finish(std::move(done), uploadTaken(result));
            });
    }

  private:
    static void finish(MessageDone done, bool ok, std::optional<std::string> token) {
        if (!done) return;
        Queue::main().async(
            [done = std::move(done), ok, token = std::move(token)]() mutable { done(ok, std::move(token)); });
    }
    static void finish(UploadDone done, bool ok) {
        if (!done) return;
        Queue::main().async([done = std::move(done), ok] { done(ok); });
    }

    std::shared_ptr<platform::net::Transport> transport_;
};

} // namespace

std::optional<std::string> feedbackMessageBody(const FeedbackMessage& message) {
    nlohmann::json body = {
        {"text", message.text},
        {"version", message.version.empty() ? std::string("?") : message.version},
        {"kind", "feedback"},
    };
    if (message.contact) {
        std::string contact = FeedbackReport::trimmedContact(*message.contact);
        if (!contact.empty()) body["contact"] = std::move(contact);
    }
    if (message.diag) body["diag"] = *message.diag;
    if (message.attachment)
        body["attachment"] = Policy::declaration(message.attachment->type, message.attachment->size);
    try {
        return body.dump(); // strict: text that is not UTF-8 throws
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

platform::net::Request feedbackMessageRequest(const platform::foundation::URL& endpoint) {
    platform::net::Request request(endpoint);
    request.headers = {{"Content-Type", "application/json"}};
    request.timeout = feedbackMessageTimeout;
    request.maxRedirects = 0;
    request.maxBodyBytes = feedbackMaxReplyBytes;
    return request;
}

std::shared_ptr<FeedbackClient> makeFeedbackClient(std::shared_ptr<platform::net::Transport> transport) {
    if (!transport) transport = std::make_shared<platform::net::CurlTransport>();
    return std::make_shared<TransportFeedbackClient>(std::move(transport));
}

} // namespace quorvel
