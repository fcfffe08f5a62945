#pragma once
// One known voice of the speaker database: identity, display name, the main embedding standing for
// the voice, the speech time attributed to it, its dates, how often it was updated, a bounded
// history of the segment embeddings it was built from, and the database's permanence flag. The
// record's own operations keep the main embedding consistent with the history. A plain value
// without a lock: whoever holds it serialises changes. Dates are wall-clock seconds since
// 2001-01-01 00:00:00 UTC.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "Murmelix/RawEmbedding.hpp"
#include "platform/foundation/UUID.hpp"

namespace murmelix {

class SendableSpeaker;

class Speaker {
  public:
    // The history holds at most this many entries: an add evicts the oldest at or above it.
    static constexpr std::size_t historyCapacity = 50;
    // An embedding whose sum of squares is not above this is too weak to use.
    static constexpr float acceptanceFloor = 0.01f;

    // No id: a new random UUID (upper-case); no name: the id; no date: the current time, read once
    // for both. The embedding is stored at unit length; `updateCount` starts at 1.
    Speaker(std::optional<std::string> id, std::optional<std::string> name,
            const std::vector<float>& currentEmbedding, float duration = 0,
            std::optional<double> createdAt = {}, std::optional<double> updatedAt = {},
            bool isPermanent = false);

    // Fixed after construction; equality and hashing use it alone.
    const std::string& id() const { return id_; }

    std::string name;
    std::vector<float> currentEmbedding;
    float duration = 0;
    double createdAt = 0;
    double updatedAt = 0;
    std::int64_t updateCount = 1;
    // Oldest first, except after a merge that overflowed the capacity (newest first then).
    std::vector<RawEmbedding> rawEmbeddings;
    // Set and read by the speaker database only.
    bool isPermanent = false;

    // Folds in one segment: the normalised embedding joins the history (which recalculates the
    // main embedding), then the main embedding moves to alpha × main + (1 − alpha) × new and is
    // normalised again; a weak embedding changes nothing at all.
    void updateMainEmbedding(float segmentDuration, const std::vector<float>& embedding,
                             const platform::foundation::UUID& segmentId, float alpha);
    // Appends the entry as given (evicting the first at capacity) and recalculates; a weak entry is
    // ignored.
    void addRawEmbedding(RawEmbedding entry);
    // The first entry of the segment, removed (the main embedding recalculated), or none.
    std::optional<RawEmbedding> removeRawEmbedding(const platform::foundation::UUID& segmentId);
    // The normalised mean of the history entries as long as the first one; nothing for an empty
    // history.
    void recalculateMainEmbedding();
    // Absorbs `other`'s history, duration and update count; past the capacity only the newest
    // entries are kept, newest first (ties in joined order). The id, `createdAt` and permanence stay.
    void mergeWith(const Speaker& other, std::optional<std::string> keepName = {});

    SendableSpeaker toSendable() const;

    // Nine keys in field order, all required on reading and other keys ignored; values are taken as
    // they stand (nothing normalised, cut or recalculated). A value of the wrong type fails the
    // read, naming the key; a value that is not finite fails the write.
    static Speaker fromJson(const nlohmann::json& json);
    static Speaker fromJson(const nlohmann::ordered_json& json);

    friend bool operator==(const Speaker& a, const Speaker& b) { return a.id_ == b.id_; }

  private:
    std::string id_;
};

void to_json(nlohmann::json& json, const Speaker& speaker);
void to_json(nlohmann::ordered_json& json, const Speaker& speaker);

} // namespace murmelix

template <> struct std::hash<murmelix::Speaker> {
    std::size_t operator()(const murmelix::Speaker& speaker) const noexcept {
        return std::hash<std::string>{}(speaker.id());
    }
};
