#pragma once
#include <string>

#include "platform/Error.h"

namespace vestari {

// The error of the core contract: the contract's default save-state operations and most
// in-process adapters throw it.
class NESCoreError : public Error {
public:
    enum class Kind { unsupportedFormat, invalidSaveState };

    // The adapter's whole user-facing message goes in `text`; the description adds the prefix.
    static NESCoreError unsupportedFormat(std::string text);
    static NESCoreError invalidSaveState();

    Kind kind() const { return kind_; }
    // The payload of unsupportedFormat; empty for invalidSaveState.
    const std::string& text() const { return text_; }

    // "Unsupported ROM format: <text>" or "Save state does not match the loaded NES cartridge."
    std::string errorDescription() const;
    std::string description() const override { return errorDescription(); }

    bool operator==(const NESCoreError& other) const { return kind_ == other.kind_ && text_ == other.text_; }

private:
    NESCoreError(Kind kind, std::string text);

    Kind kind_;
    std::string text_;
};

} // namespace vestari
