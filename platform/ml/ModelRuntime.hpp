#pragma once
// The model runtime: which computation stands behind a bundle name. Implementations are registered
// by bundle name ("Encoder.mlmodelc"); a factory gets the bundle's path and the configuration and
// makes the implementation. A bundle whose name has none fails to open with "no model runtime for
// <name> on this platform", which is what a real downloaded bundle gets here. Tests can make the
// next opens or predictions of a name fail and read how often each name was opened and run.
// The runtime is a slot of the process context: a reset forgets registrations, knobs and counters.
// Every operation is safe from any thread.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "platform/ml/Model.hpp"
#include "platform/ml/ModelConfiguration.hpp"

namespace platform::ml {

namespace detail {
struct RuntimeState;
}

// Makes the implementation for one open; throwing fails the open (a ModelError passes unchanged,
// anything else becomes openFailed with its text). Called without the runtime's lock held.
using ModelFactory = std::function<std::shared_ptr<const ModelImplementation>(
    const std::filesystem::path& bundle, const std::shared_ptr<ModelConfiguration>& configuration)>;

struct ModelCounters {
    int opens = 0;             // opens that gave a model
    int failedOpens = 0;       // opens of a valid bundle of this name that failed (unsupported included)
    int predictions = 0;       // predictions that gave outputs
    int failedPredictions = 0; // predictions that threw
    int compiles = 0;       // compilations of a package of this name ("encoder.mlpackage") that gave a bundle
    int failedCompiles = 0; // compilations of a package of this name that failed
};

class ModelRuntime {
  public:
    // The process's runtime (a slot of the process context).
    static ModelRuntime& shared();

    ModelRuntime();
    ~ModelRuntime();
    ModelRuntime(const ModelRuntime&) = delete;
    ModelRuntime& operator=(const ModelRuntime&) = delete;

    // Registers (or replaces) the factory for a bundle name; models already open keep theirs.
    void registerImplementation(const std::string& bundleName, ModelFactory factory);
    // False when nothing was registered under the name.
    bool unregisterImplementation(const std::string& bundleName);
    bool hasImplementation(const std::string& bundleName) const;

    // The next `count` opens of a valid bundle of this name fail with ModelError (openFailed) and
    // the description (a default text when empty). Replaces an earlier setting; 0 clears it.
    void failNextOpens(const std::string& bundleName, int count, std::string description = {});
    // The same for the next `count` predictions of models of this name (predictionFailed).
    void failNextPredictions(const std::string& bundleName, int count, std::string description = {});
    // The same for the next `count` compilations of a package of this name ("encoder.mlpackage";
    // compileFailed), before anything is read or written.
    void failNextCompiles(const std::string& packageName, int count, std::string description = {});

    ModelCounters counters(const std::string& bundleName) const;

    // What Model::open does with this runtime.
    std::shared_ptr<Model> open(const std::filesystem::path& bundle,
                                std::shared_ptr<ModelConfiguration> configuration);

  private:
    friend class ScopedModelRegistration;
    // Counts compilations and takes their scripted failures (ModelCompiler.hpp).
    friend std::filesystem::path compileModel(const std::filesystem::path& source);
    std::shared_ptr<detail::RuntimeState> state_;
};

// A registration for the life of a scope (tests): registers on construction and, on destruction,
// removes the name again if this registration is still the one in force in the runtime it was made
// in (a reset of the context in between leaves nothing to undo).
class ScopedModelRegistration {
  public:
    ScopedModelRegistration(std::string bundleName, ModelFactory factory);
    ScopedModelRegistration(ScopedModelRegistration&& other) noexcept;
    ScopedModelRegistration& operator=(ScopedModelRegistration&& other) noexcept;
    ScopedModelRegistration(const ScopedModelRegistration&) = delete;
    ScopedModelRegistration& operator=(const ScopedModelRegistration&) = delete;
    ~ScopedModelRegistration();

    const std::string& bundleName() const { return bundleName_; }
    // Removes the registration now (as the destructor would).
    void reset();

  private:
    std::string bundleName_;
    std::weak_ptr<detail::RuntimeState> runtime_;
    std::uint64_t id_ = 0;
};

} // namespace platform::ml
