#include "views/archive/CuratedArchiveView.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QSplitter>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "views/archive/ArchiveStyle.h"
#include "views/archive/ArchiveDownloadsContent.h"
#include "views/archive/ArchiveInspector.h"
#include "views/archive/ArchiveLibraryContent.h"
#include "views/archive/ArchiveRecentContent.h"
#include "views/archive/ArchiveRuntimesContent.h"
#include "views/archive/ArchiveSettingsContent.h"
#include "views/archive/ArchiveSidebar.h"
#include "views/archive/ArchiveToolbar.h"
#include "views/archive/ArchiveToolbarModel.h"
#include "views/archive/ArchiveWidgets.h"
#include "views/archive/CuratedArchiveModel.h"
#include "views/archive/LaunchCheckSheet.h"

namespace vestari {

namespace {

constexpr int sectionIndex(ArchiveSection section) { return static_cast<int>(section); }

ArchivePane* makePane(ArchiveSection section, ArchiveViewContext context, QWidget* parent) {
    switch (section) {
    case ArchiveSection::library: return new ArchiveLibraryContent(context, parent);
    case ArchiveSection::continuePlaying: return new ArchiveRecentContent(context, parent);
    case ArchiveSection::downloads: return new ArchiveDownloadsContent(context, parent);
    case ArchiveSection::runtimes: return new ArchiveRuntimesContent(context, parent);
    case ArchiveSection::settings: return new ArchiveSettingsContent(context, parent);
    }
    return nullptr;
}

// Forgets the presented sheet or alert first, so that its own closing reports nothing, then closes it.
template <class Dialog> void close_presented(QPointer<Dialog>& presented, std::string& gameID) {
    QPointer<Dialog> dialog = presented;
    presented = nullptr;
    gameID.clear();
    if (!dialog) return;
    dialog->hide();
    dialog->deleteLater();
}

void fillWith(QWidget* widget, const QColor& colour) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, colour);
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
}

} // namespace

CuratedArchiveView::CuratedArchiveView(CuratedArchiveModel& model, MainLoop& loop, QWidget* parent)
    : QWidget(parent), model_(model), covers_(loop) {
    setObjectName("CuratedArchiveView");
    setAutoFillBackground(true);
    // First, so that the parts read their colours from the application's appearance.
    applyAppearance();
    const ArchiveViewContext context{model_, covers_};
    // Toolbar and columns in a frame that scrolls where the window is smaller than they can be.
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    frameScroll_ = new QScrollArea(this);
    frameScroll_->setObjectName("ArchiveFrameScroll");
    frameScroll_->setFrameShape(QFrame::NoFrame);
    frameScroll_->setWidgetResizable(true);
    frameScroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    frameScroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    outer->addWidget(frameScroll_);
    auto* frame = new QWidget();
    frame->setObjectName("ArchiveFrame");
    auto* column = new QVBoxLayout(frame);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    toolbar_ = new ArchiveToolbar(context, frame);
    column->addWidget(toolbar_);

    splitter_ = new QSplitter(Qt::Horizontal, frame);
    splitter_->setObjectName("ArchiveSplitter");
    splitter_->setChildrenCollapsible(false);
    column->addWidget(splitter_, 1);

    sidebar_ = new ArchiveSidebar(context, splitter_);
    sidebar_->setMinimumWidth(ArchiveFrameMetrics::sidebarMinimumWidth);
    sidebar_->setMaximumWidth(ArchiveFrameMetrics::sidebarMaximumWidth);
    splitter_->addWidget(sidebar_);

    detail_ = new QStackedWidget(splitter_);
    detail_->setObjectName("ArchiveDetail");
    for (ArchiveSection section : archive_section::allCases()) {
        auto* scroll = new QScrollArea(detail_);
        scroll->setObjectName("ArchiveScroll-" + QString::fromUtf8(archive_section::rawValue(section).data()));
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        auto* page = new QWidget();
        page->setObjectName("ArchivePage");
        auto* stack = new QVBoxLayout(page);
        stack->setContentsMargins(30, 26, 30, 26);
        stack->setSpacing(22);
        stack->addWidget(new ArchivePageHeader(archive_page_header_text(section), page));
        ArchivePane* pane = makePane(section, context, page);
        stack->addWidget(pane, 1);
        scroll->setWidget(page);
        detail_->addWidget(scroll);
        scrollAreas_[sectionIndex(section)] = scroll;
        panes_[sectionIndex(section)] = pane;
    }
    splitter_->addWidget(detail_);

    inspector_ = new ArchiveInspector(context, splitter_);
    inspector_->setMinimumWidth(ArchiveFrameMetrics::inspectorMinimumWidth);
    inspector_->setMaximumWidth(ArchiveFrameMetrics::inspectorMaximumWidth);
    splitter_->addWidget(inspector_);
    splitter_->setStretchFactor(0, 0);
    splitter_->setStretchFactor(1, 1);
    splitter_->setStretchFactor(2, 0);
    // The inspector alone may be dragged shut; that is the user closing it.
    splitter_->setCollapsible(2, true);
    splitter_->setSizes({ArchiveFrameMetrics::sidebarIdealWidth, 600, ArchiveFrameMetrics::inspectorIdealWidth});
    connect(splitter_, &QSplitter::splitterMoved, this, [this] {
        if (syncingSplitter_ || splitter_->sizes().value(2) > 0) return;
        if (model_.inspectorPresentation()) model_.setInspectorPresentation(false);
    });

    frameScroll_->setWidget(frame);
    // A control that takes the keyboard focus comes into view, in every scroll area around it.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        if (!now || !isAncestorOf(now)) return;
        auto* items = qobject_cast<QAbstractItemView*>(now);
        if (items && items->currentIndex().isValid()) items->scrollTo(items->currentIndex());
        else archive_bring_into_view(now);
    });

    applyAppearance();
    changes_ = model_.stateChanged.connect([this] { scheduleRefresh(); });
    refreshNow();
}

void CuratedArchiveView::applyAppearance() {
    // The browser keeps the application's appearance, not the dark one of the game workspace it sits in: every
    // role is set, so none is taken from the parent.
    QPalette own = QApplication::palette();
    for (int group = 0; group < QPalette::NColorGroups; ++group)
        for (int role = 0; role < QPalette::NColorRoles; ++role) {
            const auto g = static_cast<QPalette::ColorGroup>(group);
            const auto r = static_cast<QPalette::ColorRole>(role);
            own.setColor(g, r, own.color(g, r));
        }
    setPalette(own);
    if (!detail_) return;
    const QColor background = archive_style::detailBackground(this);
    fillWith(detail_, background);
    for (QScrollArea* scroll : scrollAreas_) {
        fillWith(scroll->viewport(), background);
        fillWith(scroll->widget(), background);
    }
}

void CuratedArchiveView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Light and dark follow the application's palette as it changes; as a window the view is told itself.
    if (event->type() == QEvent::ApplicationPaletteChange) applyAppearance();
}

bool CuratedArchiveView::eventFilter(QObject* watched, QEvent* event) {
    // Inside a window only the window is told, and an own palette takes no change from its parent.
    if (watched == watchedWindow_ && event->type() == QEvent::ApplicationPaletteChange) applyAppearance();
    return QWidget::eventFilter(watched, event);
}

CuratedArchiveView::~CuratedArchiveView() {
    changes_.disconnect();
    closeLaunchCheckSheet();
    closeDeleteAlert();
    // The children cancel their cover loads as they go: they go now, while the loader still exists, not after the
    // members, as QWidget's destructor would have them.
    qDeleteAll(findChildren<QWidget*>(Qt::FindDirectChildrenOnly));
}

QScrollArea* CuratedArchiveView::scrollArea(ArchiveSection section) const {
    return scrollAreas_[sectionIndex(section)];
}

ArchivePane* CuratedArchiveView::pane(ArchiveSection section) const { return panes_[sectionIndex(section)]; }

void CuratedArchiveView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    QWidget* host = window();
    if (host != this && host != watchedWindow_) {
        if (watchedWindow_) watchedWindow_->removeEventFilter(this);
        watchedWindow_ = host;
        host->installEventFilter(this);
    }
    // A window coming back from the dock is no new showing.
    if (event->spontaneous()) return;
    model_.appear();
    refreshNow();
}

void CuratedArchiveView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (event->spontaneous()) return;
    model_.disappear();
    closeLaunchCheckSheet();
    closeDeleteAlert();
}

void CuratedArchiveView::scheduleRefresh() {
    if (refreshPending_) return;
    refreshPending_ = true;
    QMetaObject::invokeMethod(this, [this] {
        if (refreshPending_) refreshNow();
    }, Qt::QueuedConnection);
}

void CuratedArchiveView::refreshNow() {
    refreshPending_ = false;
    const ArchiveSection section = model_.state().selectedSection;
    if (detail_->currentIndex() != sectionIndex(section)) detail_->setCurrentIndex(sectionIndex(section));
    toolbar_->refresh();
    sidebar_->refresh();
    // Only the pane on show reads the model: another is read when its section comes up, which is a change
    // that brings this refresh.
    panes_[sectionIndex(section)]->refresh();
    syncInspectorColumn();
    const QSize minimum(ArchiveFrameMetrics::minimumWidth(model_), ArchiveFrameMetrics::minimumHeight);
    if (designMinimum_ != minimum) {
        designMinimum_ = minimum;
        Q_EMIT minimumSizeChanged(minimum);
    }
    if (model_.isShown()) {
        syncLaunchCheckSheet();
        syncDeleteAlert();
    }
}

void CuratedArchiveView::syncInspectorColumn() {
    const bool shows = model_.inspectorPresentation();
    syncingSplitter_ = true;
    if (shows) {
        inspector_->refresh();
        inspector_->setVisible(true);
        QList<int> sizes = splitter_->sizes();
        if (sizes.value(2) == 0) {
            // Dragged shut before: open it at its ideal width, taken from the detail pane.
            const int ideal = ArchiveFrameMetrics::inspectorIdealWidth;
            sizes[1] = std::max(0, sizes[1] - ideal);
            sizes[2] = ideal;
            splitter_->setSizes(sizes);
        }
    } else {
        inspector_->setVisible(false);
    }
    syncingSplitter_ = false;
}

void CuratedArchiveView::syncLaunchCheckSheet() {
    const auto& candidate = model_.state().launchCandidate;
    if (!candidate) {
        closeLaunchCheckSheet();
        return;
    }
    if (sheet_ && sheetGameID_ == candidate->id()) return;
    closeLaunchCheckSheet();
    auto* sheet = new LaunchCheckSheet(
        *candidate, model_.inputs().controllerStatus, [this] { model_.launchCheckShowRuntimeHelp(); },
        [this] { model_.launchCheckLaunch(); }, this);
    sheet->setWindowModality(Qt::WindowModal);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    // Closing the sheet by any means clears the candidate; a candidate cleared first closes the sheet.
    connect(sheet, &QDialog::finished, this, [this, sheet] {
        if (sheet_ != sheet) return;
        sheet_ = nullptr;
        sheetGameID_.clear();
        if (model_.state().launchCandidate) model_.dismissLaunchCheck();
    });
    sheet_ = sheet;
    sheetGameID_ = candidate->id();
    sheet->open();
}

void CuratedArchiveView::closeLaunchCheckSheet() { close_presented(sheet_, sheetGameID_); }

void CuratedArchiveView::syncDeleteAlert() {
    const auto& pending = model_.state().pendingDeleteGame;
    if (!pending) {
        closeDeleteAlert();
        return;
    }
    if (alert_ && alertGameID_ == pending->id()) return;
    closeDeleteAlert();
    auto* alert = new QMessageBox(this);
    alert->setObjectName("ArchiveDeleteAlert");
    alert->setIcon(QMessageBox::Warning);
    alert->setWindowTitle("删除本地副本？");
    // Titles come from the server and the library: never read as markup.
    alert->setTextFormat(Qt::PlainText);
    alert->setText("删除本地副本？");
    alert->setInformativeText(QString::fromStdString(CuratedArchiveModel::deleteMessage(*pending)));
    if (auto* informative = alert->findChild<QLabel*>("qt_msgbox_informativelabel"))
        informative->setTextFormat(Qt::PlainText);
    QPushButton* cancel = alert->addButton("取消", QMessageBox::RejectRole);
    QPushButton* destroy = alert->addButton("删除", QMessageBox::DestructiveRole);
    destroy->setObjectName("ArchiveDeleteConfirmButton");
    cancel->setObjectName("ArchiveDeleteCancelButton");
    alert->setDefaultButton(cancel);
    alert->setEscapeButton(cancel);
    alert->setWindowModality(Qt::WindowModal);
    alert->setAttribute(Qt::WA_DeleteOnClose);
    connect(alert, &QMessageBox::finished, this, [this, alert, destroy] {
        if (alert_ != alert) return;
        alert_ = nullptr;
        alertGameID_.clear();
        if (!model_.state().pendingDeleteGame) return;
        if (alert->clickedButton() == destroy) model_.confirmDelete();
        else model_.dismissDelete();
    });
    alert_ = alert;
    alertGameID_ = pending->id();
    alert->open();
}

void CuratedArchiveView::closeDeleteAlert() { close_presented(alert_, alertGameID_); }

} // namespace vestari
