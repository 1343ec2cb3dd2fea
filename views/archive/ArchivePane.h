#pragma once
#include <QWidget>

namespace vestari {

class MacCuratedArchiveModel;
class MacCuratedGameCoverLoader;

// What every view of one browser shares: its model and the cover loader of its covers.
struct MacArchiveViewContext {
    MacCuratedArchiveModel& model;
    MacCuratedGameCoverLoader& covers;
};

// A pane or column of the library browser. It keeps no state of its own beyond hover and covers: the frame
// calls refresh() after every change of the model, and the pane re-reads what it shows.
class MacArchivePane : public QWidget {
public:
    MacArchivePane(MacArchiveViewContext context, QWidget* parent) : QWidget(parent), context_(context) {}
    virtual void refresh() = 0;

protected:
    MacArchiveViewContext context_;
};

} // namespace vestari
