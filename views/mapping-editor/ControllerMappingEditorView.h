#pragma once
#include <QDialog>
#include <QPointer>

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "platform/MainLoop.h"
#include "views/mapping-editor/ControllerMappingEditorModel.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QSlider;
class QToolButton;
class QWidget;

namespace vestari {

class GameControllerBridge;

// The "手柄映射" sheet: a window-modal dialog over the main window that edits one level of the controller
// mappings. While it is shown the bridge holds the game's controller input neutral; however it closes, the
// bridge is let go once, and re-reads the saved profiles. Closing it any way but "应用" saves nothing.
class ControllerMappingEditorView final : public QDialog {
    Q_OBJECT
public:
    // bridge may be none (no controllers in this build): the live input then shows no controller.
    ControllerMappingEditorView(ControllerMappingStore& store, GameControllerBridge* bridge, MainLoop& loop,
                                std::optional<ROMItem> item, std::function<void()> onSaved, QWidget* parent);
    ~ControllerMappingEditorView() override;

    ControllerMappingEditorModel& model() { return model_; }
    // The live-input poll runs at this rate while the sheet is shown.
    static constexpr Nanoseconds pollInterval{33'333'333};
    // Formats a dead zone or sensitivity with two fraction digits in the user's locale.
    static QString formatted(float value);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void build();
    void refresh();
    void pollController();
    void startPolling();
    void stopPolling();
    void setBridgeActive(bool active);
    void confirmResetAll();

    ControllerMappingEditorModel model_;
    GameControllerBridge* bridge_;
    MainLoop& loop_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    std::optional<TaskID> pollTask_;
    Nanoseconds nextDeadline_{0};
    bool bridgeActive_ = false;

    QPointer<QComboBox> scopePicker_;
    QPointer<QWidget> consoleRow_;
    QPointer<QComboBox> consolePicker_;
    QPointer<QWidget> gameRow_;
    QPointer<QWidget> controllerRow_;
    QPointer<QLabel> controllerValue_;
    QPointer<QLabel> pressedLabel_;
    QPointer<QLabel> noControllerLabel_;
    QPointer<QLabel> captureLabel_;
    std::map<ControllerLogicalButton, QPointer<QPushButton>> bindingButtons_;
    struct AxisControls {
        QPointer<QComboBox> source;
        QPointer<QCheckBox> invert;
        QPointer<QLabel> deadZoneValue;
        QPointer<QSlider> deadZone;
        QPointer<QLabel> sensitivityValue;
        QPointer<QSlider> sensitivity;
    };
    std::map<ControllerPhysicalAxis, AxisControls> axisControls_;
};

} // namespace vestari
