/*
 * Keeps factories, scripted failures and counters by name in one RuntimeState and opens bundles
 * with them. An open checks the folder on disk, takes a scripted failure or copies the factory
 * under the lock, runs the factory unlocked, and then counts the outcome. The models it makes are
 * handed a shared pointer to the state, whereas a ScopedModelRegistration holds a weak one and so
 * does not prolong its life. Access to the state's maps goes through its mutex.
 */
#include "platform/ml/ModelRuntime.hpp"

#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>

#include "platform/context/ProcessContext.hpp"
#include "platform/ml/ModelError.hpp"
#include "platform/ml/RuntimeState.hpp"

namespace platform::ml {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view bundleExtension = ".mlmodelc";
constexpr std::string_view bundleDataFile = "coremldata.bin";

// "X.mlmodelc/" names the same bundle as "X.mlmodelc".
fs::path withoutTrailingSeparator(const fs::path& bundle) {
    fs::path path = bundle.lexically_normal();
    if (path.filename().empty() && path.has_parent_path()) path = path.parent_path();
    return path;
}

[[noreturn]] void invalidBundle(const std::string& what) {
    throw ModelError(ModelErrorKind::invalidBundle, "not a compiled model: " + what);
}

// Existence is checked first, so a missing path is bundleNotFound whatever its name; the later
// checks give invalidBundle. fs::status follows links, so a link to a bundle folder is accepted.
// These failures are thrown before open touches any counter.
void checkBundle(const fs::path& path, const std::string& name) {
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    if (!fs::exists(status)) {
        // "No such file" and "not a directory" both mean that nothing is there. Another error,
        // such as denied access, says nothing about absence and is reported as an unreadable
        // bundle.
        if (error && error != std::errc::no_such_file_or_directory && error != std::errc::not_a_directory)
            invalidBundle(path.string() + " cannot be read (" + error.message() + ")");
        throw ModelError(ModelErrorKind::bundleNotFound, "no compiled model at " + path.string());
    }
    if (name.size() <= bundleExtension.size() || !name.ends_with(bundleExtension))
        invalidBundle(path.string() + " is not named \u2026" + std::string(bundleExtension));
    if (!fs::is_directory(status)) invalidBundle(path.string() + " is a file, not a folder");
    if (!fs::is_regular_file(path / bundleDataFile, error))
        invalidBundle(path.string() + " holds no " + std::string(bundleDataFile));
}

} // namespace

ModelRuntime& ModelRuntime::shared() { return ProcessContext::current().get<ModelRuntime>(); }

ModelRuntime::ModelRuntime() : state_(std::make_shared<detail::RuntimeState>()) {}
ModelRuntime::~ModelRuntime() = default;

void ModelRuntime::registerImplementation(const std::string& bundleName, ModelFactory factory) {
    std::lock_guard lock(state_->mutex);
    // Replacing a factory also gives the entry a new id, which is how an older
    // ScopedModelRegistration notices that the entry is no longer its own.
    state_->registrations[bundleName] = {state_->nextId++, std::move(factory)};
}

bool ModelRuntime::unregisterImplementation(const std::string& bundleName) {
    std::lock_guard lock(state_->mutex);
    return state_->registrations.erase(bundleName) > 0;
}

bool ModelRuntime::hasImplementation(const std::string& bundleName) const {
    std::lock_guard lock(state_->mutex);
    return state_->registrations.count(bundleName) > 0;
}

void ModelRuntime::failNextOpens(const std::string& bundleName, int count, std::string description) {
    std::lock_guard lock(state_->mutex);
    // Negative counts clear the setting just as 0 does.
    if (count <= 0) {
        state_->failOpens.erase(bundleName);
        return;
    }
    if (description.empty()) description = "could not open " + bundleName + " (a failure made by a test)";
    state_->failOpens[bundleName] = {count, std::move(description)};
}

void ModelRuntime::failNextPredictions(const std::string& bundleName, int count, std::string description) {
    std::lock_guard lock(state_->mutex);
    if (count <= 0) {
        state_->failPredictions.erase(bundleName);
        // Called after each change to failPredictions, on the clearing path as well and still
        // under the lock; the settings for opens and compilations have no such step.
        state_->notePredictionFailures();
        return;
    }
    if (description.empty())
        description = "the prediction of " + bundleName + " failed (a failure made by a test)";
    state_->failPredictions[bundleName] = {count, std::move(description)};
    state_->notePredictionFailures();
}

void ModelRuntime::failNextCompiles(const std::string& packageName, int count, std::string description) {
    std::lock_guard lock(state_->mutex);
    if (count <= 0) {
        state_->failCompiles.erase(packageName);
        return;
    }
    if (description.empty()) description = "could not compile " + packageName + " (a failure made by a test)";
    state_->failCompiles[packageName] = {count, std::move(description)};
}

ModelCounters ModelRuntime::counters(const std::string& bundleName) const {
    std::lock_guard lock(state_->mutex);
    auto it = state_->counters.find(bundleName);
    // A name that was never counted reads as all zeros.
    if (it == state_->counters.end()) return {};
    const detail::RuntimeCounters& record = it->second;
    // The values are matched to the fields of ModelCounters by position. All are ints, so a
    // changed order would still compile and report wrong numbers.
    return {record.opens.load(),       record.failedOpens.load(),
            record.predictions.load(), record.failedPredictions.load(),
            record.compiles.load(),    record.failedCompiles.load()};
}

std::shared_ptr<Model> ModelRuntime::open(const fs::path& bundle,
                                          std::shared_ptr<ModelConfiguration> configuration) {
    const fs::path path = withoutTrailingSeparator(bundle);
    const std::string name = path.filename().string();
    checkBundle(path, name);
    // Filled in before the factory runs, so the factory and the model get the same object.
    if (!configuration) configuration = ModelConfiguration::make();

    ModelFactory factory;
    {
        std::lock_guard lock(state_->mutex);
        // Comes before the registration lookup, so a scripted failure also applies to a name that
        // has no factory.
        if (auto failure = state_->takeFailure(state_->failOpens, name)) {
            ++state_->countersOf(name).failedOpens;
            throw ModelError(ModelErrorKind::openFailed, *failure);
        }
        auto it = state_->registrations.find(name);
        if (it == state_->registrations.end()) {
            ++state_->countersOf(name).failedOpens;
            throw ModelError(ModelErrorKind::unsupported,
                             "no model runtime for " + name + " on this platform");
        }
        // Copied so the lock can be released before the factory runs. The factory may then use the
        // runtime itself, and replacing or removing the registration meanwhile does not disturb
        // this open.
        factory = it->second.factory;
    }

    // For failures after the lock is released. The branches above already hold the mutex and count
    // directly.
    auto failed = [&] {
        std::lock_guard lock(state_->mutex);
        ++state_->countersOf(name).failedOpens;
    };
    std::shared_ptr<const ModelImplementation> implementation;
    try {
        // Calling an empty std::function would throw, so an empty factory is treated like one that
        // returned null.
        implementation = factory ? factory(path, configuration) : nullptr;
    } catch (const ModelError&) {
        // ModelError is itself a std::exception, so this handler must come first or its kind would
        // be overwritten with openFailed.
        failed();
        throw;
    } catch (const std::exception& e) {
        failed();
        throw ModelError(ModelErrorKind::openFailed, "could not open " + name + ": " + e.what());
    }
    if (!implementation) {
        failed();
        throw ModelError(ModelErrorKind::openFailed,
                         "could not open " + name + ": its runtime made no model");
    }
    detail::RuntimeCounters* counters = nullptr;
    {
        std::lock_guard lock(state_->mutex);
        // The pointer is used after the lock is released, so the record must stay at its address
        // when counters for other names are added.
        counters = &state_->countersOf(name);
        ++counters->opens;
    }
    return std::shared_ptr<Model>(
        new Model(name, path, std::move(configuration), std::move(implementation), state_, *counters));
}

// Writes the entry directly instead of calling registerImplementation, because it needs the id
// that reset later compares.
ScopedModelRegistration::ScopedModelRegistration(std::string bundleName, ModelFactory factory)
    : bundleName_(std::move(bundleName)) {
    auto state = ModelRuntime::shared().state_;
    std::lock_guard lock(state->mutex);
    id_ = state->nextId++;
    state->registrations[bundleName_] = {id_, std::move(factory)};
    runtime_ = state;
}

// Leaves 0 in the source, so its destructor does nothing and only the new object can remove the
// entry.
ScopedModelRegistration::ScopedModelRegistration(ScopedModelRegistration&& other) noexcept
    : bundleName_(std::move(other.bundleName_)), runtime_(std::move(other.runtime_)),
      id_(std::exchange(other.id_, 0)) {}

ScopedModelRegistration& ScopedModelRegistration::operator=(ScopedModelRegistration&& other) noexcept {
    if (this != &other) {
        // Must run before the members are overwritten, since it needs the old name and id to
        // remove the old entry.
        reset();
        bundleName_ = std::move(other.bundleName_);
        runtime_ = std::move(other.runtime_);
        id_ = std::exchange(other.id_, 0);
    }
    return *this;
}

ScopedModelRegistration::~ScopedModelRegistration() { reset(); }

void ScopedModelRegistration::reset() {
    if (id_ == 0) return;
    // Null once the runtime's state is gone; the entry went with it.
    if (auto state = runtime_.lock()) {
        std::lock_guard lock(state->mutex);
        auto it = state->registrations.find(bundleName_);
        // If this object registered with id 5 and a later registration of the name got 6, the ids
        // differ and the newer entry stays. Replaced factories are not restored: removing 6 leaves
        // the name without one.
        if (it != state->registrations.end() && it->second.id == id_) state->registrations.erase(it);
    }
    // Makes a second reset, or the destructor after an explicit one, return at once.
    id_ = 0;
    runtime_.reset();
}

} // namespace platform::ml
