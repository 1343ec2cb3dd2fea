#pragma once
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "library/model/CabinetNetworkSupport.h"

namespace vestari {

// The cabinet-link sheet's values and its start without a window. The sheet shows and edits; only its
// owner's onStart stores anything.
class Model3LinkSetupModel {
public:
    using OnStart = std::function<void(Model3CabinetNetworkMode, const std::string&)>;

    Model3LinkSetupModel(std::string gameTitle, std::string controlHint, std::vector<std::string> localAddresses,
                         Model3CabinetNetworkMode mode, std::string peerAddress, OnStart onStart,
                         std::function<void()> onCancel);

    const std::string& gameTitle() const { return gameTitle_; }
    const std::string& controlHint() const { return controlHint_; }
    std::string localAddressDescription() const { return localAddressDescription(localAddresses_); }
    // "This computer: " and the addresses joined by ", ", or the unavailable text; the sidebar's section shows it too.
    static std::string localAddressDescription(const std::vector<std::string>& addresses);
    Model3CabinetNetworkMode mode() const { return mode_; }
    const std::string& peerAddress() const { return peerAddress_; }
    const std::optional<std::string>& validationError() const { return validationError_; }
    // Neither clears validationError; switching the mode keeps the typed address.
    void setMode(Model3CabinetNetworkMode mode) { mode_ = mode; }
    void setPeerAddress(std::string address) { peerAddress_ = std::move(address); }

    // Validates a match's address; a refusal stays in validationError and nothing is started.
    void start();
    void cancel() const;

    static std::string_view startTitle(Model3CabinetNetworkMode mode);
    static std::string_view modeLabel(Model3CabinetNetworkMode mode);
    static std::string_view modeDescription(Model3CabinetNetworkMode mode);
    // What the solo choice says, in the sheet and in the library panel.
    static constexpr const char* soloHint = "Play normally on this computer without a network connection.";

private:
    std::string gameTitle_;
    std::string controlHint_;
    std::vector<std::string> localAddresses_;
    Model3CabinetNetworkMode mode_;
    std::string peerAddress_;
    std::optional<std::string> validationError_;
    OnStart onStart_;
    std::function<void()> onCancel_;
};

} // namespace vestari
