#pragma once
// Checks that a call is refused by the speech package's offline switch, naming the operation.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "Murmelix/DownloadUtils.hpp"

namespace quorvel::test {

inline void expectRefusedOffline(const std::function<void()>& call, const std::string& operation) {
    namespace DownloadUtils = murmelix::DownloadUtils;
    try {
        call();
        ADD_FAILURE() << operation << " was not refused";
    } catch (const DownloadUtils::OfflineError& e) {
        EXPECT_EQ(e.kind(), DownloadUtils::OfflineErrorKind::networkDisabled);
        EXPECT_EQ(e.operation(), operation);
    }
}

} // namespace quorvel::test
