#include "views/sidebar/LibraryViews.h"

#include <QHBoxLayout>
#include <QImage>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include "views/sidebar/CoverImageLoader.h"
#include "views/sidebar/LibraryImportModel.h"

namespace vestari {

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

QWidget* transparent(QWidget* w) {
    w->setAttribute(Qt::WA_TransparentForMouseEvents);
    return w;
}
} // namespace

// MARK: - Covers

std::optional<QPixmap> CoverPixmapCache::pixmap(const GameCoverThumbnailModel& model, std::function<void()> ready) {
    const auto plain = model.untokenisedCoverURL();
    if (!plain || !loader_) return std::nullopt;
    const std::string key = plain->absoluteString();
    if (auto it = pixmaps_.find(key); it != pixmaps_.end()) {
        if (it->second.isNull()) return std::nullopt; // failed before: placeholder, no retry
        return it->second;
    }
    const auto request = model.coverURL();
    if (!request || !GameCoverThumbnailModel::isLoadableCoverURL(*request)) return std::nullopt;
    auto& waiters = waiting_[key];
    waiters.push_back(std::move(ready));
    if (waiters.size() > 1) return std::nullopt;
    std::weak_ptr<int> alive = alive_;
    loader_->load(*request, [this, alive, key](std::optional<Bytes> bytes) {
        if (alive.expired()) return;
        QPixmap picture;
        if (bytes) picture.loadFromData(bytes->data(), static_cast<uint>(bytes->size()));
        pixmaps_[key] = picture;
        auto callbacks = std::move(waiting_[key]);
        waiting_.erase(key);
        for (auto& callback : callbacks)
            if (callback) callback();
    });
    return std::nullopt;
}

GameCoverThumbnailView::GameCoverThumbnailView(GameCoverThumbnailModel model, CoverPixmapCache* cache, QWidget* parent)
    : QWidget(parent), model_(std::move(model)), cache_(cache) {
    setFixedSize(static_cast<int>(model_.width), static_cast<int>(model_.height));
    setAccessibleName(qs(library_badges::coverAccessibilityLabel(model_.title)));
    resolvePicture();
}

void GameCoverThumbnailView::resolvePicture() {
    if (model_.cachedCoverURL) {
        QImage image;
        if (image.load(QString::fromStdString(model_.cachedCoverURL->string()))) {
            picture_ = QPixmap::fromImage(image);
            return;
        }
    }
    if (!cache_) return;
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

void paint_game_cover(QPainter& p, const QRectF& r, const GameCoverThumbnailModel& model, const QPixmap& picture) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), 7, 7);
    QColor fill = model.console ? library_color(library_badges::consoleColor(*model.console)) : QColor(142, 142, 147);
    fill.setAlphaF(0.28);
    p.fillPath(shape, fill);
    p.setClipPath(shape);
    if (!picture.isNull()) {
        // Fill the frame keeping the picture's aspect; the clip cuts the overflow.
        const QSize frame = r.size().toSize();
        const QSize scaled = picture.size().scaled(frame, Qt::KeepAspectRatioByExpanding);
        p.drawPixmap(QRect(QPoint(static_cast<int>(r.left()) + (frame.width() - scaled.width()) / 2,
                                  static_cast<int>(r.top()) + (frame.height() - scaled.height()) / 2),
                           scaled),
                     picture);
    } else {
        // A small game pad drawn at 0.38 of the shorter side.
        const double s = library_badges::coverPlaceholderSymbolSize(r.width(), r.height());
        const QRectF pad(r.center().x() - s / 2, r.center().y() - s * 0.3, s, s * 0.6);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(255, 255, 255, static_cast<int>(255 * 0.72)));
        p.drawRoundedRect(pad, s * 0.25, s * 0.25);
        p.setBrush(fill.darker(200));
        p.drawEllipse(QPointF(pad.left() + s * 0.27, pad.center().y()), s * 0.09, s * 0.09);
        p.drawEllipse(QPointF(pad.right() - s * 0.27, pad.center().y()), s * 0.09, s * 0.09);
    }
    p.setClipping(false);
    p.setPen(QPen(QColor(255, 255, 255, static_cast<int>(255 * 0.12)), 1));
    p.setBrush(Qt::NoBrush);
    p.drawPath(shape);
    p.restore();
}

// MARK: - Badges and rows

LibraryBadgeLabel::LibraryBadgeLabel(const QString& text, const QColor& color, int fontPointSize, QWidget* parent)
    : QLabel(text, parent) {
    setStyleSheet(QString("QLabel { color: white; background: %1; border-radius: 5px; padding: 3px 7px; font-weight: bold; "
                          "font-size: %2pt; }")
                      .arg(color.name())
                      .arg(fontPointSize));
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
}

ROMRowView::ROMRowView(const LibraryListModel::RowState& row, CoverPixmapCache* covers, QWidget* parent)
    : QAbstractButton(parent), row_(row) {
    setObjectName(qs("ROMRow-" + row.item.id.text()));
    setCursor(Qt::PointingHandCursor);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(10);
    layout->setAlignment(Qt::AlignTop);
    if (row.isManaging) {
        auto* mark = new QLabel(row.isMarkedForBatchAction ? QString::fromUtf8("\u25C9") : QString::fromUtf8("\u25CB"));
        mark->setObjectName("SelectionMark");
        mark->setFixedSize(22, 24);
        mark->setStyleSheet(row.isMarkedForBatchAction ? "color: #0a84ff; font-size: 18pt;" : "color: #8e8e93; font-size: 18pt;");
        layout->addWidget(transparent(mark), 0, Qt::AlignTop);
    }
    const auto& item = row.item;
    layout->addWidget(transparent(new GameCoverThumbnailView(
                          GameCoverThumbnailModel::forItem(item, row.cachedCoverURL, row.coverAccessToken), covers)),
                      0, Qt::AlignTop);

    auto* column = new QVBoxLayout;
    column->setSpacing(8);
    auto* badges = new QHBoxLayout;
    badges->setSpacing(8);
    badges->addWidget(transparent(new LibraryBadgeLabel(qs(std::string(console_kind::displayName(item.console))),
                                                        library_color(library_badges::consoleColor(item.console)), 9)));
    if (item.isFavorite) {
        auto* star = new QLabel(QString::fromUtf8("\u2605"));
        star->setStyleSheet("color: #ffcc00; font-weight: bold;");
        badges->addWidget(transparent(star));
    }
    badges->addStretch();
    column->addLayout(badges);
    auto* title = new QLabel(qs(item.title));
    title->setObjectName("ROMRowTitle");
    title->setWordWrap(true);
    title->setMaximumHeight(title->fontMetrics().lineSpacing() * 2 + 2);
    title->setStyleSheet("color: white; font-weight: 600;");
    column->addWidget(transparent(title));
    auto* detail = new QLabel(qs(library_badges::rowDetail(item)));
    detail->setObjectName("ROMRowDetail");
    const int alpha = static_cast<int>(255 * library_badges::rowDetailOpacity(row.isSelected, row.isMarkedForBatchAction));
    detail->setStyleSheet(QString("color: rgba(255,255,255,%1);").arg(alpha));
    column->addWidget(transparent(detail));
    auto* chips = new QHBoxLayout;
    chips->setSpacing(6);
    chips->addWidget(transparent(new LibraryBadgeLabel(qs(std::string(library_badges::compatibilityTitle(item.compatibilityStatus))),
                                                       library_color(library_badges::compatibilityColor(item.compatibilityStatus)), 8)));
    auto mini = [&](const char* text) {
        auto* chip = new QLabel(text);
        chip->setStyleSheet("color: rgba(235,235,245,0.6); background: rgba(255,255,255,0.06); border-radius: 5px; "
                            "padding: 3px 7px; font-size: 8pt; font-weight: 600;");
        chips->addWidget(transparent(chip));
    };
    if (row.hasBatterySave) mini("Battery");
    if (row.hasSaveState) mini("State");
    chips->addStretch();
    column->addLayout(chips);
    layout->addLayout(column, 1);
}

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

// MARK: - Panel

LibraryPanelView::LibraryPanelView(LibraryListModel& list, LibraryImportModel& importer, LibraryViewState& state,
                                   CoverPixmapCache* covers, QWidget* parent)
    : QWidget(parent), list_(list), importer_(importer), state_(state), covers_(covers) {
    setObjectName("LibraryPanel");
    setStyleSheet("#LibraryPanel { background: #1c1e24; } QLabel { color: white; }");
    setAttribute(Qt::WA_StyledBackground);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(10);

    auto* header = new QHBoxLayout;
    auto* title = new QLabel("Library");
    title->setStyleSheet("color: white; font-size: 16pt; font-weight: bold;");
    countLabel_ = new QLabel;
    countLabel_->setObjectName("LibraryCountLabel");
    countLabel_->setStyleSheet("color: rgba(255,255,255,0.72);");
    header->addWidget(title);
    header->addWidget(countLabel_);
    header->addStretch();
    manageButton_ = new QPushButton;
    manageButton_->setObjectName("ManageLibraryButton");
    deleteButton_ = new QPushButton("Delete");
    deleteButton_->setObjectName("DeleteSelectedButton");
    importButton_ = new QPushButton("Import");
    importButton_->setObjectName("ImportROMButton");
    redownloadButton_ = new QPushButton("Re-download");
    redownloadButton_->setObjectName("RedownloadSelectedButton");
    redownloadButton_->setProperty("symbol", "arrow.clockwise");
    redownloadButton_->hide();
    header->addWidget(manageButton_);
    header->addWidget(deleteButton_);
    header->addWidget(redownloadButton_);
    header->addWidget(importButton_);
    header_ = header;
    layout->addLayout(header);

    searchRow_ = new QWidget;
    searchRow_->setObjectName("LibrarySearchRow");
    searchRow_->setStyleSheet("#LibrarySearchRow { background: rgba(255,255,255,0.06); border-radius: 8px; }");
    searchRow_->setAttribute(Qt::WA_StyledBackground);
    searchRow_->setMinimumHeight(34);
    auto* search = new QHBoxLayout(searchRow_);
    search->setContentsMargins(10, 0, 10, 0);
    search->setSpacing(8);
    auto* glass = new QLabel(QString::fromUtf8("\u2315"));
    glass->setStyleSheet("color: rgba(235,235,245,0.6);");
    searchField_ = new QLineEdit;
    searchField_->setObjectName("LibrarySearchField");
    searchField_->setPlaceholderText(LibraryListModel::searchPlaceholder);
    searchField_->setFrame(false);
    searchField_->setStyleSheet("QLineEdit { background: transparent; color: white; }");
    clearButton_ = new QToolButton;
    clearButton_->setText(QString::fromUtf8("\u2715"));
    clearButton_->setToolTip(LibraryListModel::clearSearchHelp);
    clearButton_->setAutoRaise(true);
    search->addWidget(glass);
    search->addWidget(searchField_, 1);
    search->addWidget(clearButton_);
    layout->addWidget(searchRow_);

    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setStyleSheet("QScrollArea { background: transparent; } QScrollArea > QWidget > QWidget { background: transparent; }");
    listContent_ = new QWidget;
    listLayout_ = new QVBoxLayout(listContent_);
    listLayout_->setContentsMargins(0, 0, 0, 0);
    listLayout_->setSpacing(10);
    scroll->setWidget(listContent_);
    layout->addWidget(scroll, 1);

    connect(searchField_, &QLineEdit::textChanged, this, [this](const QString& text) {
        list_.setSearchText(text.toStdString());
        refresh();
    });
    connect(clearButton_, &QToolButton::clicked, this, [this] { searchField_->clear(); });
    connect(importButton_, &QPushButton::clicked, this, [this] {
        importer_.beginROMImport();
        stateChanged();
    });
    connect(manageButton_, &QPushButton::clicked, this, [this] {
        state_.isManagingLibrary = !state_.isManagingLibrary;
        if (!state_.isManagingLibrary) state_.selectedLibraryItemIDs.clear();
        stateChanged();
    });
    connect(redownloadButton_, &QPushButton::clicked, this, [this] {
        if (redownload_) redownload_();
        stateChanged();
    });
    connect(deleteButton_, &QPushButton::clicked, this, [this] {
        if (state_.selectedLibraryItemIDs.empty()) return;
        if (onRequestBatchDelete_) onRequestBatchDelete_();
    });
    refresh();
}

void LibraryPanelView::setRedownloadAction(std::function<bool()> applies, std::function<void()> run) {
    redownloadApplies_ = std::move(applies);
    redownload_ = std::move(run);
    refresh();
}

void LibraryPanelView::addHeaderAccessory(QWidget* accessory) {
    header_->insertWidget(header_->indexOf(importButton_), accessory);
}

void LibraryPanelView::stateChanged() {
    if (onStateChanged_) onStateChanged_();
    else refresh();
}

void LibraryPanelView::refresh() {
    const std::string search = state_.localROMSearchText;
    if (searchField_->text().toStdString() != search) {
        const QSignalBlocker block(searchField_);
        searchField_->setText(qs(search));
    }
    countLabel_->setText(qs(list_.localROMLibraryCountText()));
    clearButton_->setVisible(list_.showsSearchClearButton());
    manageButton_->setText(state_.isManagingLibrary ? "Done" : "Select");
    deleteButton_->setVisible(state_.isManagingLibrary);
    deleteButton_->setEnabled(!state_.selectedLibraryItemIDs.empty());
    redownloadButton_->setVisible(state_.isManagingLibrary && redownload_);
    redownloadButton_->setEnabled(redownloadApplies_ && redownloadApplies_());

    while (auto* child = listLayout_->takeAt(0)) {
        delete child->widget();
        delete child;
    }
    const auto listState = list_.listState();
    searchRow_->setVisible(listState != LibraryListModel::ListState::emptyLibrary);
    if (listState == LibraryListModel::ListState::emptyLibrary) {
        auto* title = new QLabel(LibraryListModel::emptyLibraryTitle);
        title->setObjectName("EmptyLibraryTitle");
        title->setStyleSheet("color: white; font-weight: 600;");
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
        for (const auto& section : list_.romLibrarySections()) {
            auto* group = new QWidget;
            group->setObjectName(qs("Section-" + section.id));
            group->setAttribute(Qt::WA_StyledBackground);
            group->setStyleSheet(qs("#Section-" + section.id) + " { background: rgba(255,255,255,0.045); border-radius: 8px; }");
            auto* groupLayout = new QVBoxLayout(group);
            groupLayout->setContentsMargins(10, 10, 10, 10);
            groupLayout->setSpacing(8);

            const bool expanded = list_.isSectionExpanded(section.id);
            auto* header = new QToolButton;
            header->setObjectName(qs("SectionHeader-" + section.id));
            header->setProperty("sectionID", qs(section.id));
            header->setCheckable(true);
            header->setChecked(expanded);
            header->setArrowType(expanded ? Qt::DownArrow : Qt::RightArrow);
            header->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
            header->setAutoRaise(true);
            header->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
            header->setText(qs(section.title + "   " + library_badges::sectionSubtitle(section)));
            const QColor badge = library_color(library_badges::sectionBadgeColor(section));
            header->setStyleSheet(QString("QToolButton { color: white; font-weight: 600; text-align: left; background: transparent; border: none; border-left: 4px solid %1; "
                                          "padding-left: 6px; }")
                                      .arg(badge.name()));
            const std::string id = section.id;
            connect(header, &QToolButton::toggled, this, [this, id](bool on) {
                list_.setSectionExpanded(id, on);
                QMetaObject::invokeMethod(this, [this] { refresh(); }, Qt::QueuedConnection);
            });
            groupLayout->addWidget(header);
            if (expanded) {
                for (const ROMItem& item : section.items) {
                    auto* row = new ROMRowView(list_.rowState(item), covers_);
                    row->setEnabled(rowsEnabled);
                    connect(row, &QAbstractButton::clicked, this, [this, item] {
                        list_.handleLibraryRowTap(item);
                        QMetaObject::invokeMethod(this, [this] { stateChanged(); }, Qt::QueuedConnection);
                    });
                    groupLayout->addWidget(row);
                }
            }
            listLayout_->addWidget(group);
        }
    }
    listLayout_->addStretch();
}

ROMRowView* LibraryPanelView::rowFor(const UUID& id) const {
    return listContent_->findChild<ROMRowView*>(qs("ROMRow-" + id.text()));
}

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
