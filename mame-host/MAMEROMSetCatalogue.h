#pragma once
// The arcade sets this build checks before MAME starts them.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "mame-host/MAMEZipArchive.h"

namespace vestari::mame {

struct RequiredZipMemberGroup {
    std::string label;
    std::vector<std::string> names;
};

struct RequiredBIOSSet {
    std::string zipName;
    std::string alternateZipName; // empty: none
    std::vector<RequiredZipMemberGroup> requiredGroups;
    std::string embeddedMember; // empty: none
};

struct RequiredZipMemberCRC {
    std::string member;
    std::uint32_t crc32;
};

struct SupportedMAMEROMSet {
    std::string shortName;
    std::string zipName;
    std::string title;
    std::vector<RequiredZipMemberGroup> requiredGroups;
    std::vector<RequiredBIOSSet> biosSets;
    std::vector<RequiredZipMemberCRC> requiredCRCs;
};

const std::vector<SupportedMAMEROMSet>& supported_mame_rom_sets();
const SupportedMAMEROMSet* find_supported_set_by_zip(std::string_view zipName);
const SupportedMAMEROMSet* find_supported_set_by_short_name(std::string_view shortName);
// The parent archive of a set, or empty.
std::string_view mame_parent_archive(std::string_view shortName);
// Content variants: the set an archive's members select instead of the one its name gives, or null.
const SupportedMAMEROMSet* content_variant(const SupportedMAMEROMSet& set, const ZipMemberSet& members);

std::vector<std::string> MissingMemberGroups(const ZipMemberSet& members,
                                             const std::vector<RequiredZipMemberGroup>& groups);
std::string JoinNames(const std::vector<std::string>& names);
bool ContainsAnyMember(const ZipMemberSet& members, const std::vector<std::string>& names);

} // namespace vestari::mame
