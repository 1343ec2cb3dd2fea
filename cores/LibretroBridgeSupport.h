#pragma once
#include <filesystem>
#include <string>


namespace vestari {

// ASCII letters lowered, as the extensions handed to the cores are compared.
std::string libretro_lowercase(std::string text);

} // namespace vestari
