// Renders the product's image resources from the vector mark:
//
//   quorvel-icons [--no-video] [OUTPUT-FOLDER]
//
// menubar-mark.png: the mark in black on transparent, 36 × 36 pixels, used as a template image by
// the status item. AppIcon.png: 512 × 512, a dark rounded square with the mark in the warm accent.
// quorvel-logo-anim.mp4: the mark appearing on black in 1.5 s, frames drawn here and encoded by
// ffmpeg (tools/icons/setup installs it). The folder defaults to the source tree's resources.

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/QuorvelMark.hpp"
#include "platform/audio/Player.hpp"
#include "platform/sim/Machine.hpp"
#include "platform/ui/Bitmap.hpp"
#include "platform/ui/Canvas.hpp"

namespace {

namespace fs = std::filesystem;
using platform::ui::Canvas;
using platform::ui::Color;
using platform::ui::Path;
using platform::ui::Rect;
namespace Bitmap = platform::ui::Bitmap;

constexpr Color kAccent = Color::rgb(1.0, 0.478, 0.361);
constexpr Color kIconBackground = Color::rgb(0.105, 0.105, 0.125);

constexpr int kMarkPixels = 36;
constexpr int kIconPixels = 512;
// Must stay even: the yuv420p format that video() asks for halves the colour planes in both
// directions.
constexpr int kVideoPixels = 360;
constexpr int kFramesPerSecond = 30;
constexpr int kFrameCount = 45; // 1.5 s

// An empty png means that rendering failed, and it is reported like a failed write.
bool write(const fs::path& path, const std::optional<std::vector<std::uint8_t>>& png) {
    if (!png || !Bitmap::writeFile(path, *png)) {
        std::fprintf(stderr, "quorvel-icons: could not write %s\n", path.c_str());
        return false;
    }
    // Bundle resources are readable by everyone.
    std::error_code ec;
    // Replaces the mode with 0644. A failure here lands in ec and does not change the result.
    fs::permissions(
        path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read,
        ec);
    std::printf("%s: %zu bytes\n", path.c_str(), png->size());
    return true;
}

std::optional<std::vector<std::uint8_t>> menubarMark() {
    double side = kMarkPixels;
    return Bitmap::renderPNG({side, side}, 1, [side](Canvas& c) {
        quorvel::QuorvelMark::draw(c, {0, 0, side, side}, Color::black());
    });
}

std::optional<std::vector<std::uint8_t>> appIcon() {
    double side = kIconPixels;
    return Bitmap::renderPNG({side, side}, 1, [side](Canvas& c) {
        // The system's icon grid: a rounded square of 80% of the canvas, the rest left for the shadow.
        double inset = side * 0.098, square = side - 2 * inset, radius = square * 0.225;
        // With a side of 512 the inset is 50.18, the square 411.65 and the corner radius 92.62.
        Rect body{inset, inset, square, square};
        c.setFillColor(kIconBackground);
        c.fill(Path::roundedRect(body, radius, radius));
        c.setStrokeColor(Color::white(1, 0.09));
        // A 2-wide line centred on a path 1 inside the edge reaches exactly to the body's edge.
        // The radius shrinks by the same 1 to keep the corners concentric.
        c.stroke(Path::roundedRect({inset + 1, inset + 1, square - 2, square - 2}, radius - 1, radius - 1),
                 {2, platform::ui::LineCap::butt, platform::ui::LineJoin::round});
        double mark = square * 0.66;
        quorvel::QuorvelMark::draw(c, {(side - mark) / 2, (side - mark) / 2, mark, mark}, kAccent);
    });
}

// Cubic ease-out: quick at first, slow at the end, so 0.5 gives 1 - 0.125 = 0.875. The clamp lets
// callers pass times before the start or after the end, which hold at 0 and 1.
double easeOut(double t) {
    t = std::clamp(t, 0.0, 1.0);
    return 1 - std::pow(1 - t, 3);
}

// The mark grows in and is revealed from the left, then holds.
std::optional<std::vector<std::uint8_t>> frame(int index) {
    double side = kVideoPixels;
    double t = static_cast<double>(index) / kFramesPerSecond;
    // Growth ends at 0.8 s, and so does the reveal, which starts at 0.05 s and takes 0.75 s. That
    // is frame 24 of 45; the rest hold the finished mark.
    double grow = easeOut(t / 0.8);
    double reveal = easeOut((t - 0.05) / 0.75);
    return Bitmap::renderPNG(
        {side, side}, 1,
        [&](Canvas& c) {
            // Grows from 82% to the full 223.2 pixels, centred all the while.
            double mark = side * 0.62 * (0.82 + 0.18 * grow);
            Rect r{(side - mark) / 2, (side - mark) / 2, mark, mark};
            // Frames 0 and 1 (0 and 0.033 s) end here and stay plain black. Returning before
            // save() keeps save and restore paired.
            if (reveal <= 0) return;
            c.save();
            // The extra 5% carries the clip past the mark's right edge: at the end it lies at
            // 302.8, while the mark ends at 291.6.
            c.clip(Path::rect({0, 0, r.x + mark * 1.05 * reveal, side}));
            // Full opacity comes once grow passes about 0.87, near 0.4 s, well before the growth
            // ends.
            c.setAlpha(std::min(1.0, grow * 1.15));
            quorvel::QuorvelMark::draw(c, r, kAccent);
            c.restore();
        },
        Color::black());
}

// Runs a program found through PATH and waits for it. No shell is involved, so arguments need no
// quoting. Gives the exit status, or -1 if the fork or wait failed or a signal ended the program.
int run(const std::vector<std::string>& argv) {
    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        // execvp finds the end of the list by this null pointer.
        args.push_back(nullptr);
        execvp(args[0], args.data());
        // Reached only when execvp fails. _exit keeps the child from flushing its copy of the
        // parent's output buffers, and video() reads 127 as a missing ffmpeg.
        _exit(127);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) < 0) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool video(const fs::path& out) {
    // mkdtemp overwrites the X characters in place, so this must be a writable array; dir points
    // into it.
    char tmpl[] = "/tmp/quorvel-icons-XXXXXX";
    char* dir = mkdtemp(tmpl);
    if (!dir) return false;
    fs::path frames = dir;
    bool ok = true;
    for (int i = 0; i < kFrameCount && ok; ++i) {
        char name[32];
        // Names run from 000.png to 044.png and must match the "%03d.png" input pattern given to
        // ffmpeg.
        std::snprintf(name, sizeof name, "%03d.png", i);
        auto png = frame(i);
        ok = png && Bitmap::writeFile(frames / name, *png);
    }
    if (ok) {
        // Deterministic output: one thread, no metadata, moov first so the header is read at once.
        int rc = run({"ffmpeg",
                      "-hide_banner",
                      "-loglevel",
                      "error",
                      "-y",
                      "-framerate",
                      std::to_string(kFramesPerSecond),
                      "-i",
                      (frames / "%03d.png").string(),
                      "-c:v",
                      "libx264",
                      "-preset",
                      "veryslow",
                      "-tune",
                      "animation",
                      "-crf",
                      "26",
                      "-pix_fmt",
                      "yuv420p",
                      "-threads",
                      "1",
                      "-an",
                      "-map_metadata",
                      "-1",
                      "-fflags",
                      "+bitexact",
                      "-flags:v",
                      "+bitexact",
                      "-movflags",
                      "+faststart",
                      out.string()});
        if (rc == 127) std::fprintf(stderr, "quorvel-icons: ffmpeg is missing; run tools/icons/setup\n");
        ok = rc == 0;
    }
    std::error_code ec;
    // Comes before the test of ok, so the temporary frames go after a failure too.
    fs::remove_all(frames, ec);
    if (!ok) {
        std::fprintf(stderr, "quorvel-icons: could not encode %s\n", out.c_str());
        return false;
    }
    // The finished file is read back, and one without a readable duration counts as a failure even
    // though ffmpeg succeeded.
    auto seconds = platform::audio::movieDuration(out);
    std::printf("%s: %ju bytes, %.2f s\n", out.c_str(), static_cast<std::uintmax_t>(fs::file_size(out, ec)),
                seconds.value_or(0));
    return seconds.has_value();
}

} // namespace

int main(int argc, char** argv) {
    platform::sim::installMachine();
    bool withVideo = true;
    fs::path out = QUORVEL_RESOURCE_DIR;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--no-video") {
            withVideo = false;
        } else if (!arg.empty() && arg[0] == '-') {
            std::fprintf(stderr, "usage: quorvel-icons [--no-video] [OUTPUT-FOLDER]\n");
            return 2;
        } else {
            out = arg;
        }
    }
    std::error_code ec;
    // An error is not tested here; a folder that cannot be made shows up as failed writes below.
    fs::create_directories(out, ec);
    bool ok = write(out / "menubar-mark.png", menubarMark());
    // The call stands left of && so that it runs even after an earlier failure; the same goes for
    // the video.
    ok = write(out / "AppIcon.png", appIcon()) && ok;
    if (withVideo) ok = video(out / "quorvel-logo-anim.mp4") && ok;
    return ok ? 0 : 1;
}
