#include "saves/SaveSyncArchive.h"

#include <array>
#include <atomic>
#include <charconv>
#include <cstring>
#include <deque>
#include <optional>
#include <string_view>

#include "platform/UUID.h"
#include "platform/Base64.h"
#include "saves/SaveSyncHash.h"
#include "saves/SaveSyncParallel.h"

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

// The quick form of liftPayloads for documents as encode writes them: every "data" string member is lifted
// whole up to the next quote, unchecked. That is only sound when each lifted text turns out to be plain
// base64 (no escape, no quote, nothing else); decodeLifted checks this and otherwise gives up, leaving the
// document to the exact path.
std::optional<std::string> liftEveryPayload(std::string_view s, SaveSyncArchiveFile::PayloadTable& table) {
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
        const std::size_t valueClose = s.find('"', valueOpen + 1);
        if (valueClose == std::string_view::npos) return std::nullopt;
        if (skeleton.empty()) skeleton.reserve(4096);
        skeleton.append(s.substr(copied, valueOpen - copied));
        skeleton += '"';
        skeleton += table.marker;
        skeleton += std::to_string(table.texts.size());
        skeleton += '"';
        table.texts.push_back(s.substr(valueOpen + 1, valueClose - valueOpen - 1));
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

// decodeArchive over a skeleton from liftEveryPayload, with the payloads decoded in parallel. None when any
// step fails or a lifted text is not plain base64: the exact path then gives the result, error included.
static std::optional<SaveSyncArchive> decodeLifted(std::string_view document, std::vector<std::string>* digests) {
    try {
        SaveSyncArchiveFile::PayloadTable payloads;
        payloads.marker = "#" + UUID::random().text() + ":";
        auto skeleton = liftEveryPayload(document, payloads);
        if (!skeleton) return std::nullopt;
        const Json object = json_parse(*skeleton);
        json_field::requireObject(object, "SaveSyncArchive");
        SaveSyncArchive archive;
        archive.schemaVersion = json_field::integer(object, "schemaVersion");
        archive.exportedAt = save_sync_date_from_json(object, "exportedAt");
        const Json& records = requiredArray(object, "records");
        archive.records.reserve(records.size());
        for (const auto& item : records) archive.records.push_back(SaveSyncRecord::decode(item));
        const Json& files = requiredArray(object, "files");
        archive.files.reserve(files.size());
        std::vector<std::size_t> payloadOf;
        std::vector<bool> used(payloads.texts.size(), false);
        std::size_t payloadBytes = 0;
        for (const auto& item : files) {
            json_field::requireObject(item, "SaveSyncArchiveFile");
            SaveSyncArchiveFile file;
            file.relativePath = json_field::string(item, "relativePath");
            file.byteCount = json_field::integer(item, "byteCount");
            file.contentSHA256 = json_field::string(item, "contentSHA256");
            const Json& data = json_field::required(item, "data");
            if (!data.is_string()) return std::nullopt;
            const std::string& text = data.get_ref<const std::string&>();
            std::size_t index = 0;
            if (text.size() <= payloads.marker.size() || text.compare(0, payloads.marker.size(), payloads.marker) != 0)
                return std::nullopt;
            auto [end, error] = std::from_chars(text.data() + payloads.marker.size(), text.data() + text.size(), index);
            if (error != std::errc() || end != text.data() + text.size() || index >= payloads.texts.size() || used[index])
                return std::nullopt;
            used[index] = true;
            payloadOf.push_back(index);
            payloadBytes += payloads.texts[index].size();
            archive.files.push_back(std::move(file));
        }
        // Lifted texts nothing reads must still be what the exact path would have lifted.
        for (std::size_t i = 0; i < payloads.texts.size(); ++i)
            if (!used[i] && !onlyBase64Characters(payloads.texts[i])) return std::nullopt;
        std::atomic<bool> refused{false};
        std::vector<std::string> taken(digests ? archive.files.size() : 0);
        save_sync_parallel_for_each(archive.files.size(), save_sync_thread_count(payloadBytes), [&](std::size_t i) {
            if (refused.load(std::memory_order_relaxed)) return;
            auto bytes = base64_decode_strict(payloads.texts[payloadOf[i]]);
            if (!bytes) {
                refused = true;
                return;
            }
            archive.files[i].data = std::move(*bytes);
            if (digests) taken[i] = SaveSyncHash::sha256Hex(archive.files[i].data);
        });
        if (refused) return std::nullopt;
        if (digests) *digests = std::move(taken);
        return archive;
    } catch (...) {
        return std::nullopt;
    }
}

static SaveSyncArchive decodeExactly(const Bytes& document) {
    SaveSyncArchiveFile::PayloadTable payloads;
    payloads.marker = "#" + UUID::random().text() + ":";
    std::string skeleton =
        liftPayloads(std::string_view(reinterpret_cast<const char*>(document.data()), document.size()), payloads);
    Json tree;
    try {
        tree = json_parse(skeleton);
    } catch (const JsonDecodingError&) {
        // The skeleton's error names places in the skeleton: the document's own error is the one to give.
        json_parse(document);
        throw;
    }
    return decodeArchive(tree, &payloads);
}

static std::string_view textOf(const Bytes& document) {
    return std::string_view(reinterpret_cast<const char*>(document.data()), document.size());
}

SaveSyncArchive SaveSyncArchive::decode(const Bytes& document) {
    if (auto archive = decodeLifted(textOf(document), nullptr)) return std::move(*archive);
    return decodeExactly(document);
}

SaveSyncArchive SaveSyncArchive::decode(const Bytes& document, std::vector<std::string>& dataDigests) {
    if (auto archive = decodeLifted(textOf(document), &dataDigests)) return std::move(*archive);
    SaveSyncArchive archive = decodeExactly(document);
    std::size_t payloadBytes = 0;
    for (const auto& file : archive.files) payloadBytes += file.data.size();
    dataDigests.assign(archive.files.size(), std::string());
    save_sync_parallel_for_each(archive.files.size(), save_sync_thread_count(payloadBytes), [&](std::size_t i) {
        dataDigests[i] = SaveSyncHash::sha256Hex(archive.files[i].data);
    });
    return archive;
}

Bytes SaveSyncArchive::encode(const SaveSyncArchive& archive) {
    // The layout of json_write: sorted keys, two-space indentation. Everything but the payloads is small and
    // laid out first; the payloads are then encoded straight into their places, in parallel when large.
    std::vector<std::string> prefixes, suffixes;
    prefixes.reserve(archive.files.size());
    suffixes.reserve(archive.files.size());
    std::string head = "{\n  \"exportedAt\": ";
    head += json_write_compact(save_sync_date_json(archive.exportedAt));
    head += ",\n  \"files\": ";
    head += archive.files.empty() ? "[]" : "[\n";
    for (std::size_t i = 0; i < archive.files.size(); ++i) {
        const auto& file = archive.files[i];
        std::string prefix = "    {\n      \"byteCount\": ";
        prefix += std::to_string(file.byteCount);
        prefix += ",\n      \"contentSHA256\": ";
        prefix += json_write_compact(Json(file.contentSHA256));
        prefix += ",\n      \"data\": \"";
        std::string suffix = "\",\n      \"relativePath\": ";
        suffix += json_write_compact(Json(file.relativePath));
        suffix += i + 1 < archive.files.size() ? "\n    },\n" : "\n    }\n";
        prefixes.push_back(std::move(prefix));
        suffixes.push_back(std::move(suffix));
    }
    std::string tail = archive.files.empty() ? "" : "  ]";
    tail += ",\n  \"records\": ";
    Json records = Json::array();
    for (const auto& record : archive.records) records.push_back(record.toJSON());
    for (char c : json_write(records)) {
        tail += c;
        if (c == '\n') tail += "  "; // JSON strings hold no raw line breaks
    }
    tail += ",\n  \"schemaVersion\": ";
    tail += std::to_string(archive.schemaVersion);
    tail += "\n}";

    std::size_t total = head.size(), payloadBytes = 0;
    std::vector<std::size_t> payloadOffsets(archive.files.size());
    for (std::size_t i = 0; i < archive.files.size(); ++i) {
        total += prefixes[i].size();
        payloadOffsets[i] = total;
        total += base64_encoded_length(archive.files[i].data.size()) + suffixes[i].size();
        payloadBytes += archive.files[i].data.size();
    }
    total += tail.size();
    Bytes out;
    out.reserve(total);
    const std::size_t threads = save_sync_thread_count(payloadBytes);
    save_sync_prefault(out.data(), total, threads);
    out.resize(total);
    auto* base = reinterpret_cast<char*>(out.data());
    std::memcpy(base, head.data(), head.size());
    for (std::size_t i = 0; i < archive.files.size(); ++i) {
        const auto& data = archive.files[i].data;
        std::memcpy(base + payloadOffsets[i] - prefixes[i].size(), prefixes[i].data(), prefixes[i].size());
        std::memcpy(base + payloadOffsets[i] + base64_encoded_length(data.size()), suffixes[i].data(), suffixes[i].size());
    }
    std::memcpy(base + total - tail.size(), tail.data(), tail.size());
    save_sync_parallel_for_each(archive.files.size(), threads, [&](std::size_t i) {
        const auto& data = archive.files[i].data;
        base64_encode_to(data.data(), data.size(), base + payloadOffsets[i]);
    });
    return out;
}

} // namespace vestari
