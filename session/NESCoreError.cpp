/*
 * Builds the core contract's two errors: the static makers pick the kind, and the private
 * constructor turns kind and text into the message.
 */
#include "session/NESCoreError.h"

namespace vestari {

NESCoreError::NESCoreError(Kind kind, std::string text)
    : Error(), kind_(kind), text_(std::move(text)) {
    // Set in the body because errorDescription reads kind_ and text_, which must be initialised
    // first.
    message_ = errorDescription();
}

NESCoreError NESCoreError::unsupportedFormat(std::string text) {
    return NESCoreError(Kind::unsupportedFormat, std::move(text));
}

NESCoreError NESCoreError::invalidSaveState() { return NESCoreError(Kind::invalidSaveState, {}); }

std::string NESCoreError::errorDescription() const {
    switch (kind_) {
    case Kind::unsupportedFormat:
        return "Unsupported ROM format: " + text_;
    case Kind::invalidSaveState:
        return "Save state does not match the loaded NES cartridge.";
    }
    return {};
}

} // namespace vestari
