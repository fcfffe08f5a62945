#pragma once
// The names of the in-process notifications that components which don't know each other use to
// announce changes. Each string equals the name.

namespace quorvel {

inline constexpr const char* quorvelLanguageChanged = "quorvelLanguageChanged";
inline constexpr const char* quorvelVoiceHistoryChanged = "quorvelVoiceHistoryChanged";
inline constexpr const char* quorvelVoiceInserted = "quorvelVoiceInserted";
inline constexpr const char* quorvelSlapSettingsChanged = "quorvelSlapSettingsChanged";
inline constexpr const char* quorvelSlapAvailabilityChanged = "quorvelSlapAvailabilityChanged";
inline constexpr const char* quorvelAudioImportProgress = "quorvelAudioImportProgress";
inline constexpr const char* quorvelAudioImportFinished = "quorvelAudioImportFinished";
inline constexpr const char* updaterStatusChanged = "updaterStatusChanged";
inline constexpr const char* capsRemapStatusChanged = "capsRemapStatusChanged";

// The distributed notification with which a second instance asks the running one for its settings.
inline constexpr const char* openSettingsDistributedNotification = "ru.quorvel.app.openSettings";

} // namespace quorvel
