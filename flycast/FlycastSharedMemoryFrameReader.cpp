/*
 * Turns one published frame, a small JSON metadata file and a file of pixels beside it, into a
 * read result that holds either a shared mapping or a packed copy. The metadata is read into a
 * per-thread buffer, decoded, and checked for consistent dimensions before its numbers are used to
 * find and size the pixel file. With a pool, a mapping is reused or made under the pool's lock;
 * without one, or when mapping fails, the pixels are copied and the metadata is read again to
 * detect a frame change. Decoding faults surface as JsonDecodingError, failed frame checks as
 * FlycastSharedMemoryFrameReaderError and file faults as FileOperationError.
 */
#include "flycast/FlycastSharedMemoryFrameReader.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <typeinfo>
#include <unistd.h>

#include <simdjson.h>

#include "platform/FileOperations.h"
#include "platform/Json.h"

namespace vestari {

namespace {

// A JSON null counts as absent, so an optional key may be written as null. With required set the
// result is never a null pointer, which is why decodeMetadata dereferences it directly.
const Json* field(const Json& j, const char* key, bool required) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) {
        if (required) throw JsonDecodingError(std::string("Flycast frame metadata: missing \"") + key + "\"");
        return nullptr;
    }
    return &*it;
}

// Being noreturn, it lets value-returning callers such as int64Value end on this call without a
// return statement.
[[noreturn]] void wrongType(const char* key, const char* type) {
    throw JsonDecodingError(std::string("Flycast frame metadata: \"") + key + "\" is not " + type);
}

// nlohmann converts floats and out-of-range integers silently; the metadata's integers must be integers.
std::int64_t int64Value(const Json& v, const char* key) {
    // Non-negative integers are stored as unsigned by the parser, so this branch takes ordinary
    // sizes; the limit check keeps a value such as 9223372036854775808 from turning negative in
    // the cast.
    if (v.is_number_unsigned()) {
        if (v.get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int64_t>::max())) wrongType(key, "an Int64");
        return std::int64_t(v.get<std::uint64_t>());
    }
    // Reached by negative integers only, as the unsigned ones have returned above. A number
    // written as 640.0 is a float and is refused, even though its value is whole.
    if (v.is_number_integer()) return v.get<std::int64_t>();
    wrongType(key, "an integer");
}

// Absence and null give nullopt, but a value that is present with the wrong type still throws.
std::optional<std::int64_t> optionalInt64(const Json& j, const char* key) {
    const Json* v = field(j, key, false);
    if (!v) return std::nullopt;
    return int64Value(*v, key);
}

} // namespace

namespace {

// The same checks over simdjson's tree: polled at frame rate, the metadata must decode in a few microseconds.
// Anything it refuses goes through the tree decoder below, whose errors are the decoder's own.
// `padded`: SIMDJSON_PADDING readable bytes follow the text, so simdjson need not copy it.
std::optional<FlycastSharedMemoryFrameMetadata> decodeFast(std::span<const std::uint8_t> bytes, bool padded) {
    using simdjson::dom::element;
    using simdjson::dom::element_type;
    // Elements and strings of the parsed tree live inside the parser, and the next parse on this
    // thread overwrites them. Text is therefore copied into std::string before returning, and no
    // element may leave this function.
    thread_local simdjson::dom::parser parser;
    element root;
    // No text has no data pointer: simdjson would copy from null.
    if (bytes.empty()) return std::nullopt;
    // The third argument asks simdjson to make its own padded copy, needed just when the caller
    // has not padded the buffer. A failed parse returns nullopt and so reaches the tree decoder;
    // once the text has parsed, missing keys and wrong types throw from here, with the same
    // messages.
    if (parser.parse(bytes.data(), bytes.size(), !padded).get(root) != simdjson::SUCCESS) return std::nullopt;
    simdjson::dom::object object;
    if (root.get_object().get(object) != simdjson::SUCCESS) throw JsonDecodingError("Flycast frame metadata is not an object");
    // The enumerators index both keys and found, so their order must match the strings below, and
    // count must stay last because it sizes both arrays. Keys not in the list are ignored.
    enum { width, height, bytesPerRow, byteCount, pixelFormat, source, frameIndex, bufferIndex, nonZero, flipped, count };
    static constexpr std::string_view keys[count] = {"width",      "height",      "bytesPerRow", "byteCount",
                                                     "pixelFormat", "source",     "frameIndex",  "bufferIndex",
                                                     "nonZeroColorBytes", "isVerticallyFlipped"};
    std::optional<element> found[count];
    for (auto member : object) {
        for (int k = 0; k < count; ++k) {
            if (member.key != keys[k]) continue;
            // A repeated key: the last one counts, as in the tree decoder; null counts as absent.
            if (member.value.type() == element_type::NULL_VALUE) found[k].reset();
            else found[k] = member.value;
        }
    }
    const auto required = [&](int k) -> const element& {
        if (!found[k]) throw JsonDecodingError("Flycast frame metadata: missing \"" + std::string(keys[k]) + "\"");
        return *found[k];
    };
    // simdjson reports an integer as INT64 whenever it fits and as UINT64 only above that range,
    // so UINT64 here means too large, and other types mean not an integer.
    const auto int64 = [&](const element& v, int k) -> std::int64_t {
        if (v.type() == element_type::INT64) return std::int64_t(v.get_int64());
        wrongType(keys[k].data(), v.type() == element_type::UINT64 ? "an Int64" : "an integer");
    };
    FlycastSharedMemoryFrameMetadata m;
    m.width = int64(required(width), width);
    m.height = int64(required(height), height);
    m.bytesPerRow = int64(required(bytesPerRow), bytesPerRow);
    m.byteCount = int64(required(byteCount), byteCount);
    const element& format = required(pixelFormat);
    if (!format.is_string()) wrongType("pixelFormat", "text");
    m.pixelFormat = std::string(std::string_view(format.get_string()));
    if (found[source]) {
        if (!found[source]->is_string()) wrongType("source", "text");
        m.source = std::string(std::string_view(found[source]->get_string()));
    }
    const element& index = required(frameIndex);
    // The frame index may use the whole unsigned range: values above the Int64 maximum arrive as
    // UINT64, smaller ones as INT64, where negatives must be turned away before the cast.
    if (index.type() == element_type::UINT64) m.frameIndex = std::uint64_t(index.get_uint64());
    else if (index.type() == element_type::INT64 && std::int64_t(index.get_int64()) >= 0)
        m.frameIndex = std::uint64_t(std::int64_t(index.get_int64()));
    else wrongType("frameIndex", "a UInt64");
    if (found[bufferIndex]) m.bufferIndex = int64(*found[bufferIndex], bufferIndex);
    if (found[nonZero]) m.nonZeroColorBytes = int64(*found[nonZero], nonZero);
    if (found[flipped]) {
        if (!found[flipped]->is_bool()) wrongType("isVerticallyFlipped", "a Boolean");
        m.isVerticallyFlipped = bool(found[flipped]->get_bool());
    }
    return m;
}

FlycastSharedMemoryFrameMetadata decodeMetadata(std::span<const std::uint8_t> bytes, bool padded) {
    if (auto fast = decodeFast(bytes, padded)) return std::move(*fast);
    Json j;
    try {
        // The parser's exception is rethrown as JsonDecodingError, so callers meet one error type
        // for bad metadata whichever decoder found it. Empty text also ends here, since the fast
        // path declines it.
        j = Json::parse(bytes.begin(), bytes.end());
    } catch (const Json::exception& e) {
        throw JsonDecodingError(std::string("Flycast frame metadata is not JSON: ") + e.what());
    }
    if (!j.is_object()) throw JsonDecodingError("Flycast frame metadata is not an object");
    FlycastSharedMemoryFrameMetadata m;
    m.width = int64Value(*field(j, "width", true), "width");
    m.height = int64Value(*field(j, "height", true), "height");
    m.bytesPerRow = int64Value(*field(j, "bytesPerRow", true), "bytesPerRow");
    m.byteCount = int64Value(*field(j, "byteCount", true), "byteCount");
    const Json& format = *field(j, "pixelFormat", true);
    if (!format.is_string()) wrongType("pixelFormat", "text");
    m.pixelFormat = format.get<std::string>();
    if (const Json* source = field(j, "source", false)) {
        if (!source->is_string()) wrongType("source", "text");
        m.source = source->get<std::string>();
    }
    const Json& index = *field(j, "frameIndex", true);
    // Stricter than int64Value: -1 and 5.0 are both refused, while values above the Int64 maximum
    // are accepted because the field is unsigned.
    if (!index.is_number_unsigned()) wrongType("frameIndex", "a UInt64");
    m.frameIndex = index.get<std::uint64_t>();
    m.bufferIndex = optionalInt64(j, "bufferIndex");
    m.nonZeroColorBytes = optionalInt64(j, "nonZeroColorBytes");
    if (const Json* flipped = field(j, "isVerticallyFlipped", false)) {
        if (!flipped->is_boolean()) wrongType("isVerticallyFlipped", "a Boolean");
        m.isVerticallyFlipped = flipped->get<bool>();
    }
    return m;
}

// The metadata of one read, padded for simdjson; the buffer is the thread's, kept from frame to frame.
std::span<const std::uint8_t> readMetadata(const std::filesystem::path& url, FileOperations& files) {
    // The returned span points into this buffer and holds only until the next call on the same
    // thread. readFrame decodes each span at once, and the decoded metadata owns its strings, so
    // the second read cannot disturb the first result.
    thread_local Bytes buffer;
    const auto general = [&]() -> std::span<const std::uint8_t> {
        buffer = files.readFile(url);
        const std::size_t size = buffer.size();
        buffer.resize(size + simdjson::SIMDJSON_PADDING);
        return {buffer.data(), size};
    };
    // Only a regular file: a FIFO put at the path would block the frame loop in open or read, a device could
    // stream without end. Opened without waiting for a writer; the type is checked before any read.
    int fd;
    do fd = ::open(url.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) throw FileOperationError("readFile", url, std::strerror(errno));
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        throw FileOperationError("readFile", url, S_ISDIR(info.st_mode) ? std::strerror(EISDIR) : "not a regular file");
    }
    // Only the plain operations are read around (a substitute sees every read): one open, fstat and read,
    // where the general way stats twice and reads again to find the end.
    if (typeid(files) != typeid(FileOperations)) {
        ::close(fd);
        return general();
    }
    // A byte more than announced: a shorter read of a regular file is its end, so one read suffices
    // unless the file grew meanwhile, which is then read to its end.
    std::size_t want = std::size_t(info.st_size) + 1, used = 0;
    // With a 300-byte file, want is 301: a read of 300 is short and ends the loop. If the file has
    // grown and all 301 bytes arrive, want becomes 4096 and reading continues until a read comes
    // back short.
    for (;;) {
        // The buffer only grows here, and the padding is reserved beyond the largest possible
        // read, so the bytes after the text stay readable wherever the read stops. Resizing keeps
        // what earlier rounds stored.
        if (buffer.size() < used + want + simdjson::SIMDJSON_PADDING)
            buffer.resize(used + want + simdjson::SIMDJSON_PADDING);
        const ssize_t n = ::read(fd, buffer.data() + used, want);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Saved before close, which may change errno itself.
            const int code = errno;
            ::close(fd);
            throw FileOperationError("readFile", url, std::strerror(code));
        }
        used += std::size_t(n);
        if (std::size_t(n) < want) break;
        want = std::max<std::size_t>(used, 4096);
    }
    ::close(fd);
    return {buffer.data(), used};
}

} // namespace

// The caller's bytes carry no promise of padding, so simdjson is told to copy them.
FlycastSharedMemoryFrameMetadata FlycastSharedMemoryFrameMetadata::decode(const Bytes& bytes) {
    return decodeMetadata(bytes, false);
}

// The stored fields change meaning with the kind: message_ is a path, a reason or the last error,
// and expected_ is a byte count for a size mismatch but a number of frames for a timeout.
std::string FlycastSharedMemoryFrameReaderError::description() const {
    switch (kind_) {
    case Kind::invalidMetadata: return "Invalid Flycast shared-memory metadata: " + message_;
    case Kind::missingFrameFile: return "Missing Flycast shared-memory frame at " + message_ + ".";
    case Kind::frameSizeMismatch:
        return "Flycast shared-memory frame size mismatch: expected " + std::to_string(expected_) + ", got " +
               std::to_string(actual_) + ".";
    case Kind::mappedFrameUnavailable: return "Flycast shared-memory frame could not be mapped at " + message_ + ".";
    case Kind::liveReadTimedOut: {
        std::string text = "Timed out reading live Flycast shared-memory frames after " + std::to_string(expected_);
        return hasLastError_ ? text + " frames. Last error: " + message_ : text + " frames.";
    }
    case Kind::blankFrame: return "Flycast shared-memory frame has no non-zero color bytes.";
    case Kind::frameChangedWhileReading: return "Flycast shared-memory frame changed while being read.";
    }
    return message_;
}

// Every fourth byte is skipped as alpha, so an opaque black pixel counts as nothing. The pixels
// 10,0,7,255 and 0,0,0,255 give 2. The span must start on a pixel boundary for the index test to
// hit alpha.
std::int64_t FlycastSharedMemoryFrameReader::countNonZeroColorBytes(std::span<const std::uint8_t> bytes) {
    std::int64_t count = 0;
    for (std::size_t p = 0; p < bytes.size(); ++p)
        if ((p & 3) != 3 && bytes[p] != 0) ++count;
    return count;
}

FlycastSharedMemoryFrameReadResult FlycastSharedMemoryFrameReader::readFrame(const std::filesystem::path& frameURL,
                                                                             const std::filesystem::path& metadataURL,
                                                                             FlycastMappedFramePool* pool,
                                                                             bool requireNonZeroColorBytes) {
    return readFrame(frameURL, metadataURL, pool, requireNonZeroColorBytes, FileOperations::real());
}

FlycastSharedMemoryFrameReadResult FlycastSharedMemoryFrameReader::readFrame(const std::filesystem::path& frameURL,
                                                                             const std::filesystem::path& metadataURL,
                                                                             FlycastMappedFramePool* pool,
                                                                             bool requireNonZeroColorBytes,
                                                                             FileOperations& files) {
    using E = FlycastSharedMemoryFrameReaderError;
    FlycastSharedMemoryFrameReadResult result;
    result.metadata = decodeMetadata(readMetadata(metadataURL, files), true);
    const FlycastSharedMemoryFrameMetadata& metadata = result.metadata;

    if (metadata.width < 1 || metadata.height < 1) throw E::invalidMetadata("dimensions must be positive");
    if (metadata.pixelFormat != "BGRA8") throw E::invalidMetadata("unsupported pixel format " + metadata.pixelFormat);
    std::int64_t packedRow = 0, fileBytes = 0;
    // A width of 640 gives a packed row of 2560 bytes; a bytesPerRow of 2576 passes as a padded
    // row, while 2562 fails because it would split a pixel. The overflow test comes first, so
    // packedRow is meaningful when compared.
    if (__builtin_mul_overflow(metadata.width, std::int64_t(4), &packedRow) || metadata.bytesPerRow < packedRow ||
        metadata.bytesPerRow % 4 != 0)
        throw E::invalidMetadata("bytesPerRow must contain at least width * 4 bytes and preserve pixel alignment");
    // The byte count must match exactly, row padding included: 2560 by 480 requires 1228800. After
    // this check byteCount is known to be positive, so the later size casts lose nothing.
    if (__builtin_mul_overflow(metadata.bytesPerRow, metadata.height, &fileBytes) || fileBytes != metadata.byteCount)
        throw E::invalidMetadata("byteCount does not match dimensions");
    if (metadata.bufferIndex && (*metadata.bufferIndex < 0 || *metadata.bufferIndex > 2))
        throw E::invalidMetadata("bufferIndex must be between 0 and 2");

    // A reference into the result, so the suffix added next also reaches the descriptor. Index 1
    // turns a path ending in "frame" into one ending in "frame.1"; without an index the plain path
    // is used.
    std::filesystem::path& pixelURL = result.descriptor.sharedMemoryURL.emplace(frameURL);
    if (metadata.bufferIndex) pixelURL += "." + std::to_string(*metadata.bufferIndex);
    // One stat gives presence, size and the file's identity for the pool.
    struct stat info {};
    if (::stat(pixelURL.c_str(), &info) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) throw E::missingFrameFile(pixelURL.string());
        throw FileOperationError("fileSize", pixelURL, std::strerror(errno));
    }
    // Anything but a regular file gets size -1, which can never equal the positive byteCount and
    // so is reported as a size mismatch.
    const std::int64_t size = S_ISREG(info.st_mode) ? std::int64_t(info.st_size) : -1;
    if (size != metadata.byteCount) throw E::frameSizeMismatch(metadata.byteCount, size);

    result.descriptor.kind = FlycastHostFrameTransportKind::sharedMemory;
    result.descriptor.width = metadata.width;
    result.descriptor.height = metadata.height;
    result.descriptor.pixelFormat = metadata.pixelFormat;
    result.descriptor.bytesPerRow = metadata.bytesPerRow;
    result.descriptor.byteCount = metadata.byteCount;

    if (pool) {
        std::shared_ptr<FlycastMappedFrameStorage> storage;
        {
            // Held through lookup, mapping and insertion, so two threads sharing a pool do not map
            // the same path twice. Each buffer index has its own path and thus its own pool entry.
            std::lock_guard<std::mutex> guard(pool->lock);
            const std::string& key = pixelURL.native();
            auto it = pool->storageByPath.find(key);
            // Reuse only a storage over the very file the path names now, still whole: a writer that
            // publishes by rename puts a new file there, and a shrunk one must not be touched.
            if (it != pool->storageByPath.end() && it->second->width() == metadata.width &&
                it->second->height() == metadata.height && it->second->bytesPerRow() == metadata.bytesPerRow &&
                std::int64_t(it->second->byteCount()) == metadata.byteCount && it->second->isBoundTo(info.st_dev, info.st_ino) &&
                it->second->isAvailable(size)) {
                storage = it->second;
            } else {
                try {
                    storage = FlycastMappedFrameStorage::make(pixelURL, metadata.width, metadata.height,
                                                              metadata.bytesPerRow, metadata.byteCount, files);
                    // Stored only after mapping succeeded; on failure an older entry stays in the
                    // map and faces the same checks on the next call. Replacing an entry leaves
                    // earlier results intact, as they share ownership of their storage.
                    pool->storageByPath[key] = storage;
                } catch (const E&) {
                    storage.reset(); // copied below
                }
            }
        }
        // The mapped result returns here without filling frameData. A count published in the
        // metadata is preferred, which spares a pass over the pixels.
        if (storage) {
            result.nonZeroByteCount =
                metadata.nonZeroColorBytes ? *metadata.nonZeroColorBytes : storage->nonZeroColorPixelCount();
            result.mappedStorage = std::move(storage);
            if (requireNonZeroColorBytes && result.nonZeroByteCount < 1) throw E::blankFrame();
            return result;
        }
    }

    Bytes bytes = files.readFile(pixelURL);
    // Checked again because the file may have changed size between the stat and this read.
    if (std::int64_t(bytes.size()) != metadata.byteCount)
        throw E::frameSizeMismatch(metadata.byteCount, std::int64_t(bytes.size()));
    if (metadata.bytesPerRow == packedRow) {
        result.frameData = std::move(bytes);
    } else {
        // Row padding is dropped. With width 2, height 2 and bytesPerRow 12, the packed row is 8:
        // the second row is copied from offset 12 to offset 8, and frameData holds 16 bytes. The
        // metadata and descriptor still give the file's own bytesPerRow.
        result.frameData.assign(std::size_t(packedRow * metadata.height), 0);
        for (std::int64_t r = 0; r < metadata.height; ++r)
            std::copy_n(bytes.begin() + r * metadata.bytesPerRow, packedRow,
                        result.frameData.begin() + r * packedRow);
    }
    // The copy takes time, and a writer may publish meanwhile. If the index was 41 before and is
    // 42 now, the bytes may mix two frames, so the copy is discarded by throwing.
    const auto second = decodeMetadata(readMetadata(metadataURL, files), true);
    if (second.frameIndex != metadata.frameIndex || second.bufferIndex != metadata.bufferIndex ||
        second.byteCount != metadata.byteCount || second.isVerticallyFlipped != metadata.isVerticallyFlipped)
        throw E::frameChangedWhileReading();
    // Counting runs over the packed copy, so row padding never makes a blank frame look filled.
    result.nonZeroByteCount =
        metadata.nonZeroColorBytes ? *metadata.nonZeroColorBytes : countNonZeroColorBytes(result.frameData);
    if (requireNonZeroColorBytes && result.nonZeroByteCount < 1) throw E::blankFrame();
    return result;
}

} // namespace vestari
