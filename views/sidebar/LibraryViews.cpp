/*
 * Draws and drives the library column: cover thumbnails, badges, game rows and the panel that
 * holds them. Models answer what to show, and refresh() reads them and pushes the result into
 * long-lived widgets, while clicks and edits write to the models and then ask for another refresh.
 * Setting and cabinet blocks are thrown away and rebuilt when their signature changes. Game rows
 * are recycled instead: each section keeps a pool bound to the games near the viewport, with
 * spacers in place of the rest. Handlers that could destroy or rebind the widget that emitted the
 * signal queue their refresh until that signal has returned.
 */
#include "views/sidebar/LibraryViews.h"

#include <algorithm>
#include <QHBoxLayout>
#include <QImage>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <QComboBox>
#include <QEvent>
#include <QLocale>
#include <QStyle>

#include <set>

#include "views/archive/ArchiveStyle.h"
#include "views/game-screen/PC98Controls.h"

#include "views/sidebar/CoverImageLoader.h"
#include "views/sidebar/StatusWidgets.h"
#include "views/sidebar/LibraryImportModel.h"

namespace vestari {

// The switch has no default, so a compiler can warn when a colour is added without a case here. A
// value outside the listed names falls through to the last return, which gives the same grey as
// the gray case.
QColor library_color(LibraryNamedColor color) {
    switch (color) {
    case LibraryNamedColor::red: return QColor(255, 59, 48);
    case LibraryNamedColor::purple: return QColor(175, 82, 222);
    case LibraryNamedColor::blue: return QColor(0, 122, 255);
    case LibraryNamedColor::cyan: return QColor(50, 173, 230);
    case LibraryNamedColor::yellow: return QColor(255, 204, 0);
    case LibraryNamedColor::brown: return QColor(162, 132, 94);
    case LibraryNamedColor::gray: return QColor(142, 142, 147);
    case LibraryNamedColor::pink: return QColor(255, 45, 85);
    case LibraryNamedColor::green: return QColor(52, 199, 89);
    case LibraryNamedColor::mint: return QColor(0, 199, 190);
    case LibraryNamedColor::orange: return QColor(255, 149, 0);
    case LibraryNamedColor::indigo: return QColor(88, 86, 214);
    case LibraryNamedColor::teal: return QColor(48, 176, 199);
    }
    return QColor(142, 142, 147);
}

namespace {
QString qs(const std::string& s) { return QString::fromStdString(s); }

// Lets clicks and hover fall through to the parent. A row is itself a button, so a child that took
// the mouse would leave dead spots where the row can't be pressed. The same widget is returned so
// the call can sit inside addWidget().
QWidget* transparent(QWidget* w) {
    w->setAttribute(Qt::WA_TransparentForMouseEvents);
    return w;
}
} // namespace

// Covers

std::optional<QPixmap> CoverPixmapCache::pixmap(const GameCoverThumbnailModel& model, std::function<void()> ready) {
    // The address without its token is the cache key, while the tokenised one is what gets
    // requested below. A picture fetched under one token is therefore found again after the token
    // changes. No plain address or no loader means the placeholder, and nothing is queued.
    const auto plain = model.untokenisedCoverURL();
    if (!plain || !loader_) return std::nullopt;
    const std::string key = plain->absoluteString();
    // An entry has three states: absent means not fetched yet, a null pixmap means the fetch or
    // the decoding failed, and anything else is the picture.
    if (auto it = pixmaps_.find(key); it != pixmaps_.end()) {
        if (it->second.isNull()) return std::nullopt; // failed before: placeholder, no retry
        return it->second;
    }
    const auto request = model.coverURL();
    if (!request || !GameCoverThumbnailModel::isLoadableCoverURL(*request)) return std::nullopt;
    // The callback is registered before the load starts, so it is in place however soon the answer
    // comes. The first one to ask for a key starts the load and later ones join the queue. Three
    // views asking for one cover bring the size to 1, 2 and 3: one load, three callbacks.
    auto& waiters = waiting_[key];
    waiters.push_back(std::move(ready));
    if (waiters.size() > 1) return std::nullopt;
    // The load may finish after this cache is destroyed. The weak pointer has expired by then, so
    // the handler returns before it touches any member.
    std::weak_ptr<int> alive = alive_;
    loader_->load(*request, [this, alive, key](std::optional<Bytes> bytes) {
        if (alive.expired()) return;
        // Missing bytes and bytes that don't decode both leave the pixmap null. Storing that null
        // is what marks the cover as failed for later calls.
        QPixmap picture;
        if (bytes) picture.loadFromData(bytes->data(), static_cast<uint>(bytes->size()));
        pixmaps_[key] = picture;
        // The queue is moved out and its entry erased before any callback runs. A callback usually
        // calls pixmap() again: it must find the stored result, and it must not change the list
        // being walked.
        auto callbacks = std::move(waiting_[key]);
        waiting_.erase(key);
        for (auto& callback : callbacks)
            if (callback) callback();
    });
    return std::nullopt;
}

// The size comes from the model and is fixed, so a picture that arrives later changes the pixels
// but not the row's layout. The cache may be null, in which case a locally stored cover is the
// sole source of a picture.
GameCoverThumbnailView::GameCoverThumbnailView(GameCoverThumbnailModel model, CoverPixmapCache* cache, QWidget* parent)
    : QWidget(parent), model_(std::move(model)), cache_(cache) {
    setFixedSize(static_cast<int>(model_.width), static_cast<int>(model_.height));
    setAccessibleName(qs(library_badges::coverAccessibilityLabel(model_.title)));
    resolvePicture();
}

// An equal model returns at once, which keeps rebinding cheap and avoids reading the image again.
// Otherwise the old picture is dropped first, so a recycled view shows the placeholder and not the
// previous game's cover while the new one loads.
void GameCoverThumbnailView::setModel(GameCoverThumbnailModel model) {
    if (model == model_) return;
    model_ = std::move(model);
    picture_ = QPixmap();
    setFixedSize(static_cast<int>(model_.width), static_cast<int>(model_.height));
    setAccessibleName(qs(library_badges::coverAccessibilityLabel(model_.title)));
    resolvePicture();
    update();
}

// Tries the stored cover file first and falls back to the shared cache if there is none or it
// can't be read. When the cache has nothing yet, it calls this method again later. That second
// call reads model_ afresh, so an answer for a game this view no longer shows just resolves the
// present one.
void GameCoverThumbnailView::resolvePicture() {
    if (model_.cachedCoverURL) {
        QImage image;
        if (image.load(QString::fromStdString(model_.cachedCoverURL->string()))) {
            picture_ = QPixmap::fromImage(image);
            return;
        }
    }
    if (!cache_) return;
    // The callback can outlive this view, for example when the panel closes during a load.
    // QPointer turns null once the view is destroyed, and the callback then does nothing.
    QPointer<GameCoverThumbnailView> self(this);
    if (auto remote = cache_->pixmap(model_, [self] {
            if (self) self->resolvePicture(), self->update();
        }))
        picture_ = *remote;
}

void GameCoverThumbnailView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paint_game_cover(p, rect(), model_, picture_);
}

// Paints in layers: a translucent tint in the console's colour, then the picture or the
// placeholder, then a thin border. A null picture selects the placeholder. The painter is saved
// and restored, so the caller's pen, brush and clip survive.
void paint_game_cover(QPainter& p, const QRectF& r, const GameCoverThumbnailModel& model, const QPixmap& picture) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    // The half-pixel inset centres the one-pixel border on a row of pixels. Without it the line
    // would straddle two rows and look blurred.
    shape.addRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), 7, 7);
    QColor fill = model.console ? library_color(library_badges::consoleColor(*model.console)) : QColor(142, 142, 147);
    fill.setAlphaF(0.28);
    p.fillPath(shape, fill);
    p.setClipPath(shape);
    if (!picture.isNull()) {
        // Fill the frame keeping the picture's aspect; the clip cuts the overflow.
        const QSize frame = r.size().toSize();
        // The picture is scaled until it covers the frame, then centred. A 100x100 picture in a
        // 60x80 frame becomes 80x80, and its left offset is (60 - 80) / 2 = -10, so ten pixels are
        // cut on each side.
        const QSize scaled = picture.size().scaled(frame, Qt::KeepAspectRatioByExpanding);
        p.drawPixmap(QRect(QPoint(static_cast<int>(r.left()) + (frame.width() - scaled.width()) / 2,
                                  static_cast<int>(r.top()) + (frame.height() - scaled.height()) / 2),
                           scaled),
                     picture);
    } else {
        // A small game pad drawn at 0.38 of the shorter side.
        const double s = library_badges::coverPlaceholderSymbolSize(r.width(), r.height());
        // All parts of the pad are fractions of s, so it keeps its shape at any cover size. With s
        // = 20 the body is 20 by 12, and the two buttons have a radius of 1.8 and sit 5.4 in from
        // either end.
        const QRectF pad(r.center().x() - s / 2, r.center().y() - s * 0.3, s, s * 0.6);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(255, 255, 255, static_cast<int>(255 * 0.72)));
        p.drawRoundedRect(pad, s * 0.25, s * 0.25);
        p.setBrush(fill.darker(200));
        p.drawEllipse(QPointF(pad.left() + s * 0.27, pad.center().y()), s * 0.09, s * 0.09);
        p.drawEllipse(QPointF(pad.right() - s * 0.27, pad.center().y()), s * 0.09, s * 0.09);
    }
    // The clip follows the same path as the border, so leaving it on would cut away the outer half
    // of the stroke.
    p.setClipping(false);
    p.setPen(QPen(QColor(255, 255, 255, static_cast<int>(255 * 0.12)), 1));
    p.setBrush(Qt::NoBrush);
    p.drawPath(shape);
    p.restore();
}

// Badges and rows

LibraryBadgeLabel::LibraryBadgeLabel(const QString& text, const QColor& color, int fontPointSize, QWidget* parent)
    : QLabel(text, parent), color_(color) {
    QFont face = font();
    face.setBold(true);
    face.setPointSize(fontPointSize);
    setFont(face);
    setContentsMargins(7, 3, 7, 3);
    // The badge may not grow past its text, so the spare width of a line goes to the stretch
    // beside it and not into a wide coloured bar.
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
}

// Rows are rebound on each scroll step, so unchanged values are skipped. The colour needs its own
// update() because it lives in this class and QLabel doesn't know that it changed.
void LibraryBadgeLabel::setBadge(const QString& text, const QColor& color) {
    if (text != this->text()) setText(text);
    if (color != color_) {
        color_ = color;
        update();
    }
}

// Paints the coloured plate, then lets QLabel draw the text over it. The inner braces end the
// first painter before the base class opens its own, since a widget can have one active painter at
// a time.
void LibraryBadgeLabel::paintEvent(QPaintEvent* event) {
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(color_);
        p.drawRoundedRect(QRectF(rect()), 5, 5);
    }
    QLabel::paintEvent(event);
}

// One sheet serves all rows and finds their parts by object name and by the "emphasised" and
// "marked" properties. Renaming a label or a property in ROMRowView without changing it here
// silently drops its style. The two placeholders take the detail line's alpha on the 0 to 255
// scale, so an opacity of 0.6 is written as 153.
QString ROMRowView::styleSheet() {
    const auto detail = [](bool emphasised) {
        return QString::number(static_cast<int>(255 * library_badges::rowDetailOpacity(emphasised, false)));
    };
    return QString("QLabel#ROMRowTitle { color: white; font-weight: 600; }"
                   "QLabel#ROMRowDetail { color: rgba(255,255,255,%1); }"
                   "QLabel#ROMRowDetail[emphasised=\"true\"] { color: rgba(255,255,255,%2); }"
                   "QLabel#SelectionMark { color: #8e8e93; font-size: 18pt; }"
                   "QLabel#SelectionMark[marked=\"true\"] { color: #0a84ff; }"
                   "QLabel#FavoriteStar { color: #ffcc00; font-weight: bold; }"
                   "QLabel#SaveChip { color: rgba(235,235,245,0.6); background: rgba(255,255,255,0.06); "
                   "border-radius: 5px; padding: 3px 7px 3px 21px; font-size: 8pt; font-weight: 600; }")
        .arg(detail(false), detail(true));
}

namespace {
// A dynamic property the shared style sheet selects on: the label is re-polished only when it changes.
void setStyleFlag(QWidget* w, const char* name, bool on) {
    // A property that was not set yet also reads as false. The validity test makes the first call
    // store its value even when that value is false.
    if (w->property(name).toBool() == on && w->property(name).isValid()) return;
    w->setProperty(name, on);
    // Qt doesn't re-evaluate property selectors by itself, so a polished widget has to be
    // unpolished and polished again. One that isn't polished yet will read the property when it
    // first is.
    if (w->testAttribute(Qt::WA_WState_Polished)) {
        w->style()->unpolish(w);
        w->style()->polish(w);
    }
}
} // namespace

// Creates the parts empty and leaves all content to bind(), so a new row and a recycled one are
// filled by the same code. Labels and badges are made transparent to the mouse, which leaves the
// row as the one click target.
ROMRowView::ROMRowView(const LibraryListModel::RowState& row, CoverPixmapCache* covers, QWidget* parent)
    : QAbstractButton(parent), row_(row) {
    setCursor(Qt::PointingHandCursor);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(10);
    layout->setAlignment(Qt::AlignTop);
    mark_ = new QLabel;
    mark_->setObjectName("SelectionMark");
    mark_->setFixedSize(22, 24);
    mark_->setAlignment(Qt::AlignCenter);
    layout->addWidget(transparent(mark_), 0, Qt::AlignTop);
    const auto& item = row.item;
    cover_ = new GameCoverThumbnailView(GameCoverThumbnailModel::forItem(item, row.cachedCoverURL, row.coverAccessToken), covers);
    layout->addWidget(transparent(cover_), 0, Qt::AlignTop);

    auto* column = new QVBoxLayout;
    column->setSpacing(8);
    auto* badges = new QHBoxLayout;
    badges->setSpacing(8);
    console_ = new LibraryBadgeLabel(QString(), QColor(), 9);
    badges->addWidget(transparent(console_));
    star_ = new QLabel;
    star_->setObjectName("FavoriteStar");
    star_->setProperty("symbol", "star.fill");
    star_->setPixmap(archive_style::symbolPixmap("star.fill", QColor(0xff, 0xcc, 0x00), 12, devicePixelRatioF()));
    badges->addWidget(transparent(star_));
    badges->addStretch();
    column->addLayout(badges);
    title_ = new QLabel;
    title_->setObjectName("ROMRowTitle");
    title_->setWordWrap(true);
    // Word wrap alone would let a long title grow without limit. The cap allows two lines plus two
    // pixels: with a line spacing of 17 the title stops at 36.
    title_->setMaximumHeight(title_->fontMetrics().lineSpacing() * 2 + 2);
    column->addWidget(transparent(title_));
    detail_ = new QLabel;
    detail_->setObjectName("ROMRowDetail");
    column->addWidget(transparent(detail_));
    auto* chips = new QHBoxLayout;
    chips->setSpacing(6);
    compatibility_ = new LibraryBadgeLabel(QString(), QColor(), 8);
    chips->addWidget(transparent(compatibility_));
    battery_ = new MiniStatusBadge("Battery", "battery.100");
    saveState_ = new MiniStatusBadge("State", "tray.full");
    for (auto* chip : {battery_, saveState_}) chips->addWidget(transparent(chip));
    chips->addStretch();
    column->addLayout(chips);
    layout->addLayout(column, 1);
    bind(row);
}

// Shows another game, or a new state of the same one, by writing just the parts that differ. The
// old state stays in row_ until the end, because the steps before compare against it.
void ROMRowView::bind(const LibraryListModel::RowState& row) {
    // The constructor has already stored the row in row_, so equality alone would skip the first
    // fill. An object name is set on the first bind, and its absence tells that case apart.
    if (row == row_ && !objectName().isEmpty()) return;
    const auto& item = row.item;
    setObjectName(qs("ROMRow-" + item.id.text()));
    mark_->setVisible(row.isManaging);
    if (row.isManaging && (mark_->pixmap().isNull() || row.isMarkedForBatchAction != row_.isMarkedForBatchAction)) {
        const bool marked = row.isMarkedForBatchAction;
        mark_->setProperty("symbol", marked ? "checkmark.circle.fill" : "circle");
        mark_->setPixmap(archive_style::symbolPixmap(marked ? "checkmark.circle.fill" : "circle",
                                                     marked ? QColor(0x0a, 0x84, 0xff) : QColor(0x8e, 0x8e, 0x93), 18,
                                                     devicePixelRatioF()));
    }
    setStyleFlag(mark_, "marked", row.isMarkedForBatchAction);
    cover_->setModel(GameCoverThumbnailModel::forItem(item, row.cachedCoverURL, row.coverAccessToken));
    console_->setBadge(qs(std::string(console_kind::displayName(item.console))),
                       library_color(library_badges::consoleColor(item.console)));
    star_->setVisible(item.isFavorite);
    const QString title = qs(item.title);
    // Setting a label's text can trigger a new layout pass even when the text is the same, and
    // this runs for the rows in sight on each keystroke and scroll step.
    if (title != title_->text()) title_->setText(title);
    const QString detail = qs(library_badges::rowDetail(item));
    if (detail != detail_->text()) detail_->setText(detail);
    setStyleFlag(detail_, "emphasised", row.isSelected || row.isMarkedForBatchAction);
    compatibility_->setBadge(qs(std::string(library_badges::compatibilityTitle(item.compatibilityStatus))),
                             library_color(library_badges::compatibilityColor(item.compatibilityStatus)));
    battery_->setVisible(row.hasBatterySave);
    saveState_->setVisible(row.hasSaveState);
    // Must be worked out before row_ is overwritten, or both sides would be equal and the
    // background would keep its old fill. The child labels repaint themselves, so just the two
    // flags that paintEvent() reads matter here.
    const bool repaint = row_.isSelected != row.isSelected || row_.isMarkedForBatchAction != row.isMarkedForBatchAction;
    row_ = row;
    if (repaint) update();
}

// Draws just the rounded background; the child widgets paint on top of it. rowFill() settles which
// look wins when a row is both selected and marked. A disabled row keeps its colour at half the
// alpha, so the opaque selected fill drops from 1.0 to 0.5.
void ROMRowView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor fill;
    switch (library_badges::rowFill(row_.isSelected, row_.isMarkedForBatchAction)) {
    case library_badges::RowFill::marked: fill = QColor(0, 122, 255, static_cast<int>(255 * 0.42)); break;
    case library_badges::RowFill::selected: fill = QColor::fromRgbF(0.06f, 0.18f, 0.30f, 1.0f); break;
    case library_badges::RowFill::plain: fill = QColor(255, 255, 255, static_cast<int>(255 * 0.07)); break;
    }
    if (!isEnabled()) fill.setAlphaF(fill.alphaF() * 0.5);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 8, 8);
    p.fillPath(shape, fill);
}

// Panel

namespace {
// The width is fixed even when the symbol has no icon, so the text beside it stays aligned with
// the other lines. The symbol's name is kept as a property, since a pixmap can't tell which symbol
// it came from.
QLabel* symbolLabel(const std::string& symbol, int width) {
    auto* label = new QLabel;
    label->setObjectName("Symbol");
    label->setProperty("symbol", qs(symbol));
    label->setFixedWidth(width);
    const QIcon icon = symbol_icon(symbol);
    if (!icon.isNull()) label->setPixmap(icon.pixmap(16, 16));
    return label;
}

// A line of text after a symbol, as the sections' labels are.
QWidget* symbolLine(const std::string& symbol, const std::string& text, const char* style, const char* name = nullptr) {
    auto* line = new QWidget;
    auto* row = new QHBoxLayout(line);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    row->addWidget(symbolLabel(symbol, 16), 0, Qt::AlignTop);
    auto* label = new QLabel(qs(text));
    // The name goes to the inner text label, not to the returned line, so callers reach the label
    // with findChild() on the line. model3Section() relies on this for its address text.
    label->setObjectName(name ? name : "Text");
    label->setWordWrap(true);
    // Keeps QLabel from guessing the format: a text that happens to look like markup is shown as
    // typed.
    label->setTextFormat(Qt::PlainText);
    label->setStyleSheet(style);
    row->addWidget(label, 1);
    return line;
}

constexpr const char* secondary = "color: rgba(235,235,245,0.6); font-size: 9pt;";
constexpr const char* secondarySmall = "color: rgba(235,235,245,0.6); font-size: 8pt;";
constexpr const char* sectionTitle = "color: white; font-size: 11pt; font-weight: 600;";

// The title is also shown when the symbol has no icon, so such a button still says what it does.
// An empty symbol sets neither the icon nor the property.
QPushButton* toolbarButton(const char* name, const char* title, const std::string& symbol = {}) {
    auto* button = new QPushButton(title);
    button->setObjectName(name);
    if (!symbol.empty()) {
        button->setProperty("symbol", qs(symbol));
        button->setIcon(symbol_icon(symbol));
    }
    return button;
}

// Formats by the default locale, which may add group separators: 37391 reads 37,391 in US English.
// parsedPort() has to use the same locale, or text written here could not be read back.
QString portText(std::int64_t port) { return QLocale().toString(static_cast<qlonglong>(port)); }

// Empty text, letters and half-typed input give nullopt, which the callers pass on to the model. A
// result means that the text is a whole number, not that it is a usable port: 70000 comes back as
// 70000.
std::optional<std::int64_t> parsedPort(const QString& text) {
    bool ok = false;
    const qlonglong value = QLocale().toLongLong(text.trimmed(), &ok);
    if (!ok) return std::nullopt;
    return static_cast<std::int64_t>(value);
}

// A field with the focus is left alone so that a refresh can't overwrite typing or move the
// cursor. A null field is passed over, since the cabinet fields exist only in some modes.
// Comparing first also spares an unchanged field from losing its cursor position.
void setUnlessEditing(QLineEdit* field, const QString& text) {
    if (field && !field->hasFocus() && field->text() != text) field->setText(text);
}
} // namespace

// Builds the frame that stays for the panel's whole life, connects the signals, and calls
// refresh() last. That order matters: refresh() writes to nearly all the widgets made here, so
// each must exist by then. Game rows, setting rows and cabinet sections are not made here but on
// demand.
LibraryPanelView::LibraryPanelView(LibraryPanelModel& panel, LibraryListModel& list, LibraryImportModel& importer,
                                   LibraryViewState& state, CoverPixmapCache* covers, QWidget* parent)
    : QWidget(parent), panel_(panel), list_(list), importer_(importer), state_(state), covers_(covers) {
    setObjectName("LibraryPanel");
    setStyleSheet("#LibraryPanel { background: #1c1e24; } QLabel { color: white; }");
    setAttribute(Qt::WA_StyledBackground);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 18, 20, 18);
    layout->setSpacing(16);

    // The controls block: the three buttons, then the rows and sections of the session's game.
    controls_ = new QVBoxLayout;
    controls_->setSpacing(10);
    importButton_ = new QPushButton(symbol_icon(LibraryPanelModel::importSymbol), LibraryPanelModel::importTitle);
    importButton_->setObjectName("ImportROMButton");
    importButton_->setProperty("symbol", LibraryPanelModel::importSymbol);
    importButton_->setMinimumHeight(40);
    importButton_->setDefault(true);
    manageButton_ = new QPushButton;
    manageButton_->setObjectName("ManageLibraryButton");
    manageButton_->setMinimumHeight(36);
    controls_->addWidget(importButton_);
    controls_->addWidget(manageButton_);
    // The changing blocks get a container of their own, so rebuildControls() can empty it without
    // touching the buttons or the accessories that share the controls_ layout.
    blocks_ = new QWidget;
    blocks_->setObjectName("LibraryPanelControlBlocks");
    auto* blocksLayout = new QVBoxLayout(blocks_);
    blocksLayout->setContentsMargins(0, 0, 0, 0);
    blocksLayout->setSpacing(10);
    controls_->addWidget(blocks_);
    layout->addLayout(controls_);

    auto* title = new QHBoxLayout;
    auto* titleLabel = new QLabel(LibraryPanelModel::libraryTitle);
    titleLabel->setObjectName("LibraryTitle");
    titleLabel->setStyleSheet("color: white; font-size: 15pt; font-weight: 600;");
    countLabel_ = new QLabel;
    countLabel_->setObjectName("LibraryCountLabel");
    countLabel_->setStyleSheet("color: rgba(255,255,255,0.7); font-size: 9pt;");
    title->addWidget(titleLabel, 0, Qt::AlignBaseline);
    title->addStretch();
    title->addWidget(countLabel_, 0, Qt::AlignBaseline);
    layout->addLayout(title);

    searchRow_ = new QWidget;
    searchRow_->setObjectName("LibrarySearchRow");
    searchRow_->setStyleSheet("#LibrarySearchRow { background: rgba(255,255,255,0.06); border-radius: 8px; }");
    searchRow_->setAttribute(Qt::WA_StyledBackground);
    searchRow_->setMinimumHeight(34);
    auto* search = new QHBoxLayout(searchRow_);
    search->setContentsMargins(10, 0, 10, 0);
    search->setSpacing(8);
    auto* glass = new QLabel;
    glass->setObjectName("SearchSymbol");
    glass->setProperty("symbol", "magnifyingglass");
    glass->setPixmap(archive_style::symbolPixmap("magnifyingglass", QColor(235, 235, 245, 153), 14, devicePixelRatioF()));
    searchField_ = new QLineEdit;
    searchField_->setObjectName("LibrarySearchField");
    searchField_->setPlaceholderText(LibraryListModel::searchPlaceholder);
    searchField_->setFrame(false);
    searchField_->setStyleSheet("QLineEdit { background: transparent; color: white; }");
    clearButton_ = new QToolButton;
    clearButton_->setProperty("symbol", "xmark.circle.fill");
    clearButton_->setIcon(archive_style::symbolIcon("xmark.circle.fill", QColor(235, 235, 245, 153), 14));
    clearButton_->setToolTip(LibraryListModel::clearSearchHelp);
    clearButton_->setAutoRaise(true);
    search->addWidget(glass);
    search->addWidget(searchField_, 1);
    search->addWidget(clearButton_);
    layout->addWidget(searchRow_);

    // The management toolbar: the count with All and Clear, then the four batch actions.
    toolbar_ = new QWidget;
    toolbar_->setObjectName("LibraryManagementToolbar");
    toolbar_->setAttribute(Qt::WA_StyledBackground);
    toolbar_->setStyleSheet("#LibraryManagementToolbar { background: rgba(255,255,255,0.07); border-radius: 8px; }");
    auto* bar = new QVBoxLayout(toolbar_);
    bar->setContentsMargins(10, 10, 10, 10);
    bar->setSpacing(10);
    auto* first = new QHBoxLayout;
    first->setSpacing(8);
    selectionCount_ = new QLabel;
    selectionCount_->setObjectName("SelectionCountLabel");
    selectionCount_->setStyleSheet("color: rgba(255,255,255,0.76); font-size: 9pt;");
    allButton_ = toolbarButton("SelectAllButton", "All");
    clearSelectionButton_ = toolbarButton("ClearSelectionButton", "Clear");
    // Text buttons on the dark toolbar: the palette's button text would be black there.
    for (auto* b : {allButton_.data(), clearSelectionButton_.data()}) {
        b->setFlat(true);
        b->setStyleSheet("QPushButton { color: white; background: transparent; border: none; padding: 4px 6px; "
                         "font-weight: 600; } QPushButton:disabled { color: rgba(255,255,255,0.38); }");
    }
    first->addWidget(selectionCount_);
    first->addStretch();
    first->addWidget(allButton_);
    first->addWidget(clearSelectionButton_);
    bar->addLayout(first);
    auto* second = new QHBoxLayout;
    second->setSpacing(8);
    starButton_ = toolbarButton("StarSelectedButton", "Star", "star.fill");
    unstarButton_ = toolbarButton("UnstarSelectedButton", "Unstar", "star.slash");
    redownloadButton_ = toolbarButton("RedownloadSelectedButton", "Re-download", "arrow.clockwise");
    deleteLocalButton_ = toolbarButton("DeleteSelectedButton", "Delete Local", "trash");
    for (auto* b : {starButton_.data(), unstarButton_.data(), redownloadButton_.data(), deleteLocalButton_.data()}) {
        b->setMinimumHeight(42);
        b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        second->addWidget(b);
    }
    bar->addLayout(second);
    layout->addWidget(toolbar_);

    auto* scroll = new QScrollArea;
    scroll_ = scroll;
    scroll->setObjectName("LibraryListScroll");
    // The content takes the viewport's width and gets its height from its layout. The spacers that
    // rebuildList() sizes therefore decide how far the list scrolls.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setStyleSheet("QScrollArea { background: transparent; } QScrollArea > QWidget > QWidget { background: transparent; }");
    listContent_ = new QWidget;
    // One sheet for every row's parts, parsed once: per-label sheets made each keystroke cost more than the search.
    listContent_->setStyleSheet(ROMRowView::styleSheet());
    listLayout_ = new QVBoxLayout(listContent_);
    listLayout_->setContentsMargins(0, 0, 0, 0);
    listLayout_->setSpacing(10);
    scroll->setWidget(listContent_);
    layout->addWidget(scroll, 1);

    connect(searchField_, &QLineEdit::textChanged, this, [this](const QString& text) {
        // refresh() compares the field with the search text in the view state, so the typed text
        // has to be stored first. In the other order the field would be put back to the old text.
        list_.setSearchText(text.toStdString());
        refresh();
    });
    // A scroll binds the rows to the games now in sight.
    connect(scroll->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] {
        // A rebuild resizes the content, which can move the scroll bar. The flag stops a second
        // rebuild from starting in the middle of the first, while the layout is half taken apart.
        if (!rebuildingList_) rebuildList(list_.content());
    });
    // The resize that matters is the viewport's, which also changes when a scroll bar appears, so
    // the filter watches the viewport and not the panel.
    scroll->viewport()->installEventFilter(this);
    // Clearing the field emits textChanged, so the handler above stores the empty search and
    // refreshes. Nothing more is needed here.
    connect(clearButton_, &QToolButton::clicked, this, [this] { searchField_->clear(); });
    connect(importButton_, &QPushButton::clicked, this, [this] {
        importer_.beginROMImport();
        stateChanged();
    });
    connect(manageButton_, &QPushButton::clicked, this, [this] {
        panel_.toggleLibraryManagement();
        stateChanged();
    });
    connect(allButton_, &QPushButton::clicked, this, [this] {
        panel_.selectAllVisibleLibraryItems();
        stateChanged();
    });
    connect(clearSelectionButton_, &QPushButton::clicked, this, [this] {
        panel_.clearSelection();
        stateChanged();
    });
    connect(starButton_, &QPushButton::clicked, this, [this] {
        // The batch buttons pass on the flags of the last refreshToolbar(), so a click acts on the
        // state that the button was showing.
        panel_.star(builtToolbar_.star);
        stateChanged();
    });
    connect(unstarButton_, &QPushButton::clicked, this, [this] {
        panel_.unstar(builtToolbar_.unstar);
        stateChanged();
    });
    connect(redownloadButton_, &QPushButton::clicked, this, [this] {
        panel_.redownload(builtToolbar_.redownload);
        stateChanged();
    });
    connect(deleteLocalButton_, &QPushButton::clicked, this, [this] {
        // Unlike its neighbours this handler doesn't refresh. The model raises a confirmation flag
        // in the view state if the deletion has to be confirmed, and the request then goes to the
        // owner's callback.
        panel_.deleteLocal(builtToolbar_.deleteLocal);
        if (state_.isConfirmingBatchDelete && onRequestBatchDelete_) onRequestBatchDelete_();
    });
    refresh();
}

// Inserts just above the manage button. With import at index 0 and manage at 1, the first
// accessory takes 1 and pushes manage to 2, and a second one takes 2, so accessories appear in the
// order they were added. The layout makes the panel the widget's parent, which then owns it.
void LibraryPanelView::addHeaderAccessory(QWidget* accessory) {
    controls_->insertWidget(controls_->indexOf(manageButton_), accessory);
}

// A registered handler replaces the panel's own refresh instead of adding to it, so that handler
// has to see to it that refresh() is called. Without one the panel refreshes itself.
void LibraryPanelView::stateChanged() {
    if (onStateChanged_) onStateChanged_();
    else refresh();
}

// Tests isHidden() and not isVisible(), because the latter is false for all blocks while the panel
// itself is off screen. The search covers direct children, so widgets inside a block aren't
// counted as blocks.
std::vector<QWidget*> LibraryPanelView::controlBlocks() const {
    std::vector<QWidget*> shown;
    for (auto* child : blocks_->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        if (!child->isHidden()) shown.push_back(child);
    return shown;
}

// Builds one setting as a combo box or a segmented picker, with the current choice selected. Both
// write the chosen index back through chooseSetting(), so the order of setting.choices has to
// match the model's indexes. The handlers capture the block by value because they run long after
// the setting reference is gone.
QWidget* LibraryPanelView::settingRow(const LibraryDisplaySettingRow& setting, bool enabled) {
    auto* row = new QWidget;
    row->setObjectName(qs(std::string("SettingRow-") + setting.title));
    row->setToolTip(qs(setting.help));
    row->setMinimumHeight(36);
    row->setEnabled(enabled);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(8);
    line->addWidget(symbolLabel(setting.symbol, 18));
    const auto selected = panel_.settingIndex(setting.block);
    const auto block = setting.block;
    if (setting.isMenu) {
        auto* menu = new QComboBox;
        menu->setObjectName("SettingPicker");
        menu->setAccessibleName(qs(setting.title));
        for (const auto& choice : setting.choices) menu->addItem(qs(choice));
        menu->setCurrentIndex(static_cast<int>(selected));
        // activated fires for a choice made by the user and not for setCurrentIndex(), so filling
        // the menu doesn't write the setting back.
        connect(menu, &QComboBox::activated, this, [this, block](int index) {
            panel_.chooseSetting(block, static_cast<std::size_t>(index));
            QMetaObject::invokeMethod(this, [this] { stateChanged(); }, Qt::QueuedConnection);
        });
        line->addWidget(menu, 1);
    } else {
        std::vector<QString> labels;
        for (const auto& choice : setting.choices) labels.push_back(qs(choice));
        auto* picker = new SegmentedPicker(qs(setting.title), labels, [this, block](int index) {
            panel_.chooseSetting(block, static_cast<std::size_t>(index));
            // After the click that made the write: the rebuild deletes the picker.
            QMetaObject::invokeMethod(this, [this] { stateChanged(); }, Qt::QueuedConnection);
        });
        picker->setObjectName("SettingPicker");
        picker->setSelected(static_cast<int>(selected));
        line->addWidget(picker, 1);
    }
    if (panel_.showsTestTag(block)) {
        auto* tag = new QLabel(QString::fromUtf8(library_display_settings::testTag));
        tag->setObjectName("TestTag");
        tag->setStyleSheet("color: rgb(255,59,48); font-size: 8pt; font-weight: 600;");
        tag->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        line->addWidget(tag);
    }
    return row;
}

// Builds the section from a snapshot of the model and connects its controls to the model's
// setters. A mode change comes back through rebuildControls(), which makes a new section, so the
// address field and its notes can be added once here and need no show or hide logic.
QWidget* LibraryPanelView::model3Section(bool enabled, const LibraryPanelModel::Model3Section& content) {
    auto* section = new QWidget;
    section->setObjectName("Model3CabinetLinkSection");
    section->setEnabled(enabled);
    auto* column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    column->addWidget(symbolLine("person.2.wave.2", "Model 3 Cabinet Link", sectionTitle, "Title"));
    column->addWidget(symbolLine("gamecontroller", content.controlsText, secondarySmall, "ControlsText"));
    std::vector<QString> labels;
    // Labels are made in allCases() order, so a picker index leads straight back to a mode in the
    // handler. The selection below casts the mode to an index, which needs the enumerators' values
    // to match their positions in allCases().
    for (auto mode : model3_cabinet_network_mode::allCases()) labels.push_back(qs(std::string(LibraryPanelModel::model3ModeLabel(mode))));
    auto* picker = new SegmentedPicker("Cabinet network", labels, [this](int index) {
        panel_.setModel3Mode(model3_cabinet_network_mode::allCases()[static_cast<std::size_t>(index)]);
        QMetaObject::invokeMethod(this, [this] { stateChanged(); }, Qt::QueuedConnection);
    });
    picker->setObjectName("Model3ModePicker");
    picker->setSelected(static_cast<int>(content.mode));
    column->addWidget(picker);
    if (content.showsAddressField) {
        model3Address_ = new QLineEdit(qs(content.address));
        model3Address_->setObjectName("Model3AddressField");
        model3Address_->setPlaceholderText("Other device's LAN IPv4");
        // textEdited reports typing but not setText(), so when refreshCabinetTexts() writes the
        // model's address into the field, it isn't sent back to the model.
        connect(model3Address_, &QLineEdit::textEdited, this,
                [this](const QString& text) { panel_.setModel3Address(text.toStdString()); });
        column->addWidget(model3Address_);
    }
    column->addWidget(symbolLine(content.modeHintSymbol, content.modeHint,
                                 secondary, "ModeHint"));
    if (content.showsAddressField) {
        auto* local = symbolLine("wifi", content.localAddressDescription, secondarySmall, "LocalAddress");
        local->findChild<QLabel*>("LocalAddress")->setTextInteractionFlags(Qt::TextSelectableByMouse);
        column->addWidget(local);
        column->addWidget(symbolLine("checkmark.shield",
                                     "The App applies the correct cabinet identity automatically. No Service or Test "
                                     "Menu setup is required.",
                                     secondarySmall));
    }
    auto* apply = new QPushButton(symbol_icon("arrow.clockwise"), qs(content.applyTitle));
    apply->setObjectName("Model3ApplyButton");
    apply->setDefault(true);
    connect(apply, &QPushButton::clicked, this, [this] {
        panel_.applyModel3();
        stateChanged();
    });
    column->addWidget(apply);
    auto* footnote = new QLabel("Each cabinet emulates and renders locally; LAN carries NetBoard data only.");
    footnote->setWordWrap(true);
    footnote->setStyleSheet(secondarySmall);
    column->addWidget(footnote);
    return section;
}

// Works like the Model 3 section but grows in steps: the picker is built in any mode, the local
// port, status and apply button when a port is shown, and the host fields when joining. Edits go
// to the model at once, and just the status line is updated after them.
QWidget* LibraryPanelView::naomiSection(bool enabled, const LibraryPanelModel::NaomiSection& content) {
    auto* section = new QWidget;
    section->setObjectName("NaomiCabinetNetworkSection");
    section->setEnabled(enabled);
    auto* column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    column->addWidget(symbolLine("point.3.connected.trianglepath.dotted", "Cabinet Network", sectionTitle, "Title"));
    std::vector<QString> labels;
    for (auto mode : naomi_cabinet_network_mode::allCases()) labels.push_back(qs(std::string(LibraryPanelModel::naomiModeLabel(mode))));
    auto* picker = new SegmentedPicker("Cabinet network", labels, [this](int index) {
        panel_.setNaomiMode(naomi_cabinet_network_mode::allCases()[static_cast<std::size_t>(index)]);
        QMetaObject::invokeMethod(this, [this] { stateChanged(); }, Qt::QueuedConnection);
    });
    picker->setObjectName("NaomiModePicker");
    picker->setSelected(static_cast<int>(content.mode));
    column->addWidget(picker);
    // With no local port to show, the section ends at the picker, without fields, status line or
    // apply button.
    if (!content.showsLocalPort) return section;
    // Adds a labelled line. A width above zero fixes the field and gives the spare room to a
    // stretch after it; zero lets the field fill the line. The ports pass 92 and the host address
    // passes 0, since addresses vary more in length.
    auto field = [&](const char* label, QLineEdit* edit, int width) {
        auto* row = new QHBoxLayout;
        row->setSpacing(8);
        auto* text = new QLabel(label);
        text->setStyleSheet(secondary);
        row->addWidget(text);
        if (width) edit->setFixedWidth(width);
        row->addWidget(edit, width ? 0 : 1);
        row->addStretch(width ? 1 : 0);
        column->addLayout(row);
    };
    naomiLocalPort_ = new QLineEdit(portText(content.localPort));
    naomiLocalPort_->setObjectName("NaomiLocalPortField");
    naomiLocalPort_->setPlaceholderText("37391");
    connect(naomiLocalPort_, &QLineEdit::textEdited, this, [this](const QString& text) {
        // Text that isn't a number reaches the model as nullopt, so the status can react while the
        // field still holds what was typed.
        panel_.setNaomiLocalPort(parsedPort(text));
        refreshNaomiStatus();
    });
    field("Local port", naomiLocalPort_, 92);
    if (content.showsJoinFields) {
        naomiServerAddress_ = new QLineEdit(qs(content.serverAddress));
        naomiServerAddress_->setObjectName("NaomiHostIPField");
        naomiServerAddress_->setPlaceholderText("192.168.1.10");
        connect(naomiServerAddress_, &QLineEdit::textEdited, this, [this](const QString& text) {
            panel_.setNaomiServerAddress(text.toStdString());
            refreshNaomiStatus();
        });
        field("Host IP", naomiServerAddress_, 0);
        naomiServerPort_ = new QLineEdit(portText(content.serverPort));
        naomiServerPort_->setObjectName("NaomiHostPortField");
        naomiServerPort_->setPlaceholderText("37391");
        connect(naomiServerPort_, &QLineEdit::textEdited, this, [this](const QString& text) {
            panel_.setNaomiServerPort(parsedPort(text));
            refreshNaomiStatus();
        });
        field("Host port", naomiServerPort_, 92);
    }
    auto* status = new QHBoxLayout;
    status->setSpacing(8);
    status->addWidget(symbolLabel(content.statusSymbol, 16));
    naomiStatus_ = new QLabel(qs(content.statusText));
    naomiStatus_->setObjectName("NaomiStatusText");
    naomiStatus_->setTextFormat(Qt::PlainText);
    naomiStatus_->setStyleSheet(secondary);
    status->addWidget(naomiStatus_);
    status->addStretch(1);
    status->addSpacing(4);
    auto* apply = new QPushButton(symbol_icon("checkmark"), QString());
    apply->setObjectName("NaomiApplyButton");
    apply->setToolTip("Apply cabinet network settings and restart the game");
    // The button has no text of its own, so without an icon it would be blank. A check mark
    // character takes the icon's place.
    if (apply->icon().isNull()) apply->setText(QString::fromUtf8("\u2713"));
    connect(apply, &QPushButton::clicked, this, [this] {
        panel_.applyNaomi();
        stateChanged();
    });
    status->addWidget(apply);
    column->addLayout(status);
    return section;
}

// Compares a signature of what the blocks show with that of the last build, and replaces all
// blocks if it differs. It runs before refreshCabinetTexts(), which fills the fields made here.
void LibraryPanelView::rebuildControls(const std::vector<LibraryPanelBlock>& blocks,
                                       const LibraryPanelModel::Model3Section& m3,
                                       const LibraryPanelModel::NaomiSection& naomi) {
    // Rebuilt only when what they show changes, so typing in a field keeps its focus.
    const bool enabled = panel_.areSettingsEnabled();
    // Holds the enabled state, each block's number with its chosen index, both modes and two of
    // the Model 3 texts. An enabled block 2 on choice 1 starts it as "on;2:1". Typed addresses and
    // ports are left out, since a change there must not rebuild the field in use. Anything new
    // that the blocks display has to be added, or it stays stale until another part changes.
    std::string signature = enabled ? "on" : "off";
    for (auto block : blocks) {
        signature += ";" + std::to_string(static_cast<int>(block));
        if (library_display_settings::row(block)) signature += ":" + std::to_string(panel_.settingIndex(block));
    }
    signature += ";" + std::to_string(static_cast<int>(m3.mode)) + m3.controlsText + m3.localAddressDescription + ";" +
                 std::to_string(static_cast<int>(naomi.mode));
    if (signature == blocksSignature_) return;
    blocksSignature_ = signature;
    auto* layout = static_cast<QVBoxLayout*>(blocks_->layout());
    while (auto* child = layout->takeAt(0)) {
        // The button or picker that asked for this rebuild may still be inside its own signal: let go of the
        // old blocks now, delete them once it has returned.
        if (QWidget* old = child->widget()) {
            old->hide();
            // Detaching removes the old block from the container at once, so controlBlocks()
            // doesn't report it while its deletion is pending.
            old->setParent(nullptr);
            old->deleteLater();
        }
        // takeAt() hands over the layout item, and that item doesn't own its widget, so the two
        // are freed separately.
        delete child;
    }
    // The two cabinet blocks have builders of their own. Any other block is looked up in the
    // display settings and the result is dereferenced without a test, so a new kind of block needs
    // a settings row or a branch here.
    for (auto block : blocks) {
        if (block == LibraryPanelBlock::model3CabinetLink) layout->addWidget(model3Section(enabled, m3));
        else if (block == LibraryPanelBlock::naomiCabinetNetwork) layout->addWidget(naomiSection(enabled, naomi));
        else layout->addWidget(settingRow(*library_display_settings::row(block), enabled));
    }
}

// While a field is typed in only the status follows: rewriting the field would undo the typing.
void LibraryPanelView::refreshNaomiStatus() {
    // The label is made only by naomiSection(), past its local port check, so there may be none to
    // update.
    if (naomiStatus_) naomiStatus_->setText(qs(panel_.naomiSection().statusText));
}

// Brings in values that changed elsewhere, for example when another game is selected and the mode
// stays the same. The blocks aren't rebuilt then, so the fields would still show the old game's
// values.
void LibraryPanelView::refreshCabinetTexts(const LibraryPanelModel::Model3Section& m3,
                                           const LibraryPanelModel::NaomiSection& naomi) {
    if (naomiStatus_) naomiStatus_->setText(qs(naomi.statusText));
    setUnlessEditing(naomiLocalPort_, portText(naomi.localPort));
    setUnlessEditing(naomiServerPort_, portText(naomi.serverPort));
    setUnlessEditing(naomiServerAddress_, qs(naomi.serverAddress));
    setUnlessEditing(model3Address_, qs(m3.address));
}

// Takes one snapshot of the toolbar state and sets all buttons from it; the click handlers read
// the same snapshot later. While the toolbar is hidden the snapshot is left as it was.
void LibraryPanelView::refreshToolbar() {
    toolbar_->setVisible(panel_.showsManagementToolbar());
    if (!panel_.showsManagementToolbar()) return;
    builtToolbar_ = panel_.toolbar();
    selectionCount_->setText(qs(builtToolbar_.countText));
    allButton_->setEnabled(builtToolbar_.all);
    clearSelectionButton_->setEnabled(builtToolbar_.clear);
    // Colour and enabled state are set together, because the sheet is chosen by the flag instead
    // of a disabled selector. A button enabled elsewhere would keep its dimmed look.
    const auto face = [](QPushButton* button, bool enabled, const char* colour) {
        button->setEnabled(enabled);
        button->setStyleSheet(enabled ? QString("QPushButton { color: %1; background: rgba(255,255,255,0.16); border-radius: 8px; "
                                                "font-weight: 600; }").arg(colour)
                                      : QString("QPushButton { color: rgba(255,255,255,0.38); background: rgba(255,255,255,0.11); "
                                                "border-radius: 8px; font-weight: 600; }"));
    };
    face(starButton_, builtToolbar_.star, "white");
    face(unstarButton_, builtToolbar_.unstar, "white");
    face(redownloadButton_, builtToolbar_.redownload, "white");
    face(deleteLocalButton_, builtToolbar_.deleteLocal, "rgb(255,59,48)");
}

// The single path by which model changes reach the screen. The controls come first, then the
// counts and toolbar, then the list. The list content is queried once and shared by the count
// label and rebuildList(), so both show the same search result.
void LibraryPanelView::refresh() {
    const std::string search = state_.localROMSearchText;
    if (searchField_->text().toStdString() != search) {
        // Setting the text would emit textChanged and start a refresh inside this one. The
        // comparison above matters too: while the user types, field and state agree, so the cursor
        // isn't moved.
        const QSignalBlocker block(searchField_);
        searchField_->setText(qs(search));
    }
    importButton_->setEnabled(panel_.isImportEnabled());
    const auto face = panel_.manageFace();
    manageButton_->setText(qs(face.label));
    manageButton_->setProperty("symbol", qs(face.symbol));
    manageButton_->setIcon(symbol_icon(face.symbol));
    manageButton_->setToolTip(qs(face.help));
    manageButton_->setEnabled(panel_.isManageEnabled());
    // The cabinet sections ask the system for its addresses: only for a game that shows them, once a refresh.
    const auto blocks = panel_.controlBlocks();
    const auto shows = [&](LibraryPanelBlock block) {
        return std::find(blocks.begin(), blocks.end(), block) != blocks.end();
    };
    // A section that isn't shown is represented by a default value. It still enters the signature,
    // but as a constant, so it can't cause a rebuild.
    const auto m3 = shows(LibraryPanelBlock::model3CabinetLink) ? panel_.model3Section()
                                                                : LibraryPanelModel::Model3Section{};
    const auto naomi = shows(LibraryPanelBlock::naomiCabinetNetwork) ? panel_.naomiSection()
                                                                     : LibraryPanelModel::NaomiSection{};
    rebuildControls(blocks, m3, naomi);
    refreshCabinetTexts(m3, naomi);
    const auto content = list_.content();
    countLabel_->setText(qs(content.countText));
    clearButton_->setVisible(list_.showsSearchClearButton());
    searchRow_->setVisible(panel_.showsSearchField());
    refreshToolbar();
    rebuildList(content);
    // Runs last, so the callback sees the panel with its blocks and rows already up to date.
    if (onRefresh_) onRefresh_();
}

// Returns the widgets of a section, making them the first time its id is seen. They are kept and
// reused after that, so a section that drops out of a search and returns has its rows ready.
// Title, arrow and rows are left to rebuildList().
LibraryPanelView::SectionGroup& LibraryPanelView::group(const ROMLibrarySection& section) {
    auto [it, fresh] = groups_.try_emplace(section.id);
    SectionGroup& shown = it->second;
    if (fresh) {
        auto* group = new QWidget;
        group->setObjectName(qs("Section-" + section.id));
        group->setAttribute(Qt::WA_StyledBackground);
        // The id becomes part of a style sheet selector, so it has to consist of characters that a
        // selector accepts.
        group->setStyleSheet(qs("#Section-" + section.id) + " { background: rgba(255,255,255,0.045); border-radius: 8px; }");
        auto* groupLayout = new QVBoxLayout(group);
        groupLayout->setContentsMargins(10, 10, 10, 10);
        groupLayout->setSpacing(8);
        auto* header = new QToolButton;
        header->setObjectName(qs("SectionHeader-" + section.id));
        header->setProperty("sectionID", qs(section.id));
        header->setCheckable(true);
        header->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        header->setAutoRaise(true);
        header->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        const std::string id = section.id;
        // Runs for clicks, because rebuildList() blocks the header's signals when it sets the
        // checked state itself. The id is copied, since the section belongs to one list snapshot
        // and the header outlives it.
        connect(header, &QToolButton::toggled, this, [this, id](bool on) {
            list_.setSectionExpanded(id, on);
            QMetaObject::invokeMethod(this, [this] { refresh(); }, Qt::QueuedConnection);
        });
        groupLayout->addWidget(header);
        // These stand in for the games above and below the ones in sight. The layout owns them;
        // the pointers are kept so that each rebuild can resize them and find the range where rows
        // belong.
        shown.above = new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Fixed);
        shown.below = new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Fixed);
        groupLayout->addItem(shown.above);
        groupLayout->addItem(shown.below);
        shown.group = group;
        shown.header = header;
    }
    const QString color = library_color(library_badges::sectionBadgeColor(section)).name();
    // Parsing a sheet is costly, so it is set again only for a new colour. The stored colour
    // starts out empty, so a new header gets its sheet here too.
    if (color != shown.headerColor) {
        shown.headerColor = color;
        shown.header->setStyleSheet(QString("QToolButton { color: white; font-weight: 600; text-align: left; background: transparent; border: none; border-left: 4px solid %1; "
                                            "padding-left: 6px; }")
                                        .arg(color));
    }
    return shown;
}

bool LibraryPanelView::eventFilter(QObject* watched, QEvent* event) {
    // Another width wraps titles anew and another height shows more or fewer rows: bind again once settled.
    if (scroll_ && watched == scroll_->viewport() && event->type() == QEvent::Resize && !windowPending_) {
        // One window drag can send many resize events. The flag lets the first one queue a rebuild
        // and ignores the rest until it has run.
        windowPending_ = true;
        QMetaObject::invokeMethod(this, [this] {
            windowPending_ = false;
            rebuildList(list_.content());
        }, Qt::QueuedConnection);
    }
    // The event is observed and passed on, so the viewport still handles its own resize.
    return QWidget::eventFilter(watched, event);
}

// Lays out the sections but gives widgets just to the games that touch the viewport, so the cost
// follows the screen height and not the library size. It works in list coordinates: y walks down
// the groups, each section works out which indexes are in sight, binds rows to those and sets its
// spacers for the others. An empty library or a search without matches shows a label instead.
void LibraryPanelView::rebuildList(const LibraryListModel::Content& content) {
    const QSignalBlocker quiet(scroll_->verticalScrollBar());
    rebuildingList_ = true;
    // Section groups leave the layout but stay alive for the next rebuild; the state labels go.
    std::set<QWidget*> kept;
    for (const auto& [id, group] : groups_) kept.insert(group.group);
    while (auto* child = listLayout_->takeAt(0)) {
        // Items without a widget, such as the closing stretch, are simply deleted.
        if (QWidget* w = child->widget(); w && !kept.count(w)) delete w;
        delete child;
    }
    shownRows_.clear();
    std::set<std::string> shownSections;
    const auto listState = content.state;
    if (listState == LibraryListModel::ListState::emptyLibrary) {
        auto* title = new QLabel(LibraryListModel::emptyLibraryTitle);
        title->setObjectName("EmptyLibraryTitle");
        title->setStyleSheet("color: white; font-weight: 600; padding-top: 12px;");
        auto* detail = new QLabel(LibraryListModel::emptyLibraryDetail);
        detail->setStyleSheet("color: rgba(255,255,255,0.72); font-size: 9pt;");
        listLayout_->addWidget(title);
        listLayout_->addWidget(detail);
    } else if (listState == LibraryListModel::ListState::noMatches) {
        auto* none = new QLabel(LibraryListModel::noMatchesText);
        none->setObjectName("NoMatchesLabel");
        none->setStyleSheet("color: rgba(255,255,255,0.72); padding-top: 8px;");
        listLayout_->addWidget(none);
    } else {
        const bool rowsEnabled = list_.isRowEnabled();
        // The part of the list in sight, in the list's own coordinates; before the panel is first shown, a
        // sheet's height of it.
        const int top = scroll_->verticalScrollBar()->value();
        const int bottom = top + (scroll_->isVisible() ? scroll_->viewport()->height() : 900);
        // Takes off the group's left and right margins of 10 each, so a 320 pixel viewport gives
        // rows of 300. The floor of 1 covers a viewport that has no width yet.
        const int width = std::max(1, scroll_->viewport()->width() - 20);
        // Titles wrap differently at another width, so the measured row height no longer holds.
        // Zero means that it has to be measured again.
        if (width != rowWidth_) {
            rowWidth_ = width;
            rowHeight_ = 0;
        }
        // These repeat the margins and spacings set on the group and list layouts. If one is
        // changed there and not here, the computed positions drift from the real ones and the
        // wrong rows are bound.
        constexpr int groupMargin = 10, groupGap = 10, rowGap = 8;
        int y = 0; // the top of the section's group
        for (const auto& shown : content.sections) {
            const ROMLibrarySection& section = shown.section;
            SectionGroup& group = this->group(section);
            shownSections.insert(section.id);
            const bool expanded = list_.isSectionExpanded(section.id);
            {
                // Without the blocker, setChecked() would emit toggled, and the handler would
                // queue a refresh for a change that no user made.
                const QSignalBlocker still(group.header);
                group.header->setChecked(expanded);
            }
            group.header->setArrowType(expanded ? Qt::DownArrow : Qt::RightArrow);
            const QString heading = qs(section.title + "   " + shown.subtitle);
            if (heading != group.header->text()) group.header->setText(heading);
            auto* groupLayout = static_cast<QVBoxLayout*>(group.group->layout());
            const int rowsTop = y + groupMargin + group.header->sizeHint().height();
            // A collapsed section counts as having no games. Both spacers then get zero height and
            // all its rows are hidden, but they stay in the pool for when it is opened.
            const int count = expanded ? static_cast<int>(shown.items.size()) : 0;
            // A row bound to a game, with the height it takes at the list's width.
            const auto bind = [&](ROMRowView* row, const ROMItem& listed) {
                row->bind(list_.rowState(listed));
                row->setEnabled(rowsEnabled);
                row->setVisible(true);
                // The shared sheet sets fonts and padding, so it has to be applied before the
                // height is measured.
                row->ensurePolished();
                const int height = row->hasHeightForWidth() ? row->heightForWidth(rowWidth_) : row->sizeHint().height();
                // Keeps the smallest height seen, not the latest. The number of rows in sight is
                // worked out from it, so taller rows can overfill the viewport but not leave a gap
                // at its bottom.
                if (rowHeight_ == 0 || height < rowHeight_) rowHeight_ = height;
                return height;
            };
            const auto make = [&](const ROMItem& listed) {
                auto* row = new ROMRowView(list_.rowState(listed), covers_);
                connect(row, &QAbstractButton::clicked, this, [this, row] {
                    // The game is read when the click comes, because the row may have been rebound
                    // many times since it was made. It is copied because the tap can change the
                    // state that the row holds.
                    const ROMItem item = row->row().item;
                    list_.handleLibraryRowTap(item);
                    QMetaObject::invokeMethod(this, [this] { stateChanged(); }, Qt::QueuedConnection);
                });
                groupLayout->insertWidget(groupLayout->indexOf(group.below), row);
                group.rows.push_back(row);
                return row;
            };
            // A game still in sight keeps its row, so the focus and the pointer stay on the game they were on.
            std::map<std::string, ROMRowView*> previous;
            // Hidden rows still carry the game they last showed, so they are skipped: only rows
            // that were on display have a focus or pointer position to preserve.
            for (ROMRowView* row : group.rows)
                if (!row->isHidden()) previous[row->row().item.id.text()] = row;
            std::vector<ROMRowView*> inSight;
            int first = 0, last = 0, builtHeight = 0, span = 0;
            if (count > 0) {
                // Until a height is known, the first game is bound to any row at hand. If that row
                // was showing another game, the loop below binds it again.
                if (rowHeight_ == 0) // measures the row height
                    bind(group.rows.empty() ? make(*shown.items[0]) : group.rows[0], *shown.items[0]);
                // Fixed for this section even if bind() finds a lower row on the way, so the index
                // range and both spacers are computed with the same step.
                span = rowHeight_ + rowGap;
                // With top 1000, bottom 1600, rowsTop 40 and a span of 88, first is 960 / 88 = 10,
                // and last stops at 18 because 40 + 18 * 88 = 1624 is past the bottom: games 10 to
                // 17 get rows. The clamp handles sections out of sight: one below the view starts
                // at 0 and gets no rows, one far above starts at count.
                first = std::clamp((top - rowsTop) / span, 0, count);
                for (last = first; last < count && rowsTop + last * span < bottom;) ++last;
                std::set<ROMRowView*> taken;
                // Rows are handed out in two passes. Games that already have a row claim it first,
                // and the gaps are filled afterwards. In a single pass, a gap near the top could
                // take the row of a game further down.
                inSight.assign(static_cast<std::size_t>(last - first), nullptr);
                for (int at = first; at < last; ++at)
                    if (auto it = previous.find(shown.items[static_cast<std::size_t>(at)]->id.text()); it != previous.end()) {
                        inSight[static_cast<std::size_t>(at - first)] = it->second;
                        taken.insert(it->second);
                    }
                std::size_t spare = 0;
                for (int at = first; at < last; ++at) {
                    const ROMItem& listed = *shown.items[static_cast<std::size_t>(at)];
                    ROMRowView*& row = inSight[static_cast<std::size_t>(at - first)];
                    if (!row) {
                        while (spare < group.rows.size() && taken.count(group.rows[spare])) ++spare;
                        // Prefers a free row of the pool over making one. make() appends to the
                        // pool being searched, but the new row is entered in taken at once, so the
                        // search steps over it later.
                        row = spare < group.rows.size() ? group.rows[spare] : make(listed);
                        taken.insert(row);
                    }
                    // Real heights are summed here, each with the gap above it, since rows with a
                    // two-line title are taller than the assumed span.
                    builtHeight += rowGap + bind(row, listed);
                    shownRows_[listed.id.text()] = row;
                }
                // The layout and the tab order follow the display order; the spare rows wait after them, hidden.
                std::vector<ROMRowView*> order = inSight;
                for (ROMRowView* row : group.rows)
                    if (!taken.count(row)) order.push_back(row);
                const int base = groupLayout->indexOf(group.above) + 1;
                for (std::size_t j = 0; j < order.size(); ++j) {
                    const int at = base + static_cast<int>(j);
                    // Positions before this one are already right, so a row that is in place can
                    // stay. Removing a widget from the layout neither deletes it nor hides it; it
                    // just goes back in at its new index.
                    if (groupLayout->indexOf(order[j]) == at) continue;
                    groupLayout->removeWidget(order[j]);
                    groupLayout->insertWidget(at, order[j]);
                }
                for (std::size_t j = 1; j < inSight.size(); ++j) QWidget::setTabOrder(inSight[j - 1], inSight[j]);
                // The pool now starts with the rows in sight, which is what lets the loop below
                // hide the others by index alone.
                group.rows = std::move(order);
            }
            // Continuing the example with 40 games: 10 * 88 = 880 above and 22 * 88 = 1936 below.
            // The scroll bar thus behaves almost as if all rows existed.
            group.above->changeSize(0, first * span, QSizePolicy::Minimum, QSizePolicy::Fixed);
            group.below->changeSize(0, (count - last) * span, QSizePolicy::Minimum, QSizePolicy::Fixed);
            // Moves on to the next group's top. In the same example, eight rows of 80 plus gaps
            // make 704, so y becomes 40 + 880 + 704 + 1936 + 10 + 10 = 3580.
            y = rowsTop + first * span + builtHeight + (count - last) * span + groupMargin + groupGap;
            // Rows past the ones in sight wait, hidden, for the next scroll or search.
            for (std::size_t i = inSight.size(); i < group.rows.size(); ++i) group.rows[i]->setVisible(false);
            // A spacer doesn't report its new size to the layout, so the cached geometry has to be
            // dropped or the old heights would stay in use.
            groupLayout->invalidate();
            // All groups were taken out at the start, so adding them in content order also applies
            // a changed section order.
            listLayout_->addWidget(group.group);
            group.group->setVisible(true);
        }
    }
    // Groups that this content doesn't name are hidden with their rows and kept for later. In the
    // two label states no section was recorded, so this hides them all.
    for (auto& [id, group] : groups_)
        if (!shownSections.count(id)) group.group->setVisible(false);
    // Takes up the room below a short list, so the groups stay at the top instead of spreading
    // out. The next rebuild removes it with the other items.
    listLayout_->addStretch();
    rebuildingList_ = false;
}

// Null means that the game has no row at the moment: it may be scrolled away, filtered out or in a
// collapsed section, and still be in the library.
ROMRowView* LibraryPanelView::rowFor(const UUID& id) const {
    const auto it = shownRows_.find(id.text());
    return it == shownRows_.end() ? nullptr : it->second;
}

// Reads the list layout and not groups_, so the headers come in display order and hidden groups
// are left out. The stretch has no widget, and the empty-state labels contain no tool button, so
// both are passed over.
std::vector<QToolButton*> LibraryPanelView::sectionHeaders() const {
    std::vector<QToolButton*> headers;
    for (int i = 0; i < listLayout_->count(); ++i) {
        auto* w = listLayout_->itemAt(i)->widget();
        if (!w) continue;
        if (auto* header = w->findChild<QToolButton*>()) headers.push_back(header);
    }
    return headers;
}

} // namespace vestari
