// The accessible interfaces Halcyra installs over Qt's: the child an assistive client asks for past the last is
// no object, and everything else reads as Qt's own interface reads it.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QAccessibleInterface>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTest>
#include <QTextEdit>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <mutex>
#include <thread>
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
    // 3000 pixels each way against an area of 200 x 150 brings up both scroll bars under the
    // default policy, which gives the interface more parts than the viewport.
    content->setMinimumSize(3000, 3000);
    area->setWidget(content);
    area->setCornerWidget(new QLabel("+"));
    area->setFixedSize(200, 150);
    return area;
}

// Qt's own interface for a widget that no interface was made for yet: ours is out of the factories meanwhile.
QAccessibleInterface* qtsOwnInterface(QWidget* widget) {
    // Qt keeps the first interface made for an object. The one made here therefore stays with the
    // widget after our factory is back, and a widget asked about earlier would go on giving ours.
    QAccessible::removeFactory(widgetAccessibleInterface);
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(widget);
    installWidgetAccessibility();
    return iface;
}

// Null is a normal input: interfaces of items, such as the rows of a list, have no object of their
// own.
std::string className(QObject* object) { return object ? object->metaObject()->className() : "(none)"; }

quint64 bits(QAccessible::State state) {
    quint64 out = 0;
    // The state is a struct of bit fields with no comparison of its own. Copied into a zeroed
    // 64-bit number, all its flags compare at once, and the assertion keeps the copy inside that
    // number.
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
    // The size without the position: the two widgets compared sit at different places in one
    // window, so their positions differ by design.
    out += " size " + std::to_string(iface->rect().width()) + "x" + std::to_string(iface->rect().height());
    const int count = iface->childCount();
    out += " children " + std::to_string(count);
    for (int i = 0; i < count; ++i) {
        // A child is told by class, role and the index it is found at again, so one listed at 2
        // but found at 1 shows up as a difference.
        QAccessibleInterface* child = iface->child(i);
        out += " [" + (child ? className(child->object()) + " " + std::to_string(child->role()) + " at " +
                                   std::to_string(iface->indexOfChild(child))
                             : std::string("none")) + "]";
        // Hit testing is done for child widgets, at the centre of each. The index that comes back
        // shows whether the point leads to the same child.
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
    // The depth limit ends the walk should an interface list one of its ancestors as a child.
    if (!iface || !iface->isValid() || depth > 20) return;
    const int count = iface->childCount();
    // A count of 3 asks for 3, 4 and 1000; a count of 1200 asks for 1200, 1201 and 1202, so the
    // far index stays past the end for long lists too.
    for (int index : {count, count + 1, std::max(1000, count + 2)})
        if (QAccessibleInterface* child = iface->child(index))
            answered.push_back(className(iface->object()) + " (" + std::to_string(count) + ") answered " +
                               std::to_string(index) + ": " + className(child->object()));
    // The walk itself stays below the count, and a null child ends its branch at once.
    for (int i = 0; i < count; ++i) askPastTheLast(iface->child(i), answered, depth + 1);
}

} // namespace

// Every kind of widget the window builds, shown with its parts (scroll bars, a corner widget, a popup menu):
// asked for a child at or past its count, each interface under it answers no object. Qt's own scroll-area
// interface reads past its list of parts there, and its tool button gives its menu at index 0 of none.
TEST(WidgetAccessibility, NoInterfaceOfTheWindowsWidgetsAnswersAChildPastItsLast) {
    qt_application();
    // Needed before the first question to a widget, since an interface once made is kept.
    installWidgetAccessibility();
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(overflowingArea(&window));
    // A scene of 4000 x 4000 in a view of 150 x 150 shows both scroll bars, as the scroll area
    // above does.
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
    // This page stays hidden behind the first. It is made without a parent because the stack takes
    // it over.
    stack->addWidget(overflowingArea(nullptr));
    layout->addWidget(stack);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &window);
    layout->addWidget(buttons);
    // The popup mode decides whether the button opens its menu at once, by a separate arrow or
    // after a delay, so each mode gets a button with a menu.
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
    // Detailed text adds a text area and a button for it to the box, which are further parts to
    // walk.
    box.setDetailedText(QString("detail\n").repeated(100));
    box.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));

    // Answers are gathered over both windows and judged at the end, so one failure lists every
    // interface that answered wrongly.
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
        // Whether the interface must be one of our two classes for scroll areas and tool buttons.
        // The list view says false, yet its reading is still compared.
        bool ours;
    };
    // Gives back a function that makes the button, so two equal ones can be built later for the
    // same window. It captures by value, because these parameters are gone by then.
    auto toolButton = [](const char* text, QToolButton::ToolButtonPopupMode mode, bool menu, bool checkable) {
        return [=](QWidget* parent) -> QWidget* {
            auto* button = new QToolButton(parent);
            button->setText(text);
            button->setPopupMode(mode);
            button->setCheckable(checkable);
            // Checked goes with checkable: one flag covers both, and a button that cannot be
            // checked stays unchecked.
            button->setChecked(checkable);
            if (menu) {
                // The button does not take ownership of a menu set on it, so the menu is made its
                // child to be deleted along with it.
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
             // 2000 wide and 10 high in a view of 120 x 120 overflows sideways alone, the case of
             // one bar without the other.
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
             // Builds the button through the function above and changes it afterwards; the menu
             // stays, so a disabled button with a menu is covered.
             QWidget* button = toolButton("Off", QToolButton::InstantPopup, true, false)(parent);
             button->setEnabled(false);
             return button;
         },
         true},
        {"named button with a tip and a key",
         [&](QWidget* parent) -> QWidget* {
             // The text is empty so that the name has to come from the accessible name.
             auto* button = static_cast<QToolButton*>(toolButton("", QToolButton::DelayedPopup, false, false)(parent));
             button->setAccessibleName("Inspector");
             button->setToolTip("Shows the inspector");
             // The shortcut gives the reading a key to compare, which the other buttons get at
             // most from an ampersand in their text.
             button->setShortcut(QKeySequence("Ctrl+I"));
             button->setAutoRaise(true);
             return button;
         },
         true},
        {"list view (Qt's own behind our checks)", [](QWidget* parent) -> QWidget* { return new QListWidget(parent); }, false},
    };
    for (const Case& c : cases) {
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        // The focus stays on neither of the two.
        auto* focus = new QLineEdit(&window);
        layout->addWidget(focus);
        // Focus is part of the state bits, so a twin that held it would differ from the other for
        // no fault of its interface.
        focus->setFocus();
        QWidget* theirs = c.make(&window);
        QWidget* mine = c.make(&window);
        layout->addWidget(theirs);
        layout->addWidget(mine);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window)) << c.name;
        // Asked through the detour while this twin has no interface yet; the other twin is then
        // asked with our factory back in place.
        QAccessibleInterface* qt = qtsOwnInterface(theirs);
        QAccessibleInterface* ours = QAccessible::queryAccessibleInterface(mine);
        ASSERT_NE(qt, nullptr) << c.name;
        ASSERT_NE(ours, nullptr) << c.name;
        const bool isOurs = dynamic_cast<AccessibleScrollArea*>(ours) || dynamic_cast<AccessibleToolButton*>(ours);
        EXPECT_EQ(isOurs, c.ours) << c.name << ": " << typeid(*ours).name();
        // One string holds the whole reading, so a failure shows both in full and the difference
        // can be found by eye.
        EXPECT_EQ(reading(ours), reading(qt)) << c.name;
    }
}

namespace {

// Every widget kind of the window whose Qt interface takes a client's numbers, filled as the window fills them.
struct Kind {
    const char* name;
    std::function<QWidget*(QWidget*)> make;
};

// The texts hold several words and more than one sentence or line, so the boundaries fall at
// different offsets. The empty field and the empty list cover a length and a count of zero.
std::vector<Kind> checkedKinds() {
    return {
        {"line edit", [](QWidget* p) -> QWidget* { return new QLineEdit("mario kart. go", p); }},
        {"empty line edit", [](QWidget* p) -> QWidget* { return new QLineEdit(p); }},
        {"spin box",
         [](QWidget* p) -> QWidget* {
             auto* box = new QSpinBox(p);
             // The range comes before the value: a spin box starts with 0 to 99 and would cut
             // 37391 down to 99.
             box->setRange(1, 65535);
             box->setValue(37391);
             return box;
         }},
        {"double spin box",
         [](QWidget* p) -> QWidget* {
             auto* box = new QDoubleSpinBox(p);
             box->setRange(0, 1);
             box->setValue(0.25);
             return box;
         }},
        {"plain text edit", [](QWidget* p) -> QWidget* { return new QPlainTextEdit("One line. Two.\nthird line", p); }},
        {"text edit", [](QWidget* p) -> QWidget* { return new QTextEdit("Read me. Then go.", p); }},
        {"list of three",
         [](QWidget* p) -> QWidget* {
             auto* list = new QListWidget(p);
             // Labels outside ASCII check that names come through the wrapper unchanged; both
             // readings turn them into UTF-8 the same way.
             list->addItems({"游戏库", "下载", "设置"});
             // A current row makes one item differ in its selected state, so a state read from the
             // wrong row would show.
             list->setCurrentRow(1);
             return list;
         }},
        {"empty list", [](QWidget* p) -> QWidget* { return new QListWidget(p); }},
        {"tree with a header",
         [](QWidget* p) -> QWidget* {
             auto* tree = new QTreeWidget(p);
             tree->setHeaderLabels({"Name", "Size"});
             // The tree owns its items from construction, so none of them is deleted here.
             for (const char* name : {"a.nes", "b.gb"}) new QTreeWidgetItem(tree, QStringList{name, "16 KB"});
             return tree;
         }},
        {"table with headers",
         [](QWidget* p) -> QWidget* {
             auto* table = new QTableWidget(2, 2, p);
             // The cells hold 0, 1 in the first row and 2, 3 in the second, so a swapped row and
             // column shows in the text.
             for (int r = 0; r < 2; ++r)
                 for (int c = 0; c < 2; ++c) table->setItem(r, c, new QTableWidgetItem(QString::number(r * 2 + c)));
             // Selects both cells of the second row, which gives the selection questions something
             // to answer: one row and two cells.
             table->selectRow(1);
             return table;
         }},
        {"slider",
         [](QWidget* p) -> QWidget* {
             auto* slider = new QSlider(Qt::Horizontal, p);
             slider->setRange(0, 100);
             slider->setValue(30);
             return slider;
         }},
        {"progress bar",
         [](QWidget* p) -> QWidget* {
             auto* bar = new QProgressBar(p);
             // 40 lies within the bar's default range of 0 to 100.
             bar->setValue(40);
             return bar;
         }},
    };
}

// Tried at each offset by both text tests, so a boundary added here is covered by both.
const QAccessible::TextBoundaryType boundaries[] = {QAccessible::CharBoundary, QAccessible::WordBoundary,
                                                     QAccessible::SentenceBoundary, QAccessible::LineBoundary,
                                                     QAccessible::ParagraphBoundary, QAccessible::NoBoundary};

// Qt 6.4's line edit (and spin box) never answers the word or sentence at the end of its text.
bool qtAnswers(QAccessibleInterface* iface, int offset, QAccessible::TextBoundaryType boundary) {
    const bool lineEdit = iface->object()->inherits("QLineEdit") || iface->object()->inherits("QAbstractSpinBox");
    // For "mario kart. go", 14 characters long, word and sentence are left out at offset 14 and
    // asked at 13. The other boundaries are asked at 14 too. Leaving these out keeps the
    // comparison from putting a question to Qt that does not come back.
    return !(lineEdit && offset == iface->textInterface()->characterCount() &&
             (boundary == QAccessible::WordBoundary || boundary == QAccessible::SentenceBoundary));
}

// The text in quotes and then its bounds, as in 'kart' 6..10.
std::string range(const QString& text, int start, int end) {
    return "'" + text.toStdString() + "' " + std::to_string(start) + ".." + std::to_string(end);
}

// A text question's answer with the range it gives back (asked first, read after).
template <class F> std::string answer(F question) {
    // -9 is no answer the tests expect, so bounds that were left unwritten stand out from Qt's -1
    // for "none".
    int start = -9, end = -9;
    // A statement of its own: inside one call the order of evaluating arguments is not fixed, and
    // the bounds could be read before they are written.
    const QString text = question(&start, &end);
    return range(text, start, end);
}

std::string rectIn(const QRect& r, QAccessibleInterface* iface) {
    if (r.isEmpty()) return "empty";
    // Measured from the widget's own corner, since the twins lie at different places on the
    // screen.
    const QPoint at = r.topLeft() - iface->rect().topLeft();
    return std::to_string(at.x()) + "," + std::to_string(at.y()) + " " + std::to_string(r.width()) + "x" +
           std::to_string(r.height());
}

std::string cellReading(QAccessibleInterface* cell) {
    // Null is a legal answer and becomes a word, so a missing cell on one side shows as a
    // difference instead of a crash.
    if (!cell) return "none";
    std::string out = std::to_string(cell->role()) + " '" + cell->text(QAccessible::Name).toStdString() + "'";
    // A child without the cell interface is told by its role and name alone.
    if (QAccessibleTableCellInterface* c = cell->tableCellInterface())
        out += " at " + std::to_string(c->rowIndex()) + "," + std::to_string(c->columnIndex()) + " extent " +
               std::to_string(c->rowExtent()) + "x" + std::to_string(c->columnExtent()) +
               (c->isSelected() ? " selected" : "") + " headers " + std::to_string(c->rowHeaderCells().size()) + "/" +
               std::to_string(c->columnHeaderCells().size());
    return out;
}

// Every question within the range a client may ask, with Qt's answers, as text: texts at, before and after each
// offset up to the length for every boundary (those Qt answers), every range of the text, each character's place,
// attributes, selections; values; every cell, description and selection of a table; and the generic reading.
std::string inRangeReading(QAccessibleInterface* iface) {
    std::string out = reading(iface);
    if (QAccessibleTextInterface* text = iface->textInterface()) {
        const int count = text->characterCount();
        out += "\ntext " + std::to_string(count) + " cursor " + std::to_string(text->cursorPosition()) + " selections " +
               std::to_string(text->selectionCount());
        // The length itself is included, being the place after the last character where a cursor
        // can stand. 14 characters give 15 offsets with six boundaries at each.
        for (int offset = 0; offset <= count; ++offset) {
            for (QAccessible::TextBoundaryType boundary : boundaries) {
                out += "\n" + std::to_string(offset) + "/" + std::to_string(boundary) + " before " +
                       answer([&](int* s, int* e) { return text->textBeforeOffset(offset, boundary, s, e); });
                out += " after " + answer([&](int* s, int* e) { return text->textAfterOffset(offset, boundary, s, e); });
                if (qtAnswers(iface, offset, boundary))
                    out += " at " + answer([&](int* s, int* e) { return text->textAtOffset(offset, boundary, s, e); });
            }
            // The rectangle and the attributes are also asked at the length, where there is no
            // character, so the two interfaces must agree on that edge too.
            out += " rect " + rectIn(text->characterRect(offset), iface) + " attributes " +
                   answer([&](int* s, int* e) { return text->attributes(offset, s, e); });
            // Start and end may be equal, which covers the empty range at each offset. A length of
            // 14 gives 120 ranges, so the texts above are kept short.
            for (int to = offset; to <= count; ++to) out += " [" + text->text(offset, to).toStdString() + "]";
        }
        // Goes one past the last selection on purpose: with none at all, index 0 is still asked
        // and the answers compared.
        for (int i = 0; i <= text->selectionCount(); ++i) {
            int start = -9, end = -9;
            text->selection(i, &start, &end);
            out += " selection " + std::to_string(start) + ".." + std::to_string(end);
        }
    }
    if (QAccessibleValueInterface* value = iface->valueInterface())
        out += "\nvalue " + value->currentValue().toString().toStdString() + " in " +
               value->minimumValue().toString().toStdString() + ".." + value->maximumValue().toString().toStdString() +
               " step " + value->minimumStepSize().toString().toStdString();
    if (QAccessibleTableInterface* table = iface->tableInterface()) {
        out += "\ntable " + std::to_string(table->rowCount()) + "x" + std::to_string(table->columnCount()) +
               " selected " + std::to_string(table->selectedCellCount()) + " rows " +
               std::to_string(table->selectedRowCount()) + " columns " + std::to_string(table->selectedColumnCount());
        // Reads the table by row and column, then by its list of selected cells, and then by child
        // index. The three ways number cells differently, so each can go wrong alone.
        for (int row = 0; row < table->rowCount(); ++row) {
            out += "\nrow " + std::to_string(row) + " '" + table->rowDescription(row).toStdString() + "'" +
                   (table->isRowSelected(row) ? " selected" : "");
            for (int column = 0; column < table->columnCount(); ++column)
                out += " | " + cellReading(table->cellAt(row, column));
        }
        for (int column = 0; column < table->columnCount(); ++column)
            out += "\ncolumn " + std::to_string(column) + " '" + table->columnDescription(column).toStdString() + "'" +
                   (table->isColumnSelected(column) ? " selected" : "");
        for (QAccessibleInterface* cell : table->selectedCells()) out += "\nselected " + cellReading(cell);
        // Child indexes also reach the header cells, which cellAt does not give.
        for (int i = 0; i < iface->childCount(); ++i) out += "\nchild " + cellReading(iface->child(i));
    }
    return out;
}

// Runs `question` and stops the test process, saying what, when it has not returned in a minute: a question that
// never returns would hold the whole suite.
template <class F> auto returning(const std::string& what, F question) {
    std::mutex mutex;
    std::condition_variable returned;
    bool done = false;
    // The watching is done by the second thread and the question stays on the caller's, because
    // widgets may be used from the GUI thread alone.
    std::thread watch([&] {
        std::unique_lock lock(mutex);
        // Waiting on the flag covers a question that returns before this thread starts to wait,
        // and a wake-up without a cause.
        if (!returned.wait_for(lock, std::chrono::minutes(1), [&] { return done; })) {
            std::fprintf(stderr, "%s never returned\n", what.c_str());
            std::fflush(stderr);
            // Ends the process without destructors or exit handlers: the other thread is still
            // stuck in the question and cannot be unwound.
            std::_Exit(3);
        }
    });
    auto result = question();
    {
        // Set under the lock, so the change cannot slip in between the watcher's look at the flag
        // and its going to sleep, which would lose the notification.
        std::lock_guard lock(mutex);
        done = true;
    }
    returned.notify_one();
    // The watcher uses this function's locals, so it must have ended before they go; destroying a
    // thread not yet joined would also end the program.
    watch.join();
    return result;
}

// Both pointers are children of the window and are deleted with it. The struct is held by pointer
// because a widget can be neither copied nor moved.
struct Shown {
    QWidget window;
    QWidget* theirs = nullptr;
    QWidget* mine = nullptr;
};

// Two like widgets in a window shown on screen, the focus on neither.
std::unique_ptr<Shown> showTwins(const Kind& kind) {
    auto shown = std::make_unique<Shown>();
    auto* layout = new QVBoxLayout(&shown->window);
    auto* focus = new QLineEdit(&shown->window);
    layout->addWidget(focus);
    // One function makes both twins, so apart from their place in the layout they start out equal.
    shown->theirs = kind.make(&shown->window);
    shown->mine = kind.make(&shown->window);
    layout->addWidget(shown->theirs);
    layout->addWidget(shown->mine);
    shown->window.show();
    focus->setFocus();
    // Null when the window is not exposed in time. Sizes and character places are settled by the
    // layout, so nothing is read before that.
    if (!QTest::qWaitForWindowExposed(&shown->window)) return nullptr;
    return shown;
}

} // namespace

// Within their range every question a client may ask of a list, table, tree, field, spin box, text edit, slider or
// progress bar reads as Qt's own interface of a like widget reads it; and the interface the window hands out for
// each is ours (it stays so when asked again).
TEST(WidgetAccessibility, CheckedInterfacesAnswerAsQtsOwnWithinTheRange) {
    qt_application();
    installWidgetAccessibility();
    for (const Kind& kind : checkedKinds()) {
        auto shown = showTwins(kind);
        ASSERT_NE(shown, nullptr) << kind.name;
        // Only the second twin is wrapped by our factory. The first keeps Qt's interface for its
        // whole life and serves as the yardstick.
        QAccessibleInterface* qt = qtsOwnInterface(shown->theirs);
        QAccessibleInterface* ours = QAccessible::queryAccessibleInterface(shown->mine);
        ASSERT_NE(qt, nullptr) << kind.name;
        ASSERT_NE(ours, nullptr) << kind.name;
        EXPECT_NE(dynamic_cast<CheckedAccessible*>(ours), nullptr) << kind.name << ": " << typeid(*ours).name();
        // The same pointer both times: a new interface for each question would leave a client with
        // one that is no longer the widget's.
        EXPECT_EQ(QAccessible::queryAccessibleInterface(shown->mine), ours) << kind.name;
        EXPECT_EQ(inRangeReading(ours), inRangeReading(qt)) << kind.name;
    }
}

// Past the range each answers Qt's "none" (no object, -1, an empty string, false) and a command changes nothing;
// the word and sentence at the end of a field's text come back (Qt's own never do); a range is bounded by the text.
TEST(WidgetAccessibility, CheckedInterfacesAnswerNothingPastTheEnd) {
    qt_application();
    installWidgetAccessibility();
    for (const Kind& kind : checkedKinds()) {
        auto shown = showTwins(kind);
        ASSERT_NE(shown, nullptr) << kind.name;
        QAccessibleInterface* ours = QAccessible::queryAccessibleInterface(shown->mine);
        ASSERT_NE(ours, nullptr) << kind.name;
        const std::string name = kind.name;
        const int children = ours->childCount();
        // One below the start, the count, one past it, and the largest int, where adding one to
        // the index would overflow.
        for (int index : {-1, children, children + 1, INT_MAX}) {
            EXPECT_EQ(ours->child(index), nullptr) << name << " child " << index;
        }

        if (QAccessibleTextInterface* text = ours->textInterface()) {
            const int count = text->characterCount();
            const QString whole = text->text(0, count);
            // The length is the one valid offset here and is treated apart below. The two int
            // limits catch arithmetic that overflows before the range is checked.
            for (int offset : {count, count + 1, -1, -2, INT_MAX, INT_MIN}) {
                const bool past = offset != count;
                for (QAccessible::TextBoundaryType boundary : boundaries) {
                    const std::string what = name + " at " + std::to_string(offset) + "/" + std::to_string(boundary);
                    // Run under the watch because this is the question that may not come back at
                    // the end of a field. A hang then ends the process with the widget, offset and
                    // boundary named.
                    const std::string at = returning(
                        what, [&] { return answer([&](int* s, int* e) { return text->textAtOffset(offset, boundary, s, e); }); });
                    // At the length, an empty answer is demanded for the word and sentence of a
                    // field alone. The other boundaries may answer there, and the comparison with
                    // Qt's interface judges them.
                    if (past || !qtAnswers(ours, offset, boundary)) {
                        EXPECT_EQ(at, range({}, -1, -1)) << what;
                    }
                    // Before and after are proper questions at the length, so the empty answers
                    // below are demanded for the other offsets.
                    if (!past) continue;
                    EXPECT_EQ(answer([&](int* s, int* e) { return text->textBeforeOffset(offset, boundary, s, e); }),
                              range({}, -1, -1)) << what;
                    EXPECT_EQ(answer([&](int* s, int* e) { return text->textAfterOffset(offset, boundary, s, e); }),
                              range({}, -1, -1)) << what;
                }
                if (!past) continue;
                EXPECT_EQ(answer([&](int* s, int* e) { return text->attributes(offset, s, e); }), range({}, -1, -1))
                    << name << " attributes " << offset;
                EXPECT_TRUE(text->characterRect(offset).isEmpty()) << name << " rect " << offset;
            }
            // Bounds outside the text are cut to it: the widest range of ints reads as 0 to the
            // length and gives the whole text.
            EXPECT_EQ(text->text(INT_MIN, INT_MAX).toStdString(), whole.toStdString()) << name;
            // Cut to the text, this range runs from 0 to 0 and is empty.
            EXPECT_EQ(text->text(INT_MIN, 0).toStdString(), "") << name;
            EXPECT_EQ(text->text(count, INT_MAX).toStdString(), "") << name;
            if (QAccessibleEditableTextInterface* editable = ours->editableTextInterface()) {
                const int cursor = text->cursorPosition();
                editable->deleteText(-3, 0);
                // Three characters wide but wholly before the text, so a check of the width alone
                // would let it through.
                editable->deleteText(INT_MIN, INT_MIN + 3);
                // One further than the last place that takes text: inserting at the length itself
                // would append.
                editable->insertText(count + 1, "x");
                editable->insertText(-1, "x");
                text->setCursorPosition(count + 1);
                text->setCursorPosition(-1);
                // The length is asked anew, because reading up to the old one would hide an "x"
                // added at the end.
                EXPECT_EQ(text->text(0, text->characterCount()).toStdString(), whole.toStdString()) << name;
                // The cursor must stay where it was, neither moved by the two bad positions nor
                // cut to the nearest end.
                EXPECT_EQ(text->cursorPosition(), cursor) << name;
            }
        }
        if (QAccessibleTableInterface* table = ours->tableInterface()) {
            const int rows = table->rowCount(), columns = table->columnCount();
            // Row and column are each taken past the end alone and then together. In a 2 x 2
            // table, row 0 with column 2 counted through row by row would land on the first cell
            // of the second row, so each number needs its own check.
            const std::pair<int, int> cells[] = {{rows, 0}, {0, columns}, {rows, columns}, {-1, 0}, {0, -1}, {INT_MAX, INT_MAX}};
            for (auto [row, column] : cells) {
                EXPECT_EQ(table->cellAt(row, column), nullptr) << name << " " << row << "," << column;
            }
            for (int row : {rows, -1, INT_MAX}) {
                EXPECT_EQ(table->rowDescription(row).toStdString(), "") << name << " row " << row;
                EXPECT_FALSE(table->isRowSelected(row)) << name << " row " << row;
                // A refused command answers false, which tells the client that nothing was
                // selected.
                EXPECT_FALSE(table->selectRow(row)) << name << " row " << row;
                EXPECT_FALSE(table->unselectRow(row)) << name << " row " << row;
            }
            for (int column : {columns, -1, INT_MAX}) {
                EXPECT_EQ(table->columnDescription(column).toStdString(), "") << name << " column " << column;
                EXPECT_FALSE(table->isColumnSelected(column)) << name << " column " << column;
                EXPECT_FALSE(table->selectColumn(column)) << name << " column " << column;
                EXPECT_FALSE(table->unselectColumn(column)) << name << " column " << column;
            }
        }
        if (QAccessibleValueInterface* value = ours->valueInterface()) {
            const QVariant before = value->currentValue();
            // Not-a-number compares false with both ends of a range, so cutting to the range would
            // let it through. It has to be turned away by itself, and infinity is expected to be
            // ignored as well instead of becoming the maximum.
            value->setCurrentValue(std::numeric_limits<double>::quiet_NaN());
            value->setCurrentValue(std::numeric_limits<double>::infinity());
            EXPECT_EQ(value->currentValue().toString().toStdString(), before.toString().toStdString()) << name;
            if (shown->mine->inherits("QProgressBar")) continue; // its value is read only
            // A value past the range is the range's end, as for any value Qt's widgets are given.
            value->setCurrentValue(1e300);
            // 1e300 fits no int, so it has to be cut before it is converted. The slider goes from
            // 30 to 100 and the spin box to 65535.
            EXPECT_EQ(value->currentValue().toDouble(), value->maximumValue().toDouble()) << name;
            value->setCurrentValue(-1e300);
            // The lower end is the widget's own minimum and not always zero: the slider ends at 0,
            // the spin box at 1.
            EXPECT_EQ(value->currentValue().toDouble(), value->minimumValue().toDouble()) << name;
        }
    }
}
