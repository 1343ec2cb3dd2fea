#pragma once
#include <QMessageBox>
#include <QPointer>
#include <QScrollArea>
#include <QSplitter>
#include <QStackedWidget>
#include <QWidget>

#include <array>

#include "platform/Signal.h"
#include "views/archive/ArchiveInspector.h"
#include "views/archive/ArchivePane.h"
#include "views/archive/ArchiveSidebar.h"
#include "views/archive/ArchiveToolbar.h"
#include "views/archive/CuratedGameCover.h"
#include "views/archive/LaunchCheckSheet.h"

namespace vestari {

class CuratedArchiveModel;
class MainLoop;

// The library browser: the toolbar over a splitter of the sidebar, the detail pane of the selected section
// and the inspector column; the launch-check sheet and the delete alert while the model asks for them.
// Everything it shows is read from the model; its coming on screen and going away start and end the
// model's showing, which starts from its first state each time.
class CuratedArchiveView final : public QWidget {
    Q_OBJECT
public:
    CuratedArchiveView(CuratedArchiveModel& model, MainLoop& loop, QWidget* parent = nullptr);
    ~CuratedArchiveView() override;

    CuratedArchiveModel& model() const { return model_; }
    ArchiveToolbar* toolbar() const { return toolbar_; }
    ArchiveSidebar* sidebar() const { return sidebar_; }
    QSplitter* splitter() const { return splitter_; }
    QStackedWidget* detail() const { return detail_; }
    // The scroll area of a section and the pane inside it.
    QScrollArea* scrollArea(ArchiveSection section) const;
    ArchivePane* pane(ArchiveSection section) const;
    ArchiveInspector* inspector() const { return inspector_; }
    // Present only while the model holds a launch candidate / an entry awaiting deletion.
    LaunchCheckSheet* launchCheckSheet() const { return sheet_; }
    QMessageBox* deleteAlert() const { return alert_; }
    // The outer scroll area around the toolbar and the columns: it scrolls only where the view is smaller than
    // they can be.
    QScrollArea* frameScroll() const { return frameScroll_; }
    // The smallest window that shows the frame at its design size for the current state; the window keeps it
    // where its screen has room for it.
    QSize designMinimumSize() const { return designMinimum_; }
    // Re-reads the model now (changes are otherwise gathered into one refresh per event-loop turn).
    void refreshNow();

Q_SIGNALS:
    // The design minimum changed.
    void minimumSizeChanged(QSize size);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void applyAppearance();
    void scheduleRefresh();
    void syncInspectorColumn();
    void syncLaunchCheckSheet();
    void syncDeleteAlert();
    void closeLaunchCheckSheet();
    void closeDeleteAlert();

    CuratedArchiveModel& model_;
    CuratedGameCoverLoader covers_;
    QPointer<QScrollArea> frameScroll_;
    QPointer<ArchiveToolbar> toolbar_;
    QPointer<QSplitter> splitter_;
    QPointer<ArchiveSidebar> sidebar_;
    QPointer<QStackedWidget> detail_;
    std::array<QPointer<QScrollArea>, 5> scrollAreas_;
    std::array<QPointer<ArchivePane>, 5> panes_;
    QPointer<ArchiveInspector> inspector_;
    QPointer<LaunchCheckSheet> sheet_;
    std::string sheetGameID_;
    QPointer<QMessageBox> alert_;
    std::string alertGameID_;
    QPointer<QWidget> watchedWindow_;
    Signal<>::Connection changes_;
    bool refreshPending_ = false;
    bool syncingSplitter_ = false;
    QSize designMinimum_;
};

} // namespace vestari
