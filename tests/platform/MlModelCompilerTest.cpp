/*
 * Checks compileModel, which turns a model package into a bundle inside a new folder in the
 * private temporary folder. The fixture writes small packages into a store of its own, and the
 * tests look at the bundle's files and permissions, the error texts, and the counters that
 * ModelRuntime keeps under each package's file name. Refusals must leave no compile folder behind.
 * Scripted failures are set on the runtime by package name and take effect before the package is
 * looked at.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "platform/foundation/FileLocations.hpp"
#include "platform/ml/Model.hpp"
#include "platform/ml/ModelCompiler.hpp"
#include "platform/ml/ModelError.hpp"
#include "platform/ml/ModelRuntime.hpp"
#include "support/MlFixture.hpp"
#include "support/PlatformFixture.hpp"
#include "support/Thrown.hpp"

namespace platform::ml {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, so a comparison with non-empty text fails
// without a separate check for existence.
std::string contentsOf(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Creates missing parents, so callers can name deep paths at once, and replaces an existing file.
// The temporary stream is closed at the end of the statement, so the text can be read as soon as
// this returns.
void writeText(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// The compile folders in the private temporary folder.
int compileFolderCount() {
    int n = 0;
    for (const fs::path& entry : quorvel::test::folderEntries(foundation::FileLocations::privateTemporary()))
        if (entry.filename().string().starts_with("compiled-")) ++n;
    return n;
}

// The mask keeps the nine read, write and execute bits. Special bits, such as a set-group-ID bit
// inherited from a parent folder, would otherwise upset the exact comparisons.
fs::perms permissionsOf(const fs::path& path) { return fs::status(path).permissions() & fs::perms::all; }

class MlModelCompilerTest : public quorvel::test::PlatformTest {
  protected:
    // A package whose program file is Data/com.apple.CoreML/model.mlmodel, with one weight file.
    fs::path makePackage(const std::string& name, const std::string& program = "the program") {
        const fs::path package = store.path() / name;
        writeText(package / "Manifest.json", R"({"modelPath": "Data/com.apple.CoreML/model.mlmodel"})");
        writeText(package / "Data" / "com.apple.CoreML" / "model.mlmodel", program);
        writeText(package / "Data" / "com.apple.CoreML" / "weights" / "weight.bin", "weights");
        return package;
    }
    quorvel::test::TemporaryFolder store;
};

TEST_F(MlModelCompilerTest, APackageCompilesIntoAPrivateBundleThatOpens) {
    const fs::path package = makePackage("encoder.mlpackage", "encoder program");
    const fs::path bundle = compileModel(package);

    EXPECT_EQ(bundle.filename(), "encoder.mlmodelc");
    EXPECT_TRUE(bundle.parent_path().filename().string().starts_with("compiled-"));
    EXPECT_EQ(bundle.parent_path().parent_path(), foundation::FileLocations::privateTemporary());
    // The program file becomes coremldata.bin at the top of the bundle, while the weights keep
    // their place beside where it was; the program is not copied a second time under its old name.
    EXPECT_EQ(contentsOf(bundle / "coremldata.bin"), "encoder program");
    EXPECT_EQ(contentsOf(bundle / "com.apple.CoreML" / "weights" / "weight.bin"), "weights");
    EXPECT_FALSE(fs::exists(bundle / "com.apple.CoreML" / "model.mlmodel"));
    // Folders must be 0700 and files 0600, so only the owner can get at the compiled model.
    EXPECT_EQ(permissionsOf(bundle.parent_path()), fs::perms::owner_all);
    EXPECT_EQ(permissionsOf(bundle), fs::perms::owner_all);
    EXPECT_EQ(permissionsOf(bundle / "coremldata.bin"), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(quorvel::test::folderEntries(package).size(), 2u); // nothing written into the package

    // The runtime needs a model registered under the bundle's name before the bundle can be
    // opened.
    auto identity = quorvel::test::registerIdentityModel("encoder.mlmodelc");
    EXPECT_EQ(Model::open(bundle)->name(), "encoder.mlmodelc");
    EXPECT_EQ(ModelRuntime::shared().counters("encoder.mlmodelc").opens, 1);

    // Each compilation gets a folder of its own; a trailing separator names the same package.
    const fs::path again = compileModel(package.string() + "/");
    EXPECT_EQ(again.filename(), "encoder.mlmodelc");
    EXPECT_NE(again.parent_path(), bundle.parent_path());
    EXPECT_EQ(ModelRuntime::shared().counters("encoder.mlpackage").compiles, 2);
    EXPECT_EQ(ModelRuntime::shared().counters("encoder.mlpackage").failedCompiles, 0);
}

TEST_F(MlModelCompilerTest, WhatIsNoSoundPackageIsRefusedWithoutALeftover) {
    const fs::path outside = store.path() / "outside.bin";
    writeText(outside, "not in the package");
    // Writes a package with the given manifest text and a program file at Data/model.mlmodel. The
    // file is there whatever the manifest says, so a refusal comes from the manifest or the name
    // and not from an empty folder.
    const auto manifest = [this](const std::string& name, const std::string& text) {
        writeText(store.path() / name / "Manifest.json", text);
        writeText(store.path() / name / "Data" / "model.mlmodel", "program");
        return store.path() / name;
    };
    struct Row {
        const char* what;
        std::function<fs::path()> make;
        std::string why; // after "cannot compile <name>: "
        bool counted;    // a package name, so a failed compilation of it
    };
    // Every source has its own name, so the counters checked below start at zero for each row. For
    // the paths that leave the package, outside.bin really exists: Data/../../outside.bin climbs
    // from Data to the package, then to the store, and finds it. The refusal must therefore come
    // from where the path leads, not from a missing file.
    const Row rows[] = {
        {"a compiled bundle", [&] { return quorvel::test::makeFakeBundle(store.path(), "ready.mlmodelc"); },
         "it is a compiled model already, not a model source", false},
        {"another kind of file",
         [&] { return manifest("model.zip", R"({"modelPath": "Data/model.mlmodel"})"); },
         "it is not a model package (\u2026.mlpackage)", false},
        {"nothing there", [&] { return store.path() / "missing.mlpackage"; },
         "nothing at " + (store.path() / "missing.mlpackage").string(), true},
        {"a plain file",
         [&] {
             writeText(store.path() / "file.mlpackage", "x");
             return store.path() / "file.mlpackage";
         },
         "it is not a package folder", true},
        {"no manifest",
         [&] {
             writeText(store.path() / "bare.mlpackage" / "Data" / "model.mlmodel", "program");
             return store.path() / "bare.mlpackage";
         },
         "it holds no Manifest.json", true},
        {"a manifest without modelPath", [&] { return manifest("nopath.mlpackage", R"({"model": 1})"); },
         "its Manifest.json names no modelPath", true},
        {"a modelPath going up",
         [&] { return manifest("up.mlpackage", R"({"modelPath": "Data/../../outside.bin"})"); },
         "its modelPath \"Data/../../outside.bin\" leaves the package", true},
        {"an absolute modelPath",
         [&] {
             // Built through the JSON library so that any character in the temporary path that
             // needs escaping is escaped.
             return manifest("absolute.mlpackage", nlohmann::json{{"modelPath", outside.string()}}.dump());
         },
         "its modelPath \"" + outside.string() + "\" leaves the package", true},
        {"a link out of the package",
         [&] {
             const fs::path package = manifest("linked.mlpackage", R"({"modelPath": "Data/linked.mlmodel"})");
             // The path as written stays inside the package and only its target lies outside, so
             // checking the text for ".." is not enough; the link has to be followed.
             fs::create_symlink(outside, package / "Data" / "linked.mlmodel");
             return package;
         },
         "its modelPath \"Data/linked.mlmodel\" leaves the package", true},
        {"a missing program file",
         [&] { return manifest("noprogram.mlpackage", R"({"modelPath": "Data/other.mlmodel"})"); },
         "its program file Data/other.mlmodel is missing", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const fs::path source = row.make();
        const std::string name = source.filename().string();
        // Counted after the source is made and before the compile, so a difference can only be a
        // folder that the refused compile left behind.
        const int before = compileFolderCount();
        const auto failed = quorvel::test::thrown<ModelError>([&] { compileModel(source); });
        ASSERT_TRUE(failed);
        EXPECT_EQ(failed->kind(), ModelErrorKind::compileFailed);
        EXPECT_EQ(failed->localizedDescription(), "cannot compile " + name + ": " + row.why);
        EXPECT_EQ(compileFolderCount(), before);
        // A source refused for its kind, such as model.zip, is not counted at all; one with a
        // package name counts as one failure.
        EXPECT_EQ(ModelRuntime::shared().counters(name).failedCompiles, row.counted ? 1 : 0);
        EXPECT_EQ(ModelRuntime::shared().counters(name).compiles, 0);
    }

    // A manifest that is no JSON says why.
    const fs::path broken = manifest("broken.mlpackage", R"({"modelPath": )");
    const auto failed = quorvel::test::thrown<ModelError>([&] { compileModel(broken); });
    ASSERT_TRUE(failed);
    // Only the start is compared, because the text after the bracket is the JSON parser's own.
    EXPECT_TRUE(failed->localizedDescription().starts_with(
        "cannot compile broken.mlpackage: its Manifest.json is not JSON ("))
        << failed->localizedDescription();
}

// Follows a scripted count through its whole life: it runs down by one per attempt, belongs to one
// package name, can be replaced, and ends with the process.
TEST_F(MlModelCompilerTest, ScriptedFailuresCountDownBeforeThePackageIsRead) {
    const fs::path package = makePackage("encoder.mlpackage");
    const fs::path other = makePackage("decoder.mlpackage");
    ModelRuntime& runtime = ModelRuntime::shared();
    runtime.failNextCompiles("encoder.mlpackage", 2, "the compiler ran out of memory");
    // Not even a missing package is looked at.
    runtime.failNextCompiles("missing.mlpackage", 1);
    for (int attempt = 1; attempt <= 2; ++attempt) {
        const auto failed = quorvel::test::thrown<ModelError>([&] { compileModel(package); });
        ASSERT_TRUE(failed) << attempt;
        EXPECT_EQ(failed->kind(), ModelErrorKind::compileFailed);
        EXPECT_EQ(failed->localizedDescription(), "the compiler ran out of memory");
    }
    // The other package compiles at once, since the failures were set for the encoder's name only.
    // The encoder's two are used up by now, so its third attempt succeeds.
    EXPECT_NO_THROW(compileModel(other));
    EXPECT_NO_THROW(compileModel(package));
    const auto missing =
        quorvel::test::thrown<ModelError>([&] { compileModel(store.path() / "missing.mlpackage"); });
    ASSERT_TRUE(missing);
    // With no message given, the runtime supplies this one. The usual complaint of nothing at that
    // path would mean the package had been looked at first.
    EXPECT_EQ(missing->localizedDescription(),
              "could not compile missing.mlpackage (a failure made by a test)");
    EXPECT_EQ(runtime.counters("encoder.mlpackage").failedCompiles, 2);
    EXPECT_EQ(runtime.counters("encoder.mlpackage").compiles, 1);
    EXPECT_EQ(runtime.counters("decoder.mlpackage").compiles, 1);

    // 0 clears a setting, and so does a reset of the process.
    runtime.failNextCompiles("encoder.mlpackage", 5);
    // The new number replaces the 5 instead of adding to it.
    runtime.failNextCompiles("encoder.mlpackage", 0);
    EXPECT_NO_THROW(compileModel(package));
    ModelRuntime::shared().failNextCompiles("encoder.mlpackage", 5);
    quorvel::test::resetProcess();
    EXPECT_NO_THROW(compileModel(package));
    // Two compilations succeeded before the reset and one after it; a count of 1 shows that the
    // counters start afresh too, while the package on disk stays usable.
    EXPECT_EQ(ModelRuntime::shared().counters("encoder.mlpackage").compiles, 1);
}

} // namespace
} // namespace platform::ml
