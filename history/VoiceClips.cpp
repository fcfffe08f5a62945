#include "history/VoiceClips.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <string_view>
#include <system_error>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/core.h>

#include "history/HistoryKey.hpp"
#include "platform/audio/PCMBuffer.hpp"
#include "platform/context/ProcessContext.hpp"
#include "platform/crypto/AesGcm.hpp"
#include "platform/foundation/ByteCountFormatter.hpp"
#include "platform/foundation/FileLocations.hpp"
#include "platform/foundation/UUID.hpp"
#include "platform/system/FileLock.hpp"
#include "platform/system/Files.hpp"
#include "settings/AppSettings.hpp"
#include "settings/Log.hpp"

namespace quorvel::VoiceClips {

namespace {

namespace fs = std::filesystem;

constexpr double clipSampleRate = 16000;
constexpr mode_t clipMode = 0600;
// How much of an encoded file is read and sealed at a time.
constexpr std::size_t clipReadPiece = 256 * 1024;

// The temporary audio file of one save, made new and owner-only before the encoder writes it, held
// under its lock while it is used (so that another copy's start-up sweep leaves it), and removed
// whatever the save's outcome.
class ClipTemporaryFile {
  public:
    explicit ClipTemporaryFile(fs::path path) : path_(std::move(path)) {
        errno = 0;
        held_ = platform::system::HeldPath::createFile(path_);
        if (held_ && ::fchmod(held_->fileDescriptor(), clipMode) != 0) held_.reset();
        error_ = errno;
        // Made but not held or not narrowed to 0600: still ours to remove. A file that was there is not.
        if (!held_ && error_ != EEXIST) clipRemoveQuietly(path_);
    }
    ~ClipTemporaryFile() {
        // Removed while still held: a sweep never finds it free under this name.
        if (held_) clipRemoveQuietly(path_);
    }
    ClipTemporaryFile(const ClipTemporaryFile&) = delete;
    ClipTemporaryFile& operator=(const ClipTemporaryFile&) = delete;
    const fs::path& path() const { return path_; }
    bool created() const { return held_ != nullptr; }
    int error() const { return error_; }

  private:
    static void clipRemoveQuietly(const fs::path& path) {
        std::error_code ignored;
        fs::remove(path, ignored);
    }
    fs::path path_;
    std::unique_ptr<platform::system::HeldPath> held_;
    int error_ = 0;
};

std::optional<std::string> clipFreshUuid() {
    try {
        return platform::foundation::UUID().uuidString();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The samples as AAC in an MPEG-4 audio file at `path`, read back whole.
std::optional<std::vector<std::uint8_t>> clipEncodedAac(std::span<const float> samples,
                                                        const fs::path& path) {
    if (samples.size() > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    auto buffer = platform::audio::PCMBuffer::makeMonoFloat(clipSampleRate, samples);
    if (!buffer) return std::nullopt;
    try {
        auto writer = platform::audio::AudioFile::openForWriting(path, encoderSettings());
        if (const auto& probe = platform::ProcessContext::current().get<EncodingProbe>().writerOpened)
            probe(path);
        writer->write(*buffer);
        // The container's last boxes are written when the writer closes: only then is the file whole.
        writer->close();
    } catch (const std::exception& error) {
        qvLog("аудио диктовки: кодирование не удалось ({})", qvLogValue(error.what()));
        return std::nullopt;
    }
    return platform::system::bytesOf(platform::system::readOwnFile(path, platform::system::OwnFile::clip));
}

// The reason a clip's file could not be written, as the file system gave it.
std::string clipWriteFailure(const fs::path& file, int error) {
    std::string text = "The file \u201c" + file.filename().string() +
                       "\u201d couldn\u2019t be saved in the folder \u201c" +
                       file.parent_path().filename().string() + "\u201d";
    if (error != 0) text += std::string(": ") + std::strerror(error);
    return text;
}

// Where a clip's plain bytes come from, a piece at a time: an empty piece at the end, none when the
// source fails.
using ClipPieces = std::function<std::optional<std::span<const std::uint8_t>>()>;

// Seals the pieces as they come and writes them as a new clip (created with mode 0600, then renamed
// into place), so a long clip is never held whole; answers its id and size. Each failure is logged
// with the caller's prefix ("аудио диктовки: ", "аудио импорта: ").
std::optional<std::pair<std::string, std::size_t>>
clipSealAndWrite(const std::vector<std::uint8_t>& key, const ClipPieces& next, std::string_view prefix) {
    std::optional<platform::crypto::AesGcmSealer> sealer;
    try {
        sealer.emplace(key);
    } catch (const std::exception& error) {
        qvLog("{}не зашифровать ({})", prefix, qvLogValue(error.what()));
        return std::nullopt;
    }
    // The clip's id is new: the temporary file's name is never reused.
    auto id = clipFreshUuid();
    if (!id) return std::nullopt;
    const auto sealedFile = file(*id);
    if (!sealedFile) return std::nullopt;

    std::optional<std::string> cipherFailure;
    std::optional<int> sourceFailure;
    std::size_t written = 0;
    std::vector<std::uint8_t> sealed;
    auto put = [&](int fd, std::span<const std::uint8_t> bytes) {
        written += bytes.size();
        return platform::system::writeAll(
            fd, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    };
    errno = 0;
    const bool ok = platform::system::writeFileAtomically(*sealedFile, clipMode, [&](int fd) {
        if (!put(fd, sealer->nonce())) return false;
        try {
            for (;;) {
                const auto piece = next();
                if (!piece) {
                    sourceFailure = errno;
                    return false;
                }
                if (piece->empty()) break;
                sealed.resize(piece->size());
                sealer->update(*piece, sealed.data());
                if (!put(fd, sealed)) return false;
            }
            return put(fd, sealer->finish());
        } catch (const std::exception& error) {
            cipherFailure = error.what();
            return false;
        }
    });
    if (!ok) {
        if (cipherFailure)
            qvLog("{}не зашифровать ({})", prefix, qvLogValue(*cipherFailure));
        else if (sourceFailure)
            qvLog("{}не прочитать ({})", prefix, qvLogValue(std::strerror(*sourceFailure)));
        else
            qvLog("{}не зашифровать ({})", prefix, clipWriteFailure(*sealedFile, errno));
        return std::nullopt;
    }
    return std::pair{std::move(*id), written};
}

// The bytes as one piece.
ClipPieces clipPiecesOf(std::span<const std::uint8_t> bytes) {
    return [bytes, given = false]() mutable -> std::optional<std::span<const std::uint8_t>> {
        if (given) return std::span<const std::uint8_t>();
        given = true;
        return bytes;
    };
}

bool clipIsUuid(std::string_view text) {
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool ok = (i == 8 || i == 13 || i == 18 || i == 23)
                            ? c == '-'
                            : (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
        if (!ok) return false;
    }
    return true;
}

// The temporary audio files of the voice half, each "<prefix><UUID>.m4a": a dictation's clip ("qv-"),
// an import's clip ("qv-import-") and a call's clip or merged audio ("qv-call-").
bool clipIsTemporaryAudio(std::string_view name) {
    constexpr std::string_view extension = ".m4a";
    for (const std::string_view prefix : {"qv-", "qv-import-", "qv-call-"})
        if (name.size() == prefix.size() + 36 + extension.size() && name.starts_with(prefix) &&
            name.ends_with(extension) && clipIsUuid(name.substr(prefix.size(), 36)))
            return true;
    return false;
}

// Twelve lower-case hex digits: the suffix writeFileAtomically gives its temporary file.
bool clipIsAtomicSuffix(std::string_view suffix) {
    return suffix.size() == 12 && std::all_of(suffix.begin(), suffix.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

// ".<UUID>.enc.tmp-<12 lower-case hex digits>": a clip's file as writeFileAtomically names it before
// the rename.
bool clipIsUnrenamedClip(std::string_view name) {
    constexpr std::string_view middle = ".enc.tmp-";
    return name.size() == 1 + 36 + middle.size() + 12 && name[0] == '.' && clipIsUuid(name.substr(1, 36)) &&
           name.substr(37, middle.size()) == middle && clipIsAtomicSuffix(name.substr(37 + middle.size()));
}

// ".history.enc.tmp-<12 lower-case hex digits>": a whole sealed history that a kill kept from its
// rename, as large as the history itself.
bool clipIsUnrenamedHistory(std::string_view name) {
    constexpr std::string_view start = ".history.enc.tmp-";
    return name.starts_with(start) && clipIsAtomicSuffix(name.substr(start.size()));
}

// Removes the folder's regular files of this user whose names match and that no live process holds
// (its flock is free); a link, a folder, another user's file of such a name (the shared temporary
// folder is everyone's) or a file a running copy holds is left alone.
std::size_t clipRemoveOwnFiles(const fs::path& dir, bool (*matches)(std::string_view)) {
    if (dir.empty()) return 0;
    const int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) return 0;
    DIR* listing = ::fdopendir(dirFd);
    if (!listing) {
        ::close(dirFd);
        return 0;
    }
    std::size_t removed = 0;
    while (const dirent* entry = ::readdir(listing)) {
        if (!matches(entry->d_name)) continue;
        struct stat st {};
        if (::fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
            st.st_uid != ::geteuid())
            continue;
        // Without waiting on a FIFO put in its place meanwhile; removed under the lock, so that a
        // maker that has just created it sees it gone and makes another.
        const int fd = ::openat(dirFd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat opened {};
        const bool same =
            ::fstat(fd, &opened) == 0 && opened.st_dev == st.st_dev && opened.st_ino == st.st_ino;
        if (same && ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::unlinkat(dirFd, entry->d_name, 0) == 0)
            ++removed;
        ::close(fd);
    }
    ::closedir(listing);
    return removed;
}

// The ".enc" entries of the clip folder; none when it cannot be listed.
std::optional<std::vector<fs::path>> clipFiles() {
    std::error_code ec;
    fs::directory_iterator it(folder(), ec);
    if (ec) return std::nullopt;
    std::vector<fs::path> out;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        if (it->path().extension() == ".enc") out.push_back(it->path());
    }
    return out;
}

} // namespace

const platform::audio::AudioFileSettings& encoderSettings() {
    static const platform::audio::AudioFileSettings settings{platform::audio::audioFormatMPEG4AAC,
                                                             clipSampleRate, 1, 16000};
    return settings;
}

fs::path folder() { return HistoryKey::clipFolder(); }

std::optional<fs::path> file(const std::string& id) {
    if (id.empty() || id == "." || id == ".." ||
        id.find_first_of(std::string_view("/\0", 2)) != std::string::npos)
        return std::nullopt;
    return folder() / (id + ".enc");
}

std::optional<Saved> save(std::span<const float> samples) {
    if (!AppSettings::shared().voiceSaveAudio()) return std::nullopt;
    return saveIgnoringSetting(samples);
}

std::optional<Saved> saveIgnoringSetting(std::span<const float> samples) {
    if (samples.empty()) return std::nullopt;
    auto key = HistoryKey::clipKey();
    if (!key) return std::nullopt;

    auto name = clipFreshUuid();
    if (!name) return std::nullopt;
    // The plain audio lies in a folder of ours alone, never in the shared temporary folder.
    const fs::path privateFolder = platform::foundation::FileLocations::privateTemporary();
    if (privateFolder.empty()) {
        qvLog("аудио диктовки: кодирование не удалось (no private temporary folder in \u201c{}\u201d)",
              qvLogValue(platform::foundation::FileLocations::temporary().string()));
        return std::nullopt;
    }
    ClipTemporaryFile temporary(privateFolder / ("qv-" + *name + ".m4a"));
    if (!temporary.created()) {
        qvLog("аудио диктовки: кодирование не удалось ({})",
              clipWriteFailure(temporary.path(), temporary.error()));
        return std::nullopt;
    }
    auto encoded = clipEncodedAac(samples, temporary.path());
    if (!encoded) return std::nullopt;

    auto written = clipSealAndWrite(*key, clipPiecesOf(*encoded), "аудио диктовки: ");
    if (!written) return std::nullopt;
    qvLog(fmt::format("аудио диктовки: сохранено {} КБ за {:.1f}с", written->second / 1024,
                      static_cast<double>(samples.size()) / clipSampleRate));
    return Saved{std::move(written->first), envelope(samples, 64)};
}

std::optional<Saved> saveEncoded(std::span<const std::uint8_t> bytes, std::vector<std::uint8_t> wave) {
    if (!AppSettings::shared().voiceSaveAudio() || bytes.empty()) return std::nullopt;
    auto key = HistoryKey::clipKey();
    if (!key) return std::nullopt;

    auto written = clipSealAndWrite(*key, clipPiecesOf(bytes), "аудио импорта: ");
    if (!written) return std::nullopt;
    qvLog(fmt::format("аудио импорта: сохранено {} КБ", written->second / 1024));
    return Saved{std::move(written->first), std::move(wave)};
}

std::optional<Saved> saveEncodedFile(const fs::path& encoded, std::vector<std::uint8_t> wave) {
    if (!AppSettings::shared().voiceSaveAudio()) return std::nullopt;
    const int fd = ::open(encoded.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        qvLog("аудио импорта: не прочитать ({})", qvLogValue(std::strerror(errno)));
        return std::nullopt;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size == 0) {
        ::close(fd);
        return std::nullopt;
    }
    auto key = HistoryKey::clipKey();
    if (!key) {
        ::close(fd);
        return std::nullopt;
    }
    std::vector<std::uint8_t> buffer(clipReadPiece);
    const ClipPieces next = [fd, &buffer]() -> std::optional<std::span<const std::uint8_t>> {
        for (;;) {
            const ssize_t got = ::read(fd, buffer.data(), buffer.size());
            if (got >= 0) return std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(got));
            if (errno != EINTR) return std::nullopt;
        }
    };
    auto written = clipSealAndWrite(*key, next, "аудио импорта: ");
    ::close(fd);
    if (!written) return std::nullopt;
    qvLog(fmt::format("аудио импорта: сохранено {} КБ", written->second / 1024));
    return Saved{std::move(written->first), std::move(wave)};
}

std::optional<std::vector<std::uint8_t>> data(const std::string& id) {
    const auto sealedFile = file(id);
    if (!sealedFile) return std::nullopt;
    auto key = HistoryKey::storageKey();
    if (!key) return std::nullopt;
    auto sealed = platform::system::bytesOf(
        platform::system::readOwnFile(*sealedFile, platform::system::OwnFile::clip));
    if (!sealed) return std::nullopt;
    return platform::crypto::openAesGcm(*key, *sealed);
}

bool exists(const std::string& id) {
    const auto sealedFile = file(id);
    std::error_code ec;
    return sealedFile && fs::exists(*sealedFile, ec);
}

void remove(const std::string& id) {
    const auto sealedFile = file(id);
    if (!sealedFile) return;
    std::error_code ignored;
    fs::remove(*sealedFile, ignored);
}

void deleteAll() {
    auto files = clipFiles();
    if (!files) return;
    for (const auto& clip : *files) {
        std::error_code ignored;
        fs::remove(clip, ignored);
    }
}

std::size_t keepOnly(const std::set<std::string>& ids) {
    auto files = clipFiles();
    if (!files) return 0;
    std::size_t removed = 0;
    for (const auto& clip : *files) {
        if (ids.count(clip.stem().string())) continue;
        std::error_code ec;
        if (fs::remove(clip, ec)) ++removed;
    }
    if (removed >= 1) qvLog(fmt::format("аудио диктовки: убрано {} осиротевших клипов", removed));
    return removed;
}

std::uint64_t totalBytes() {
    std::error_code ec;
    fs::directory_iterator it(folder(), ec);
    if (ec) return 0;
    std::uint64_t total = 0;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        std::error_code sizeError;
        const auto size = it->file_size(sizeError);
        // A folder or an entry that went away counts nothing.
        if (!sizeError) total += size;
    }
    return total;
}

std::size_t removeLeftovers() {
    namespace FileLocations = platform::foundation::FileLocations;
    return clipRemoveOwnFiles(FileLocations::privateTemporary(), clipIsTemporaryAudio) +
           clipRemoveOwnFiles(FileLocations::temporary(), clipIsTemporaryAudio) +
           clipRemoveOwnFiles(folder(), clipIsUnrenamedClip) +
           clipRemoveOwnFiles(HistoryKey::dataDirectory(), clipIsUnrenamedHistory);
}

std::string humanSize(std::uint64_t bytes) {
    return platform::foundation::ByteCountFormatter::kilobytesOrMegabytes(bytes);
}

std::vector<std::uint8_t> envelope(std::span<const float> samples, std::size_t buckets) {
    const std::size_t n = samples.size();
    if (n == 0) return {};
    buckets = std::max<std::size_t>(buckets, 1);
    const std::size_t step = std::max<std::size_t>(n / buckets, 1);

    std::vector<float> peaks;
    peaks.reserve(std::min(n, buckets));
    for (std::size_t start = 0; peaks.size() < buckets && start < n;) {
        const std::size_t end = std::min(n, start + step);
        float peak = 0;
        for (std::size_t i = start; i < end; ++i) peak = std::max(peak, std::fabs(samples[i]));
        peaks.push_back(peak);
        start = end;
    }

    const float loudest = *std::max_element(peaks.begin(), peaks.end());
    std::vector<std::uint8_t> levels(peaks.size(), 0);
    if (!(loudest > 0.0001f)) return levels;
    for (std::size_t i = 0; i < peaks.size(); ++i) {
        // The square root lifts the quiet parts; the loudest bucket is always 15.
        const float level = std::round(std::sqrt(peaks[i] / loudest) * 15.0f);
        levels[i] = static_cast<std::uint8_t>(std::clamp(level, 0.0f, 15.0f));
    }
    return levels;
}

} // namespace quorvel::VoiceClips
