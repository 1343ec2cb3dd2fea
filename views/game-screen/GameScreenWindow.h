#pragma once
#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

#include "library/model/DisplayPreferences.h"
#include "library/model/EmulationVideoOutput.h"
#include "library/model/EmulatorStatus.h"
#include "views/game-screen/GameScreenGeometry.h"
#include "views/game-screen/PointerInputModel.h"

namespace vestari {

class FrameView;
class GameErrorPanel;

// The framed game screen: the newest published frame of the video output inside the shell of the chosen skin,
// with the idle controller sign, the error panel while the status is failed, and the diagnostic strip of a few
// platforms. A view inside the main window, embedded by the workspace, the pure-enjoy view and the floating
// panel; it keeps no state beyond its inputs. The picture is drawn by a FrameView when the display has OpenGL.
class GameScreenWindow final : public QWidget {
public:
    GameScreenWindow(EmulationVideoOutput& videoOutput, QWidget* parent = nullptr);
    ~GameScreenWindow() override;

    void setConsole(std::optional<ConsoleKind> console);
    void setSize(GameScreenSize size);
    void setSkin(GameScreenSkin skin);
    void setStatus(EmulatorStatus status);
    void setPresentation(GameScreenPresentation presentation);
    void setDisplayStyle(PCFXDisplayStyle style);
    void setOnTouch(PointerInputModel::TouchHandler handler);
    void setCapturesMouse(bool captures);
    void setOnMouseInput(PointerInputModel::MouseInputHandler handler);
    void setScreenMaskMode(GameScreenMaskMode mode);
    void setShowsScreenFrame(bool shows);
    // The frame view's drawable height; none but in the full-screen player of a Model 2 game.
    void setPreferredDrawableHeight(std::optional<int> height);

    const GameScreenInputs& inputs() const { return inputs_; }
    // The layout for the current size and frame.
    GameScreenLayout layout() const;
    FrameView* frameView() const { return frameView_; }
    GameErrorPanel* errorPanel() const { return errorPanel_; }
    // The picture's rectangle in this view's coordinates.
    QRect pictureGeometry() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    class Overlay;
    void refresh();
    void frameChanged();
    void applyFrameViewInputs();

    EmulationVideoOutput& videoOutput_;
    GameScreenInputs inputs_;
    PCFXDisplayStyle displayStyle_ = PCFXDisplayStyle::sharp;
    bool capturesMouse_ = false;
    std::optional<int> preferredDrawableHeight_;
    PointerInputModel::TouchHandler onTouch_;
    PointerInputModel::MouseInputHandler onMouseInput_;
    EmulatorFrame frame_;
    QPointer<FrameView> frameView_;
    QPointer<GameErrorPanel> errorPanel_;
    Overlay* overlay_ = nullptr;
    std::shared_ptr<void> frameConnection_;
    std::shared_ptr<int> alive_;
};

} // namespace vestari
