#include "server/UnicodeNormalization.h"

#include <algorithm>

#include "server/TextSupport.h"

namespace vestari::text {

namespace {

using namespace unicode_tables;

constexpr char32_t SBase = 0xAC00, LBase = 0x1100, VBase = 0x1161, TBase = 0x11A7;
constexpr char32_t LCount = 19, VCount = 21, TCount = 28, NCount = VCount * TCount, SCount = LCount * NCount;

int combiningClass(char32_t c) {
    if (c < 0x300) return 0;
    const auto* end = kCombiningClasses + kCombiningClassCount;
    const auto* it = std::lower_bound(kCombiningClasses, end, c,
                                      [](const CombiningClass& e, char32_t v) { return e.scalar < v; });
    return it != end && it->scalar == c ? it->combiningClass : 0;
}

void decompose(char32_t c, std::vector<char32_t>& out) {
    if (c >= SBase && c < SBase + SCount) {
        const char32_t index = c - SBase;
        out.push_back(LBase + index / NCount);
        out.push_back(VBase + (index % NCount) / TCount);
        if (index % TCount) out.push_back(TBase + index % TCount);
        return;
    }
    if (c >= 0xC0) {
        const auto* end = kDecompositions + kDecompositionCount;
        const auto* it = std::lower_bound(kDecompositions, end, c,
                                          [](const Decomposition& e, char32_t v) { return e.scalar < v; });
        if (it != end && it->scalar == c) {
            decompose(it->first, out);
            if (it->second) decompose(it->second, out);
            return;
        }
    }
    out.push_back(c);
}

char32_t compose(char32_t first, char32_t second) {
    if (first >= LBase && first < LBase + LCount && second >= VBase && second < VBase + VCount)
        return SBase + ((first - LBase) * VCount + (second - VBase)) * TCount;
    if (first >= SBase && first < SBase + SCount && (first - SBase) % TCount == 0 && second > TBase &&
        second < TBase + TCount)
        return first + (second - TBase);
    const auto* end = kCompositions + kCompositionCount;
    const auto* it = std::lower_bound(kCompositions, end, std::make_pair(first, second),
                                      [](const Composition& e, const std::pair<char32_t, char32_t>& v) {
                                          return e.first != v.first ? e.first < v.first : e.second < v.second;
                                      });
    return it != end && it->first == first && it->second == second ? it->composite : 0;
}

} // namespace

std::vector<char32_t> canonicallyComposed(const std::vector<char32_t>& scalars) {
    std::vector<char32_t> decomposed;
    decomposed.reserve(scalars.size());
    for (char32_t c : scalars) decompose(c, decomposed);

    // Canonical order: marks between two starters sorted by class, stably.
    for (std::size_t i = 0; i < decomposed.size();) {
        if (combiningClass(decomposed[i]) == 0) {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < decomposed.size() && combiningClass(decomposed[j]) != 0) ++j;
        std::stable_sort(decomposed.begin() + static_cast<std::ptrdiff_t>(i),
                         decomposed.begin() + static_cast<std::ptrdiff_t>(j),
                         [](char32_t a, char32_t b) { return combiningClass(a) < combiningClass(b); });
        i = j;
    }

    std::vector<char32_t> out;
    if (decomposed.empty()) return out;
    out.reserve(decomposed.size());
    out.push_back(decomposed[0]);
    std::size_t starterIndex = 0;
    int lastClass = combiningClass(decomposed[0]) ? 256 : 0;
    for (std::size_t i = 1; i < decomposed.size(); ++i) {
        const char32_t c = decomposed[i];
        const int cc = combiningClass(c);
        const char32_t composite = compose(out[starterIndex], c);
        if (composite && (lastClass < cc || lastClass == 0)) {
            out[starterIndex] = composite;
            continue;
        }
        if (cc == 0) starterIndex = out.size();
        lastClass = cc;
        out.push_back(c);
    }
    return out;
}

std::string canonicallyComposed(std::string_view utf8) {
    if (std::all_of(utf8.begin(), utf8.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return std::string(utf8);
    return encodeUTF8(canonicallyComposed(decodeUTF8(utf8)));
}

} // namespace vestari::text
