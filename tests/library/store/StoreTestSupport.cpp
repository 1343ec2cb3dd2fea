#include "StoreTestSupport.h"

#include <minizip/zip.h>

namespace vestari::testing {

Bytes make_zip(const std::vector<std::tuple<std::string, std::string, bool>>& entries) {
    TempDir dir;
    std::string path = (dir.path() / "archive.zip").string();
    zipFile zip = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
    if (!zip) throw std::runtime_error("zipOpen failed");
    for (const auto& [name, content, deflated] : entries) {
        zip_fileinfo info{};
        if (zipOpenNewFileInZip64(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                  deflated ? Z_DEFLATED : 0, deflated ? Z_DEFAULT_COMPRESSION : 0, 0) != ZIP_OK)
            throw std::runtime_error("zipOpenNewFileInZip failed");
        zipWriteInFileInZip(zip, content.data(), static_cast<unsigned>(content.size()));
        zipCloseFileInZip(zip);
    }
    zipClose(zip, nullptr);
    return read_file(path);
}

} // namespace vestari::testing
