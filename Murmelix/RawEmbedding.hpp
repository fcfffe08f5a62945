#pragma once
// One entry of a speaker's embedding history: the embedding of one audio segment and when it was
// taken. Dates are wall-clock seconds since 2001-01-01 00:00:00 UTC.

#include <nlohmann/json_fwd.hpp>
#include <vector>

#include "platform/foundation/UUID.hpp"

namespace murmelix {

class RawEmbedding {
  public:
    // The embedding is stored at unit length.
    RawEmbedding(platform::foundation::UUID segmentId, const std::vector<float>& embedding, double timestamp);
    // An entry as it was stored (read back from JSON): the embedding is taken as it stands.
    static RawEmbedding stored(platform::foundation::UUID segmentId, std::vector<float> embedding,
                               double timestamp);

    const platform::foundation::UUID& segmentId() const { return segmentId_; }
    const std::vector<float>& embedding() const { return embedding_; }
    double timestamp() const { return timestamp_; }

    // "segmentId" (upper-case on writing, either case on reading), "embedding", "timestamp"; all
    // three required and other keys ignored. A value of the wrong type fails the read, naming the
    // key; a value that is not finite fails the write.
    static RawEmbedding fromJson(const nlohmann::json& json);
    static RawEmbedding fromJson(const nlohmann::ordered_json& json);

  private:
    struct AsStored {};
    RawEmbedding(AsStored, platform::foundation::UUID segmentId, std::vector<float> embedding,
                 double timestamp);

    platform::foundation::UUID segmentId_;
    std::vector<float> embedding_;
    double timestamp_ = 0;
};

void to_json(nlohmann::json& json, const RawEmbedding& entry);
void to_json(nlohmann::ordered_json& json, const RawEmbedding& entry);

} // namespace murmelix
