#include "Murmelix/BKTree.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <span>
#include <unordered_map>
#include <utility>

#include "Murmelix/StringUtils.hpp"
#include "platform/text/Text.hpp"

namespace murmelix {

namespace {

using StringUtils::appendCharacterIds;
using StringUtils::CharacterId;
using StringUtils::firstOtherCharacter;
using StringUtils::QueryDistance;
using StringUtils::unknownCharacter;

std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) {
    return a > std::numeric_limits<std::int64_t>::max() - b ? std::numeric_limits<std::int64_t>::max()
                                                            : a + b;
}

} // namespace

struct BKTree::Nodes {
    struct Node {
        std::uint32_t keyBegin = 0; // into Nodes::keys
        std::uint32_t keyLength = 0;
        std::uint32_t edgeBegin = 0; // into Nodes::edges, sorted by distance
        std::uint32_t edgeEnd = 0;
        // The largest child distance: a query further than this plus the radius from the key can
        // neither match nor enter a child, so its distance need not be known exactly.
        std::uint32_t widestEdge = 0;
        // The key equals the parent's (a child under 0), so the query's distance is the parent's.
        bool duplicate = false;
    };

    struct Edge {
        std::uint32_t distance;
        std::uint32_t node;
    };
    std::vector<Node> nodes; // the root first, then in the order a search walks them
    // One per node, kept apart from the small records the walk reads.
    std::vector<CustomVocabularyTerm> terms;
    std::vector<CharacterId> keys;
    std::vector<Edge> edges;
    std::unordered_map<std::string, CharacterId> otherCharacters;

    std::span<const CharacterId> key(const Node& node) const {
        return {keys.data() + node.keyBegin, node.keyLength};
    }
};

BKTree::BKTree(const std::vector<CustomVocabularyTerm>& terms)
    : termCount_(static_cast<std::int64_t>(terms.size())) {
    if (terms.empty()) return;
    auto built = std::make_shared<Nodes>();
    Nodes& tree = *built;

    // One term at a time from the root, which gives the same tree as grouping the terms by their
    // distance to each node in input order. A repeated key goes straight to the end of the run of
    // its duplicates under distance 0 (nothing else can be at distance 0 from a key), so a vocabulary
    // of one word many times over costs no distance at all. Nodes are numbered by term here.
    std::vector<Nodes::Node> inserted(terms.size());
    std::vector<CharacterId> insertedKeys;
    std::vector<std::vector<Nodes::Edge>> children(terms.size());
    std::unordered_map<std::u32string, std::uint32_t> lastWithKey;
    std::vector<CharacterId> ids;
    std::vector<std::int64_t> rows;
    const auto idOf = [&](std::string character) {
        const auto next = static_cast<CharacterId>(firstOtherCharacter + tree.otherCharacters.size());
        return tree.otherCharacters.try_emplace(std::move(character), next).first->second;
    };
    const auto keyOf = [&](const Nodes::Node& node) {
        return std::span<const CharacterId>(insertedKeys.data() + node.keyBegin, node.keyLength);
    };
    for (std::uint32_t index = 0; index < terms.size(); ++index) {
        ids.clear();
        appendCharacterIds(terms[index].textLowercased(), ids, idOf);
        Nodes::Node& node = inserted[index];
        const auto [last, isNew] = lastWithKey.try_emplace(std::u32string(ids.begin(), ids.end()), index);
        if (!isNew) {
            node = inserted[last->second];
            node.duplicate = true;
            children[last->second].push_back({0, index});
            last->second = index;
            continue;
        }
        node.keyBegin = static_cast<std::uint32_t>(insertedKeys.size());
        node.keyLength = static_cast<std::uint32_t>(ids.size());
        insertedKeys.insert(insertedKeys.end(), ids.begin(), ids.end());
        if (index == 0) continue;
        std::uint32_t at = 0;
        const std::span<const CharacterId> newKey(ids);
        for (;;) {
            const auto distance = static_cast<std::uint32_t>(
                StringUtils::levenshteinDistance(newKey, keyOf(inserted[at]), rows));
            auto& edges = children[at];
            const auto child = std::find_if(edges.begin(), edges.end(), [&](const Nodes::Edge& edge) {
                return edge.distance == distance;
            });
            if (child == edges.end()) {
                edges.push_back({distance, index});
                break;
            }
            at = child->node;
        }
    }

    // Renumbered in the order a search walks them (children in ascending distance on a stack, so the
    // farthest first): a search then reads nodes, keys and edges front to back, skipping what it prunes.
    std::vector<std::uint32_t> order;
    order.reserve(terms.size());
    std::vector<std::uint32_t> renumbered(terms.size());
    for (std::vector<std::uint32_t> pending{0}; !pending.empty();) {
        const std::uint32_t old = pending.back();
        pending.pop_back();
        renumbered[old] = static_cast<std::uint32_t>(order.size());
        order.push_back(old);
        auto& edges = children[old];
        std::sort(edges.begin(), edges.end(),
                  [](const Nodes::Edge& a, const Nodes::Edge& b) { return a.distance < b.distance; });
        for (const Nodes::Edge& edge : edges) pending.push_back(edge.node);
    }
    tree.nodes.reserve(order.size());
    tree.terms.reserve(order.size());
    tree.keys.reserve(insertedKeys.size());
    tree.edges.reserve(order.size() - 1);
    // Where each key went, by its old place; a duplicate's key was placed with the first node of its
    // run, which comes before it. (An empty key may share its old place with the next key, but any
    // place will do for it.)
    std::vector<std::uint32_t> movedKey(insertedKeys.size());
    for (const std::uint32_t old : order) {
        Nodes::Node node = inserted[old];
        if (!node.duplicate) {
            const auto key = keyOf(node);
            if (!key.empty()) movedKey[node.keyBegin] = static_cast<std::uint32_t>(tree.keys.size());
            node.keyBegin = static_cast<std::uint32_t>(tree.keys.size());
            tree.keys.insert(tree.keys.end(), key.begin(), key.end());
        } else if (node.keyLength > 0) {
            node.keyBegin = movedKey[node.keyBegin];
        }
        auto& edges = children[old];
        node.edgeBegin = static_cast<std::uint32_t>(tree.edges.size());
        for (const Nodes::Edge& edge : edges) tree.edges.push_back({edge.distance, renumbered[edge.node]});
        node.edgeEnd = static_cast<std::uint32_t>(tree.edges.size());
        node.widestEdge = edges.empty() ? 0 : edges.back().distance;
        std::vector<Nodes::Edge>().swap(edges);
        tree.nodes.push_back(node);
        tree.terms.push_back(terms[old]);
    }
    nodes_ = std::move(built);
}

std::vector<BKTree::SearchResult> BKTree::search(std::string_view query, std::int64_t maxDistance) const {
    std::vector<SearchResult> results;
    // No key lies within a negative distance, and such a band holds no child either.
    if (!nodes_ || maxDistance < 0) return results;
    const Nodes& tree = *nodes_;

    std::vector<CharacterId> ids;
    appendCharacterIds(platform::text::lowercased(query), ids, [&](const std::string& character) {
        const auto found = tree.otherCharacters.find(character);
        return found == tree.otherCharacters.end() ? unknownCharacter : found->second;
    });
    const std::span<const CharacterId> queryKey(ids);

    struct Pending {
        std::uint32_t node;
        std::int64_t parentDistance;
    };
    // A stack whose size is `depth`: children are written at the top and kept or not without a
    // branch, since which of them lie in the band is hard to foresee.
    std::vector<Pending> stack(64);
    stack[0] = {0, 0};
    std::size_t depth = 1;
    QueryDistance queryDistance(queryKey);
    while (depth > 0) {
        const Pending pending = stack[--depth];
        const Nodes::Node& node = tree.nodes[pending.node];
        const std::int64_t distance =
            node.duplicate
                ? pending.parentDistance
                : queryDistance.within(tree.key(node), saturatingAdd(maxDistance, node.widestEdge));
        if (distance <= maxDistance) {
            const CustomVocabularyTerm& term = tree.terms[pending.node];
            results.push_back({term, term.textLowercased(), distance});
        }
        // The triangle inequality leaves only children in [distance - radius, distance + radius].
        const std::int64_t low = distance > maxDistance ? distance - maxDistance : 0;
        const std::int64_t high = saturatingAdd(distance, maxDistance);
        if (stack.size() < depth + (node.edgeEnd - node.edgeBegin))
            stack.resize(2 * stack.size() + node.edgeEnd - node.edgeBegin);
        for (std::uint32_t e = node.edgeBegin; e < node.edgeEnd; ++e) {
            const Nodes::Edge& edge = tree.edges[e];
            stack[depth] = {edge.node, distance};
            depth += static_cast<std::size_t>(edge.distance >= low && edge.distance <= high);
        }
    }
    return results;
}

} // namespace murmelix
