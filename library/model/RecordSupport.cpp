/*
 * Hands trimming to the platform's Unicode helper, so callers here need not include it.
 */
#include "library/model/RecordSupport.h"

#include "platform/UnicodeText.h"

namespace vestari::record_support {

std::string_view trim_whitespace_and_newlines(std::string_view text) {
    return unicode::trimmedWhitespaceAndNewlines(text);
}

} // namespace vestari::record_support
