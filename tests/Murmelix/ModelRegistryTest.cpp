#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "Murmelix/AppLogger.hpp"
#include "Murmelix/ModelRegistry.hpp"
#include "platform/system/StandardStreams.hpp"
#include "platform/system/UnifiedLog.hpp"
#include "support/PlatformFixture.hpp"

namespace {

namespace ModelRegistry = murmelix::ModelRegistry;
using ModelRegistry::ProxyEntry;
using ModelRegistry::ProxySettings;
using platform::system::LogEntry;
using platform::system::LogType;

const char* const registryVariables[] = {"REGISTRY_URL", "MODEL_REGISTRY_URL", "https_proxy",
                                         "http_proxy",   "HTTPS_PROXY",        "HTTP_PROXY"};

struct Variable {
    const char* name;
    std::optional<std::string> value; // none: not in the environment
};

// A fresh process whose environment holds none of the hub's variables; they are put back afterwards.
// The unified log and standard error are recorded.
class ModelRegistryTest : public quorvel::test::PlatformTest {
  protected:
    void SetUp() override {
        PlatformTest::SetUp();
        for (const char* name : registryVariables) {
            const char* value = std::getenv(name);
            saved_.push_back({name, value ? std::optional<std::string>(value) : std::nullopt});
            ::unsetenv(name);
        }
        record();
    }
    void TearDown() override {
        for (const Variable& v : saved_) set(v);
        PlatformTest::TearDown();
    }

    // A fresh process again (the address set in code goes with it), still recorded.
    void restartProcess() {
        quorvel::test::resetProcess();
        record();
    }

    static void set(const Variable& v) {
        if (v.value)
            ::setenv(v.name, v.value->c_str(), 1);
        else
            ::unsetenv(v.name);
    }
    static void setAll(const std::vector<Variable>& variables) {
        for (const char* name : registryVariables) ::unsetenv(name);
        for (const Variable& v : variables) set(v);
    }

    std::vector<std::string> messages(LogType type) const {
        std::vector<std::string> out;
        for (const LogEntry& e : entries)
            if (e.type == type && e.category == "ModelRegistry") out.push_back(e.message);
        return out;
    }

    std::vector<LogEntry> entries;
    std::string stderrText;

  private:
    void record() {
        entries.clear();
        stderrText.clear();
        platform::system::UnifiedLog::setSink([this](const LogEntry& e) { entries.push_back(e); });
        platform::system::setStandardErrorWriter([this](std::string_view bytes) {
            stderrText += bytes;
            return std::optional<platform::system::WriteError>();
        });
    }

    std::vector<Variable> saved_;
};

TEST_F(ModelRegistryTest, BaseAddressFromCodeThenRegistryUrlThenModelRegistryUrl) {
    struct Row {
        const char* what;
        std::optional<std::string> inCode;
        std::vector<Variable> environment;
        std::string expected;
    };
    const Row rows[] = {
        {"nothing set", std::nullopt, {}, "https://huggingface.co"},
        {"the second variable alone",
         std::nullopt,
         {{"MODEL_REGISTRY_URL", "https://mirror.b"}},
         "https://mirror.b"},
        {"both variables",
         std::nullopt,
         {{"REGISTRY_URL", "https://mirror.a"}, {"MODEL_REGISTRY_URL", "https://mirror.b"}},
         "https://mirror.a"},
        {"the first present but empty",
         std::nullopt,
         {{"REGISTRY_URL", ""}, {"MODEL_REGISTRY_URL", "https://mirror.b"}},
         ""},
        {"the second present but empty", std::nullopt, {{"MODEL_REGISTRY_URL", ""}}, ""},
        {"verbatim, trailing slash and blanks kept",
         std::nullopt,
         {{"REGISTRY_URL", " https://mirror.a/ "}},
         " https://mirror.a/ "},
        {"set in code over both",
         "http://127.0.0.1:8080",
         {{"REGISTRY_URL", "https://mirror.a"}, {"MODEL_REGISTRY_URL", "https://mirror.b"}},
         "http://127.0.0.1:8080"},
        {"set in code, even empty", "", {{"REGISTRY_URL", "https://mirror.a"}}, ""},
        {"the upper-case proxy names do not matter",
         std::nullopt,
         {{"HTTPS_PROXY", "http://p:1"}},
         "https://huggingface.co"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        restartProcess();
        setAll(row.environment);
        if (row.inCode) ModelRegistry::setBaseURL(*row.inCode);
        EXPECT_EQ(ModelRegistry::baseURL(), row.expected);
    }
}

TEST_F(ModelRegistryTest, TheEnvironmentIsReadAtEveryReadUntilCodeSetsTheAddress) {
    EXPECT_EQ(ModelRegistry::baseURL(), "https://huggingface.co");
    ::setenv("MODEL_REGISTRY_URL", "https://mirror.b", 1);
    EXPECT_EQ(ModelRegistry::baseURL(), "https://mirror.b");
    ::setenv("REGISTRY_URL", "https://mirror.a", 1);
    EXPECT_EQ(ModelRegistry::baseURL(), "https://mirror.a");
    ModelRegistry::setBaseURL("https://in.code");
    ::setenv("REGISTRY_URL", "https://mirror.c", 1);
    EXPECT_EQ(ModelRegistry::baseURL(), "https://in.code");
    // The address set in code is state of the process: a fresh one starts without it.
    restartProcess();
    EXPECT_EQ(ModelRegistry::baseURL(), "https://mirror.c");
}

TEST_F(ModelRegistryTest, UrlsAreConcatenatedWithNothingEncoded) {
    const std::string repo = "Vorthane/silero-vad-coreml";
    struct Row {
        const char* what;
        std::string base;
        std::string url;
        std::string expected;
    };
    auto rows = [&repo](const std::string& base) {
        return std::vector<Row>{
            {"models listing", base, ModelRegistry::apiModels(repo, "tree/main/sub").absoluteString(),
             base + "/api/models/Vorthane/silero-vad-coreml/tree/main/sub"},
            {"datasets listing", base,
             ModelRegistry::apiDatasets("Vorthane/data", "tree/main").absoluteString(),
             base + "/api/datasets/Vorthane/data/tree/main"},
            {"model file", base,
             ModelRegistry::resolveModel(repo, "silero-vad-unified-256ms-v6.0.0.mlmodelc").absoluteString(),
             base + "/Vorthane/silero-vad-coreml/resolve/main/silero-vad-unified-256ms-v6.0.0.mlmodelc"},
            {"model file, escapes kept as written", base,
             ModelRegistry::resolveModel(repo, "a%20b/c.bin").absoluteString(),
             base + "/Vorthane/silero-vad-coreml/resolve/main/a%20b/c.bin"},
            {"dataset file", base, ModelRegistry::resolveDataset("Vorthane/data", "x/y.wav").absoluteString(),
             base + "/datasets/Vorthane/data/resolve/main/x/y.wav"},
            {"dataset base", base, ModelRegistry::resolveDatasetBase("Vorthane/data"),
             base + "/datasets/Vorthane/data/resolve/main"},
        };
    };
    for (const Row& row : rows("https://huggingface.co")) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(row.url, row.expected);
    }
    EXPECT_EQ(ModelRegistry::resolveModel(repo, "f").absoluteString(),
              "https://huggingface.co/Vorthane/silero-vad-coreml/resolve/main/f");
    EXPECT_EQ(ModelRegistry::resolveDatasetBase("Vorthane/data"),
              "https://huggingface.co/datasets/Vorthane/data/resolve/main");

    // A base ending in "/" is used as it is.
    ::setenv("REGISTRY_URL", "http://127.0.0.1:9/", 1);
    for (const Row& row : rows("http://127.0.0.1:9/")) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(row.url, row.expected);
        EXPECT_NE(row.url.find("127.0.0.1:9//"), std::string::npos);
    }
}

TEST_F(ModelRegistryTest, ATextTheParserRejectsIsAnInvalidUrlErrorAndNoLogLine) {
    struct Row {
        const char* what;
        std::string (*build)();
        std::string assembled;
    };
    const Row rows[] = {
        {"blank in a path",
         [] { return ModelRegistry::resolveModel("Vorthane/x", "my file").absoluteString(); },
         "https://huggingface.co/Vorthane/x/resolve/main/my file"},
        {"line break in a repository",
         [] { return ModelRegistry::apiModels("Vorthane/x\n", "tree/main").absoluteString(); },
         "https://huggingface.co/api/models/Vorthane/x\n/tree/main"},
        {"quote in a dataset path",
         [] { return ModelRegistry::resolveDataset("Vorthane/d", "a\"b").absoluteString(); },
         "https://huggingface.co/datasets/Vorthane/d/resolve/main/a\"b"},
        {"blank in a dataset listing",
         [] { return ModelRegistry::apiDatasets("Vorthane/d", "tree/main/a b").absoluteString(); },
         "https://huggingface.co/api/datasets/Vorthane/d/tree/main/a b"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        try {
            row.build();
            ADD_FAILURE() << "no error";
        } catch (const ModelRegistry::Error& error) {
            EXPECT_EQ(error.kind(), ModelRegistry::ErrorKind::invalidURL);
            EXPECT_EQ(error.text(), row.assembled);
            EXPECT_EQ(error.description(), "Invalid URL construction: " + row.assembled);
        }
    }
    // An empty base leaves no scheme.
    ::setenv("REGISTRY_URL", "", 1);
    EXPECT_THROW(ModelRegistry::resolveModel("Vorthane/x", "f"), murmelix::Error);
    // The dataset base is text and is not checked.
    EXPECT_EQ(ModelRegistry::resolveDatasetBase("Vorthane/a b"), "/datasets/Vorthane/a b/resolve/main");
    EXPECT_TRUE(entries.empty());
    EXPECT_EQ(stderrText, "");
}

TEST_F(ModelRegistryTest, ProxySettingsFromTheTwoLowerCaseVariables) {
    struct Row {
        const char* what;
        std::vector<Variable> environment;
        std::optional<ProxySettings> expected;
        std::vector<std::string> warnings;
        std::vector<std::string> infos;
    };
    const Row rows[] = {
        {"neither variable", {}, std::nullopt, {}, {}},
        {"HTTPS alone",
         {{"https_proxy", "http://proxy.local:3128"}},
         ProxySettings{ProxyEntry{true, "proxy.local", 3128}, std::nullopt},
         {},
         {"Configured HTTPS proxy: proxy.local:3128"}},
        {"HTTP alone",
         {{"http_proxy", "http://10.0.0.1:80/"}},
         ProxySettings{std::nullopt, ProxyEntry{true, "10.0.0.1", 80}},
         {},
         {"Configured HTTP proxy: 10.0.0.1:80"}},
        {"both",
         {{"https_proxy", "https://secure.local:443"}, {"http_proxy", "http://plain.local:8080"}},
         ProxySettings{ProxyEntry{true, "secure.local", 443}, ProxyEntry{true, "plain.local", 8080}},
         {},
         {"Configured HTTPS proxy: secure.local:443", "Configured HTTP proxy: plain.local:8080"}},
        {"a host without a port",
         {{"https_proxy", "http://proxy.local"}},
         std::nullopt,
         {"Invalid HTTPS proxy URL: http://proxy.local"},
         {}},
        {"no scheme, so no host",
         {{"http_proxy", "proxy.local:3128"}},
         std::nullopt,
         {"Invalid HTTP proxy URL: proxy.local:3128"},
         {}},
        {"present but empty", {{"https_proxy", ""}}, std::nullopt, {"Invalid HTTPS proxy URL: "}, {}},
        {"a bad HTTPS value leaves a good HTTP one",
         {{"https_proxy", "not a url"}, {"http_proxy", "http://plain.local:8080"}},
         ProxySettings{std::nullopt, ProxyEntry{true, "plain.local", 8080}},
         {"Invalid HTTPS proxy URL: not a url"},
         {"Configured HTTP proxy: plain.local:8080"}},
        {"credentials are ignored for the entry",
         {{"https_proxy", "http://alice:s3cret@proxy.local:3128"}},
         ProxySettings{ProxyEntry{true, "proxy.local", 3128}, std::nullopt},
         {},
         {"Configured HTTPS proxy: proxy.local:3128"}},
        {"the upper-case names are not read",
         {{"HTTPS_PROXY", "http://proxy.local:3128"}, {"HTTP_PROXY", "http://proxy.local:3128"}},
         std::nullopt,
         {},
         {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        restartProcess();
        setAll(row.environment);
        EXPECT_EQ(ModelRegistry::configureProxySettings(), row.expected);
        EXPECT_EQ(messages(LogType::error), row.warnings); // a warning is logged as an error
        EXPECT_EQ(messages(LogType::info), row.infos);
    }
}

TEST_F(ModelRegistryTest, TheProxyWarningHidesCredentialsAndCannotForgeALine) {
    struct Row {
        const char* what;
        std::string value;
        std::string logged;
    };
    const Row rows[] = {
        {"user and password", "http://alice:s3cret@proxy.local", "http://***:***@proxy.local"},
        {"user alone", "http://alice@proxy.local/", "http://***@proxy.local/"},
        {"an \"@\" in the password", "http://alice:p@ss@proxy.local", "http://***:***@proxy.local"},
        {"a value the parser rejects", "http://alice:s3 cret@proxy.local", "http://***:***@proxy.local"},
        {"without a scheme", "alice:s3cret@proxy.local", "***:***@proxy.local"},
        {"an \"@\" only in the path", "http://proxy.local/a@b", "http://proxy.local/a@b"},
        {"a line break", "http://proxy.local\n[WARN] forged", "http://proxy.local\\n[WARN] forged"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        restartProcess();
        ::setenv("https_proxy", row.value.c_str(), 1);
        EXPECT_EQ(ModelRegistry::configureProxySettings(), std::nullopt);
        EXPECT_EQ(messages(LogType::error),
                  std::vector<std::string>{"Invalid HTTPS proxy URL: " + row.logged});
        EXPECT_EQ(stderrText.find("s3"), std::string::npos);
        EXPECT_EQ(stderrText.find("alice"), std::string::npos);
        // One echoed line on standard error.
        EXPECT_EQ(std::count(stderrText.begin(), stderrText.end(), '\n'), 1);
        EXPECT_NE(
            stderrText.find("[WARN] [Murmelix.ModelRegistry] Invalid HTTPS proxy URL: " + row.logged + "\n"),
            std::string::npos);
    }
}

} // namespace
