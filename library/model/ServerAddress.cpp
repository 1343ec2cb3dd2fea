/*
 * Cuts both ends of an address before testing its scheme, so leading blanks cannot hide one; an
 * address reduced to nothing comes back empty, with no scheme added.
 */
#include "library/model/ServerAddress.h"

namespace vestari {

namespace {

// The prefix must be given in lower case, since only the text's letters are folded.
bool startsWithIgnoringASCIICase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

} // namespace

std::string normalized_server_address(std::string_view address) {
    auto isCut = [](char c) { return c == '/' || c == ' ' || c == '\n' || c == '\t'; };
    while (!address.empty() && isCut(address.front())) address.remove_prefix(1);
    while (!address.empty() && isCut(address.back())) address.remove_suffix(1);
    std::string trimmed(address);
    if (trimmed.empty()) return trimmed;
    // One slipped key in the scheme is common enough to repair.
    if (startsWithIgnoringASCIICase(trimmed, "htto://")) return "http://" + trimmed.substr(7);
    if (startsWithIgnoringASCIICase(trimmed, "htts://")) return "https://" + trimmed.substr(7);
    if (trimmed.find("://") != std::string::npos) return trimmed;
    return "http://" + trimmed;
}

} // namespace vestari
