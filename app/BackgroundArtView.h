#pragma once
#include <QImage>
#include <QWidget>

#include <functional>

#include "views/game-screen/GameScreenPreferences.h"

namespace vestari {

// Where the two illustrations go in a window of the given size: the left 341 points stay free; the arcade art
// (at most 460 × 820, offset 24 right and 28 down) leads the rest, the character art (at most 520 wide, offset
// 80 right and 28 down) ends it, 16 points from the trailing edge; both scaled to fit and vertically centred.
struct BackgroundArtLayout {
    struct Placement {
        double x = 0, y = 0, width = 0, height = 0;
        double opacity = 0;
    };
    Placement arcadeLeftIllustration;
    Placement fcEraCharacters;
    bool drawsNothing = true;

    static constexpr double freeLeadingWidth = 341;
    static constexpr double trailingPadding = 16;
    static constexpr double spacing = 8;

    // aspect ratios are width ÷ height of the two images.
    static BackgroundArtLayout make(double width, double height, BackgroundArtMode mode, double arcadeAspect,
                                    double charactersAspect);
};

// The decorative layer behind the game workspace. It never takes clicks or touches.
class BackgroundArtView final : public QWidget {
    Q_OBJECT
public:
    // mode is read on every paint, so a change of the setting shows at the next repaint.
    explicit BackgroundArtView(std::function<BackgroundArtMode()> mode, QWidget* parent = nullptr);

    static const QImage& arcadeLeftIllustration();
    static const QImage& fcEraCharacters();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::function<BackgroundArtMode()> mode_;
};

} // namespace vestari
