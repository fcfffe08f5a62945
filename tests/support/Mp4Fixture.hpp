#pragma once
// Tiny movie files for the player: just the boxes that carry the length (a file type box, an
// optional media data box and the movie box with its header), byte by byte.

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace quorvel::test::mp4 {

using Bytes = std::vector<std::uint8_t>;

inline void put(Bytes& out, std::uint64_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

inline Bytes box(const char* type, const Bytes& payload) {
    Bytes out;
    out.reserve(8 + payload.size());
    put(out, payload.size() + 8, 4);
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

// A box with a 64-bit size field.
inline Bytes largeBox(const char* type, const Bytes& payload) {
    Bytes out;
    out.reserve(16 + payload.size());
    put(out, 1, 4);
    out.insert(out.end(), type, type + 4);
    put(out, payload.size() + 16, 8);
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

// A full movie header: version 0 has 32-bit times and length, version 1 64-bit ones.
inline Bytes mvhd(int version, std::uint32_t timescale, std::uint64_t duration) {
    Bytes p;
    put(p, static_cast<std::uint64_t>(version) << 24, 4); // version and flags
    int wide = version == 1 ? 8 : 4;
    put(p, 0, wide); // creation
    put(p, 0, wide); // modification
    put(p, timescale, 4);
    put(p, duration, wide);
    put(p, 0x00010000, 4);                // rate 1.0
    put(p, 0x0100, 2);                    // volume 1.0
    p.resize(p.size() + 10 + 36 + 24, 0); // reserved, matrix, pre-defined
    put(p, 2, 4);                         // next track
    return box("mvhd", p);
}

inline Bytes ftyp() {
    Bytes p = {'i', 's', 'o', 'm', 0, 0, 2, 0, 'i', 's', 'o', 'm', 'm', 'p', '4', '1'};
    return box("ftyp", p);
}

inline Bytes movie(const Bytes& header, bool mediaFirst = false) {
    Bytes out = ftyp();
    Bytes media = box("mdat", Bytes(64, 0x5A));
    if (mediaFirst) out.insert(out.end(), media.begin(), media.end());
    Bytes moov = box("moov", header);
    out.insert(out.end(), moov.begin(), moov.end());
    if (!mediaFirst) out.insert(out.end(), media.begin(), media.end());
    return out;
}

inline void write(const std::filesystem::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

} // namespace quorvel::test::mp4
