#pragma once
#include <QPointer>
#include <QWidget>

#include <functional>
#include <string>

#include "library/model/CabinetNetworkSupport.h"

class QComboBox;
class QGroupBox;
class QLineEdit;
class QSpinBox;

namespace vestari {

// The sidebar's cabinet-link settings of the selected game: the Model 3 mode and peer, or the NAOMI mode,
// ports and host. Editing changes only the window's values; the Apply buttons store and reset.
class CabinetNetworkSection final : public QWidget {
    Q_OBJECT
public:
    struct Actions {
        std::function<void(Model3CabinetNetworkMode)> setModel3Mode;
        std::function<void(const std::string&)> setModel3Address;
        std::function<void()> applyModel3;
        // The NAOMI mode picker stores at once (switching off resets the game).
        std::function<void(NaomiCabinetNetworkMode)> setNaomiMode;
        std::function<void(std::int64_t localPort, const std::string& serverAddress, std::int64_t serverPort)> setNaomiFields;
        std::function<void()> applyNaomi;
    };
    struct Values {
        bool showsModel3 = false;
        Model3CabinetNetworkMode model3Mode = Model3CabinetNetworkMode::solo;
        std::string model3Address;
        bool showsNaomi = false;
        NaomiCabinetNetworkMode naomiMode = NaomiCabinetNetworkMode::off;
        std::int64_t naomiLocalPort = 37391;
        std::string naomiServerAddress;
        std::int64_t naomiServerPort = 37391;
    };
    CabinetNetworkSection(Actions actions, QWidget* parent);

    void present(const Values& values);
    bool showsAnything() const { return values_.showsModel3 || values_.showsNaomi; }

private:
    void naomiFieldsEdited();

    Actions actions_;
    Values values_;
    QPointer<QGroupBox> model3Box_;
    QPointer<QComboBox> model3Mode_;
    QPointer<QLineEdit> model3Address_;
    QPointer<QGroupBox> naomiBox_;
    QPointer<QComboBox> naomiMode_;
    QPointer<QSpinBox> localPort_;
    QPointer<QLineEdit> serverAddress_;
    QPointer<QSpinBox> serverPort_;
};

} // namespace vestari
