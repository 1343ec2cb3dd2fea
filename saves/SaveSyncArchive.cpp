#include "saves/SaveSyncArchive.h"

#include <array>
#include <charconv>
#include <deque>
#include <string_view>

#include "platform/UUID.h"
#include "saves/Base64.h"
#include "saves/SaveSyncHash.h"

namespace vestari {

struct SaveSyncArchiveFile::PayloadTable {
    std::string marker; // unguessable, so a document cannot name a payload it did not carry
    std::vector<std::string_view> texts;
    std::deque<std::string> unescaped;
};

namespace {

constexpr std::array<bool, 256> makeBase64Characters() {
    std::array<bool, 256> table{};
    for (unsigned char c : std::string_view("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=")) table[c] = true;
    return table;
}
constexpr auto kBase64Characters = makeBase64Characters();

bool onlyBase64Characters(std::string_view text) {
    bool ok = true;
    for (unsigned char c : text) ok &= kBase64Characters[c]; // no early exit: lets the loop vectorise
    return ok;
}

// Index of the closing quote of the string whose content starts at `from`; npos when unterminated.
std::size_t stringEnd(std::string_view s, std::size_t from, bool& escaped) {
    escaped = false;
    for (std::size_t i = from;;) {
        std::size_t quote = s.find('"', i);
        if (quote == std::string_view::npos) return quote;
        // Only the span before the quote can hold an escape that matters.
        std::size_t slash = s.substr(i, quote - i).find('\\');
        if (slash == std::string_view::npos) return quote;
        slash += i;
        escaped = true;
        i = slash + 2;
    }
}

std::size_t skipSpace(std::string_view s, std::size_t i) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\n' || s[i] == '\r' || s[i] == '\t')) ++i;
    return i;
}

// Replaces every "data" string member that holds only base64 characters (a "\/" escape allowed) with a
// marker naming its place in the table. Strings are skipped whole, so quotes inside them are never taken
// for structure; a document that is not JSON stays not JSON.
std::string liftPayloads(std::string_view s, SaveSyncArchiveFile::PayloadTable& table) {
    std::string skeleton;
    std::size_t copied = 0, i = 0;
    while (true) {
        std::size_t open = s.find('"', i);
        if (open == std::string_view::npos) break;
        bool escaped = false;
        std::size_t close = stringEnd(s, open + 1, escaped);
        if (close == std::string_view::npos) break;
        i = close + 1;
        std::size_t colon = skipSpace(s, i);
        if (escaped || s.substr(open + 1, close - open - 1) != "data" || colon >= s.size() || s[colon] != ':') continue;
        std::size_t valueOpen = skipSpace(s, colon + 1);
        if (valueOpen >= s.size() || s[valueOpen] != '"') continue;
        bool valueEscaped = false;
        std::size_t valueClose = stringEnd(s, valueOpen + 1, valueEscaped);
        if (valueClose == std::string_view::npos) break;
        std::string_view raw = s.substr(valueOpen + 1, valueClose - valueOpen - 1);
        std::string_view text = raw;
        bool plain = true;
        if (valueEscaped) {
            std::string unescaped;
            unescaped.reserve(raw.size());
            for (std::size_t k = 0; k < raw.size() && plain; ++k) {
                if (raw[k] == '\\') {
                    if (k + 1 < raw.size() && raw[k + 1] == '/') {
                        unescaped += '/';
                        ++k;
                    } else {
                        plain = false;
                    }
                } else {
                    unescaped += raw[k];
                }
            }
            if (plain) text = table.unescaped.emplace_back(std::move(unescaped));
        }
        plain = plain && onlyBase64Characters(text);
        if (!plain) {
            i = valueClose + 1;
            continue;
        }
        if (skeleton.empty()) skeleton.reserve(s.size() / 8 + 1024);
        skeleton.append(s.substr(copied, valueOpen - copied));
        skeleton += '"';
        skeleton += table.marker;
        skeleton += std::to_string(table.texts.size());
        skeleton += '"';
        table.texts.push_back(text);
        copied = valueClose + 1;
        i = copied;
    }
    skeleton.append(s.substr(copied));
    return skeleton;
}

} // namespace

Json SaveSyncArchiveFile::toJSON() const {
    Json j = Json::object();
    j["relativePath"] = relativePath;
    j["byteCount"] = byteCount;
    j["contentSHA256"] = contentSHA256;
    j["data"] = base64_encode(data);
    return j;
}

SaveSyncArchiveFile SaveSyncArchiveFile::decode(const Json& object) { return decode(object, nullptr); }

SaveSyncArchiveFile SaveSyncArchiveFile::decode(const Json& object, const PayloadTable* payloads) {
    json_field::requireObject(object, "SaveSyncArchiveFile");
    SaveSyncArchiveFile file;
    file.relativePath = json_field::string(object, "relativePath");
    file.byteCount = json_field::integer(object, "byteCount");
    file.contentSHA256 = json_field::string(object, "contentSHA256");
    const Json& data = json_field::required(object, "data");
    if (!data.is_string()) throw JsonDecodingError("Key 'data': Expected to decode Data but found another type.");
    const std::string& text = data.get_ref<const std::string&>();
    std::string_view payload = text;
    if (payloads && text.size() > payloads->marker.size() && text.compare(0, payloads->marker.size(), payloads->marker) == 0) {
        std::size_t index = 0;
        const char* digits = text.data() + payloads->marker.size();
        auto [end, error] = std::from_chars(digits, text.data() + text.size(), index);
        if (error != std::errc() || end != text.data() + text.size() || index >= payloads->texts.size())
            throw JsonDecodingError("Key 'data': Encountered Data is not valid Base64.");
        payload = payloads->texts[index];
    }
    auto bytes = base64_decode_strict(payload);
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

static SaveSyncArchive decodeArchive(const Json& object, const SaveSyncArchiveFile::PayloadTable* payloads) {
    json_field::requireObject(object, "SaveSyncArchive");
    SaveSyncArchive archive;
    archive.schemaVersion = json_field::integer(object, "schemaVersion");
    archive.exportedAt = save_sync_date_from_json(object, "exportedAt");
    const Json& records = requiredArray(object, "records");
    archive.records.reserve(records.size());
    for (const auto& item : records) archive.records.push_back(SaveSyncRecord::decode(item));
    const Json& files = requiredArray(object, "files");
    archive.files.reserve(files.size());
    for (const auto& item : files) archive.files.push_back(SaveSyncArchiveFile::decode(item, payloads));
    return archive;
}

SaveSyncArchive SaveSyncArchive::decode(const Json& object) { return decodeArchive(object, nullptr); }

SaveSyncArchive SaveSyncArchive::decode(const Bytes& document) {
    SaveSyncArchiveFile::PayloadTable payloads;
    payloads.marker = "#" + UUID::random().text() + ":";
    std::string skeleton =
        liftPayloads(std::string_view(reinterpret_cast<const char*>(document.data()), document.size()), payloads);
    return decodeArchive(json_parse(skeleton), &payloads);
}

Bytes SaveSyncArchive::encode(const SaveSyncArchive& archive) {
    // The layout of json_write: sorted keys, two-space indentation. The payloads are the only large texts
    // and are appended straight into the output.
    std::size_t payloadSize = 0;
    for (const auto& file : archive.files) payloadSize += (file.data.size() + 2) / 3 * 4 + 256;
    std::string out;
    out.reserve(payloadSize + 4096);
    out += "{\n  \"exportedAt\": ";
    out += json_write_compact(save_sync_date_json(archive.exportedAt));
    out += ",\n  \"files\": ";
    if (archive.files.empty()) {
        out += "[]";
    } else {
        out += "[\n";
        for (std::size_t i = 0; i < archive.files.size(); ++i) {
            const auto& file = archive.files[i];
            out += "    {\n      \"byteCount\": ";
            out += std::to_string(file.byteCount);
            out += ",\n      \"contentSHA256\": ";
            out += json_write_compact(Json(file.contentSHA256));
            out += ",\n      \"data\": \"";
            base64_append(out, file.data);
            out += "\",\n      \"relativePath\": ";
            out += json_write_compact(Json(file.relativePath));
            out += i + 1 < archive.files.size() ? "\n    },\n" : "\n    }\n";
        }
        out += "  ]";
    }
    out += ",\n  \"records\": ";
    Json records = Json::array();
    for (const auto& record : archive.records) records.push_back(record.toJSON());
    for (char c : json_write(records)) {
        out += c;
        if (c == '\n') out += "  "; // JSON strings hold no raw line breaks
    }
    out += ",\n  \"schemaVersion\": ";
    out += std::to_string(archive.schemaVersion);
    out += "\n}";
    return Bytes(out.begin(), out.end());
}

} // namespace vestari
