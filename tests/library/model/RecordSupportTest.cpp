#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "library/model/RecordSupport.h"

using namespace vestari;

TEST(RecordSupportTest, TrimsOnlyWellFormedWhiteSpace) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"  nes \t\n", "nes"},
        {"\xC2\xA0x\xE3\x80\x80\xE2\x80\xA9", "x"},  // NBSP, ideographic space, PS
        {"x\xC0\xA0", "x\xC0\xA0"},                  // an overlong space is no space
        {"\xC0\xA0x", "\xC0\xA0x"},
        {"x \xE3\x80", "x \xE3\x80"},                // a cut-off sequence stays
        {"\xE2\x80\x8B", "\xE2\x80\x8B"},            // zero-width space is no white space
        {"", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(record_support::trim_whitespace_and_newlines(in), out) << in;
}
