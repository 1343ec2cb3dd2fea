/*
 * Runs memory or file contents through an OpenSSL digest context and returns the result as bytes
 * or hex; CRC-32 goes through zlib instead. A Digest takes its algorithm at construction, then
 * input in order through update, then one finish. one_shot performs that sequence for data already
 * in memory, while file_digest_hex feeds it from reads of up to 64 KiB, so memory use does not
 * grow with the file.
 */
#include "platform/Digest.h"

#include <fcntl.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "platform/Error.h"
#include "platform/FileOperations.h"

namespace vestari {

namespace {

const EVP_MD* evp_for(DigestAlgorithm algorithm) {
    switch (algorithm) {
    case DigestAlgorithm::sha1: return EVP_sha1();
    case DigestAlgorithm::sha256: return EVP_sha256();
    case DigestAlgorithm::md5: return EVP_md5();
    }
    throw Error("Unknown digest algorithm.");
}

// The member is a plain void pointer, which keeps OpenSSL's headers out of Digest.h; the real type
// is restored here.
EVP_MD_CTX* ctx(void* p) { return static_cast<EVP_MD_CTX*>(p); }

// Works for both Bytes and string_view, since each offers data() and a size() that counts bytes.
template <class Input>
std::string one_shot(DigestAlgorithm algorithm, const Input& input) {
    Digest digest(algorithm);
    digest.update(input.data(), input.size());
    return digest.finishHex();
}

} // namespace

Digest::Digest(DigestAlgorithm algorithm) : context_(EVP_MD_CTX_new()) {
    if (!context_) throw Error("The digest could not be started.");
    if (EVP_DigestInit_ex(ctx(context_), evp_for(algorithm), nullptr) != 1) {
        // The destructor does not run when a constructor throws, so the context has to be freed
        // here.
        EVP_MD_CTX_free(ctx(context_));
        throw Error("The digest could not be started.");
    }
}

Digest::~Digest() { EVP_MD_CTX_free(ctx(context_)); }

void Digest::update(const void* data, std::size_t size) {
    // Empty input does not change a digest, and returning early keeps the null data() an empty
    // vector may have away from OpenSSL.
    if (size == 0) return;
    if (EVP_DigestUpdate(ctx(context_), data, size) != 1) throw Error("The digest could not be updated.");
}

void Digest::update(const Bytes& bytes) { update(bytes.data(), bytes.size()); }

Bytes Digest::finish() {
    // The buffer fits the largest digest; length reports what was written, such as 16 bytes for
    // MD5 or 32 for SHA-256.
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(ctx(context_), out, &length) != 1) throw Error("The digest could not be finished.");
    return Bytes(out, out + length);
}

std::string Digest::finishHex() { return hex_lower(finish()); }

std::string hex_lower(const Bytes& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (auto b : bytes) {
        // High half first: 0xA7 becomes "a7".
        text += digits[b >> 4];
        text += digits[b & 0xF];
    }
    return text;
}

std::string sha1_hex(const Bytes& b) { return one_shot(DigestAlgorithm::sha1, b); }
std::string sha256_hex(const Bytes& b) { return one_shot(DigestAlgorithm::sha256, b); }
std::string md5_hex(const Bytes& b) { return one_shot(DigestAlgorithm::md5, b); }
std::string sha1_hex(std::string_view s) { return one_shot(DigestAlgorithm::sha1, s); }
std::string sha256_hex(std::string_view s) { return one_shot(DigestAlgorithm::sha256, s); }
std::string md5_hex(std::string_view s) { return one_shot(DigestAlgorithm::md5, s); }

std::string file_digest_hex(DigestAlgorithm algorithm, const std::filesystem::path& path) {
    static const char* op = "digest";
    int fd;
    // An open interrupted by a signal is tried again. O_CLOEXEC keeps the descriptor from passing
    // to a program started by exec.
    do fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) throw FileOperationError(op, path, std::strerror(errno));
    Digest digest(algorithm);
    // Static storage keeps 64 KiB off the stack, and one buffer per thread lets several threads
    // hash files at once.
    static thread_local unsigned char buffer[1 << 16];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Saved first because close may overwrite errno before the message is built.
            int code = errno;
            ::close(fd);
            throw FileOperationError(op, path, std::strerror(code));
        }
        // Zero means end of file; an empty file gets here at once and yields the digest of no
        // input.
        if (n == 0) break;
        digest.update(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return digest.finishHex();
}

std::uint32_t crc32(const void* data, std::size_t size, std::uint32_t previous) {
    // Starts from an earlier result, so data can be summed in pieces: passing the CRC of A as
    // previous while summing B gives the CRC of A followed by B. With size 0, previous comes back
    // unchanged. A 3 GiB input takes three passes.
    uLong crc = previous;
    auto p = static_cast<const Bytef*>(data);
    while (size > 0) {
        // zlib takes a 32-bit length.
        uInt chunk = size > (1u << 30) ? (1u << 30) : static_cast<uInt>(size);
        crc = ::crc32(crc, p, chunk);
        p += chunk;
        size -= chunk;
    }
    return static_cast<std::uint32_t>(crc);
}

std::uint32_t crc32(const Bytes& bytes) { return crc32(bytes.data(), bytes.size(), 0); }

} // namespace vestari
