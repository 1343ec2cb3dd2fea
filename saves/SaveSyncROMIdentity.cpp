/*
 * Builds the identity of a save's game from a library item, and carries it to and from JSON and
 * into a hash. The stable key is derived once, in make, from the best evidence at hand; decoding
 * takes the key and digests as stored and derives nothing again. Record ids begin with this key,
 * so its spelling is what ties a stored save to its game.
 */
#include "saves/SaveSyncROMIdentity.h"

#include "library/model/RecordSupport.h"
#include "saves/SaveSyncHash.h"
#include "server/TextSupport.h"

namespace vestari {

SaveSyncROMIdentity SaveSyncROMIdentity::make(const ROMItem& rom, const std::optional<std::string>& contentSHA256) {
    SaveSyncROMIdentity identity;
    identity.platform = rom.console;
    // The core is named by the console's raw value, so the platform and core parts of a key made
    // here are equal.
    identity.coreIdentifier = std::string(console_kind::rawValue(rom.console));
    identity.romFileName = rom.fileName;
    // Folder, extension, outer blanks and letter case are dropped, so renaming a file in those
    // ways alone leaves the name part of the key as it was.
    identity.romShortName = text::lowercased(text::trimmed(text::lastComponentWithoutExtension(rom.fileName)));
    identity.fileSize = rom.fileSize;
    identity.contentSHA256 = SaveSyncHash::normalizedDigest(contentSHA256);
    identity.remoteSHA1 = SaveSyncHash::normalizedDigest(rom.remoteSHA1);
    identity.bramblecastGameID = rom.sourceGameID;
    identity.sourceServerURL = rom.sourceServerURL;

    // The first evidence present decides: content digest, then the server's SHA-1, then name and
    // size. A file "Alpha.32x" of 2048 bytes without digests, on the platform "32x", gets
    // "platform:32x|core:32x|name:alpha|size:2048". Changing the order or the spelling gives known
    // games new keys, which no longer match the ids already stored.
    std::string key = "platform:" + std::string(console_kind::rawValue(rom.console)) + "|core:" + identity.coreIdentifier;
    if (identity.contentSHA256)
        key += "|sha256:" + *identity.contentSHA256;
    else if (identity.remoteSHA1)
        key += "|sha1:" + *identity.remoteSHA1;
    else
        key += "|name:" + identity.romShortName + "|size:" + std::to_string(identity.fileSize);
    identity.stableKey = std::move(key);
    return identity;
}

Json SaveSyncROMIdentity::toJSON() const {
    Json j = Json::object();
    // The platform's raw value ("32x"), not the library index's spelling.
    j["platform"] = std::string(console_kind::rawValue(platform));
    j["coreIdentifier"] = coreIdentifier;
    j["romFileName"] = romFileName;
    j["romShortName"] = romShortName;
    j["fileSize"] = fileSize;
    if (contentSHA256) j["contentSHA256"] = *contentSHA256;
    if (remoteSHA1) j["remoteSHA1"] = *remoteSHA1;
    if (bramblecastGameID) j["bramblecastGameID"] = *bramblecastGameID;
    if (sourceServerURL) j["sourceServerURL"] = *sourceServerURL;
    j["stableKey"] = stableKey;
    return j;
}

SaveSyncROMIdentity SaveSyncROMIdentity::decode(const Json& object) {
    json_field::requireObject(object, "SaveSyncROMIdentity");
    SaveSyncROMIdentity identity;
    identity.platform = json_field::required(object, "platform").get<ConsoleKind>();
    identity.coreIdentifier = json_field::string(object, "coreIdentifier");
    identity.romFileName = json_field::string(object, "romFileName");
    identity.romShortName = json_field::string(object, "romShortName");
    identity.fileSize = json_field::integer(object, "fileSize");
    identity.contentSHA256 = json_field::optionalString(object, "contentSHA256");
    identity.remoteSHA1 = json_field::optionalString(object, "remoteSHA1");
    identity.bramblecastGameID = json_field::optionalInteger(object, "bramblecastGameID");
    identity.sourceServerURL = json_field::optionalString(object, "sourceServerURL");
    identity.stableKey = json_field::string(object, "stableKey");
    return identity;
}

} // namespace vestari

size_t std::hash<vestari::SaveSyncROMIdentity>::operator()(const vestari::SaveSyncROMIdentity& i) const noexcept {
    using vestari::record_support::hash_value;
    // Mixes in the same ten fields the defaulted operator== compares, so equal identities hash
    // alike. A field added to the struct may be left out here at the cost of collisions, but
    // nothing may be hashed that equality ignores.
    size_t seed = 0;
    hash_value(seed, i.platform);
    hash_value(seed, i.coreIdentifier);
    hash_value(seed, i.romFileName);
    hash_value(seed, i.romShortName);
    hash_value(seed, i.fileSize);
    hash_value(seed, i.contentSHA256);
    hash_value(seed, i.remoteSHA1);
    hash_value(seed, i.bramblecastGameID);
    hash_value(seed, i.sourceServerURL);
    hash_value(seed, i.stableKey);
    return seed;
}
