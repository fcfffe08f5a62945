/*
 * Sends bytes to standard error or standard output, or to a replacement function when one is
 * installed for that stream. The public writers look up the replacement first and fall back to a
 * write loop on the descriptor. Both replacements share one context-held struct and one mutex,
 * which is released before a writer runs.
 */
#include "platform/system/StandardStreams.hpp"

#include <cerrno>
#include <memory>
#include <mutex>
#include <system_error>

#include <unistd.h>

#include "platform/context/ProcessContext.hpp"

namespace platform::system {

namespace {

// Held by the process context: a reset puts the real descriptors back.
struct StandardStreams {
    std::mutex m;
    std::shared_ptr<const StreamWriter> error;
    std::shared_ptr<const StreamWriter> output;
};

StandardStreams& streams() { return ProcessContext::current().get<StandardStreams>(); }

std::optional<WriteError> writeDescriptor(int fd, std::string_view bytes) {
    // A short write to a pipe goes on where it stopped, as the system's file handle does.
    while (!bytes.empty()) {
        // Of 10 bytes a write may take 4; those are dropped from the front and the next call
        // offers the other 6. Empty input makes no call and counts as success.
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return WriteError{std::error_code(errno, std::generic_category()).message()};
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return std::nullopt;
}

std::shared_ptr<const StreamWriter> installed(std::shared_ptr<const StreamWriter> StandardStreams::*which) {
    auto& s = streams();
    std::lock_guard lock(s.m);
    // The returned copy keeps the writer alive for the call even if another thread replaces it
    // meanwhile.
    return s.*which;
}

void install(std::shared_ptr<const StreamWriter> StandardStreams::*which, StreamWriter writer) {
    auto& s = streams();
    std::lock_guard lock(s.m);
    s.*which = writer ? std::make_shared<const StreamWriter>(std::move(writer)) : nullptr;
}

} // namespace

std::optional<WriteError> writeStandardError(std::string_view bytes) {
    if (auto writer = installed(&StandardStreams::error)) return (*writer)(bytes);
    return writeDescriptor(STDERR_FILENO, bytes);
}

std::optional<WriteError> writeStandardOutput(std::string_view bytes) {
    if (auto writer = installed(&StandardStreams::output)) return (*writer)(bytes);
    return writeDescriptor(STDOUT_FILENO, bytes);
}

void setStandardErrorWriter(StreamWriter writer) { install(&StandardStreams::error, std::move(writer)); }
void setStandardOutputWriter(StreamWriter writer) { install(&StandardStreams::output, std::move(writer)); }

} // namespace platform::system
