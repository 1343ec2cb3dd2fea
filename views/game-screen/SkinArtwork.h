#pragma once
#include <QImage>

#include <optional>
#include <string>

namespace vestari {

// The shell images of the artwork skins, drawn in code: each has its profile's shell ratio and a fully
// transparent screen opening exactly at its screen rectangle. Looked up by the names the skins carry
// ("GBAHandheldSkin", "RetroTVSkin", …); none for any other name. Made once per name and height.
std::optional<QImage> skin_artwork(const std::string& imageName, int height = 720);

} // namespace vestari
