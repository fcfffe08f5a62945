// Libraries opened on first use: the function is the library's own, the library opens only when a
// function is first asked for, and a library or function that isn't there ends the process with
// the loader's message.

#include <cmath>

#include <dlfcn.h>
#include <gtest/gtest.h>

#include "platform/loader/LazyLibrary.hpp"

namespace {

using platform::loader::LazyLibrary;

// Loaded by no one else in the test program: whether it is mapped shows whether it was opened.
constexpr const char* lazyLibraryTestName = "libanl.so.1";

LazyLibrary& lazyLibraryTestMath() {
    static LazyLibrary library{"libm.so.6"};
    return library;
}

bool lazyLibraryTestMapped() {
    void* handle = ::dlopen(lazyLibraryTestName, RTLD_NOW | RTLD_NOLOAD);
    if (handle) ::dlclose(handle);
    return handle != nullptr;
}

TEST(LazyLibraryTest, OpensOnTheFirstLookupAndGivesTheLibrarysFunction) {
    if (lazyLibraryTestMapped())
        GTEST_SKIP() << "the test program maps " << lazyLibraryTestName << " already";
    LazyLibrary library{lazyLibraryTestName};
    EXPECT_FALSE(lazyLibraryTestMapped()) << "made, not opened";
    EXPECT_NE(library.symbol("getaddrinfo_a"), nullptr);
    EXPECT_TRUE(lazyLibraryTestMapped());
}

TEST(LazyLibraryTest, ACallSiteCallsTheLibrarysFunction) {
    const auto bessel = QV_LAZY_CALL(lazyLibraryTestMath(), j0);
    EXPECT_DOUBLE_EQ(bessel(0.0), 1.0);
    EXPECT_EQ(reinterpret_cast<void*>(bessel), lazyLibraryTestMath().symbol("j0"));
}

TEST(LazyLibraryDeathTest, AMissingLibraryOrFunctionEndsTheProcessNamingIt) {
    EXPECT_DEATH(LazyLibrary({"libquorvel-no-such-library.so"}).symbol("anything"),
                 "cannot load libquorvel-no-such-library.so");
    EXPECT_DEATH(LazyLibrary({"libm.so.6"}).symbol("quorvelNoSuchFunction"),
                 "no function quorvelNoSuchFunction in the libraries of libm.so.6");
}

} // namespace
