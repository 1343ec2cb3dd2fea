/*
 * Checks how model3_log_text turns raw log bytes into UTF-8 text. A table pairs byte sequences
 * with the expected result: a UTF-16 or UTF-32 mark picks that encoding, otherwise well-formed
 * UTF-8 is kept and the rest is read as Latin-1.
 */
#include <gtest/gtest.h>

#include "model3/Model3LogText.h"

namespace vestari {
namespace {

Bytes bytes(std::initializer_list<int> values) {
    Bytes out;
    for (int v : values) out.push_back(static_cast<std::uint8_t>(v));
    return out;
}

// A literal converted to std::string ends at its first NUL, so inputs holding zero bytes are built
// with bytes() instead.
Bytes operator+(Bytes a, const std::string& text) {
    a.insert(a.end(), text.begin(), text.end());
    return a;
}

TEST(Model3LogText, EncodingTakenFromTheFile) {
    struct Case {
        const char* label;
        Bytes in;
        std::string out;
    };
    // FF FE 00 00 also starts with the UTF-16 LE mark FF FE, so the longer mark has to win. The
    // pair D83D DE00 joins to U+1F600.
    const Case cases[] = {
        {"plain UTF-8", Bytes{} + "caf\xC3\xA9 \xE6\x97\xA5", "caf\u00E9 \u65E5"},
        {"UTF-8 mark dropped", bytes({0xEF, 0xBB, 0xBF}) + "ok", "ok"},
        {"Latin-1 bytes", Bytes{} + "caf\xE9 ROM", "caf\u00E9 ROM"},
        {"UTF-8 mark then a stray byte", bytes({0xEF, 0xBB, 0xBF}) + "\xFFx", "\u00FFx"},
        {"an overlong form is not UTF-8", bytes({'a', 0xC0, 0xAF}), "a\u00C0\u00AF"},
        {"UTF-16 LE", bytes({0xFF, 0xFE, 'h', 0, 0xE9, 0, 0xE5, 0x65}), "h\u00E9\u65E5"},
        {"UTF-16 BE", bytes({0xFE, 0xFF, 0, 'h', 0xD8, 0x3D, 0xDE, 0x00}), "h\U0001F600"},
        {"UTF-16 lone surrogate and cut-off unit", bytes({0xFF, 0xFE, 0x00, 0xD8, 'a', 0, 'b'}), "\uFFFDa\uFFFD"},
        {"UTF-32 LE", bytes({0xFF, 0xFE, 0, 0, 0x00, 0xF6, 0x01, 0x00, 'z', 0, 0, 0}), "\U0001F600z"},
        {"UTF-32 BE out of range", bytes({0, 0, 0xFE, 0xFF, 0, 0x11, 0, 0}), "\uFFFD"},
        {"empty", Bytes{}, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(model3_log_text(c.in), c.out) << c.label;
}

} // namespace
} // namespace vestari
