#pragma once
#include <map>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace vestari {

using ShortNameSet = std::unordered_set<std::string>;

// The name lower-cased with every ".zip" removed, wherever it stands.
std::string routing_key(std::string_view name);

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
// Unions, computed anew on each access.
ShortNameSet routedShortNames();
ShortNameSet mameMahjongShortNames();
} // namespace MAMEArcadeRouting

} // namespace vestari
