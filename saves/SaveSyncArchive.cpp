#include "saves/SaveSyncArchive.h"

#include "saves/Base64.h"
#include "saves/SaveSyncHash.h"

namespace vestari {

Json SaveSyncArchiveFile::toJSON() const {
    Json j = Json::object();
    j["relativePath"] = relativePath;
    j["byteCount"] = byteCount;
    j["contentSHA256"] = contentSHA256;
    j["data"] = base64_encode(data);
    return j;
}

SaveSyncArchiveFile SaveSyncArchiveFile::decode(const Json& object) {
    json_field::requireObject(object, "SaveSyncArchiveFile");
    SaveSyncArchiveFile file;
    file.relativePath = json_field::string(object, "relativePath");
    file.byteCount = json_field::integer(object, "byteCount");
    file.contentSHA256 = json_field::string(object, "contentSHA256");
    const Json& data = json_field::required(object, "data");
    if (!data.is_string()) throw JsonDecodingError("Key 'data': Expected to decode Data but found another type.");
    auto bytes = base64_decode_strict(data.get_ref<const std::string&>());
    if (!bytes) throw JsonDecodingError("Key 'data': Encountered Data is not valid Base64.");
    file.data = std::move(*bytes);
    return file;
}

Json SaveSyncArchive::toJSON() const {
    Json j = Json::object();
    j["schemaVersion"] = schemaVersion;
    j["exportedAt"] = save_sync_date_json(exportedAt);
    Json recordList = Json::array();
    for (const auto& record : records) recordList.push_back(record.toJSON());
    j["records"] = std::move(recordList);
    Json fileList = Json::array();
    for (const auto& file : files) fileList.push_back(file.toJSON());
    j["files"] = std::move(fileList);
    return j;
}

static const Json& requiredArray(const Json& object, const char* key) {
    const Json& list = json_field::required(object, key);
    if (!list.is_array())
        throw JsonDecodingError(std::string("Key '") + key + "': Expected to decode Array but found another type.");
    return list;
}

SaveSyncArchive SaveSyncArchive::decode(const Json& object) {
    json_field::requireObject(object, "SaveSyncArchive");
    SaveSyncArchive archive;
    archive.schemaVersion = json_field::integer(object, "schemaVersion");
    archive.exportedAt = save_sync_date_from_json(object, "exportedAt");
    const Json& records = requiredArray(object, "records");
    archive.records.reserve(records.size());
    for (const auto& item : records) archive.records.push_back(SaveSyncRecord::decode(item));
    const Json& files = requiredArray(object, "files");
    archive.files.reserve(files.size());
    for (const auto& item : files) archive.files.push_back(SaveSyncArchiveFile::decode(item));
    return archive;
}

SaveSyncArchive SaveSyncArchive::decode(const Bytes& document) { return decode(json_parse(document)); }

} // namespace vestari
