/*
 * Pairs an error kind with a text payload, from which description() builds the message. Objects
 * are made through the static factories, which settle what the payload holds.
 */
#pragma once
#include <string>

#include "platform/Error.h"

namespace vestari {

// The error of the NAOMI runtime and of its cabinet-link settings.
class NaomiCoreRuntimeError : public Error {
public:
    // The payload is a reason or file name for unsupportedContent, a product code for the GD-ROM
    // kind and a reason for the network kind.
    enum class Kind {
        unsupportedContent,
        originalGDROMRequiresArcadeSet,
        invalidCabinetNetworkConfiguration,
        missingBIOS,
        invalidBIOS,
        missingNaomi2BIOS,
        invalidNaomi2BIOS,
        missingAtomiswaveBIOS,
        invalidAtomiswaveBIOS,
    };
    static NaomiCoreRuntimeError unsupportedContent(std::string text) { return {Kind::unsupportedContent, std::move(text)}; }
    static NaomiCoreRuntimeError originalGDROMRequiresArcadeSet(std::string productCode) {
        return {Kind::originalGDROMRequiresArcadeSet, std::move(productCode)};
    }
    static NaomiCoreRuntimeError invalidCabinetNetworkConfiguration(std::string text) {
        return {Kind::invalidCabinetNetworkConfiguration, std::move(text)};
    }
    // Leaves the payload empty, which suits the BIOS kinds because their messages do not use it.
    static NaomiCoreRuntimeError of(Kind kind) { return {kind, {}}; }

    Kind kind() const { return kind_; }
    const std::string& payload() const { return payload_; }
    std::string description() const override;

private:
    NaomiCoreRuntimeError(Kind kind, std::string payload) : kind_(kind), payload_(std::move(payload)) {}
    Kind kind_;
    std::string payload_;
};

} // namespace vestari
