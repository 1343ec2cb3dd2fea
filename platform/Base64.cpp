/*
 * Encodes three bytes at a time through a table of character pairs and decodes four characters at
 * a time through one table per position. Both tables are built at compile time from the same
 * alphabet string, so the two directions cannot disagree. base64_encode goes through
 * base64_append, which sizes the string before base64_encode_to fills it. Decoding writes its
 * output before checking each full block, and a refusal drops the partly filled buffer.
 */
#include "platform/Base64.h"

#include <array>
#include <cstring>

namespace vestari {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Two output characters per 12 input bits: one look-up and one two-byte store instead of two of each.
struct PairTable {
    char pairs[4096][2];
};
constexpr PairTable makePairTable() {
    PairTable table{};
    for (int i = 0; i < 4096; ++i) {
        // The index is 12 bits: the high six pick the first character, the low six the second.
        // 0x123 splits into 4 and 35, giving "Ej".
        table.pairs[i][0] = kAlphabet[i >> 6];
        table.pairs[i][1] = kAlphabet[i & 63];
    }
    return table;
}
constexpr PairTable kPairs = makePairTable();

// One table per position in a quad, each holding its character's bits already in place in the 24-bit
// group (byte 0 in the low bits). A character outside the alphabet sets bit 24 in all four, so one test
// per block finds it.
constexpr std::uint32_t kInvalid = 0x01000000;
struct DecodeTables {
    std::uint32_t at[4][256];
};
constexpr DecodeTables makeDecodeTables() {
    DecodeTables t{};
    // Everything starts as invalid and only the 64 alphabet characters are overwritten below, so
    // "=" stays invalid and cannot pass inside a full block.
    for (int p = 0; p < 4; ++p)
        for (int c = 0; c < 256; ++c) t.at[p][c] = kInvalid;
    for (std::uint32_t v = 0; v < 64; ++v) {
        const auto c = static_cast<unsigned char>(kAlphabet[v]);
        // Six bits per character, split where they cross a byte. "TWFu" has values 19, 22, 5, 46,
        // which give 0x4C, 0x6001, 0x400100 and 0x2E0000; OR-ed they make 0x6E614D, stored low
        // byte first as 4D 61 6E.
        t.at[0][c] = v << 2;
        t.at[1][c] = (v >> 4) | ((v & 0x0F) << 12);
        t.at[2][c] = ((v >> 2) << 8) | ((v & 0x03) << 22);
        t.at[3][c] = v << 16;
    }
    return t;
}
constexpr DecodeTables kDecode = makeDecodeTables();

inline std::uint32_t quad(const unsigned char* s) {
    return kDecode.at[0][s[0]] | kDecode.at[1][s[1]] | kDecode.at[2][s[2]] | kDecode.at[3][s[3]];
}

inline void put3(std::uint8_t* out, std::uint32_t v) {
    out[0] = static_cast<std::uint8_t>(v);
    out[1] = static_cast<std::uint8_t>(v >> 8);
    out[2] = static_cast<std::uint8_t>(v >> 16);
}

inline void encode3(const std::uint8_t* in, char* out) {
    // The first byte goes on top, so the upper 12 bits are the first two characters and the lower
    // 12 the last two.
    const std::uint32_t v = (std::uint32_t(in[0]) << 16) | (std::uint32_t(in[1]) << 8) | in[2];
    std::memcpy(out, kPairs.pairs[v >> 12], 2);
    std::memcpy(out + 2, kPairs.pairs[v & 0xFFF], 2);
}

} // namespace

void base64_encode_to(const std::uint8_t* in, std::size_t n, char* out) {
    std::size_t i = 0;
    // The unrolled loop leaves at most 11 bytes for the next one, which leaves at most two for the
    // padded tail. No terminator is written.
    for (; i + 12 <= n; i += 12, out += 16) {
        encode3(in + i, out);
        encode3(in + i + 3, out + 4);
        encode3(in + i + 6, out + 8);
        encode3(in + i + 9, out + 12);
    }
    for (; i + 3 <= n; i += 3, out += 4) encode3(in + i, out);
    if (n - i == 1) {
        // Eight bits are widened to 12 with zeros: 0x4D becomes 0x4D0, values 19 and 16, so
        // "TQ==".
        const std::uint32_t v = std::uint32_t(in[i]) << 4;
        std::memcpy(out, kPairs.pairs[v], 2);
        out[2] = '=';
        out[3] = '=';
    } else if (n - i == 2) {
        // Of the 16 bits, 12 go out as a pair and the last four are widened to six: 4D 61 gives
        // "TW", then 1 << 2 = 4, so "TWE=".
        const std::uint32_t v = (std::uint32_t(in[i]) << 8) | in[i + 1];
        std::memcpy(out, kPairs.pairs[v >> 4], 2);
        out[2] = kAlphabet[(v & 0x0F) << 2];
        out[3] = '=';
    }
}

std::string base64_encode(const Bytes& bytes) {
    std::string out;
    base64_append(out, bytes);
    return out;
}

void base64_append(std::string& out, const Bytes& bytes) {
    // The old length is kept as an offset because resize may move the buffer; the write pointer is
    // taken afterwards.
    const std::size_t o = out.size();
    out.resize(o + base64_encoded_length(bytes.size()));
    base64_encode_to(bytes.data(), bytes.size(), out.data() + o);
}

std::optional<Bytes> base64_decode_strict(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::size_t padding = 0;
    if (!text.empty() && text.back() == '=') padding = (text.size() >= 2 && text[text.size() - 2] == '=') ? 2 : 1;
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    // The padded quad is kept out of both loops, since the tables reject "=". A third "=" is
    // therefore refused too.
    const std::size_t fullEnd = padding ? text.size() - 4 : text.size();
    // The size is exact: eight characters with two "=" give 6 - 2 = 4 bytes. Padding implies at
    // least four characters, so this cannot go below zero.
    Bytes out(text.size() / 4 * 3 - padding);
    std::uint8_t* o = out.data();
    std::size_t i = 0;
    // Blocks of 32 characters, checked once each: a refusal only needs to be found, not located.
    for (; i + 32 <= fullEnd; i += 32, o += 24) {
        std::uint32_t bad = 0;
        for (std::size_t q = 0; q < 8; ++q) {
            const std::uint32_t v = quad(s + i + 4 * q);
            bad |= v;
            put3(o + 3 * q, v);
        }
        if (bad & kInvalid) return std::nullopt;
    }
    for (; i < fullEnd; i += 4, o += 3) {
        const std::uint32_t v = quad(s + i);
        if (v & kInvalid) return std::nullopt;
        put3(o, v);
    }
    if (padding) {
        const std::uint32_t a = kDecode.at[0][s[i]], b = kDecode.at[1][s[i + 1]];
        if ((a | b) & kInvalid) return std::nullopt;
        if (padding == 2) {
            if (b & 0xF000) return std::nullopt; // bits that no byte uses must be zero
            o[0] = static_cast<std::uint8_t>(a | b);
        } else {
            const std::uint32_t c = kDecode.at[2][s[i + 2]];
            // 0xC00000 holds the third character's low two bits. "TWE=" passes, while "TWF=" has
            // value 5 there, sets 0x400000 and is refused, so each byte sequence has one accepted
            // spelling.
            if ((c & kInvalid) || (c & 0xC00000)) return std::nullopt;
            const std::uint32_t v = a | b | c;
            o[0] = static_cast<std::uint8_t>(v);
            o[1] = static_cast<std::uint8_t>(v >> 8);
        }
    }
    return out;
}

} // namespace vestari
