#include "platform/audio/Player.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <limits>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/dispatch/Dispatch.hpp"
#include "platform/foundation/NotificationCenter.hpp"
#include "platform/system/SystemLog.hpp"

namespace platform::audio {

namespace {

std::uint64_t be(const unsigned char* p, int bytes) {
    std::uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v = (v << 8) | p[i];
    return v;
}

bool readAt(int fd, std::uint64_t at, unsigned char* out, std::size_t n) {
    std::size_t got = 0;
    while (got < n) {
        const ssize_t r = ::pread(fd, out + got, n - got, static_cast<off_t>(at + got));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        got += static_cast<std::size_t>(r);
    }
    return true;
}

struct Box {
    std::uint64_t payload = 0; // where the box's contents begin
    std::uint64_t end = 0;
};

// The first box of a type among the boxes from `at` to `limit`; none when a box header is cut
// short or claims more than its parent holds.
std::optional<Box> findBox(int in, std::uint64_t at, std::uint64_t limit, const char (&type)[5]) {
    while (at < limit) {
        if (limit - at < 8) return std::nullopt;
        unsigned char head[16];
        if (!readAt(in, at, head, 8)) return std::nullopt;
        std::uint64_t size = be(head, 4);
        std::uint64_t header = 8;
        if (size == 1) {
            if (limit - at < 16 || !readAt(in, at + 8, head + 8, 8)) return std::nullopt;
            size = be(head + 8, 8);
            header = 16;
        } else if (size == 0) {
            size = limit - at; // runs to the end of its parent
        }
        if (size < header || size > limit - at) return std::nullopt;
        if (std::memcmp(head + 4, type, 4) == 0) return Box{at + header, at + size};
        at += size;
    }
    return std::nullopt;
}

// The movie is opened without waiting and read only when the descriptor is a regular file, so that
// a FIFO put in its place can't stall the main queue. Anything but a missing file is logged.
class MovieFile {
  public:
    explicit MovieFile(const std::filesystem::path& file)
        : fd_(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY)) {
        if (fd_ < 0) {
            const int error = errno;
            if (error != ENOENT && error != ENOTDIR)
                system::applicationLog("видео: файл " + file.filename().string() + " не открылся (" +
                                       std::strerror(error) + ")");
            return;
        }
        struct stat st {};
        if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
            system::applicationLog("видео: на месте файла " + file.filename().string() +
                                   " не обычный файл (папка, FIFO или устройство) — не читается");
            ::close(fd_);
            fd_ = -1;
            return;
        }
        size_ = static_cast<std::uint64_t>(st.st_size);
    }
    ~MovieFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    MovieFile(const MovieFile&) = delete;
    MovieFile& operator=(const MovieFile&) = delete;

    int fd() const { return fd_; }
    std::uint64_t size() const { return size_; }

  private:
    int fd_ = -1;
    std::uint64_t size_ = 0;
};

} // namespace

std::optional<double> movieDuration(const std::filesystem::path& file) {
    const MovieFile movie(file);
    if (movie.fd() < 0) return std::nullopt;
    const int in = movie.fd();
    auto moov = findBox(in, 0, movie.size(), "moov");
    if (!moov) return std::nullopt;
    auto mvhd = findBox(in, moov->payload, moov->end, "mvhd");
    if (!mvhd) return std::nullopt;

    // Version and flags, the creation and modification times, the time scale, the duration: the
    // times and the duration are 32 bits wide in version 0 and 64 bits in version 1.
    std::array<unsigned char, 32> b{};
    std::uint64_t available = mvhd->end - mvhd->payload;
    if (available < 1 || !readAt(in, mvhd->payload, b.data(), 1)) return std::nullopt;
    int version = b[0];
    std::size_t need = version == 0 ? 20 : version == 1 ? 32 : 0;
    if (need == 0 || available < need || !readAt(in, mvhd->payload, b.data(), need)) return std::nullopt;
    std::uint64_t timescale = version == 0 ? be(&b[12], 4) : be(&b[20], 4);
    std::uint64_t duration = version == 0 ? be(&b[16], 4) : be(&b[24], 8);
    // All ones: the length is unknown.
    std::uint64_t unknown = version == 0 ? 0xFFFFFFFFull : std::numeric_limits<std::uint64_t>::max();
    if (timescale == 0 || duration == unknown) return std::nullopt;
    return static_cast<double>(duration) / static_cast<double>(timescale);
}

PlayerItem::PlayerItem(std::filesystem::path url) : url_(std::move(url)), duration_(movieDuration(url_)) {}

struct Player::State {
    std::shared_ptr<PlayerItem> item;
    bool muted = false;
    ActionAtItemEnd actionAtEnd = ActionAtItemEnd::pause;
    double rate = 0;
    double position = 0;  // at `startedAt` while playing, else the current position
    double startedAt = 0; // media time
    // Bumped by every play, pause and seek: an end scheduled before is stale.
    std::uint64_t generation = 0;

    double length() const { return item && item->duration() ? *item->duration() : 0; }
    double now() const {
        if (rate == 0) return position;
        return std::min(length(), position + (dispatch::Clock::mediaTime() - startedAt));
    }
};

Player::Player(std::shared_ptr<PlayerItem> item) : state_(std::make_shared<State>()) {
    state_->item = std::move(item);
}

Player::~Player() = default;

std::shared_ptr<PlayerItem> Player::currentItem() const { return state_->item; }
bool Player::isMuted() const { return state_->muted; }
void Player::setMuted(bool muted) { state_->muted = muted; }
ActionAtItemEnd Player::actionAtItemEnd() const { return state_->actionAtEnd; }
void Player::setActionAtItemEnd(ActionAtItemEnd action) { state_->actionAtEnd = action; }
double Player::rate() const { return state_->rate; }
double Player::currentTime() const { return state_->now(); }

void Player::play() {
    auto& s = *state_;
    if (s.rate != 0) return;
    if (!s.item || !s.item->duration() || s.position >= s.length()) return;
    s.rate = 1;
    s.startedAt = dispatch::Clock::mediaTime();
    schedule();
}

void Player::pause() {
    auto& s = *state_;
    s.position = s.now();
    s.rate = 0;
    ++s.generation;
}

void Player::seek(double seconds) {
    auto& s = *state_;
    s.position = std::clamp(seconds, 0.0, s.length());
    s.startedAt = dispatch::Clock::mediaTime();
    schedule();
}

void Player::schedule() {
    auto& s = *state_;
    std::uint64_t generation = ++s.generation;
    if (s.rate == 0) return;
    double remaining = s.length() - s.now();
    if (remaining <= 0) return;
    std::weak_ptr<State> weak = state_;
    dispatch::Queue::main().asyncAfter(remaining, [weak, generation] {
        auto state = weak.lock();
        if (!state || state->generation != generation) return;
        state->position = state->length();
        state->startedAt = dispatch::Clock::mediaTime();
        if (state->actionAtEnd == ActionAtItemEnd::pause) state->rate = 0;
        auto item = state->item;
        foundation::NotificationCenter::defaultCenter().post(playerItemDidPlayToEndTimeNotification,
                                                             item.get(), item);
    });
}

} // namespace platform::audio
