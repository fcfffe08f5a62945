// Clusters rows of numbers with the speech package's clustering routines:
//   murmelix-cluster --linkage | --ahc T | --kmeans K [--seed S] [--iterations I] [FILE]
// The rows are read from FILE, or standard input without it: one row a line, the numbers separated
// by blanks or by commas (blank lines are skipped). --linkage prints the n - 1 merges of centroid
// linkage, "A B DISTANCE COUNT" a line in merge order, the distance with 17 significant digits;
// --ahc T the agglomerative clusters at the cosine-similarity threshold T and --kmeans K the K-means
// clusters (100 passes at most unless --iterations, the seed S or a random one): one cluster number
// a line, a line per row.
// Rows of different lengths, a value that is no number and a bad option are status 2, naming the
// line or the option; a file that cannot be read, or a linkage status other than 0 (its number on
// standard error), is status 1. --help or -h prints the usage on standard output.

#include <cerrno>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "Murmelix/AHCClustering.hpp"
#include "Murmelix/AppLogger.hpp"
#include "Murmelix/CentroidLinkage.h"
#include "Murmelix/KMeansClustering.hpp"
#include "platform/sim/Machine.hpp"
#include "tools/support/ToolRun.hpp"

namespace {

const char* const usage =
    "usage: murmelix-cluster --linkage | --ahc T | --kmeans K [--seed S] [--iterations I] [FILE]\n"
    "  --linkage       the merges of centroid linkage: A B DISTANCE COUNT, in merge order\n"
    "  --ahc T         agglomerative clusters at the cosine-similarity threshold T\n"
    "  --kmeans K      K-means into K clusters (K of 1 or more)\n"
    "  --seed S        the K-means seed, a whole number from 0 to 2^64 - 1 (default: a random one)\n"
    "  --iterations I  the K-means passes at most, 0 or more (default 100)\n"
    "Rows are read from FILE, or standard input without it: one row a line, numbers separated by\n"
    "blanks or commas. Clusters are printed one number a line, a line per row.\n";

enum class Method { linkage, ahc, kmeans };

struct Options {
    bool help = false;
    std::optional<Method> method;
    double threshold = 0;
    int clusters = 0;
    std::optional<std::uint64_t> seed;
    std::optional<int> iterations;
    std::optional<std::string> file;
};

// A whole option value, or nothing when any of it is left over.
template <class Number> std::optional<Number> wholeNumber(std::string_view text) {
    Number value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

// from_chars takes no leading "+", which a person may write.
std::optional<double> realNumber(std::string_view text) {
    if (text.size() > 1 && text.front() == '+' && text[1] != '-') text.remove_prefix(1);
    return wholeNumber<double>(text);
}

std::optional<Options> parse(const std::vector<std::string_view>& args) {
    Options options;
    auto refuse = [](const std::string& why) {
        std::cerr << "murmelix-cluster: " << why << '\n' << usage;
        return std::nullopt;
    };
    auto choose = [&](Method method) {
        const bool again = options.method.has_value();
        options.method = method;
        return !again;
    };
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        const bool last = i + 1 == args.size();
        if (arg == "--help" || arg == "-h") {
            options.help = true;
            return options;
        }
        if (arg == "--linkage") {
            if (!choose(Method::linkage)) return refuse("one of --linkage, --ahc and --kmeans only");
        } else if (arg == "--ahc") {
            if (last) return refuse("--ahc needs a threshold");
            if (!choose(Method::ahc)) return refuse("one of --linkage, --ahc and --kmeans only");
            const std::string_view value = args[++i];
            const auto threshold = realNumber(value);
            if (!threshold) return refuse(fmt::format("--ahc takes a number, not {}", value));
            options.threshold = *threshold;
        } else if (arg == "--kmeans") {
            if (last) return refuse("--kmeans needs a number of clusters");
            if (!choose(Method::kmeans)) return refuse("one of --linkage, --ahc and --kmeans only");
            const std::string_view value = args[++i];
            const auto clusters = wholeNumber<int>(value);
            if (!clusters || *clusters < 1)
                return refuse(
                    fmt::format("--kmeans takes a whole number of clusters, 1 or more, not {}", value));
            options.clusters = *clusters;
        } else if (arg == "--seed") {
            if (last) return refuse("--seed needs a number");
            const std::string_view value = args[++i];
            options.seed = wholeNumber<std::uint64_t>(value);
            if (!options.seed)
                return refuse(fmt::format("--seed takes a whole number from 0 to 2^64 - 1, not {}", value));
        } else if (arg == "--iterations") {
            if (last) return refuse("--iterations needs a number");
            const std::string_view value = args[++i];
            options.iterations = wholeNumber<int>(value);
            if (!options.iterations || *options.iterations < 0)
                return refuse(fmt::format("--iterations takes a whole number, 0 or more, not {}", value));
        } else if (arg.starts_with("-") && arg != "-") {
            return refuse("unknown option: " + std::string(arg));
        } else {
            if (options.file) return refuse("one file only");
            options.file = std::string(arg);
        }
    }
    if (!options.method) return refuse("one of --linkage, --ahc T and --kmeans K is needed");
    if (options.method != Method::kmeans && (options.seed || options.iterations))
        return refuse("--seed and --iterations go with --kmeans");
    return options;
}

// Rows that are not numbers of one length: the tool's status 2, with the line.
struct BadRows : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The numbers of one line: blanks separate, and so does one comma with any blanks around it.
std::vector<double> readRow(std::string_view line, std::size_t number, std::string_view source) {
    std::vector<double> row;
    bool comma = true; // a line may not start with a comma
    std::size_t i = 0;
    auto bad = [&](const std::string& why) {
        return BadRows(fmt::format("{}:{}: {}", murmelix::logValue(source), number, why));
    };
    while (i < line.size()) {
        const char c = line[i];
        if (c == ' ' || c == '\t' || c == '\r') {
            ++i;
        } else if (c == ',') {
            if (comma) throw bad("a comma without a number before it");
            comma = true;
            ++i;
        } else {
            std::size_t end = i;
            while (end < line.size() && line[end] != ' ' && line[end] != '\t' && line[end] != '\r' &&
                   line[end] != ',')
                ++end;
            const std::string_view text = line.substr(i, end - i);
            const auto value = realNumber(text);
            if (!value) throw bad(fmt::format("not a number: {}", murmelix::logValue(std::string(text))));
            row.push_back(*value);
            comma = false;
            i = end;
        }
    }
    if (comma && !row.empty()) throw bad("a comma without a number after it");
    return row;
}

std::vector<std::vector<double>> readRows(std::istream& in, std::string_view source) {
    std::vector<std::vector<double>> rows;
    std::string line;
    for (std::size_t number = 1; std::getline(in, line); ++number) {
        std::vector<double> row = readRow(line, number, source);
        if (row.empty()) continue;
        if (!rows.empty() && row.size() != rows.front().size())
            throw BadRows(fmt::format("{}:{}: {} numbers, but the first row has {}",
                                      murmelix::logValue(source), number, row.size(), rows.front().size()));
        rows.push_back(std::move(row));
    }
    if (in.bad()) throw std::runtime_error(fmt::format("{}: the rows could not be read", source));
    return rows;
}

int printLinkage(const std::vector<std::vector<double>>& rows) {
    const std::size_t n = rows.size();
    if (n < 2) return 0;
    const std::size_t d = rows.front().size();
    std::vector<double> data;
    data.reserve(n * d);
    for (const auto& row : rows) data.insert(data.end(), row.begin(), row.end());
    std::vector<double> merges(4 * (n - 1));
    const std::uint32_t status =
        fastcluster_compute_centroid_linkage(data.data(), n, d, merges.data(), merges.size());
    if (status != FASTCLUSTER_STATUS_OK) {
        std::cerr << fmt::format("murmelix-cluster: the linkage failed with status {}\n", status);
        return 1;
    }
    std::string text;
    for (std::size_t k = 0; k + 1 < n; ++k)
        text += fmt::format("{} {} {:.17g} {}\n", static_cast<std::uint64_t>(merges[4 * k]),
                            static_cast<std::uint64_t>(merges[4 * k + 1]), merges[4 * k + 2],
                            static_cast<std::uint64_t>(merges[4 * k + 3]));
    std::cout << text;
    return 0;
}

void printClusters(const std::vector<int>& clusters) {
    std::string text;
    for (int cluster : clusters) text += fmt::format("{}\n", cluster);
    std::cout << text;
}

int run(const Options& options) {
    std::vector<std::vector<double>> rows;
    try {
        if (options.file) {
            std::ifstream in(*options.file);
            if (!in)
                throw std::runtime_error(fmt::format("{}: the file could not be opened: {}", *options.file,
                                                     std::generic_category().message(errno)));
            rows = readRows(in, *options.file);
        } else {
            rows = readRows(std::cin, "standard input");
        }
    } catch (const BadRows& error) {
        // Its outside values are escaped already.
        std::cerr << "murmelix-cluster: " << error.what() << '\n';
        return quorvel::tools::usageError;
    }
    switch (*options.method) {
    case Method::linkage: return printLinkage(rows);
    case Method::ahc: printClusters(murmelix::AHCClustering{}.cluster(rows, options.threshold)); return 0;
    case Method::kmeans:
        printClusters(murmelix::KMeansClustering::clusterWithCentroids(
                          rows, options.clusters, options.iterations.value_or(100), options.seed)
                          .clusters);
        return 0;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    platform::sim::installMachine();
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    return quorvel::tools::runWithOptions("murmelix-cluster", usage, parse(args), run);
}
