// The streaming recognisers' metadata: a width, layer count or cache beyond any model's is refused
// by key and file before the recogniser sizes anything by it, and the tone sets' own files load; a
// token table without pieces is refused too.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

#include "Murmelix/ASRError.hpp"
#include "Murmelix/NemotronChunkSize.hpp"
#include "Murmelix/NemotronMultilingualStreamingConfig.hpp"
#include "Murmelix/NemotronStreamingConfig.hpp"
#include "Murmelix/StreamingNemotronAsrManager.hpp"
#include "Murmelix/StreamingNemotronMultilingualAsrManager.hpp"
#include "Murmelix/TokenizerError.hpp"
#include "platform/sim/ToneMultilingualModels.hpp"
#include "platform/sim/ToneStreamingModels.hpp"
#include "support/MlFixture.hpp"
#include "support/PlatformFixture.hpp"
#include "support/Thrown.hpp"

namespace murmelix::metadata_bounds_test {
namespace {

namespace fs = std::filesystem;
using quorvel::test::thrown;
using ::testing::HasSubstr;

enum class Family { english, multilingual };

std::string slurp(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A line of /proc/self/status in kB ("VmHWM", "VmRSS", "VmSize").
std::int64_t statusKb(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with(field + ":")) return std::stoll(line.substr(field.size() + 1));
    return -1;
}

class MetadataBoundsTest : public quorvel::test::PlatformTest {
  protected:
    void SetUp() override {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        PlatformTest::SetUp();
        streamingRegistration_.emplace();
        multilingualRegistration_.emplace();
        englishFolders_ = platform::sim::installToneStreamingModels(store_.path() / "english");
        multilingualFolders_ = platform::sim::installToneMultilingualModels(store_.path() / "multilingual");
    }
    void TearDown() override {
        multilingualRegistration_.reset();
        streamingRegistration_.reset();
        PlatformTest::TearDown();
    }

    const fs::path& folderOf(Family family) const {
        return family == Family::english ? englishFolders_.front() : multilingualFolders_.front();
    }
    static void load(Family family, const fs::path& folder) {
        if (family == Family::english) {
            StreamingNemotronAsrManager recogniser(nullptr, NemotronChunkSize::ms560);
            recogniser.loadModels(folder);
        } else {
            StreamingNemotronMultilingualAsrManager recogniser;
            recogniser.loadModels(folder);
        }
    }

    // In the child: caps the address space at 1 GiB above what the process has, starts the peak
    // anew, loads, and answers 0 when the load was refused naming the key and the file with the
    // peak grown by less than 100 MB. What it saw goes to standard error.
    int refusedWithinBounds(Family family, const std::string& key, const fs::path& file) const {
        const std::int64_t headroomKb = std::int64_t{1} << 20;
        const auto limit = static_cast<rlim_t>((statusKb("VmSize") + headroomKb) * 1024);
        const rlimit cap{limit, limit};
        ::setrlimit(RLIMIT_AS, &cap);
        std::ofstream("/proc/self/clear_refs") << "5";
        const std::int64_t before = statusKb("VmRSS");
        std::string message = "loaded";
        try {
            load(family, folderOf(family));
        } catch (const std::exception& error) {
            message = error.what();
        }
        const std::int64_t grownKb = statusKb("VmHWM") - before;
        const bool named = message.find("\"" + key + "\"") != std::string::npos &&
                           message.find(file.string()) != std::string::npos;
        std::fprintf(stderr, "%s; peak grew by %lld kB\n", message.c_str(), static_cast<long long>(grownKb));
        return named && before > 0 && grownKb < 100 * 1024 ? 0 : 1;
    }

    std::vector<fs::path> englishFolders_;
    std::vector<fs::path> multilingualFolders_;

    quorvel::test::TemporaryFolder store_;

  private:
    std::optional<platform::sim::ToneStreamingModelRegistration> streamingRegistration_;
    std::optional<platform::sim::ToneMultilingualModelRegistration> multilingualRegistration_;
};

TEST_F(MetadataBoundsTest, TheToneSetsOwnMetadataLoads) {
    for (const fs::path& folder : englishFolders_) {
        SCOPED_TRACE(folder.string());
        EXPECT_NO_THROW(load(Family::english, folder));
    }
    for (const fs::path& folder : multilingualFolders_) {
        SCOPED_TRACE(folder.string());
        EXPECT_NO_THROW(load(Family::multilingual, folder));
    }
}

// Each value swapped into a tone set's own file: the load fails naming the key and the file, and
// the process's peak memory grows by less than 100 MB on the way. Each row runs in a child process
// whose address space is capped, so that a value taken for real fails there and cannot take the
// machine's memory.
TEST_F(MetadataBoundsTest, HugeValuesAreRefusedByKeyAndFileBeforeAnythingOfTheirSizeIsMade) {
    struct Row {
        std::string name;
        std::string key;
        std::string appended; // members added at the end of the file's object; the last one counts
    };
    const std::vector<Row> rows = {
        {"a decoder width of 500 million", "decoder_hidden", R"("decoder_hidden": 500000000)"},
        {"an encoder width of 500 million", "encoder_dim", R"("encoder_dim": 500000000)"},
        {"a duplicated key of 999,999,999", "encoder_dim", R"("encoder_dim": 16, "encoder_dim": 999999999)"},
        {"500 million decoder layers", "decoder_layers", R"("decoder_layers": 500000000)"},
    };
    for (const Family family : {Family::english, Family::multilingual}) {
        for (const Row& row : rows) {
            SCOPED_TRACE((family == Family::english ? "english: " : "multilingual: ") + row.name);
            const fs::path file = folderOf(family) / "metadata.json";
            const std::string original = slurp(file);
            std::string text = original;
            const std::size_t close = text.rfind('}');
            ASSERT_NE(close, std::string::npos);
            text = text.substr(0, close) + ", " + row.appended + "}";
            std::ofstream(file, std::ios::binary | std::ios::trunc) << text;

            EXPECT_EXIT(std::_Exit(refusedWithinBounds(family, row.key, file)), ::testing::ExitedWithCode(0),
                        "larger than allowed");
            std::ofstream(file, std::ios::binary | std::ios::trunc) << original;
        }
    }
}

// A token table without pieces would decode every id to nothing: both recognisers refuse it, naming
// the file.
TEST_F(MetadataBoundsTest, ATokenizerWithoutPiecesIsRefusedNamingTheFile) {
    for (const Family family : {Family::english, Family::multilingual}) {
        SCOPED_TRACE(family == Family::english ? "english" : "multilingual");
        const fs::path file = folderOf(family) / "tokenizer.json";
        std::ofstream(file, std::ios::binary | std::ios::trunc) << "{}";
        const auto error = thrown<TokenizerError>([&] { load(family, folderOf(family)); });
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), TokenizerErrorKind::noPieces);
        EXPECT_EQ(error->path(), file);
        EXPECT_THAT(error->what(), HasSubstr(file.string()));
    }
}

// The ceilings themselves: a value at one is a model, one past it is refused, and so is a cache or a
// derived array past 256 MB whose every dimension is allowed.
TEST_F(MetadataBoundsTest, ValuesAtTheCeilingLoadAndOnePastIsRefused) {
    struct Row {
        std::string name;
        std::string json;
        std::string refusedKey; // empty: the file loads
    };
    const std::vector<Row> rows = {
        {"widths at the ceiling", R"({"encoder_dim": 65536, "decoder_hidden": 65536, "vocab_size": 65536})",
         ""},
        {"256 layers", R"({"decoder_layers": 256})", ""},
        {"an encoder width past it", R"({"encoder_dim": 65537})", "\"encoder_dim\""},
        {"a decoder width past it", R"({"decoder_hidden": 65537})", "\"decoder_hidden\""},
        {"257 layers", R"({"decoder_layers": 257})", "\"decoder_layers\""},
        {"a vocabulary past it", R"({"vocab_size": 65537})", "\"vocab_size\""},
        {"a blank past it", R"({"blank_idx": 70000})", "\"blank_idx\""},
        {"mel bins past it", R"({"mel_features": 65537})", "\"mel_features\""},
        {"a sample rate past 768 kHz", R"({"sample_rate": 768001})", "\"sample_rate\""},
        {"a chunk length past 655 s", R"({"chunk_ms": 655361})", "\"chunk_ms\""},
        {"a cache dimension past it", R"({"cache_time_shape": [1, 1, 65537, 1]})", "\"cache_time_shape\""},
        {"a cache of 512 MB", R"({"cache_channel_shape": [1, 32, 64, 65536]})", "\"cache_channel_shape\""},
        {"a mel array of 16 GB",
         R"({"mel_features": 65536, "chunk_mel_frames": 65536, "total_mel_frames": 65536})",
         "\"mel_features\" × \"total_mel_frames\""},
        {"a decoder state of 64 MB is allowed", R"({"decoder_layers": 256, "decoder_hidden": 65536})", ""},
    };
    const fs::path file = store_.path() / "metadata.json";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::ofstream(file, std::ios::binary | std::ios::trunc) << row.json;
        const auto english = thrown<ASRError>([&] { NemotronStreamingConfig{file}; });
        const auto multilingual = thrown<ASRError>([&] { NemotronMultilingualStreamingConfig{file}; });
        if (row.refusedKey.empty()) {
            EXPECT_FALSE(english) << english->what();
            EXPECT_FALSE(multilingual) << multilingual->what();
            continue;
        }
        for (const auto& error : {english, multilingual}) {
            ASSERT_TRUE(error);
            EXPECT_EQ(error->kind(), ASRErrorKind::processingFailed);
            EXPECT_THAT(error->what(), HasSubstr(row.refusedKey + " is larger than allowed"));
            EXPECT_THAT(error->what(), HasSubstr("\u201c" + file.string() + "\u201d"));
        }
    }

    // The multilingual file's prompt and tag ids have the same ceiling.
    for (const std::string json :
         {R"({"num_prompts": 65537})", R"({"default_prompt_id": 65537})",
          R"({"prompt_dictionary": {"en": 65537}})", R"({"lang_tag_token_ids": [1, 65537]})"}) {
        SCOPED_TRACE(json);
        std::ofstream(file, std::ios::binary | std::ios::trunc) << json;
        const auto error = thrown<ASRError>([&] { NemotronMultilingualStreamingConfig{file}; });
        ASSERT_TRUE(error);
        EXPECT_THAT(error->what(), HasSubstr("is larger than allowed (65537, at most 65536)"));
        EXPECT_NO_THROW(NemotronStreamingConfig{file});
    }
}

} // namespace
} // namespace murmelix::metadata_bounds_test
