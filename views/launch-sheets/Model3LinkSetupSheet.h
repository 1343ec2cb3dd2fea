#pragma once
#include <QDialog>
#include <QPointer>

#include "views/launch-sheets/Model3LinkSetupModel.h"

class QButtonGroup;
class QLabel;
class QLineEdit;
class QPushButton;

namespace vestari {

// "Model 3 Cabinet Link": how to play a link-capable Model 3 game (alone, creating or joining a match).
// Window-modal; no key starts or cancels it (Escape does nothing), the window's close button is "Cancel".
class Model3LinkSetupSheet final : public QDialog {
    Q_OBJECT
public:
    Model3LinkSetupSheet(Model3LinkSetupModel model, QWidget* parent);

    Model3LinkSetupModel& model() { return model_; }
    void reject() override;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void refresh();

    Model3LinkSetupModel model_;
    QPointer<QButtonGroup> modes_;
    QPointer<QWidget> soloPanel_;
    QPointer<QWidget> matchPanel_;
    QPointer<QLineEdit> address_;
    QPointer<QLabel> modeDescription_;
    QPointer<QLabel> error_;
    QPointer<QPushButton> start_;
};

} // namespace vestari
