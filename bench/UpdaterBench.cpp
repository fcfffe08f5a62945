// The framework's checks of a downloaded 50 MB archive (digest and signature), and the exchange of
// a staged bundle with the installed one.
#include <benchmark/benchmark.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <string>

#include <openssl/evp.h>

#include "bench/SmokeRun.hpp"
#include "platform/crypto/Sha256.hpp"
#include "platform/foundation/FileLocations.hpp"
#include "platform/updater/ArchiveCheck.hpp"
#include "platform/updater/BundleInstall.hpp"

namespace {

namespace fs = std::filesystem;
using namespace platform::updater;

// Times two separate steps of an update on data made here. The archive case writes random bytes to
// disk, signs them with a fresh Ed25519 key, and then has the file checked again and again against
// the same length, digest, signature and key, the last two passed as base64 text. The exchange
// case builds one installed bundle up front and a new staged one for each iteration.
std::string base64(const unsigned char* bytes, std::size_t size) {
    // Four characters for every three bytes begun, plus one for the terminating NUL that the
    // encoder writes: 64 bytes need 88 + 1, 32 bytes need 44 + 1.
    std::string out(4 * ((size + 2) / 3) + 1, '\0');
    // The returned count leaves out the NUL, so this trims it from the string.
    out.resize(static_cast<std::size_t>(
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes, static_cast<int>(size))));
    return out;
}

void writeFile(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    // The temporary stream closes at the end of the statement, so the bytes have left its buffer
    // before the function returns.
    std::ofstream(path, std::ios::binary) << bytes;
}

void BM_CheckArchive50MB(benchmark::State& state) {
    const fs::path archive = platform::foundation::FileLocations::temporary() / "updater-bench" / "a.tar.gz";
    std::string bytes(50u << 20, '\0');
    std::mt19937_64 random(7);
    // The size, 52428800, is a multiple of 8, so the loop leaves no unfilled tail.
    for (std::size_t i = 0; i + 8 <= bytes.size(); i += 8) {
        const auto v = random();
        std::memcpy(bytes.data() + i, &v, 8);
    }
    writeFile(archive, bytes);
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"),
                                                            EVP_PKEY_free);
    unsigned char raw[32];
    std::size_t rawLength = sizeof raw;
    EVP_PKEY_get_raw_public_key(key.get(), raw, &rawLength);
    unsigned char signature[64];
    std::size_t signatureLength = sizeof signature;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    // The digest argument must be null for Ed25519, which hashes internally and signs the whole
    // message in one call.
    EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get());
    EVP_DigestSign(ctx.get(), signature, &signatureLength,
                   reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    const auto digest =
        platform::crypto::lowerHex(platform::crypto::Sha256::digest(bytes.data(), bytes.size()));
    // Taken before the string is emptied; from here on the check needs only the file and these
    // expected values.
    const auto length = static_cast<long long>(bytes.size());
    bytes = std::string();
    const auto signatureText = base64(signature, signatureLength);
    const auto keyText = base64(raw, rawLength);
    for (auto _ : state) {
        if (checkArchive(archive, length, digest, signatureText, keyText) != ArchiveCheck::passed)
            state.SkipWithError("the archive did not pass");
    }
    state.SetBytesProcessed(state.iterations() * length);
    fs::remove_all(archive.parent_path());
}
BENCHMARK(BM_CheckArchive50MB)->Unit(benchmark::kMillisecond)->MinTime(quorvel::bench::minSeconds(2.0));

// A bundle of the size the program's is: a few dozen files.
void makeBundle(const fs::path& bundle, const std::string& marker) {
    writeFile(bundle / "Contents" / "Info.plist", "<plist version=\"1.0\"><dict/></plist>");
    // The marker ends each of these files, so "old" and "new" bundles differ in content but not in
    // size.
    for (int i = 0; i < 40; ++i)
        writeFile(bundle / "Contents" / "Resources" / fs::path("r").concat(std::to_string(i)),
                  std::string(4096, 'x') + marker);
    writeFile(bundle / "Contents" / "MacOS" / "quorvel", std::string(1 << 20, 'q') + marker);
}

void BM_ExchangeBundle(benchmark::State& state) {
    const fs::path root = platform::foundation::FileLocations::temporary() / "updater-bench-exchange";
    const fs::path installed = root / "Applications" / "Quorvel.app";
    makeBundle(installed, "old");
    for (auto _ : state) {
        // Building the staged bundle is kept off the clock, leaving the exchange as the timed
        // work.
        state.PauseTiming();
        const fs::path staged = stagingFolderFor(installed) / "Quorvel.app";
        makeBundle(staged, "new");
        state.ResumeTiming();
        // A result that converts to true means failure here.
        if (installStagedBundle(staged, installed)) state.SkipWithError("the exchange failed");
    }
    fs::remove_all(root);
}
BENCHMARK(BM_ExchangeBundle)->Unit(benchmark::kMillisecond);

} // namespace
