#pragma once
// An immutable snapshot of a speaker record with an integer id, small enough to pass around or show.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace murmelix {

class Speaker;

class SendableSpeaker {
  public:
    SendableSpeaker(std::int64_t id, std::string name, float duration, std::vector<float> mainEmbedding,
                    double createdAt, double updatedAt);
    // The id is the record's id when that is a decimal integer ("+"/"-" and digits only) within
    // 64 bits; any other id takes a non-negative hash of its text, which differs between runs.
    explicit SendableSpeaker(const Speaker& speaker);

    static std::int64_t integerId(std::string_view id);

    std::int64_t id() const { return id_; }
    const std::string& name() const { return name_; }
    float duration() const { return duration_; }
    const std::vector<float>& mainEmbedding() const { return mainEmbedding_; }
    double createdAt() const { return createdAt_; }
    double updatedAt() const { return updatedAt_; }

    // The name, or "Speaker #<id>" when it is empty.
    std::string label() const;

    // Equal by id and name; hashed by id alone.
    friend bool operator==(const SendableSpeaker& a, const SendableSpeaker& b) {
        return a.id_ == b.id_ && a.name_ == b.name_;
    }

  private:
    std::int64_t id_;
    std::string name_;
    float duration_;
    std::vector<float> mainEmbedding_;
    double createdAt_;
    double updatedAt_;
};

} // namespace murmelix

template <> struct std::hash<murmelix::SendableSpeaker> {
    std::size_t operator()(const murmelix::SendableSpeaker& speaker) const noexcept {
        return std::hash<std::int64_t>{}(speaker.id());
    }
};
