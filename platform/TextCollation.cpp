/*
 * Orders UTF-8 texts with an ICU collator that each TextCollation builds once and keeps behind a
 * private struct, so ICU types stay out of the header. A locale name is first cut down to language
 * and region, then make_collator turns it into a configured collator. Both compare and sortKey ask
 * that same collator, which is what makes their orders agree. Without a collator, both work on the
 * raw bytes instead.
 */
#include "platform/TextCollation.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/stringpiece.h>
#include <unicode/unistr.h>

namespace vestari {

struct TextCollation::Collator {
    std::unique_ptr<icu::Collator> icu;
};

namespace {

std::unique_ptr<icu::Collator> make_collator(const std::string& localeName) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale locale = localeName.empty() ? icu::Locale::getRoot() : icu::Locale::createCanonical(localeName.c_str());
    std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(locale, status));
    if (U_FAILURE(status) || !collator) {
        // ICU functions do nothing when the status passed in already holds a failure, so it must
        // be cleared before the retry with the root locale.
        status = U_ZERO_ERROR;
        collator.reset(icu::Collator::createInstance(icu::Locale::getRoot(), status));
    }
    if (!collator) return nullptr;
    // Secondary strength: base letters and accents count, letter case does not.
    collator->setStrength(icu::Collator::SECONDARY);
    status = U_ZERO_ERROR;
    collator->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
    return collator;
}

// "de_DE.UTF-8@euro" → "de_DE"; "C" and "POSIX" → "".
std::string reduced_locale_name(std::string_view name) {
    // "sv_SE" has neither character, so find_first_of gives npos and substr keeps the whole name.
    std::string out(name.substr(0, name.find_first_of(".@")));
    if (out == "C" || out == "POSIX") return {};
    return out;
}

} // namespace

const TextCollation& TextCollation::user() {
    // Never destroyed: workers may still be sorting while the process exits.
    static const TextCollation* collation = new TextCollation(userLocaleName());
    return *collation;
}

std::string TextCollation::userLocaleName() {
    for (const char* variable : {"LC_ALL", "LC_COLLATE", "LANG"}) {
        const char* value = std::getenv(variable);
        // An empty variable counts as unset and the search goes on, but LC_ALL=C ends it with an
        // empty name, so LANG is not consulted.
        if (value && *value) return reduced_locale_name(value);
    }
    return {};
}

// Reducing a name that is already reduced changes nothing, so user() can pass the result of
// userLocaleName().
TextCollation::TextCollation(std::string_view localeName)
    : collator_(std::make_unique<Collator>(Collator{make_collator(reduced_locale_name(localeName))})) {}

// Defined here because unique_ptr needs the complete Collator type to destroy it.
TextCollation::~TextCollation() = default;

int TextCollation::compare(std::string_view a, std::string_view b) const {
    if (!collator_->icu) return a.compare(b);
    UErrorCode status = U_ZERO_ERROR;
    const UCollationResult result = collator_->icu->compareUTF8(
        icu::StringPiece(a.data(), static_cast<std::int32_t>(a.size())),
        icu::StringPiece(b.data(), static_cast<std::int32_t>(b.size())), status);
    if (U_FAILURE(status)) return a.compare(b);
    return result == UCOL_LESS ? -1 : result == UCOL_GREATER ? 1 : 0;
}

std::string TextCollation::sortKey(std::string_view text) const {
    if (!collator_->icu) return std::string(text);
    const icu::UnicodeString unicode =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
    // A first guess at the size: 10 UTF-16 units get 104 bytes. getSortKey returns the full length
    // needed even when the key does not fit, and then the second call below fills a buffer of
    // exactly that length.
    std::vector<std::uint8_t> key(64 + unicode.length() * 4);
    std::int32_t length = collator_->icu->getSortKey(unicode, key.data(), static_cast<std::int32_t>(key.size()));
    if (length > static_cast<std::int32_t>(key.size())) {
        key.resize(static_cast<std::size_t>(length));
        length = collator_->icu->getSortKey(unicode, key.data(), length);
    }
    // The key ends in a zero byte that plain comparison does not need.
    if (length > 0 && key[static_cast<std::size_t>(length) - 1] == 0) --length;
    return std::string(reinterpret_cast<const char*>(key.data()), static_cast<std::size_t>(std::max(length, 0)));
}

} // namespace vestari
