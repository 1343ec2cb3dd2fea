// The accessible interfaces Halcyra installs over Qt's: the child an assistive client asks for past the last is
// no object, and everything else reads as Qt's own interface reads it.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QAccessibleInterface>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "app/QtTestApplication.h"
#include "app/WidgetAccessibility.h"

using namespace vestari;
using namespace vestari::testing;

namespace {

// A scroll area whose content overflows both ways (both bars shown) and that has a corner widget.
QScrollArea* overflowingArea(QWidget* parent) {
    auto* area = new QScrollArea(parent);
    auto* content = new QLabel("content");
    content->setMinimumSize(3000, 3000);
    area->setWidget(content);
    area->setCornerWidget(new QLabel("+"));
    area->setFixedSize(200, 150);
    return area;
}

// Qt's own interface for a widget that no interface was made for yet: ours is out of the factories meanwhile.
QAccessibleInterface* qtsOwnInterface(QWidget* widget) {
    QAccessible::removeFactory(widgetAccessibleInterface);
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(widget);
    installWidgetAccessibility();
    return iface;
}

std::string className(QObject* object) { return object ? object->metaObject()->className() : "(none)"; }

quint64 bits(QAccessible::State state) {
    quint64 out = 0;
    static_assert(sizeof(state) <= sizeof(out));
    std::memcpy(&out, &state, sizeof(state));
    return out;
}

// Every way a client reads an interface, as text, for comparing two interfaces of like widgets.
std::string reading(QAccessibleInterface* iface) {
    std::string out = "role " + std::to_string(iface->role()) + " state " + std::to_string(bits(iface->state()));
    for (QAccessible::Text t : {QAccessible::Name, QAccessible::Description, QAccessible::Value, QAccessible::Help,
                                QAccessible::Accelerator})
        out += " text" + std::to_string(t) + " '" + iface->text(t).toStdString() + "'";
    out += " size " + std::to_string(iface->rect().width()) + "x" + std::to_string(iface->rect().height());
    const int count = iface->childCount();
    out += " children " + std::to_string(count);
    for (int i = 0; i < count; ++i) {
        QAccessibleInterface* child = iface->child(i);
        out += " [" + (child ? className(child->object()) + " " + std::to_string(child->role()) + " at " +
                                   std::to_string(iface->indexOfChild(child))
                             : std::string("none")) + "]";
        if (child && child->object() && child->object()->isWidgetType()) {
            const QRect r = child->rect();
            QAccessibleInterface* hit = iface->childAt(r.center().x(), r.center().y());
            out += hit ? " hit " + std::to_string(iface->indexOfChild(hit)) : " hit none";
        }
    }
    if (QAccessibleActionInterface* actions = iface->actionInterface())
        for (const QString& action : actions->actionNames())
            out += " action " + action.toStdString() + " keys '" +
                   actions->keyBindingsForAction(action).join(",").toStdString() + "'";
    return out;
}

// Asks every interface under `iface` for its child at its count, one past it and 1000; names each that answered.
void askPastTheLast(QAccessibleInterface* iface, std::vector<std::string>& answered, int depth = 0) {
    if (!iface || !iface->isValid() || depth > 20) return;
    const int count = iface->childCount();
    for (int index : {count, count + 1, std::max(1000, count + 2)})
        if (QAccessibleInterface* child = iface->child(index))
            answered.push_back(className(iface->object()) + " (" + std::to_string(count) + ") answered " +
                               std::to_string(index) + ": " + className(child->object()));
    for (int i = 0; i < count; ++i) askPastTheLast(iface->child(i), answered, depth + 1);
}

} // namespace

// Every kind of widget the window builds, shown with its parts (scroll bars, a corner widget, a popup menu):
// asked for a child at or past its count, each interface under it answers no object. Qt's own scroll-area
// interface reads past its list of parts there, and its tool button gives its menu at index 0 of none.
TEST(WidgetAccessibility, NoInterfaceOfTheWindowsWidgetsAnswersAChildPastItsLast) {
    qt_application();
    installWidgetAccessibility();
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(overflowingArea(&window));
    auto* graphics = new QGraphicsView(new QGraphicsScene(0, 0, 4000, 4000, &window), &window);
    graphics->setFixedSize(150, 150);
    layout->addWidget(graphics);
    auto* list = new QListWidget(&window);
    for (int i = 0; i < 40; ++i) list->addItem(QString::number(i));
    layout->addWidget(list);
    auto* text = new QPlainTextEdit(QString("line\n").repeated(200), &window);
    layout->addWidget(text);
    auto* combo = new QComboBox(&window);
    combo->addItems({"a", "b", "c"});
    layout->addWidget(combo);
    auto* stack = new QStackedWidget(&window);
    stack->addWidget(new QLabel("one"));
    stack->addWidget(overflowingArea(nullptr));
    layout->addWidget(stack);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &window);
    layout->addWidget(buttons);
    for (QToolButton::ToolButtonPopupMode mode :
         {QToolButton::InstantPopup, QToolButton::MenuButtonPopup, QToolButton::DelayedPopup}) {
        auto* button = new QToolButton(&window);
        button->setText("Sort");
        button->setPopupMode(mode);
        auto* menu = new QMenu(button);
        menu->addAction("Title");
        button->setMenu(menu);
        layout->addWidget(button);
    }
    auto* bar = new QMenuBar(&window);
    bar->addMenu("Games")->addAction("Open");
    layout->setMenuBar(bar);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QMessageBox box(QMessageBox::Warning, "Delete", "Delete the copy?", QMessageBox::Ok | QMessageBox::Cancel, &window);
    box.setDetailedText(QString("detail\n").repeated(100));
    box.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));

    std::vector<std::string> answered;
    askPastTheLast(QAccessible::queryAccessibleInterface(&window), answered);
    askPastTheLast(QAccessible::queryAccessibleInterface(&box), answered);
    std::string all;
    for (const std::string& line : answered) all += line + "\n";
    EXPECT_TRUE(answered.empty()) << all;
}

// Within its children each interface of ours reads as Qt's own for a like widget: role, states, texts, size,
// children (their kinds, order and places), actions and their keys; and it is ours even for Qt's own classes
// (a plain QScrollArea), since the factory is asked before Qt's.
TEST(WidgetAccessibility, OurInterfacesReadAsQtsOwnWithinTheirChildren) {
    qt_application();
    installWidgetAccessibility();
    struct Case {
        const char* name;
        std::function<QWidget*(QWidget*)> make;
        bool ours;
    };
    auto toolButton = [](const char* text, QToolButton::ToolButtonPopupMode mode, bool menu, bool checkable) {
        return [=](QWidget* parent) -> QWidget* {
            auto* button = new QToolButton(parent);
            button->setText(text);
            button->setPopupMode(mode);
            button->setCheckable(checkable);
            button->setChecked(checkable);
            if (menu) {
                auto* m = new QMenu(button);
                m->addAction("Title");
                button->setMenu(m);
            }
            return button;
        };
    };
    const std::vector<Case> cases = {
        {"scroll area, both bars and a corner", [](QWidget* parent) -> QWidget* { return overflowingArea(parent); }, true},
        {"scroll area that fits",
         [](QWidget* parent) -> QWidget* {
             auto* area = new QScrollArea(parent);
             area->setWidget(new QLabel("small"));
             area->setWidgetResizable(true);
             return area;
         },
         true},
        {"graphics view",
         [](QWidget* parent) -> QWidget* {
             auto* view = new QGraphicsView(new QGraphicsScene(0, 0, 2000, 10, parent), parent);
             view->setFixedSize(120, 120);
             return view;
         },
         true},
        {"plain tool button", toolButton("Re&fresh", QToolButton::DelayedPopup, false, false), true},
        {"checked tool button", toolButton("Grid", QToolButton::DelayedPopup, false, true), true},
        {"instant menu button", toolButton("&Sort && order", QToolButton::InstantPopup, true, false), true},
        {"split menu button", toolButton("Disk", QToolButton::MenuButtonPopup, true, false), true},
        {"delayed menu button", toolButton("Back", QToolButton::DelayedPopup, true, true), true},
        {"disabled button",
         [&](QWidget* parent) -> QWidget* {
             QWidget* button = toolButton("Off", QToolButton::InstantPopup, true, false)(parent);
             button->setEnabled(false);
             return button;
         },
         true},
        {"named button with a tip and a key",
         [&](QWidget* parent) -> QWidget* {
             auto* button = static_cast<QToolButton*>(toolButton("", QToolButton::DelayedPopup, false, false)(parent));
             button->setAccessibleName("Inspector");
             button->setToolTip("Shows the inspector");
             button->setShortcut(QKeySequence("Ctrl+I"));
             button->setAutoRaise(true);
             return button;
         },
         true},
        {"list view (Qt's own)", [](QWidget* parent) -> QWidget* { return new QListWidget(parent); }, false},
    };
    for (const Case& c : cases) {
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        // The focus stays on neither of the two.
        auto* focus = new QLineEdit(&window);
        layout->addWidget(focus);
        focus->setFocus();
        QWidget* theirs = c.make(&window);
        QWidget* mine = c.make(&window);
        layout->addWidget(theirs);
        layout->addWidget(mine);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window)) << c.name;
        QAccessibleInterface* qt = qtsOwnInterface(theirs);
        QAccessibleInterface* ours = QAccessible::queryAccessibleInterface(mine);
        ASSERT_NE(qt, nullptr) << c.name;
        ASSERT_NE(ours, nullptr) << c.name;
        const bool isOurs = dynamic_cast<AccessibleScrollArea*>(ours) || dynamic_cast<AccessibleToolButton*>(ours);
        EXPECT_EQ(isOurs, c.ours) << c.name << ": " << typeid(*ours).name();
        EXPECT_EQ(reading(ours), reading(qt)) << c.name;
    }
}
