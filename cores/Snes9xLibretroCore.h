#pragma once
#include <filesystem>

#include "cores/LibretroBridge.h"

namespace vestari {

// Bridge of the Snes9x core (Super NES). Errors: domain "Vestari.Snes9xCore".
class Snes9xLibretroCore : public LibretroBridge {
public:
    Snes9xLibretroCore();
    explicit Snes9xLibretroCore(const std::filesystem::path& library);
    ~Snes9xLibretroCore() override;

    // Drops a 512-byte copier header itself. Throws DomainError 1 or 2.
    void loadROMData(const Bytes& data);

    // The bytes handed to the core: without the copier header when the length is at least 513 and
    // leaves 512 over a multiple of 8192.
    static Bytes withoutCopierHeader(const Bytes& data);

    static const LibretroBridgeTraits& traits();
    static const LibretroOptionTable& options();
    static const char* DefaultSnes9xOptionValue(const char* key);
};

} // namespace vestari
