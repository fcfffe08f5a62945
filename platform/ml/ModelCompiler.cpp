/*
 * Makes a compiled bundle by copying, without translating anything: the program file named in the
 * manifest becomes coremldata.bin, and the regular files under Data keep their relative paths.
 * compileModel checks the package's name, then looks for a scripted failure in the shared runtime
 * state, and only then touches the disk. The helpers throw CompileFailure for a refused package
 * and let file system errors through; compileModel counts the failure and rethrows both as
 * ModelError. The runtime state is shared, so counters and scripted failures are reached under its
 * mutex.
 */
#include "platform/ml/ModelCompiler.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/foundation/FileLocations.hpp"
#include "platform/foundation/JsonLimits.hpp"
#include "platform/foundation/UUID.hpp"
#include "platform/ml/ModelError.hpp"
#include "platform/ml/ModelRuntime.hpp"
#include "platform/ml/RuntimeState.hpp"
#include "platform/system/Files.hpp"

namespace platform::ml {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view packageExtension = ".mlpackage";
constexpr std::string_view compiledExtension = ".mlmodelc";
constexpr std::string_view compiledProgramFile = "coremldata.bin";
// A manifest names a few files; anything near this size is not one.
constexpr std::size_t maxManifestBytes = 1 << 20;

// Not derived from std::exception, so it passes the general handler in compileModel and its text
// arrives without the extra "could not be made" wrapping.
struct CompileFailure {
    std::string description;
};

[[noreturn]] void refuse(const std::string& name, const std::string& why) {
    throw CompileFailure{"cannot compile " + name + ": " + why};
}

// "X.mlpackage/" names the same package as "X.mlpackage".
fs::path packagePathOf(const fs::path& source) {
    fs::path path = source.lexically_normal();
    // lexically_normal keeps a trailing separator, which leaves filename() empty; without this
    // step the extension checks would see an empty name.
    if (path.filename().empty() && path.has_parent_path()) path = path.parent_path();
    return path;
}

// The program file's place inside the package, or a refusal: the manifest is outside input.
fs::path programPathOf(const fs::path& package, const std::string& name) {
    const fs::path manifestPath = package / "Manifest.json";
    const system::ReadOutcome read =
        system::readOutsideFile(manifestPath, maxManifestBytes, system::Links::refuse);
    if (!read) {
        if (read.failure == system::ReadFailure::tooLarge)
            refuse(name, "its Manifest.json cannot be read or is too large");
        if (read.failure == system::ReadFailure::unreadable) refuse(name, "its Manifest.json cannot be read");
        refuse(name, "it holds no Manifest.json"); // missing, a link, a folder, a FIFO
    }
    const foundation::JsonParse parsed = foundation::parseLimitedJson(*read.data, maxManifestBytes);
    if (!parsed.value) refuse(name, "its Manifest.json is not JSON (" + parsed.failure + ")");
    const nlohmann::json& manifest = *parsed.value;
    const auto entry = manifest.is_object() ? manifest.find("modelPath") : manifest.end();
    if (!manifest.is_object() || entry == manifest.end() || !entry->is_string() ||
        entry->get_ref<const std::string&>().empty())
        refuse(name, "its Manifest.json names no modelPath");

    const std::string& listed = entry->get_ref<const std::string&>();
    const fs::path relative(listed);
    // An absolute modelPath would replace the package path in the join below, and an embedded NUL
    // would cut the path short when it reaches the system as a C string.
    bool leaves = relative.has_root_path() || listed.find('\0') != std::string::npos;
    for (const fs::path& part : relative)
        if (part == "..") leaves = true;
    if (leaves) refuse(name, "its modelPath \"" + listed + "\" leaves the package");

    // A link inside the package may still point out of it.
    const fs::path program = package / relative;
    std::error_code packageError, programError;
    const fs::path realPackage = fs::weakly_canonical(package, packageError);
    const fs::path realProgram = fs::weakly_canonical(program, programError);
    // Compares whole path components after links are resolved. For the package /a/X.mlpackage,
    // /a/X.mlpackage/Data/m matches to the package's end and is inside, while /a/X.mlpackage2/m
    // already differs at the second name. A path that cannot be resolved counts as outside.
    const bool inside =
        !packageError && !programError &&
        std::mismatch(realPackage.begin(), realPackage.end(), realProgram.begin(), realProgram.end()).first ==
            realPackage.end();
    if (!inside) refuse(name, "its modelPath \"" + listed + "\" leaves the package");
    std::error_code error;
    if (!fs::is_regular_file(realProgram, error)) refuse(name, "its program file " + listed + " is missing");
    // Returns the unresolved path, because writeBundle compares it with the paths its directory
    // walk yields, and those are not resolved either.
    return program.lexically_normal();
}

void makePrivateFolder(const fs::path& folder) {
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        throw fs::filesystem_error("cannot make the folder", folder,
                                   std::error_code(errno, std::generic_category()));
    // The umask can take bits away from the mode given to mkdir, and a folder that already existed
    // keeps its own, so the mode is set again here.
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
}

void copyPrivateFile(const fs::path& from, const fs::path& to) {
    // With copy_options::none an existing target is an error, so each file of the bundle can be
    // written once only.
    fs::copy_file(from, to, fs::copy_options::none);
    fs::permissions(to, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
}

// Writes the bundle into `output`: the program's bytes as coremldata.bin, the rest of Data as it is.
// Links are left out, so nothing from outside the package lands in the bundle.
void writeBundle(const fs::path& package, const fs::path& program, const fs::path& output) {
    makePrivateFolder(output);
    const fs::path data = package / "Data";
    std::error_code error;
    // symlink_status does not follow links, so a Data that is itself a link is skipped, as is a
    // missing one.
    if (fs::is_directory(fs::symlink_status(data, error))) {
        // The walk yields a folder before its contents, so the target folder exists when its files
        // are copied. By default it does not descend into linked folders.
        for (auto it = fs::recursive_directory_iterator(data); it != fs::recursive_directory_iterator();
             ++it) {
            const fs::file_status status = it->symlink_status();
            const fs::path relative = it->path().lexically_relative(data);
            if (fs::is_directory(status))
                makePrivateFolder(output / relative);
            else if (fs::is_regular_file(status) && it->path().lexically_normal() != program &&
                     relative != compiledProgramFile)
                copyPrivateFile(it->path(), output / relative);
        }
    }
    copyPrivateFile(program, output / compiledProgramFile);
}

} // namespace

// Names with the wrong extension are refused before the runtime is consulted, so they change no
// counter and use up no scripted failure. From there on, a failure reported as ModelError is
// counted once under the package's file name.
std::filesystem::path compileModel(const std::filesystem::path& source) {
    const fs::path package = packagePathOf(source);
    const std::string name = package.filename().string();
    if (name.ends_with(compiledExtension))
        throw ModelError(ModelErrorKind::compileFailed,
                         "cannot compile " + name + ": it is a compiled model already, not a model source");
    if (name.size() <= packageExtension.size() || !name.ends_with(packageExtension))
        throw ModelError(ModelErrorKind::compileFailed, "cannot compile " + name +
                                                            ": it is not a model package (\u2026" +
                                                            std::string(packageExtension) + ")");

    const auto state = ModelRuntime::shared().state_;
    const auto count = [&](bool succeeded) {
        std::lock_guard lock(state->mutex);
        auto& counters = state->countersOf(name);
        ++(succeeded ? counters.compiles : counters.failedCompiles);
    };
    std::optional<std::string> scripted;
    {
        // The lock ends with this block because count takes the same mutex itself.
        std::lock_guard lock(state->mutex);
        scripted = state->takeFailure(state->failCompiles, name);
    }
    if (scripted) {
        count(false);
        throw ModelError(ModelErrorKind::compileFailed, *scripted);
    }

    fs::path workFolder;
    try {
        std::error_code error;
        // The link itself is examined, not its target, so a link to a package folder is refused as
        // not being a folder.
        const fs::file_status status = fs::symlink_status(package, error);
        if (!fs::exists(status)) refuse(name, "nothing at " + package.string());
        if (!fs::is_directory(status)) refuse(name, "it is not a package folder");
        const fs::path program = programPathOf(package, name);

        const fs::path temporary = foundation::FileLocations::privateTemporary();
        if (temporary.empty()) refuse(name, "no private temporary folder to compile into");
        // Set before the folder is made, so the handler below can remove whatever exists of it.
        // The unique folder also lets packages of the same name be compiled side by side.
        workFolder = temporary / ("compiled-" + foundation::UUID().uuidString());
        makePrivateFolder(workFolder);
        // "Encoder.mlpackage" has 17 characters, 10 of them the extension, so the first 7 are kept
        // and the bundle is "Encoder.mlmodelc".
        const fs::path bundle = workFolder / (name.substr(0, name.size() - packageExtension.size()) +
                                              std::string(compiledExtension));
        writeBundle(package, program, bundle);
        count(true);
        return bundle;
    } catch (const CompileFailure& failure) {
        // Each refusal happens before workFolder is set, so there is nothing to remove here. A new
        // refusal after that point would need the cleanup done below.
        count(false);
        throw ModelError(ModelErrorKind::compileFailed, failure.description);
    } catch (const std::exception& e) {
        std::error_code ignored;
        // The error_code overload keeps a failed removal from replacing the error being reported.
        if (!workFolder.empty()) fs::remove_all(workFolder, ignored);
        count(false);
        throw ModelError(ModelErrorKind::compileFailed, "cannot compile " + name +
                                                            ": the compiled model could not be made (" +
                                                            e.what() + ")");
    }
}

} // namespace platform::ml
