// GDI track lists, read line by line and whole through the store (the file's bytes are the input).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "fuzz/PackageNameCheck.h"
#include "library/store/ROMLibraryStore.h"

using namespace vestari;

namespace {

// Hands the store the fuzzer's bytes for any file it reads; nothing touches the disk.
class InputFiles : public FileOperations {
public:
    Bytes input;
    bool fileExists(const std::filesystem::path&) const override { return false; }
    Bytes readFile(const std::filesystem::path&) const override { return input; }
};

InputFiles& files() {
    static InputFiles instance;
    return instance;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setenv("VESTARI_APP_SUPPORT_DIRECTORY", "/nonexistent/vestari-fuzz", 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static ROMLibraryStore store(files());
    std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)ROMLibraryStore::dreamcastGDIReferencedFileName(text);
    files().input.assign(data, data + size);
    for (const std::string& name : store.dreamcastGDIReferencedFileNames("disc.gdi")) checkStaysInside(name);
    return 0;
}
