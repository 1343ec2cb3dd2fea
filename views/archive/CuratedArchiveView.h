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

class MacCuratedArchiveModel;
class MainLoop;

// The library browser: the toolbar over a splitter of the sidebar, the detail pane of the selected section
// and the inspector column; the launch-check sheet and the delete alert while the model asks for them.
// Everything it shows is read from the model; its coming on screen and going away start and end the
// model's showing, which starts from its first state each time.
class MacCuratedArchiveView final : public QWidget {
    Q_OBJECT
public:
    MacCuratedArchiveView(MacCuratedArchiveModel& model, MainLoop& loop, QWidget* parent = nullptr);
    ~MacCuratedArchiveView() override;

    MacCuratedArchiveModel& model() const { return model_; }
    MacArchiveToolbar* toolbar() const { return toolbar_; }
    MacArchiveSidebar* sidebar() const { return sidebar_; }
    QSplitter* splitter() const { return splitter_; }
    QStackedWidget* detail() const { return detail_; }
    // The scroll area of a section and the pane inside it.
    QScrollArea* scrollArea(MacArchiveSection section) const;
    MacArchivePane* pane(MacArchiveSection section) const;
    MacArchiveInspector* inspector() const { return inspector_; }
    // Present only while the model holds a launch candidate / an entry awaiting deletion.
    MacLaunchCheckSheet* launchCheckSheet() const { return sheet_; }
    QMessageBox* deleteAlert() const { return alert_; }
    // Re-reads the model now (changes are otherwise gathered into one refresh per event-loop turn).
    void refreshNow();

Q_SIGNALS:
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

    MacCuratedArchiveModel& model_;
    MacCuratedGameCoverLoader covers_;
    QPointer<MacArchiveToolbar> toolbar_;
    QPointer<QSplitter> splitter_;
    QPointer<MacArchiveSidebar> sidebar_;
    QPointer<QStackedWidget> detail_;
    std::array<QPointer<QScrollArea>, 5> scrollAreas_;
    std::array<QPointer<MacArchivePane>, 5> panes_;
    QPointer<MacArchiveInspector> inspector_;
    QPointer<MacLaunchCheckSheet> sheet_;
    std::string sheetGameID_;
    QPointer<QMessageBox> alert_;
    std::string alertGameID_;
    QPointer<QWidget> watchedWindow_;
    Signal<>::Connection changes_;
    bool refreshPending_ = false;
    bool syncingSplitter_ = false;
};

} // namespace vestari
