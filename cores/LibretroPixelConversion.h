#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/Bytes.h"

namespace vestari {

// libretro pixel-format codes.
inline constexpr int kLibretroPixel0RGB1555 = 0;
inline constexpr int kLibretroPixelXRGB8888 = 1;
inline constexpr int kLibretroPixelRGB565 = 2;

// One row of `width` source pixels to RGBA8 with opaque alpha. Source words are little-endian.
void convert_xrgb8888_row(const std::uint8_t* source, std::uint8_t* rgba, std::size_t width);
void convert_rgb565_row(const std::uint8_t* source, std::uint8_t* rgba, std::size_t width);
void convert_0rgb1555_row(const std::uint8_t* source, std::uint8_t* rgba, std::size_t width);
// Any of the three codes; unknown codes read as XRGB8888.
void convert_libretro_row(int format, const std::uint8_t* source, std::uint8_t* rgba, std::size_t width);

// Whole frame, rows `pitch` bytes apart, to width x height x 4 bytes.
Bytes convert_libretro_frame(int format, const void* data, unsigned width, unsigned height, std::size_t pitch);

// An RGBA8 picture of width x height turned by `quarterTurns` quarter turns counter-clockwise
// (0-3; 1 gives height x width with source (x, y) at column y, row width - 1 - x) into `out`.
void rotate_rgba_frame(const Bytes& source, std::size_t width, std::size_t height, unsigned quarterTurns, Bytes& out);

// memcpy for a frame's bytes, in vector loads and stores: the C library copies large blocks with a string
// instruction whose every byte counts as an instruction under callgrind, where the per-frame cost is measured.
void copy_frame_bytes(std::uint8_t* destination, const std::uint8_t* source, std::size_t size);

// Interleaved signed 16-bit stereo to mono float: (l/32768 + r/32768) x 0.5, clamped to -1...1.
float mix_stereo_sample(std::int16_t left, std::int16_t right);
void append_mono_mixdown(const std::int16_t* stereo, std::size_t frames, std::vector<float>& out);

} // namespace vestari
