/*
 * Turns bytes into base64 text and back. One alphabet serves both directions: encoding indexes it
 * with six-bit values, and decoding looks characters up in a reverse table built from it at
 * compile time. Whole groups of three bytes or four characters go first, then the padded tail is
 * handled apart.
 */
#include "saves/Base64.h"

#include <array>
#include <cstdint>

namespace vestari {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Characters outside the alphabet map to -1. That includes "=", so padding in any place but the
// end is refused like a stray character.
constexpr std::array<std::int8_t, 256> makeDecodeTable() {
    std::array<std::int8_t, 256> table{};
    for (auto& v : table) v = -1;
    for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
    return table;
}

constexpr auto kDecode = makeDecodeTable();

} // namespace

std::string base64_encode(const Bytes& bytes) {
    std::string out;
    base64_append(out, bytes);
    return out;
}

void base64_append(std::string& out, const Bytes& bytes) {
    std::size_t o = out.size();
    // Rounds up to whole groups, so 4 bytes take (4 + 2) / 3 * 4 = 8 characters, written by index
    // behind the existing text.
    out.resize(o + (bytes.size() + 2) / 3 * 4);
    const std::uint8_t* in = bytes.data();
    std::size_t n = bytes.size(), i = 0;
    for (; i + 3 <= n; i += 3) {
        std::uint32_t v = (std::uint32_t(in[i]) << 16) | (std::uint32_t(in[i + 1]) << 8) | in[i + 2];
        out[o++] = kAlphabet[(v >> 18) & 63];
        out[o++] = kAlphabet[(v >> 12) & 63];
        out[o++] = kAlphabet[(v >> 6) & 63];
        out[o++] = kAlphabet[v & 63];
    }
    // One byte left fills two characters, the second padded with four zero bits: 0x4D becomes
    // "TQ==".
    if (n - i == 1) {
        std::uint32_t v = std::uint32_t(in[i]) << 16;
        out[o++] = kAlphabet[(v >> 18) & 63];
        out[o++] = kAlphabet[(v >> 12) & 63];
        out[o++] = '=';
        out[o++] = '=';
    } else if (n - i == 2) {
        std::uint32_t v = (std::uint32_t(in[i]) << 16) | (std::uint32_t(in[i + 1]) << 8);
        out[o++] = kAlphabet[(v >> 18) & 63];
        out[o++] = kAlphabet[(v >> 12) & 63];
        out[o++] = kAlphabet[(v >> 6) & 63];
        out[o++] = '=';
    }
}

std::optional<Bytes> base64_decode_strict(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::size_t padding = 0;
    if (!text.empty() && text.back() == '=') padding = (text.size() >= 2 && text[text.size() - 2] == '=') ? 2 : 1;
    Bytes out;
    // The length check above keeps this exact: "TQ==" gives 3 - 2 = 1 byte. Empty text gives an
    // empty result, not none.
    out.resize(text.size() / 4 * 3 - padding);
    const std::size_t fullEnd = padding ? text.size() - 4 : text.size();
    std::size_t o = 0;
    for (std::size_t i = 0; i < fullEnd; i += 4) {
        int a = kDecode[static_cast<unsigned char>(text[i])], b = kDecode[static_cast<unsigned char>(text[i + 1])],
            c = kDecode[static_cast<unsigned char>(text[i + 2])], d = kDecode[static_cast<unsigned char>(text[i + 3])];
        // The OR is negative as soon as one value is -1, so a single test covers all four
        // characters.
        if ((a | b | c | d) < 0) return std::nullopt;
        std::uint32_t v = (std::uint32_t(a) << 18) | (std::uint32_t(b) << 12) | (std::uint32_t(c) << 6) | std::uint32_t(d);
        out[o++] = static_cast<std::uint8_t>(v >> 16);
        out[o++] = static_cast<std::uint8_t>(v >> 8);
        out[o++] = static_cast<std::uint8_t>(v);
    }
    if (padding) {
        const std::size_t i = fullEnd;
        int a = kDecode[static_cast<unsigned char>(text[i])], b = kDecode[static_cast<unsigned char>(text[i + 1])];
        if ((a | b) < 0) return std::nullopt;
        if (padding == 2) {
            // Q is 16, whose low four bits are zero, so "TQ==" passes; R is 17, so "TR==" is
            // refused although it would give the same byte. Each byte sequence thus has one
            // accepted spelling.
            if ((b & 0x0F) != 0) return std::nullopt; // bits that no byte uses must be zero
            out[o++] = static_cast<std::uint8_t>((a << 2) | (b >> 4));
        } else {
            int c = kDecode[static_cast<unsigned char>(text[i + 2])];
            // With two bytes in the tail, the third character has two unused bits.
            if (c < 0 || (c & 0x03) != 0) return std::nullopt;
            out[o++] = static_cast<std::uint8_t>((a << 2) | (b >> 4));
            out[o++] = static_cast<std::uint8_t>(((b & 0x0F) << 4) | (c >> 2));
        }
    }
    return out;
}

} // namespace vestari
