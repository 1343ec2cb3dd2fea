#pragma once
#include <array>
#include <string>
#include <string_view>

#include "mame-host/MAMEMachine.h"

namespace vestari::mame {

// The Model 2 driver names, in table order; also the input mapping's Model 2 family.
extern const std::array<std::string_view, 89> k_model2_drivers;
// The further driver records answered after the Model 2 table.
extern const std::array<std::string_view, 69> k_fixed_drivers;

bool is_model2_driver(std::string_view name);

// The backend's driver list first, then the two host lists; exact, case-sensitive names.
const MAMEDriver* find_vestari_driver(const char* name);

// 0, 90, 180 or 270 from a driver's orientation flags.
int rotation_degrees_for_flags(std::uint32_t flags);

// Folders MAME would otherwise put in the working folder: under $XDG_DATA_HOME/Vestari/MAME.
std::string mame_user_folder();

void configure_embedded_options(MAMEOptions& options, const MAMEDriver* driver, const std::string& rompath,
                                int secondsToRun);

} // namespace vestari::mame
