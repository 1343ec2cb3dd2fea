#pragma once
#include <QPointer>
#include <QWidget>

namespace vestari {

// The wrapper every window's content gets once, so that controller input is meant for the game and not for the
// window's controls: it holds the former content filling it edge to edge, accepts focus and keeps it, and has
// controller interaction with the widgets switched off.
class GameControllerRootWidget final : public QWidget {
    Q_OBJECT
public:
    explicit GameControllerRootWidget(QWidget* contentController);

    QWidget* contentController() const { return contentController_; }
    bool controllerUserInteractionEnabled() const { return controllerUserInteractionEnabled_; }
    void setControllerUserInteractionEnabled(bool on) { controllerUserInteractionEnabled_ = on; }

protected:
    void showEvent(QShowEvent* event) override; // the viewDidAppear step

private:
    QPointer<QWidget> contentController_;
    bool controllerUserInteractionEnabled_ = true;
};

} // namespace vestari
