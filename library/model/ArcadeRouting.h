#pragma once
#include <array>
#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace vestari {

using ShortNameSet = std::unordered_set<std::string>;

// The name lower-cased with every ".zip" removed, wherever it stands.
std::string routing_key(std::string_view name);
// The same written into key, whose storage is reused: a library load makes two for every item.
void routing_key(std::string_view name, std::string& key);

// What a key must look like to be one of a set of short names: no longer than the longest and made only of
// characters some name has. Asking that first spares the hash of nearly every title and file name of a library.
class ShortNameShape {
public:
    void add(std::string_view name) {
        if (name.size() > longest_) longest_ = name.size();
        for (char c : name) characters_[static_cast<unsigned char>(c)] = true;
    }
    bool admits(std::string_view key) const {
        if (key.size() > longest_) return false;
        for (char c : key)
            if (!characters_[static_cast<unsigned char>(c)]) return false;
        return true;
    }
    // False when the routing key of name cannot be admitted, told from name itself: a character that no name
    // has, lower-cased, stays in the key unless it is the "." of a ".zip". True says nothing.
    bool mayAdmitKeyOf(std::string_view name) const {
        for (char c : name) {
            const char lower = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
            if (!characters_[static_cast<unsigned char>(lower)] && c != '.') return false;
        }
        return true;
    }

private:
    std::array<bool, 256> characters_{};
    std::size_t longest_ = 0;
};

// Constant tables, built once on first use (thread-safe statics) and never changed.
namespace Model2ArcadeRouting {
const ShortNameSet& model2ShortNames();
const ShortNameSet& originalBoardShortNames();
} // namespace Model2ArcadeRouting

namespace Model3ArcadeRouting {
const ShortNameSet& model3ShortNames();
const ShortNameSet& virtualOnShortNames();
} // namespace Model3ArcadeRouting

namespace NaomiArcadeRouting {
const ShortNameSet& naomiShortNames();
const ShortNameSet& naomi2ShortNames();
const ShortNameSet& atomiswaveShortNames();
const std::map<std::string, std::string>& naomiShortNameAliases();
const ShortNameSet& naomi2GDROMProductCodes();
const ShortNameSet& verticalShortNames();
} // namespace NaomiArcadeRouting

namespace MAMEArcadeRouting {
const ShortNameSet& namcoSystem11ShortNames();
const ShortNameSet& namcoSystem12ShortNames();
const ShortNameSet& capcomZN1ShortNames();
const ShortNameSet& capcomZN2ShortNames();
const ShortNameSet& taitoFX1ShortNames();
const ShortNameSet& setaShortNames();
const ShortNameSet& videoSystemMahjongShortNames();
const ShortNameSet& ssvMahjongShortNames();
const ShortNameSet& dynaxMahjongShortNames();
const ShortNameSet& seibuSPIMahjongShortNames();
const ShortNameSet& psikyoShortNames();
const ShortNameSet& psikyoMahjongShortNames();
// The parent archives the routed sets are kept in beside their own (MAME's clones of one game share them):
// each is a set of the same board as its clones, imported and started as one.
const ShortNameSet& parentArchiveShortNames();
// Unions, computed anew on each access.
ShortNameSet routedShortNames();
ShortNameSet mameMahjongShortNames();
} // namespace MAMEArcadeRouting

} // namespace vestari
