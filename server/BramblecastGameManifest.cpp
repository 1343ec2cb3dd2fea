/*
 * Decodes the server's description of how a game is downloaded and started, and hashes parts of
 * it. BramblecastGameManifest::decode drives the rest: it reads the game first, then the files,
 * and picks the download address from what those steps produced before adding the optional launch
 * settings. Several missing fields get defaults, while a list or map of the wrong type throws.
 */
#include "server/BramblecastGameManifest.h"

#include "library/model/RecordSupport.h"
#include "server/TextSupport.h"

namespace vestari {

using record_support::hash_value;

namespace {

std::vector<std::string> readStrings(const Json& array, const char* key) {
    if (!array.is_array()) throw JsonDecodingError(std::string("\"") + key + "\": expected an array.");
    std::vector<std::string> out;
    out.reserve(array.size());
    for (const auto& element : array) {
        if (!element.is_string()) throw JsonDecodingError(std::string("\"") + key + "\": expected an array of texts.");
        out.push_back(element.get<std::string>());
    }
    return out;
}

} // namespace

BramblecastGameManifestFile BramblecastGameManifestFile::decode(const Json& object) {
    json_field::requireObject(object, "BramblecastGameManifestFile");
    BramblecastGameManifestFile file;
    file.name = json_field::string(object, "name");
    file.size = json_field::optionalInteger(object, "size").value_or(0);
    file.role = json_field::optionalString(object, "role").value_or("disk");
    file.url = json_field::string(object, "url");
    file.label = json_field::optionalString(object, "label");
    file.diskIndex = json_field::optionalInteger(object, "diskIndex");
    file.driveHint = json_field::optionalString(object, "driveHint");
    // The shorter key "drive" is read only when "driveHint" gave nothing, so "driveHint" wins when
    // both are sent.
    if (!file.driveHint) file.driveHint = json_field::optionalString(object, "drive");
    file.checksum = json_field::optionalString(object, "checksum");
    return file;
}

// Mixes the fields that the defaulted comparison uses, so equal files hash alike. A new field
// joins the comparison by itself but has to be added here by hand; leaving it out costs more
// collisions, not wrong lookups.
std::size_t BramblecastGameManifestFile::hashValue() const {
    std::size_t seed = 0;
    hash_value(seed, name);
    hash_value(seed, size);
    hash_value(seed, role);
    hash_value(seed, url);
    hash_value(seed, label);
    hash_value(seed, diskIndex);
    hash_value(seed, driveHint);
    hash_value(seed, checksum);
    return seed;
}

DOSLaunchManifest DOSLaunchManifest::decode(const Json& object) {
    json_field::requireObject(object, "DOSLaunchManifest");
    DOSLaunchManifest out;
    out.entrySource = json_field::optionalString(object, "entrySource").value_or("unresolved");
    out.installDirectory = json_field::optionalString(object, "installDirectory");
    out.workingDirectory = json_field::optionalString(object, "workingDirectory");
    out.dosboxConfig = json_field::optionalString(object, "dosboxConfig");
    if (const Json* arguments = json_field::optional(object, "arguments")) out.arguments = readStrings(*arguments, "arguments");
    if (const Json* candidates = json_field::optional(object, "candidates")) {
        if (!candidates->is_array()) throw JsonDecodingError("\"candidates\": expected an array.");
        for (const auto& element : *candidates) out.candidates.push_back(element.get<DOSLaunchCandidate>());
    }
    if (const Json* hints = json_field::optional(object, "keymapHints")) {
        if (!hints->is_object()) throw JsonDecodingError("\"keymapHints\": expected an object.");
        for (const auto& [key, value] : hints->items()) {
            if (!value.is_string()) throw JsonDecodingError("\"keymapHints\": expected texts.");
            out.keymapHints.emplace(key, value.get<std::string>());
        }
    }
    return out;
}

// The list sizes are mixed in after the elements to help tell apart manifests whose texts are
// split differently between lists. keymapHints is a std::map and iterates in key order, so equal
// maps feed the seed alike whatever their insertion order.
std::size_t DOSLaunchManifest::hashValue() const {
    std::size_t seed = 0;
    hash_value(seed, entrySource);
    hash_value(seed, installDirectory);
    hash_value(seed, workingDirectory);
    hash_value(seed, dosboxConfig);
    for (const auto& argument : arguments) hash_value(seed, argument);
    record_support::hash_combine(seed, arguments.size());
    for (const auto& candidate : candidates) {
        hash_value(seed, candidate.path);
        hash_value(seed, candidate.kind);
    }
    record_support::hash_combine(seed, candidates.size());
    for (const auto& [key, value] : keymapHints) {
        hash_value(seed, key);
        hash_value(seed, value);
    }
    return seed;
}

BramblecastGameManifest BramblecastGameManifest::decode(const Json& object) {
    json_field::requireObject(object, "BramblecastGameManifest");
    BramblecastGameManifest manifest;
    manifest.game = BramblecastGame::decode(json_field::required(object, "game"));
    manifest.entryFile = json_field::optionalString(object, "entryFile");
    if (const Json* files = json_field::optional(object, "files")) {
        if (!files->is_array()) throw JsonDecodingError("\"files\": expected an array.");
        manifest.files.reserve(files->size());
        for (const auto& element : *files) manifest.files.push_back(BramblecastGameManifestFile::decode(element));
    }

    // Picks the first file in list order that fits either test. With files "a" (role "Entry") and
    // "b", and entryFile "b", the result is "a", because both tests run on each file in turn. The
    // pointer refers into manifest.files, so that vector must not grow before fileURL is set.
    const BramblecastGameManifestFile* entry = nullptr;
    for (const auto& file : manifest.files) {
        if ((manifest.entryFile && file.name == *manifest.entryFile) || text::lowercased(file.role) == "entry") {
            entry = &file;
            break;
        }
    }
    // An explicit "fileUrl" wins, then the entry file, then the first file, then the game's own
    // direct address. If none exists, fileURL is empty and decoding goes on, so callers have to
    // handle an empty address.
    if (auto fileURL = json_field::optionalString(object, "fileUrl")) manifest.fileURL = *fileURL;
    else if (entry) manifest.fileURL = entry->url;
    else if (!manifest.files.empty()) manifest.fileURL = manifest.files.front().url;
    else manifest.fileURL = manifest.game.directFileURL.value_or("");

    if (const Json* launch = json_field::optional(object, "launch")) manifest.launch = launch->get<PC98DOSLaunchProfile>();
    if (const Json* dosLaunch = json_field::optional(object, "dosLaunch")) manifest.dosLaunch = DOSLaunchManifest::decode(*dosLaunch);
    return manifest;
}

} // namespace vestari
