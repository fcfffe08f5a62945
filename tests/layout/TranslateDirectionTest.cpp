#include <gtest/gtest.h>

#include "layout/TranslateDirection.hpp"

namespace {

using quorvel::LanguagePair;
using quorvel::TranslateDirection::of;

TEST(TranslateDirectionTest, CyrillicAnywhereMeansRussianToEnglish) {
    struct Case {
        const char* text;
        LanguagePair expected;
    };
    const Case cases[] = {
        {"привет", {"ru", "en"}},      {"hello wоrld", {"ru", "en"}}, // one Cyrillic "о" among Latin letters
        {"ё", {"ru", "en"}},           {"\xD0\x80", {"ru", "en"}},    // U+0400, first of the block
        {"\xD3\xBF", {"ru", "en"}},                                   // U+04FF, last of the block
        {"hello world", {"en", "ru"}}, {"12345", {"en", "ru"}},       {"", {"en", "ru"}},
        {"\xD4\x80", {"en", "ru"}}, // U+0500, Cyrillic Supplement lies outside the block
        {"Ελλάδα", {"en", "ru"}},
    };
    for (const auto& c : cases) EXPECT_EQ(of(c.text), c.expected) << c.text;
}

} // namespace
