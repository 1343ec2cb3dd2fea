#pragma once
#include <filesystem>
#include <string>

#include "cores/LibretroBridge.h"
#include "cores/LibretroCoreLibrary.h"

namespace vestari {

// The core file of a linked bridge class, opened by the class's own traits: its library name
// looked up in the cores folders, or the given file; the memory entry points are required when
// the traits say so.
LibretroCoreLibrary open_linked_libretro_core(const LibretroBridgeTraits& traits);
LibretroCoreLibrary open_linked_libretro_core(const LibretroBridgeTraits& traits, const std::filesystem::path& library);

// ASCII letters lowered, as the extensions handed to the cores are compared.
std::string libretro_lowercase(std::string text);

} // namespace vestari
