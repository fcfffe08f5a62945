/*
 * Answers the terminal front end's questions about models by forwarding them to the tone set, and
 * binds that answer into the process context a single time, however often or from however many
 * threads the install is called.
 */
#include "platform/sim/TerminalFrontEnd.hpp"

#include <mutex>
#include <utility>

#include "platform/sim/ToneModels.hpp"

namespace platform::sim {

namespace {

class ToneFrontEnd final : public ui::TerminalFrontEnd {
  public:
    std::string_view modelFolder() const override { return toneStoreFolder; }

    std::unique_ptr<ModelRegistration> registerModels() override {
        struct Tones final : ModelRegistration {
            // Lives exactly as long as the object handed to the caller.
            ToneModelRegistration registration;
        };
        return std::make_unique<Tones>();
    }

    std::filesystem::path installModels(const std::filesystem::path& store) override {
        return installToneModels(store);
    }
};

} // namespace

void installTerminalFrontEnd() {
    static std::once_flag installed;
    std::call_once(installed, [] {
        // Lives for the process: bindings are never undone.
        static ToneFrontEnd frontEnd;
        ProcessContext::current().bind<ui::TerminalFrontEnd>(frontEnd);
    });
}

} // namespace platform::sim
