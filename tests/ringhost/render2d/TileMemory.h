#pragma once
// Tile-generator memory for CRender2D tests and benchmarks: video memory, registers and
// palettes of the machine's sizes, with writers in the machine's layout.
#include <cstdint>
#include <cstring>
#include <vector>

#include "ringhost/CRender2D.h"

namespace vestari::testing {

struct TileMemory {
    std::vector<std::uint8_t> vram = std::vector<std::uint8_t>(CRender2D::kVRAMBytes, 0);
    std::vector<std::uint32_t> registers = std::vector<std::uint32_t>(0x100 / 4, 0);
    std::vector<std::uint32_t> palette0 = std::vector<std::uint32_t>(CRender2D::kPaletteEntries, 0);
    std::vector<std::uint32_t> palette1 = std::vector<std::uint32_t>(CRender2D::kPaletteEntries, 0);

    TileMemory() {
        // Every layer visible on every line unless a test says otherwise.
        for (unsigned y = 0; y < 384; ++y) {
            setMask(y, 0, 0xFFFF);
            setMask(y, 2, 0xFFFF);
        }
    }

    void attach(CRender2D& render) {
        render.AttachVRAM(vram.data());
        render.AttachRegisters(registers.data());
        const std::uint32_t* palettes[2] = {palette0.data(), palette1.data()};
        render.AttachPalette(palettes);
    }

    void put16(std::size_t offset, std::uint16_t value) { std::memcpy(&vram[offset], &value, 2); }
    void put32Word(std::size_t word, std::uint32_t value) { std::memcpy(&vram[word * 4], &value, 4); }

    // Layers 0/1 share one mask word of the line and 2/3 the other; layers 1 and 3 see it inverted.
    void setMask(unsigned y, unsigned layer, std::uint16_t mask) {
        put16(0xF7000 + 4 * y + (layer < 2 ? 2 : 0), mask);
    }
    void setTile(unsigned layer, unsigned row, unsigned column, std::uint16_t entry) {
        put16(0xF8000 + layer * 0x2000 + row * 128 + 2 * (column ^ 1), entry);
    }
    void fillLayer(unsigned layer, std::uint16_t entry) {
        for (unsigned row = 0; row < 64; ++row) {
            for (unsigned column = 0; column < 64; ++column) {
                setTile(layer, row, column, entry);
            }
        }
    }
    void setLineScroll(unsigned layer, unsigned y, std::uint16_t value) {
        put16(0xF6000 + layer * 0x400 + 2 * y, value);
    }
    // Pattern line of a 4-bit tile entry: eight nibbles, leftmost pixel highest.
    void setPattern4(std::uint16_t entry, unsigned fineY, std::uint32_t nibbles) {
        put32Word(((entry & 0x3FFFu) * 2 + (entry >> 15)) * 8 + fineY, nibbles);
    }
    void setPattern4AllLines(std::uint16_t entry, std::uint32_t nibbles) {
        for (unsigned fineY = 0; fineY < 8; ++fineY) {
            setPattern4(entry, fineY, nibbles);
        }
    }
    // Pattern line of an 8-bit tile: two words of four pixels, leftmost highest.
    void setPattern8(std::uint16_t entry, unsigned fineY, std::uint32_t left, std::uint32_t right) {
        put32Word((entry & 0x3FFFu) * 16 + fineY * 2, left);
        put32Word((entry & 0x3FFFu) * 16 + fineY * 2 + 1, right);
    }

    void enable(unsigned layer, std::uint32_t control = 0) { registers[0x60 / 4 + layer] = 0x80000000u | control; }
    void disable(unsigned layer) { registers[0x60 / 4 + layer] = 0; }
    void setOnTop(unsigned layer, bool top) { setBit(8 + layer, top); }
    void setFourBit(unsigned layer, bool fourBit) { setBit(12 + layer, fourBit); }

    std::uint32_t* palette(unsigned layer) { return layer < 2 ? palette0.data() : palette1.data(); }

private:
    void setBit(unsigned bit, bool on) {
        registers[0x20 / 4] = on ? (registers[0x20 / 4] | (1u << bit)) : (registers[0x20 / 4] & ~(1u << bit));
    }
};

// A palette colour (red in the low byte) and the ARGB pixel it becomes.
inline std::uint32_t palette_colour(std::uint8_t a, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    return std::uint32_t(a) << 24 | std::uint32_t(b) << 16 | std::uint32_t(g) << 8 | r;
}
inline std::uint32_t argb(std::uint8_t a, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    return std::uint32_t(a) << 24 | std::uint32_t(r) << 16 | std::uint32_t(g) << 8 | b;
}

} // namespace vestari::testing
