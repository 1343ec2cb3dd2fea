#pragma once
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QWidget>

#include <functional>
#include <optional>

#include "library/model/ConsoleKind.h"
#include "library/model/DisplayPreferences.h"
#include "library/model/EmulatorFrame.h"
#include "library/model/EmulatorStatus.h"
#include "views/game-screen/GameErrorPanel.h"
#include "views/game-screen/GameScreenPreferences.h"
#include "views/game-screen/PC98Controls.h"

namespace vestari {

class NativeLayer;

// What the full-screen player shows; the settings' current values.
struct FullScreenGameValues {
    std::optional<ConsoleKind> console;
    GameFullScreenDisplayMode mode = GameFullScreenDisplayMode::fit;
    PCFXDisplayStyle pcfxDisplayStyle = PCFXDisplayStyle::sharp;
    PCFXDisplayStyle n64DisplayStyle = PCFXDisplayStyle::sharp;
    PCFXDisplayStyle model2DisplayStyle = PCFXDisplayStyle::sharp;
    Model2OutputResolution model2OutputResolution = Model2OutputResolution::fullHD;
    EmulatorStatus status;
    bool showsControls = true;
    bool isMouseCaptured = false;
    // A problem the game plays on through (a battery save that fails), shown in the bar.
    std::optional<std::string> notice;
};

// Where the pickers write (the settings) and what the buttons and Escape do.
struct FullScreenGameActions {
    std::function<void(GameFullScreenDisplayMode)> setMode;
    std::function<void(PCFXDisplayStyle)> setPCFXDisplayStyle;
    std::function<void(PCFXDisplayStyle)> setN64DisplayStyle;
    std::function<void(PCFXDisplayStyle)> setModel2DisplayStyle;
    std::function<void(Model2OutputResolution)> setModel2OutputResolution;
    std::function<void(bool)> onMouseCaptureChange;
    std::function<void()> onExit;
    std::function<void()> onLibrary;
};

// The full-screen player: the picture on black laid out by the display mode, the error panel of a failed game,
// and a bar of controls at the top. The picture itself is the game screen the owner places at pictureRect().
class FullScreenGameView final : public QWidget {
public:
    static constexpr int errorPanelMaximumWidth = 720;
    static constexpr int errorPanelPadding = 32;

    explicit FullScreenGameView(FullScreenGameActions actions, QWidget* parent = nullptr);
    void present(const FullScreenGameValues& values);
    const FullScreenGameValues& values() const { return values_; }

    // The picture's rectangle in this view for the current mode; it may overhang in fill mode (and is clipped).
    QRect pictureRect(const EmulatorFrame& frame) const;
    PCFXDisplayStyle frameDisplayStyle() const;
    std::optional<int> preferredDrawableHeight() const;

    QWidget* controlsBar() const { return bar_; }
    SegmentedPicker* modePicker() const { return mode_; }
    SegmentedPicker* filterPicker() const { return filter_; }
    SegmentedPicker* outputPicker() const { return output_; }
    QLabel* testingLabel() const { return testing_; }
    QLabel* noticeLabel() const { return notice_; }
    PC98MouseModePicker* mousePicker() const { return mouse_; }
    QPushButton* exitButton() const { return exit_; }
    QPushButton* libraryButton() const { return library_; }
    GameErrorPanel* errorPanel() const { return errorPanel_; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void relayout();

    FullScreenGameActions actions_;
    FullScreenGameValues values_;
    QPointer<QWidget> bar_;
    QPointer<SegmentedPicker> mode_;
    QPointer<SegmentedPicker> filter_;
    QPointer<QWidget> outputRow_;
    QPointer<SegmentedPicker> output_;
    QPointer<QLabel> testing_;
    QPointer<QLabel> notice_;
    QPointer<QWidget> noticeLayer_;
    QPointer<PC98MouseModePicker> mouse_;
    QPointer<QPushButton> exit_;
    QPointer<QPushButton> library_;
    QPointer<GameErrorPanel> errorPanel_;
    QPointer<NativeLayer> errorLayer_;
    QPointer<NativeLayer> barLayer_;
};

} // namespace vestari
