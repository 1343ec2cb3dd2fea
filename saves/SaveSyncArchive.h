#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/Bytes.h"
#include "platform/Date.h"
#include "platform/Json.h"
#include "saves/SaveSyncRecord.h"

namespace vestari {

// One payload of an archive; `data` travels as standard base64.
struct SaveSyncArchiveFile {
    std::string relativePath;
    std::int64_t byteCount = 0;
    std::string contentSHA256;
    Bytes data;

    Json toJSON() const;
    static SaveSyncArchiveFile decode(const Json& object); // throws JsonDecodingError (also for bad base64)

    // Payload texts lifted out of a document before it is parsed (see SaveSyncArchive::decode(const Bytes&)).
    struct PayloadTable;
    static SaveSyncArchiveFile decode(const Json& object, const PayloadTable* payloads);

    bool operator==(const SaveSyncArchiveFile&) const = default;
};

// A set of manifest records with the bytes of the save files they name.
struct SaveSyncArchive {
    std::int64_t schemaVersion = 1;
    Date exportedAt;
    std::vector<SaveSyncRecord> records;
    std::vector<SaveSyncArchiveFile> files;

    Json toJSON() const;
    static SaveSyncArchive decode(const Json& object); // throws JsonDecodingError
    // The document as bytes; the payload texts skip the general JSON parser, which is slow on large strings.
    // With 64 bytes of spare capacity past its end (as FileOperations::readFile leaves) it is read in place.
    static SaveSyncArchive decode(const Bytes& document);
    // As above, also giving the lower-case SHA-256 of each file's data in file order, taken while the
    // decoded bytes are still in the cache.
    static SaveSyncArchive decode(const Bytes& document, std::vector<std::string>& dataDigests);
    // The document json_write(toJSON()) gives, written without building the payload texts into a Json value.
    static Bytes encode(const SaveSyncArchive& archive);

    bool operator==(const SaveSyncArchive&) const = default;
};

} // namespace vestari
