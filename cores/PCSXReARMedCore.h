#pragma once
#include "cores/LibretroCoreAdapter.h"
#include "cores/PCSXReARMedLibretroCore.h"

namespace vestari {

// PlayStation through the PCSX ReARMed bridge; the disc image is loaded from its path.
class PCSXReARMedCore final : public LibretroCoreAdapter {
public:
    explicit PCSXReARMedCore(ConsoleKind console = ConsoleKind::ps1);
    PCSXReARMedCore(ConsoleKind console, PCSXReARMedLibretroCore& backend);

    // Without a URL: NESCoreError::unsupportedFormat("Missing PS1 disc image path.").
    void load(const Bytes& rom, const std::optional<std::filesystem::path>& url) override;
    Bytes saveRAMData() override { return backend_.copySaveRAMData(); }
    void loadSaveRAMData(const Bytes& data) override { backend_.loadSaveRAMData(data); }

    static PCSXReARMedLibretroCore& sharedBackend();

private:
    PCSXReARMedLibretroCore& backend_;
};

} // namespace vestari
