#include "saves/SaveSyncArchive.h"

#include <array>
#include <atomic>
#include <charconv>
#include <cstring>
#include <deque>
#include <optional>
#include <string_view>
#include <utility>

#include <simdjson.h>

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

std::string_view trimTrailingSpace(std::string_view token) {
    while (!token.empty() && (token.back() == ' ' || token.back() == '\n' || token.back() == '\r' || token.back() == '\t'))
        token.remove_suffix(1);
    return token;
}

// Replaces the "data" string of every object in the root's "files" with a marker naming its place in the
// table. simdjson finds the strings, and their texts are taken in place. With `unescape`, a text holding an
// escape is lifted unescaped instead, and only when that leaves plain base64 (otherwise the tree reader keeps
// it); without, it is taken as it stands, and the base64 decoder refuses it for its backslash. Only whole
// string tokens are replaced, so the skeleton is the document's JSON with other strings in those places.
// False when simdjson cannot walk the document: the tree reader then reads all of it.
bool liftPayloads(const Bytes& document, SaveSyncArchiveFile::PayloadTable& table, std::string& skeleton, bool unescape) {
    const char* base = reinterpret_cast<const char*>(document.data());
    std::size_t size = document.size();
    // The tree reader skips a byte-order mark; simdjson does not.
    std::size_t skipped = 0;
    if (size >= 3 && std::memcmp(base, "\xEF\xBB\xBF", 3) == 0) skipped = 3;
    if (size == skipped) return false;
    std::optional<simdjson::padded_string> copy;
    simdjson::padded_string_view view;
    if (document.capacity() - size >= simdjson::SIMDJSON_PADDING) {
        view = simdjson::padded_string_view(base + skipped, size - skipped, document.capacity() - skipped);
    } else {
        copy.emplace(base + skipped, size - skipped); // bytes we cannot extend in place
        view = *copy;
    }
    const char* const start = view.data();
    std::vector<std::pair<std::size_t, std::size_t>> spans; // [from, to) of each lifted token in `view`
    simdjson::ondemand::parser parser;
    simdjson::ondemand::document doc;
    simdjson::ondemand::object root;
    if (parser.iterate(view).get(doc) || doc.get_object().get(root)) return false;
    for (auto rootField : root) {
        std::string_view key;
        simdjson::ondemand::value files;
        if (rootField.unescaped_key().get(key) || rootField.value().get(files)) return false;
        if (key != "files") continue;
        simdjson::ondemand::json_type type;
        if (files.type().get(type)) return false;
        if (type != simdjson::ondemand::json_type::array) continue;
        for (auto element : files.get_array()) {
            simdjson::ondemand::value item;
            if (element.get(item) || item.type().get(type)) return false;
            if (type != simdjson::ondemand::json_type::object) continue;
            for (auto fileField : item.get_object()) {
                simdjson::ondemand::value data;
                if (fileField.unescaped_key().get(key) || fileField.value().get(data)) return false;
                if (key != "data") continue;
                if (data.type().get(type)) return false;
                if (type != simdjson::ondemand::json_type::string) continue;
                const std::string_view token = trimTrailingSpace(data.raw_json_token());
                if (token.size() < 2 || token.front() != '"' || token.back() != '"') return false;
                std::string_view text = token.substr(1, token.size() - 2);
                if (unescape && std::memchr(text.data(), '\\', text.size())) {
                    std::string_view unescaped;
                    if (data.get_string().get(unescaped)) return false;
                    if (!onlyBase64Characters(unescaped)) continue;
                    text = table.unescaped.emplace_back(unescaped);
                }
                const std::size_t from = static_cast<std::size_t>(token.data() - start);
                spans.emplace_back(from, from + token.size());
                table.texts.push_back(text);
            }
        }
    }
    skeleton.reserve(view.size() - [&] {
        std::size_t lifted = 0;
        for (const auto& [from, to] : spans) lifted += to - from;
        return lifted;
    }() + spans.size() * (table.marker.size() + 24));
    std::size_t copied = 0;
    for (std::size_t i = 0; i < spans.size(); ++i) {
        skeleton.append(start + copied, spans[i].first - copied);
        skeleton += '"';
        skeleton += table.marker;
        skeleton += std::to_string(i);
        skeleton += '"';
        copied = spans[i].second;
    }
    skeleton.append(start + copied, view.size() - copied);
    // Texts taken in place point into the document, not into a padded copy that is about to go.
    if (copy) {
        for (auto& text : table.texts)
            if (text.data() >= start && text.data() < start + view.size())
                text = std::string_view(base + skipped + (text.data() - start), text.size());
    }
    return true;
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

// decodeArchive over the skeleton with the payloads decoded in parallel. None when any step fails, a file's
// data is not a lifted text or a lifted text is not plain base64: decodeWhole then gives the result, error
// included, file by file.
static std::optional<SaveSyncArchive> decodeLifted(const Json& object, const SaveSyncArchiveFile::PayloadTable& payloads,
                                                   std::vector<std::string>* digests) {
    try {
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
        // Lifted texts nothing reads (a repeated key) must still be strings the tree reader accepts.
        for (std::size_t i = 0; i < payloads.texts.size(); ++i)
            if (!used[i] && !onlyBase64Characters(payloads.texts[i])) return std::nullopt;
        if (digests) *digests = std::move(taken);
        return archive;
    } catch (...) {
        return std::nullopt;
    }
}

static SaveSyncArchive decodeWhole(const Bytes& document, std::vector<std::string>* digests) {
    SaveSyncArchive archive = [&] {
        // First with every text taken in place, as encode writes them; only when that fails, with escapes read.
        for (const bool unescape : {false, true}) {
            SaveSyncArchiveFile::PayloadTable payloads;
            payloads.marker = "#" + UUID::random().text() + ":";
            std::string skeleton;
            if (!liftPayloads(document, payloads, skeleton, unescape)) return decodeArchive(json_parse(document), nullptr);
            Json tree;
            try {
                tree = json_parse(skeleton);
            } catch (const JsonDecodingError&) {
                // The skeleton's error names places in the skeleton: the document's own error is the one to give.
                json_parse(document);
                throw;
            }
            if (auto lifted = decodeLifted(tree, payloads, digests)) return std::move(*lifted);
            if (!unescape) continue;
            // A text taken in place stands for the tree reader's string only when it holds nothing JSON
            // forbids in a string; base64 characters never are.
            for (const auto& text : payloads.texts)
                if (!onlyBase64Characters(text)) return decodeArchive(json_parse(document), nullptr);
            return decodeArchive(tree, &payloads);
        }
        return decodeArchive(json_parse(document), nullptr); // not reached
    }();
    if (digests && digests->size() != archive.files.size()) {
        std::size_t payloadBytes = 0;
        for (const auto& file : archive.files) payloadBytes += file.data.size();
        digests->assign(archive.files.size(), std::string());
        save_sync_parallel_for_each(archive.files.size(), save_sync_thread_count(payloadBytes), [&](std::size_t i) {
            (*digests)[i] = SaveSyncHash::sha256Hex(archive.files[i].data);
        });
    }
    return archive;
}

SaveSyncArchive SaveSyncArchive::decode(const Bytes& document) { return decodeWhole(document, nullptr); }

SaveSyncArchive SaveSyncArchive::decode(const Bytes& document, std::vector<std::string>& dataDigests) {
    dataDigests.clear();
    return decodeWhole(document, &dataDigests);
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
