#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/Bytes.h"

namespace vestari {

enum class DigestAlgorithm { sha1, sha256, md5 };

// Incremental digest over OpenSSL EVP. finish() may be called once; the object is then spent.
class Digest {
public:
    explicit Digest(DigestAlgorithm algorithm);
    ~Digest();
    Digest(const Digest&) = delete;
    Digest& operator=(const Digest&) = delete;

    void update(const void* data, std::size_t size);
    void update(const Bytes& bytes);
    Bytes finish();
    std::string finishHex(); // lower-case hex

private:
    void* context_; // EVP_MD_CTX
};

std::string hex_lower(const Bytes& bytes);

std::string sha1_hex(const Bytes&);
std::string sha256_hex(const Bytes&);
std::string md5_hex(const Bytes&);
std::string sha1_hex(std::string_view);
std::string sha256_hex(std::string_view);
std::string md5_hex(std::string_view);
std::string file_digest_hex(DigestAlgorithm, const std::filesystem::path&); // streams; throws FileOperationError
std::uint32_t crc32(const Bytes&);
std::uint32_t crc32(const void* data, std::size_t size, std::uint32_t previous = 0);

} // namespace vestari
