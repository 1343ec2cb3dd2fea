/*
 * Carries one of two failures plus one string whose meaning depends on the kind: a short name or a
 * file path. The constructor is private, so outside code goes through the two factories, which
 * keep kind and text matched, and description() picks its sentence by that kind.
 */
#pragma once
#include <filesystem>
#include <string>

#include "platform/Error.h"

namespace vestari {

class Model3SoloNVRAMStoreError : public Error {
public:
    enum class Kind { invalidBuiltInProfile, incompatibleNVRAM };
    static Model3SoloNVRAMStoreError invalidBuiltInProfile(std::string shortName) {
        return {Kind::invalidBuiltInProfile, std::move(shortName)};
    }
    static Model3SoloNVRAMStoreError incompatibleNVRAM(const std::filesystem::path& file) {
        return {Kind::incompatibleNVRAM, file.string()};
    }
    Kind kind() const { return kind_; }
    std::string description() const override {
        if (kind_ == Kind::invalidBuiltInProfile) return "The built-in Model 3 Solo profile for " + text_ + " is invalid.";
        // Shows only the last path component: "/a/b/x.nv" reads as "x.nv".
        return "The existing Model 3 NVRAM is incompatible: " + std::filesystem::path(text_).filename().string();
    }

private:
    Model3SoloNVRAMStoreError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
    Kind kind_;
    std::string text_;
};

} // namespace vestari
