#include "Murmelix/MandarinJiebaHmm.hpp"

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

#include "platform/text/Text.hpp"

namespace murmelix {

// Named, since in a unity batch every file's anonymous namespace is one.
namespace jieba_viterbi {

using State = JiebaHmmState;
using Scores = MandarinJiebaHmmTables::Scores;

constexpr double minusInfinity = -std::numeric_limits<double>::infinity();

// Where each state may come from, indexed B, M, E, S. The order is the tie-break: an equal later
// score never replaces the first.
constexpr std::array<std::array<State, 2>, 4> allowedPredecessors = {{
    {State::end, State::single},
    {State::middle, State::begin},
    {State::begin, State::middle},
    {State::single, State::end},
}};

constexpr Scores unknownRow = {
    MandarinJiebaHmmTables::unknownCharLogProb, MandarinJiebaHmmTables::unknownCharLogProb,
    MandarinJiebaHmmTables::unknownCharLogProb, MandarinJiebaHmmTables::unknownCharLogProb};

// The emission row of one character, compared as a whole character under canonical equivalence.
const Scores& emissionRow(const MandarinJiebaHmmTables::Emissions& emit, std::string_view character) {
    auto found =
        platform::text::isNfc(character) ? emit.find(character) : emit.find(platform::text::nfc(character));
    return found == emit.end() ? unknownRow : found->second;
}

} // namespace jieba_viterbi

MandarinJiebaHmm::MandarinJiebaHmm(MandarinJiebaHmmTables tables) : tables_(std::move(tables)) {}

JiebaHmmState MandarinJiebaHmm::finalState(double endScore, double singleScore) {
    if (std::isnan(endScore) || std::isnan(singleScore)) return JiebaHmmState::single;
    return singleScore > endScore ? JiebaHmmState::single : JiebaHmmState::end;
}

std::vector<std::string> MandarinJiebaHmm::segment(std::string_view text) const {
    using namespace jieba_viterbi;
    const platform::text::CharacterViews characters(text);
    const std::size_t n = characters.size();
    if (n == 0) return {};
    if (n == 1) return {std::string(text)};

    const auto& start = tables_.start();
    const auto& trans = tables_.trans();
    const auto& emit = tables_.emit();
    // M and E cannot start a run: they stay at minus infinity whatever the start table holds.
    constexpr std::size_t B = stateIndex(State::begin), E = stateIndex(State::end),
                          S = stateIndex(State::single);

    std::vector<Scores> v(n, Scores{minusInfinity, minusInfinity, minusInfinity, minusInfinity});
    std::vector<std::array<State, 4>> back(n);
    const Scores& first = emissionRow(emit, characters[0]);
    v[0][B] = start[B] + first[B];
    v[0][S] = start[S] + first[S];
    for (std::size_t t = 1; t < n; ++t) {
        const Scores& row = emissionRow(emit, characters[t]);
        for (const State state : JiebaHmmStates::allCases) {
            const std::size_t s = stateIndex(state);
            double best = minusInfinity;
            State bestPrev = allowedPredecessors[s][0];
            for (const State prev : allowedPredecessors[s]) {
                const std::size_t p = stateIndex(prev);
                const double score = row[s] + (v[t - 1][p] + trans[p][s]);
                if (best < score) {
                    best = score;
                    bestPrev = prev;
                }
            }
            v[t][s] = best;
            back[t][s] = bestPrev;
        }
    }

    std::vector<State> tags(n);
    tags[n - 1] = finalState(v[n - 1][E], v[n - 1][S]);
    for (std::size_t t = n - 1; t >= 1; --t) tags[t - 1] = back[t][stateIndex(tags[t])];

    std::vector<std::string> words;
    std::size_t wordStart = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (tags[i] == State::end || tags[i] == State::single) {
            words.emplace_back(characters.slice(wordStart, i + 1));
            wordStart = i + 1;
        }
    }
    return words;
}

} // namespace murmelix
