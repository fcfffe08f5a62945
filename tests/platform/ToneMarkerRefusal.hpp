#pragma once
// Both tone model sets open only bundles marked as tone models: each way of leaving the mark out,
// for each bundle of a set, fails the open and names the bundle.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "platform/ml/ModelError.hpp"

namespace quorvel::test {

template <class Bundles, class Open>
void expectUnmarkedBundlesRefused(const std::filesystem::path& folder, const Bundles& bundles, Open open) {
    for (const std::string content : {"", "a real compiled model", "quorvel tone model, almost\n"}) {
        for (std::string_view bundle : bundles) {
            SCOPED_TRACE(std::string(bundle) + " holding \"" + content + "\"");
            std::ofstream(folder / bundle / "coremldata.bin", std::ios::trunc) << content;
            try {
                open(bundle);
                ADD_FAILURE() << "opened";
            } catch (const platform::ml::ModelError& error) {
                EXPECT_EQ(error.kind(), platform::ml::ModelErrorKind::openFailed);
                EXPECT_EQ(std::string(error.what()).find(std::string(bundle) + " is not a tone model"), 0u)
                    << error.what();
            }
        }
    }
}

} // namespace quorvel::test
