/*
 * Defines the error type a Model 3 session throws: a kind for code to test and one text for the
 * message. Errors are made through the static factories, and description() combines kind and text.
 */
#pragma once
#include <string>

#include "platform/Error.h"

namespace vestari {

// Every failure of a Model 3 host session that is not a ring or mapping error; each case carries one text.
class Model3HostError : public Error {
public:
    enum class Kind {
        // For the first two kinds the text is a path and for the third a game's short name; the
        // others carry a message.
        missingExecutable,
        missingGamesXML,
        unsupportedCabinetNetworkGame,
        invalidCabinetNetworkConfiguration,
        launchFailed,
        exited,
        frameTimeout,
    };

    static Model3HostError missingExecutable(std::string path) { return {Kind::missingExecutable, std::move(path)}; }
    static Model3HostError missingGamesXML(std::string path) { return {Kind::missingGamesXML, std::move(path)}; }
    static Model3HostError unsupportedCabinetNetworkGame(std::string shortName) {
        return {Kind::unsupportedCabinetNetworkGame, std::move(shortName)};
    }
    static Model3HostError invalidCabinetNetworkConfiguration(std::string message) {
        return {Kind::invalidCabinetNetworkConfiguration, std::move(message)};
    }
    static Model3HostError launchFailed(std::string message) { return {Kind::launchFailed, std::move(message)}; }
    static Model3HostError exited(std::string message) { return {Kind::exited, std::move(message)}; }
    static Model3HostError frameTimeout(std::string message) { return {Kind::frameTimeout, std::move(message)}; }

    Kind kind() const { return kind_; }
    const std::string& text() const { return text_; }
    std::string description() const override;

private:
    // Private, so a kind is paired with its text only in the factories above. It is not explicit
    // because they return braced lists.
    Model3HostError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
    Kind kind_;
    std::string text_;
};

} // namespace vestari
