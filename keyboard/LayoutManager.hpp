#pragma once
// Reads, selects, cycles and verifies the keyboard input sources. Selections are checked 60 ms later
// against what the system really shows, repeated once when it didn't follow, and the system's state
// is adopted when the repeat is refused. The last Cyrillic and Latin sources used are remembered.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/inputsources/InputSources.hpp"

namespace quorvel {

class LayoutManager : public std::enable_shared_from_this<LayoutManager> {
  public:
    enum class Script { cyrillic, latin, other };
    using SourceRef = platform::inputsources::InputSourceRef;

    static std::shared_ptr<LayoutManager> make();
    LayoutManager();

    // --- reading (no instance state)
    static std::vector<SourceRef> enabledKeyboardSources();
    static Script script(const SourceRef& source);
    static std::vector<std::string> languages(const SourceRef& source);
    static std::string nameKey(const std::string& name);
    static void buildNameMap();
    static std::optional<std::string> languageFromSystemPrefs();
    static SourceRef matchLiveSource(const nlohmann::json& entry, const std::vector<SourceRef>& pool);
    static SourceRef liveSelectedSource();
    static bool systemIsCyrillic();
    static std::vector<std::string> enabledLayoutNamesForDiagnostics();

    bool currentIsCyrillic() const { return systemIsCyrillic(); }
    std::string currentCode() const;
    std::string currentCodeLive() const;
    Script currentScript() const;

    // --- selection
    bool selectLayout(bool cyrillic);
    bool cycleLayout();
    bool currentIsCyrillicOpinion() const;
    bool withinOwnSelectGrace() const;
    bool reconcileWithReality();
    void noteSelectedSourceNotification() { ++selectedNotificationGeneration_; }
    void noteExternalLayoutChange();
    void noteCurrentAsUserChoice();

    // Read by tests and diagnostics.
    std::optional<bool> opinionCyr() const { return opinionCyr_; }
    const std::optional<std::string>& opinionExactID() const { return opinionExactID_; }
    std::optional<std::string> lastUsedID(bool cyrillic) const;

  private:
    void remember(const std::string& id, bool cyrillic);
    void rememberByScript(const SourceRef& source, Script s);
    void verifySelect(bool cyrillic, const SourceRef& source);
    void verifyCycleSelect(const std::string& requestedID, const std::optional<std::string>& previousID,
                           std::uint64_t generation, const SourceRef& source);
    void acceptCycleReality(const SourceRef& live);
    void refreshCacheFrom(const SourceRef& source);
    std::vector<std::string> cycleOrder(const std::vector<SourceRef>& pool) const;

    std::optional<bool> opinionCyr_;
    std::optional<std::string> opinionExactID_;
    double opinionExactAt_ = 0;
    std::uint64_t selectedNotificationGeneration_ = 0;
    double lastSelectAt_ = 0;
    std::optional<std::string> lastFallbackLatinID_;
    std::map<bool, std::string> lastUsedID_;
    int selectMissCount_ = 0;
    int cycleMissCount_ = 0;
};

// The order in which the switch shortcut steps through the sources.
namespace LayoutCycle {
std::optional<std::string> anchorID(const std::optional<std::string>& remembered,
                                    const std::optional<std::string>& live, bool rememberedIsFresh,
                                    const std::vector<std::string>& ids);
std::optional<std::string> nextID(const std::optional<std::string>& current,
                                  const std::vector<std::string>& ids);
} // namespace LayoutCycle

} // namespace quorvel
