/*
 * Makes random UUIDs and converts between their 16 bytes and the 36-character text. parse and text
 * put the hyphens at the same places, so parsing what text wrote gives back the same bytes.
 */
#include "platform/UUID.h"

#include <openssl/rand.h>

#include <random>

namespace vestari {

UUID UUID::random() {
    std::array<std::uint8_t, 16> b{};
    if (RAND_bytes(b.data(), static_cast<int>(b.size())) != 1) {
        std::random_device rd;
        for (auto& x : b) x = static_cast<std::uint8_t>(rd());
    }
    // Sets the version to 4 and the variant bits to binary 10, as random UUIDs require: a byte of
    // FF becomes 4F here and BF below.
    b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
    return UUID(b);
}

static int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::optional<UUID> UUID::parse(std::string_view s) {
    if (s.size() != 36) return std::nullopt;
    std::array<std::uint8_t, 16> b{};
    size_t bi = 0;
    for (size_t i = 0; i < 36;) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (s[i] != '-') return std::nullopt;
            ++i;
            continue;
        }
        // Each group between hyphens has an even number of digits, so a pair never straddles a
        // hyphen. The last pair starts at 34, which keeps i + 1 in range, and the 32 digits fill b
        // exactly.
        int hi = hexValue(s[i]), lo = hexValue(s[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        b[bi++] = static_cast<std::uint8_t>(hi * 16 + lo);
        i += 2;
    }
    return UUID(b);
}

std::string UUID::text() const {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    out.reserve(36);
    for (size_t i = 0; i < 16; ++i) {
        // Byte counts 4, 6, 8 and 10 correspond to the text positions 8, 13, 18 and 23 that parse
        // checks.
        if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
        out.push_back(digits[bytes_[i] >> 4]);
        out.push_back(digits[bytes_[i] & 0xF]);
    }
    return out;
}

bool UUID::isNil() const {
    for (auto x : bytes_)
        if (x) return false;
    return true;
}

} // namespace vestari
