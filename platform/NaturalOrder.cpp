#include "platform/NaturalOrder.h"

#include <cstddef>
#include <cstdint>

namespace vestari {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

char fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

} // namespace

int natural_compare(std::string_view a, std::string_view b) {
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        // Equal bytes that are not digits fold alike: pass them without folding (long shared prefixes).
        if (a[i] == b[j] && !is_digit(a[i])) {
            ++i;
            ++j;
            continue;
        }
        if (is_digit(a[i]) && is_digit(b[j])) {
            std::size_t si = i, sj = j;
            while (si < a.size() && a[si] == '0') ++si;
            while (sj < b.size() && b[sj] == '0') ++sj;
            std::size_t ei = si, ej = sj;
            while (ei < a.size() && is_digit(a[ei])) ++ei;
            while (ej < b.size() && is_digit(b[ej])) ++ej;
            // More significant digits is the larger number; equal lengths compare digit by digit.
            if (ei - si != ej - sj) return (ei - si) < (ej - sj) ? -1 : 1;
            for (std::size_t k = 0; k < ei - si; ++k) {
                if (a[si + k] != b[sj + k]) return a[si + k] < b[sj + k] ? -1 : 1;
            }
            i = ei;
            j = ej;
            continue;
        }
        char ca = fold(a[i]), cb = fold(b[j]);
        if (ca != cb) return static_cast<unsigned char>(ca) < static_cast<unsigned char>(cb) ? -1 : 1;
        ++i;
        ++j;
    }
    if (i < a.size()) return 1;
    if (j < b.size()) return -1;
    return 0;
}

std::string natural_sort_key(std::string_view name) {
    std::string key;
    key.reserve(name.size() + 4);
    std::size_t i = 0;
    while (i < name.size()) {
        if (!is_digit(name[i])) {
            key.push_back(fold(name[i++]));
            continue;
        }
        // A digit run: its count of significant digits, then those digits. The leading byte stays a digit so
        // that a run still sorts against a letter as its first digit does; counts from 9 on carry eight more
        // bytes, big-endian, so any length orders by value.
        std::size_t start = i;
        while (start < name.size() && name[start] == '0') ++start;
        std::size_t end = start;
        while (end < name.size() && is_digit(name[end])) ++end;
        const std::size_t significant = end - start;
        if (significant < 9) {
            key.push_back(static_cast<char>('0' + significant));
        } else {
            key.push_back('9');
            const std::uint64_t beyond = significant - 9;
            for (int shift = 56; shift >= 0; shift -= 8) key.push_back(static_cast<char>((beyond >> shift) & 0xff));
        }
        key.append(name.substr(start, significant));
        i = end;
    }
    return key;
}

} // namespace vestari
