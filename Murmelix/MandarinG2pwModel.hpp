#pragma once
// The polyphone model: for each target character of a sentence, the catalogue reading (bopomofo
// with its tone mark) that the model scores highest among that character's candidates. The model
// takes "input_ids", "attention_mask", "token_type_ids" (int32 [1, L]) and "target_position"
// (int32 [1]) and gives "logits", one score per catalogue label, of any numeric element type and
// layout. One operation at a time: a call holds the object's lock for all its runs, which are made
// one after another.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Murmelix/Error.hpp"
#include "Murmelix/MandarinBertTokenizer.hpp"
#include "Murmelix/MandarinPolyphoneCatalog.hpp"
#include "platform/ml/Model.hpp"

namespace murmelix {

class MandarinG2pwModel {
  public:
    enum class InferenceErrorKind { missingOutput, shapeMismatch };
    class InferenceError : public KindedError<InferenceErrorKind> {
      public:
        // "g2pW model output '" + name + "' is missing"
        static InferenceError missingOutput(const std::string& name);
        // "g2pW shape mismatch: " + message
        static InferenceError shapeMismatch(const std::string& message);
        // The output's name, or the message.
        const std::string& payload() const { return payload_; }
        std::string errorDescription() const { return description(); }

      private:
        InferenceError(InferenceErrorKind kind, std::string payload, const std::string& description)
            : KindedError(kind, description), payload_(std::move(payload)) {}
        std::string payload_;
    };

    // maxLength is the length of every input sequence, at least 2 (asserted).
    MandarinG2pwModel(std::shared_ptr<platform::ml::Model> model, MandarinBertTokenizer tokenizer,
                      MandarinPolyphoneCatalog catalog,
                      std::int64_t maxLength = MandarinBertTokenizer::defaultMaxLength);

    // Target position in `chars` to the chosen label. Targets out of range, beyond the encoded
    // length or not in the catalogue get no entry. Throws InferenceError or the prediction's error;
    // any failing run fails the whole call.
    std::map<std::int64_t, std::string> disambiguate(const std::vector<std::string>& chars,
                                                     const std::vector<std::int64_t>& targets) const;

    const std::shared_ptr<platform::ml::Model>& model() const { return model_; }
    const MandarinBertTokenizer& tokenizer() const { return tokenizer_; }
    const MandarinPolyphoneCatalog& catalog() const { return catalog_; }
    std::int64_t maxLength() const { return maxLength_; }

  private:
    std::shared_ptr<platform::ml::Model> model_;
    MandarinBertTokenizer tokenizer_;
    MandarinPolyphoneCatalog catalog_;
    std::int64_t maxLength_;
    mutable std::mutex lock_;
};

} // namespace murmelix
