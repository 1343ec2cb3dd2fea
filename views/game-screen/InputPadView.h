#pragma once
#include <QLabel>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "input/OnScreenPad.h"
#include "views/game-screen/PC98Controls.h"

class QGridLayout;
class QHBoxLayout;

namespace vestari {

class EmulationSession;

// One on-screen pad button or mahjong key. Pointer down presses, only the lift releases (moving off keeps it),
// and the button takes the press so no enclosing drag starts. A hold still down when the button is hidden,
// destroyed or loses its pointer grab is released.
class PadButtonView final : public QWidget {
public:
    PadButtonView(std::string label, std::optional<std::string> shortcut, double width, PadButtonPress::Sink sink,
                  std::function<bool()> mergedHolds, QWidget* parent = nullptr);
    ~PadButtonView() override;
    bool isPressed() const { return press_.isPressed(); }
    bool isActive() const { return press_.isPressed() || (mergedHolds_ && mergedHolds_()); }
    const std::string& label() const { return label_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool event(QEvent* event) override;

private:
    std::string label_;
    std::optional<std::string> shortcut_;
    PadButtonPress press_;
    std::function<bool()> mergedHolds_;
};

// The on-screen controller pad: status row, diagnostics, cabinet hint and the buttons of the game's family.
class InputPadView final : public QWidget {
public:
    explicit InputPadView(EmulationSession& session, QWidget* parent = nullptr);
    ~InputPadView() override;

    // Re-reads the session; the buttons are rebuilt only when the family or preset changed.
    void refresh();
    const OnScreenPadLayout& layout() const { return layout_; }
    QLabel* statusLabel() const { return status_; }
    QLabel* markerLabel() const { return marker_; }
    QLabel* diagnosticsLabel() const { return debug_; }
    QLabel* hintLabel() const { return hint_; }
    SegmentedPicker* presetPicker() const { return presetPicker_; }
    // The button for a pad button; null when the pad does not show it.
    PadButtonView* button(ControllerButton button) const;
    PadButtonView* key(MAMEMahjongButton key) const;

private:
    void rebuildButtons();

    EmulationSession& session_;
    OnScreenPadLayout layout_;
    std::optional<std::pair<OnScreenPadFamily, CPSButtonPreset>> builtFor_;
    QPointer<QLabel> status_;
    QPointer<QLabel> marker_;
    QPointer<SegmentedPicker> presetPicker_;
    QPointer<QLabel> debug_;
    QPointer<QLabel> hint_;
    QPointer<QWidget> pad_;
    std::vector<std::pair<ControllerButton, PadButtonView*>> buttons_;
    std::vector<std::pair<MAMEMahjongButton, PadButtonView*>> keys_;
    std::vector<std::shared_ptr<void>> observers_;
};

} // namespace vestari
