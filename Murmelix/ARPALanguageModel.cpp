#include "Murmelix/ARPALanguageModel.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <fmt/format.h>

#include "Murmelix/CancellationError.hpp"
#include "platform/text/Text.hpp"

namespace murmelix {

namespace {

const AppLogger& arpaLogger() {
    static const AppLogger logger("ARPALanguageModel");
    return logger;
}

// A line as read: its bytes, or the first of them when it was longer than the reader keeps.
struct ReadLine {
    std::string bytes;
    bool tooLong = false;
};

// The file's lines, from blocks of 65,536 bytes read through one handle that closes with it.
class ARPALineReader {
  public:
    static constexpr std::size_t chunkSize = 65536;

    // Opened without waiting for a FIFO's writer, and kept only when the opened file is a regular
    // one: a device or a FIFO could feed the reader for ever.
    ARPALineReader(const std::filesystem::path& path, const platform::dispatch::CancellationToken& cancel)
        : cancel_(cancel) {
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
        if (fd_ < 0) {
            // A socket cannot be opened at all.
            notAFile_ = errno == ENXIO;
            return;
        }
        struct stat status {};
        const bool examined = ::fstat(fd_, &status) == 0;
        if (!examined || !S_ISREG(status.st_mode)) {
            notAFile_ = examined;
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~ARPALineReader() {
        if (fd_ >= 0) ::close(fd_);
    }
    ARPALineReader(const ARPALineReader&) = delete;
    ARPALineReader& operator=(const ARPALineReader&) = delete;

    bool isOpen() const { return fd_ >= 0; }
    // Not opened because the path is a folder, FIFO, socket or device.
    bool notAFile() const { return notAFile_; }

    // The next line without its line feed, or none at the end of the file. A read error ends the
    // file as an empty read would.
    std::optional<ReadLine> readLine() {
        for (;;) {
            const std::size_t feed = buffer_.find('\n', start_);
            if (feed != std::string::npos) {
                ReadLine line = takeLine(feed);
                start_ = feed + 1;
                return line;
            }
            if (eof_) {
                if (start_ == buffer_.size() && !discarding_) return std::nullopt;
                ReadLine line = takeLine(buffer_.size());
                buffer_.clear();
                start_ = 0;
                return line;
            }
            // Compact what was returned, and stop keeping a line that has grown past the limit.
            buffer_.erase(0, start_);
            start_ = 0;
            if (buffer_.size() > ARPALanguageModel::maxLineBytes) {
                if (!discarding_) head_ = buffer_.substr(0, 80);
                discarding_ = true;
                buffer_.clear();
            }
            readChunk();
        }
    }

  private:
    ReadLine takeLine(std::size_t end) {
        if (discarding_) {
            discarding_ = false;
            return {std::move(head_), true};
        }
        return {buffer_.substr(start_, end - start_), false};
    }

    void readChunk() {
        if (cancel_.isCancelled()) throw CancellationError();
        const std::size_t had = buffer_.size();
        buffer_.resize(had + chunkSize);
        for (;;) {
            const ssize_t got = ::read(fd_, buffer_.data() + had, chunkSize);
            if (got < 0 && errno == EINTR) continue;
            buffer_.resize(had + static_cast<std::size_t>(std::max<ssize_t>(got, 0)));
            if (got <= 0) eof_ = true;
            return;
        }
    }

    const platform::dispatch::CancellationToken& cancel_;
    int fd_ = -1;
    bool notAFile_ = false;
    std::string buffer_;
    std::size_t start_ = 0;
    bool eof_ = false;
    bool discarding_ = false;
    std::string head_;
};

// The line's bytes as a log can show them: control characters but the tab, and bytes that are not
// UTF-8, as \xHH.
std::string shown(std::string_view bytes) {
    std::string out;
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        std::size_t length = byte < 0x80 ? 1 : byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
        if (i + length > bytes.size() || !platform::text::isValidUtf8(bytes.substr(i, length))) length = 0;
        if (length == 0 || (length == 1 && ((byte < 0x20 && byte != '\t') || byte == 0x7F))) {
            out += fmt::format("\\x{:02X}", byte);
            ++i;
        } else {
            out.append(bytes.substr(i, length));
            i += length;
        }
    }
    return out;
}

void skipMalformed(std::string_view shownLine) {
    arpaLogger().warning(std::string("Skipping malformed ARPA line: ") + std::string(shownLine));
}

std::vector<std::string_view> fields(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        const std::size_t begin = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
        if (i > begin) out.push_back(line.substr(begin, i - begin));
    }
    return out;
}

// A whole field as one finite decimal number (exponents allowed). "nan" and "inf" are no
// probability: an entry of +inf would outweigh everything the search hears.
std::optional<float> number(std::string_view field) {
    if (field.starts_with('+')) field.remove_prefix(1);
    float value = 0;
    const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
    if (error != std::errc() || end != field.data() + field.size() || field.empty() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// A field that spells "nan" or "inf" in any of the parser's forms.
bool arpaNotFinite(std::string_view field) {
    if (field.starts_with('+') || field.starts_with('-')) field.remove_prefix(1);
    float value = 0;
    const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
    return error == std::errc() && end == field.data() + field.size() && !field.empty() &&
           !std::isfinite(value);
}

float backoffOf(const std::vector<std::string_view>& parts, std::size_t at) {
    if (parts.size() <= at) return 0;
    const auto value = number(parts[at]);
    return value ? *value * ARPALanguageModel::log10ToNat : 0;
}

} // namespace

ARPAError ARPAError::cannotOpen(const std::string& path) {
    return ARPAError(ARPAErrorKind::cannotOpen, "Cannot open ARPA file: " + path);
}

ARPAError ARPAError::cannotOpen(const std::string& path, const std::string& reason) {
    return ARPAError(ARPAErrorKind::cannotOpen, fmt::format("Cannot open ARPA file: {} ({})", path, reason));
}

ARPALanguageModel ARPALanguageModel::load(const std::filesystem::path& path,
                                          const platform::dispatch::CancellationToken& cancel) {
    ARPALineReader reader(path, cancel);
    if (reader.notAFile())
        throw ARPAError::cannotOpen(path.string(), "a folder, FIFO, socket or device, not a file");
    if (!reader.isOpen()) throw ARPAError::cannotOpen(path.string());
    ARPALanguageModel model;
    std::string section;
    while (auto read = reader.readLine()) {
        if (read->tooLong) {
            skipMalformed(shown(read->bytes) + fmt::format("… (longer than {} bytes)", maxLineBytes));
            continue;
        }
        // A damaged line is skipped, not taken for the end of the file: the model would lose
        // everything after it while the load reported success.
        if (!platform::text::isValidUtf8(read->bytes)) {
            skipMalformed(shown(read->bytes));
            continue;
        }
        const std::string_view line = platform::text::trimmedWhitespaceAndNewlines(read->bytes);
        if (line.empty() || line.starts_with("\\data\\")) continue;
        if (line == "\\end\\") break;
        if (line.starts_with('\\')) {
            section = std::string(line);
            continue;
        }
        if (line.starts_with("ngram ")) continue;
        const auto parts = fields(line);
        const auto logProb = parts.empty() ? std::nullopt : number(parts[0]);
        // The back-off's place: after the n-gram's words.
        const std::size_t backoffAt = section == "\\1-grams:" ? 2 : section == "\\2-grams:" ? 3 : 0;
        if (!logProb || (backoffAt > 0 && parts.size() > backoffAt && arpaNotFinite(parts[backoffAt]))) {
            skipMalformed(shown(line));
            continue;
        }
        const float natural = *logProb * log10ToNat;
        if (section == "\\1-grams:") {
            if (parts.size() < 2) continue;
            model.unigrams_[std::string(parts[1])] = Entry{natural, backoffOf(parts, 2)};
            if (parts[1] == unknownWord) model.unknownLogProb_ = natural;
        } else if (section == "\\2-grams:") {
            if (parts.size() < 3) continue;
            model.bigrams_[std::string(parts[1])][std::string(parts[2])] =
                Entry{natural, backoffOf(parts, 3)};
        }
    }
    return model;
}

float ARPALanguageModel::score(std::string_view word, const std::optional<std::string>& prev) const {
    const std::string key(word);
    float backoff = 0;
    if (prev) {
        if (const auto first = bigrams_.find(*prev); first != bigrams_.end()) {
            if (const auto pair = first->second.find(key); pair != first->second.end())
                return pair->second.logProb;
        }
        if (const auto previous = unigrams_.find(*prev); previous != unigrams_.end())
            backoff = previous->second.backoff;
    }
    const auto unigram = unigrams_.find(key);
    return backoff + (unigram != unigrams_.end() ? unigram->second.logProb : unknownLogProb_);
}

} // namespace murmelix
