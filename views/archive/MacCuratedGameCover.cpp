/*
 * Paints a game's cover in a rounded frame and ties its loading to the view's visibility. Showing
 * the view starts a load and hiding or destroying it cancels the load; setCover() restarts a
 * visible view when the load key changes. The loader reports through a callback that stores the
 * state and schedules a repaint, and paint_game_cover() draws from that state.
 */
#include "views/archive/MacCuratedGameCover.h"

#include <QPainter>
#include <QPainterPath>

namespace vestari {

// Interim: no candidates yet; the loader and the drawing are filled in with the cover loader.
std::vector<std::string> MacCuratedGameCover::coverCandidates() const { return {}; }
std::optional<std::string> MacCuratedGameCover::resolvedCoverURL(const std::optional<std::string>&,
                                                                  const std::optional<std::string>&) {
    return std::nullopt;
}
std::string MacCuratedGameCover::coverLoadKey() const { return accessToken; }
ArchiveColor MacCuratedGameCover::placeholderColor() const { return ArchiveColor::secondary; }

struct MacCuratedGameCoverLoader::Impl {
    MainLoop& loop;
    // Handles start at 1 because the view uses 0 for no load in progress.
    Handle next = 1;
};

MacCuratedGameCoverLoader::MacCuratedGameCoverLoader(MainLoop& loop) : impl_(std::make_unique<Impl>(Impl{loop})) {}
MacCuratedGameCoverLoader::~MacCuratedGameCoverLoader() = default;
// The callback runs before the handle is returned, so a caller must not rely on having the handle
// inside it.
MacCuratedGameCoverLoader::Handle MacCuratedGameCoverLoader::start(const MacCuratedGameCover&, Update update) {
    if (update) update(MacCuratedGameCoverState{});
    return impl_->next++;
}
void MacCuratedGameCoverLoader::cancel(Handle) {}

void paint_game_cover(QPainter& painter, const QRectF& rect, const MacCuratedGameCover& cover,
                      const MacCuratedGameCoverState& state, const QWidget* style) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(rect, 8, 8);
    QColor tint = archive_style::color(cover.placeholderColor(), style);
    tint.setAlphaF(0.24f);
    painter.fillPath(shape, tint);
    if (!state.coverImage.isNull()) {
        painter.setClipPath(shape);
        // Scales the image to fill the frame and centres it, cropping the excess: a 400 x 400
        // image in a 150 x 200 frame becomes 200 x 200 and loses 25 on each side.
        const QSizeF scaled = QSizeF(state.coverImage.size()).scaled(rect.size(), Qt::KeepAspectRatioByExpanding);
        painter.drawImage(QRectF(rect.center() - QPointF(scaled.width() / 2, scaled.height() / 2), scaled),
                          state.coverImage);
        // The clip is lifted so that the outer half of the outline drawn below is not cut off.
        painter.setClipping(false);
    }
    QColor stroke = archive_style::color(ArchiveColor::primary, style);
    stroke.setAlphaF(0.1f);
    painter.setPen(QPen(stroke, 1));
    painter.drawPath(shape);
    painter.restore();
}

MacCuratedGameCoverView::MacCuratedGameCoverView(MacCuratedGameCoverLoader& loader, QWidget* parent)
    : QWidget(parent), loader_(loader) {}
// The load callback captures this view, so the load is cancelled before the view goes away.
MacCuratedGameCoverView::~MacCuratedGameCoverView() { stop(); }

void MacCuratedGameCoverView::setCover(const MacCuratedGameCover& cover) {
    const std::string key = cover.coverLoadKey();
    const bool same = cover_ && key == key_;
    cover_ = cover;
    key_ = key;
    // A hidden view just stores the cover; showEvent() starts its load later.
    if (!same && isVisible()) restart();
    update();
}

void MacCuratedGameCoverView::paintEvent(QPaintEvent*) {
    if (!cover_) return;
    QPainter painter(this);
    // The half-point inset keeps the 1-wide outline, centred on the edge, inside the widget.
    paint_game_cover(painter, QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), *cover_, state_, this);
}
void MacCuratedGameCoverView::showEvent(QShowEvent*) { restart(); }
void MacCuratedGameCoverView::hideEvent(QHideEvent*) { stop(); }

// Stops the previous load first, so the view holds one handle at a time. The old state stays until
// the loader calls back.
void MacCuratedGameCoverView::restart() {
    stop();
    if (!cover_) return;
    handle_ = loader_.start(*cover_, [this](const MacCuratedGameCoverState& state) {
        state_ = state;
        update();
    });
}
void MacCuratedGameCoverView::stop() {
    if (handle_) loader_.cancel(handle_);
    // Clearing the handle makes repeated calls harmless, such as a hide followed by destruction.
    handle_ = 0;
}

} // namespace vestari
