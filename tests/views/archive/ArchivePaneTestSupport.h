#pragma once
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLayout>
#include <QTest>

#include <memory>
#include <string>
#include <vector>

#include "app/QtTestApplication.h"
#include "platform/Clock.h"
#include "platform/MainLoop.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "support/TestSupport.h"
#include "views/archive/ArchiveTestSupport.h"
#include "views/archive/ArchivePane.h"
#include "views/archive/CuratedArchiveModel.h"
#include "views/archive/CuratedGameCover.h"

namespace vestari::testing {

// A browser model over the real defaults file of a temporary configuration folder, shown, with a cover loader:
// what the frame hands a pane.
class ArchivePaneTest : public ::testing::Test, protected QtFirst {
protected:
    TempDir config;
    ScopedEnv xdg{"XDG_CONFIG_HOME", config.path().string()};
    UserDefaults defaults{UserDefaults::defaultFilePath()};
    ManualClock clock;
    ManualMainLoop loop{clock};
    NotificationCenter center;
    ArchiveCallRecorder recorder;
    std::optional<std::string> platform;
    std::string search;
    CuratedArchiveInputs inputs;
    std::unique_ptr<CuratedArchiveModel> model;
    CuratedGameCoverLoader covers{loop};

    CuratedArchiveModel& shown() {
        model = std::make_unique<CuratedArchiveModel>(inputs, CuratedArchiveBindings{&platform, &search},
                                                         recorder.callbacks(), defaults, loop, center,
                                                         [] { return Date::fromUnix(1'700'000'000); });
        model->appear();
        loop.runPending();
        return *model;
    }
    ArchiveViewContext context() { return {*model, covers}; }

    // A pane on the offscreen screen, laid out, as the frame shows it.
    template <class Pane>
    std::unique_ptr<Pane> showPane() {
        auto pane = std::make_unique<Pane>(context());
        pane->resize(900, 1400);
        pane->show();
        QApplication::processEvents();
        return pane;
    }

    // What a fresh reader of the defaults file sees.
    std::optional<Json> onDisk(const char* key) { return UserDefaults(UserDefaults::defaultFilePath()).value(key); }
};

// The first button under `root` with this text or accessible name.
template <class Button = QAbstractButton>
Button* button_named(QWidget* root, const QString& name) {
    for (Button* button : root->findChildren<Button*>())
        if (button->text() == name || button->accessibleName() == name) return button;
    return nullptr;
}

inline void click(QWidget* widget) {
    ASSERT_NE(widget, nullptr);
    QTest::mouseClick(widget, Qt::LeftButton, Qt::NoModifier, widget->rect().center());
    QApplication::processEvents();
}

// The widgets a layout holds, in layout order.
inline std::vector<QWidget*> layout_widgets(QWidget* container) {
    std::vector<QWidget*> widgets;
    QLayout* layout = container->layout();
    for (int i = 0; layout && i < layout->count(); ++i)
        if (QWidget* widget = layout->itemAt(i)->widget()) widgets.push_back(widget);
    return widgets;
}

// Shown within `root` (the window itself need not be on screen).
inline bool shows(const QWidget* widget, const QWidget* root) { return widget && widget->isVisibleTo(root); }

} // namespace vestari::testing
