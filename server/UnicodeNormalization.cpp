/*
 * Brings text to NFC through ICU with UTF-8 as the working form: the scalar overload encodes,
 * calls the UTF-8 overload and decodes again, so both share one ASCII shortcut.
 */
#include "server/UnicodeNormalization.h"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <algorithm>

#include "server/TextSupport.h"

namespace vestari::text {

namespace {

icu::UnicodeString composed(const icu::UnicodeString& text) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) return text; // ICU's data is built into the library: only a broken install fails
    icu::UnicodeString out = nfc->normalize(text, status);
    // A failed normalization hands back the input, so callers get uncomposed text rather than an
    // error.
    return U_FAILURE(status) ? text : out;
}

} // namespace

std::vector<char32_t> canonicallyComposed(const std::vector<char32_t>& scalars) {
    return decodeUTF8(canonicallyComposed(encodeUTF8(scalars)));
}

std::string canonicallyComposed(std::string_view utf8) {
    // "e" followed by U+0301 holds the bytes 0xCC 0x81, fails this test and is composed to U+00E9.
    if (std::all_of(utf8.begin(), utf8.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return std::string(utf8);
    std::string out;
    composed(icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<std::int32_t>(utf8.size()))))
        .toUTF8String(out);
    return out;
}

} // namespace vestari::text
