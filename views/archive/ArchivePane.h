#pragma once
#include <QWidget>

namespace vestari {

class CuratedArchiveModel;
class CuratedGameCoverLoader;

// What every view of one browser shares: its model and the cover loader of its covers.
struct ArchiveViewContext {
    CuratedArchiveModel& model;
    CuratedGameCoverLoader& covers;
};

// A pane or column of the library browser. It keeps no state of its own beyond hover and covers: the frame
// calls refresh() after every change of the model, and the pane re-reads what it shows.
class ArchivePane : public QWidget {
public:
    ArchivePane(ArchiveViewContext context, QWidget* parent) : QWidget(parent), context_(context) {}
    virtual void refresh() = 0;

protected:
    ArchiveViewContext context_;
};

} // namespace vestari
