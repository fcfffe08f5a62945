// Developer tool over the speech package's model catalogue:
//   murmelix-models repos                    every repository: case, hub identifier, store folder
//   murmelix-models required REPO [VARIANT]  the names REPO's store folder must hold
// REPO is a case name ("parakeetV3") or a hub identifier ("Vorthane/parakeet-tdt-0.6b-v3-coreml").

#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Murmelix/ModelNames.hpp"
#include "Murmelix/Repo.hpp"

namespace {

constexpr int usageError = 2;

const char* const usage = "usage: murmelix-models repos\n"
                          "       murmelix-models required REPO [VARIANT]\n";

std::optional<murmelix::Repo> repoNamed(std::string_view text) {
    if (auto repo = murmelix::fromRaw<murmelix::Repo>(text)) return repo;
    for (murmelix::Repo repo : murmelix::Repos::allCases)
        if (murmelix::caseName(repo) == text) return repo;
    return std::nullopt;
}

int printRepos() {
    for (murmelix::Repo repo : murmelix::Repos::allCases)
        std::cout << murmelix::caseName(repo) << '\t' << murmelix::rawValue(repo) << '\t'
                  << murmelix::folderName(repo) << '\n';
    return 0;
}

int printRequired(std::string_view repoText, std::optional<std::string_view> variant) {
    auto repo = repoNamed(repoText);
    if (!repo) {
        std::cerr << "murmelix-models: unknown repository: " << repoText << "\n"
                  << "(a case or an identifier that \"murmelix-models repos\" lists)\n";
        return usageError;
    }
    for (const std::string& name : murmelix::ModelNames::getRequiredModelNames(*repo, variant))
        std::cout << name << '\n';
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string_view> args(argv + 1, argv + argc);
    if (args.size() == 1 && args[0] == "repos") return printRepos();
    if (!args.empty() && args[0] == "required" && (args.size() == 2 || args.size() == 3))
        return printRequired(args[1], args.size() == 3 ? std::optional(args[2]) : std::nullopt);
    if (args.empty() || (args[0] != "repos" && args[0] != "required"))
        std::cerr << "murmelix-models: unknown command" << (args.empty() ? "" : ": ")
                  << (args.empty() ? std::string_view() : args[0]) << "\n";
    else
        std::cerr << "murmelix-models: wrong number of arguments for " << args[0] << "\n";
    std::cerr << usage;
    return usageError;
}
