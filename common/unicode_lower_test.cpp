#include "common/unicode_lower.h"

#include <gtest/gtest.h>

namespace zt::text {
namespace {

TEST(UnicodeLower, Cases) {
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"C:\\Users\\GAMER\\AppData", "c:\\users\\gamer\\appdata"},
        {"ÁÉÍÓÚ ÇÃÕ Ü", "áéíóú çãõ ü"},
        {"ДОКУМЕНТЫ", "документы"},
        {"ΣΟΦΙΑ", "σοφια"},        // sigma first in a word
        {"ΟΔΟΣ", "οδος"},          // word-final sigma
        {"ΟΔΟΣ.txt", "οδοσ.txt"},  // a cased letter follows: not final
        {"ΟΔΟΣ ΟΔΟΣ", "οδος οδος"},
        {"Σ", "σ"},                      // nothing cased before it
        {"İstanbul", "i\u0307stanbul"},  // one-to-many mapping
        {"ǅ", "ǆ"},                      // title case
        {"𐐀", "𐐨"},                      // outside the BMP
        {"ß and ẞ", "ß and ß"},
        {"a\xFF"
         "B",
         "a\uFFFDb"},  // invalid byte replaced
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(to_lower_unicode(c.in), c.out) << c.in;
}

TEST(UnicodeLower, FinalSigmaNeedsAWordEnd) {
    EXPECT_EQ(to_lower_unicode("ΟΔΟΣ"), "οδος");
    EXPECT_EQ(to_lower_unicode("ΑΣ'Α"), "ασ'α");  // the apostrophe is case-ignorable
    EXPECT_EQ(to_lower_unicode("ΑΣ' "), "ας' ");
}

TEST(UnicodeLower, SimpleMapping) {
    EXPECT_EQ(lower_simple(U'A'), U'a');
    EXPECT_EQ(lower_simple(U'a'), U'a');
    EXPECT_EQ(lower_simple(0x130), U'i');
    EXPECT_EQ(lower_simple(0x1E9E), U'ß');
    EXPECT_EQ(lower_simple(0x2C00), 0x2C30u);  // Glagolitic
    EXPECT_EQ(lower_simple(0x4E2D), 0x4E2Du);  // no case
}

}  // namespace
}  // namespace zt::text
