/*
 * Gives Qt widgets accessibility interfaces of this application's own and keeps numbers sent by
 * assistive clients within range before Qt's code sees them. Installing registers a factory, which
 * Qt asks by class name: scroll areas and tool buttons get their own interfaces, and item views,
 * text fields and value widgets get Qt's interface wrapped in a checking one. The wrapper is made
 * by asking Qt again for the same object while a shared pointer makes the factory decline it. For
 * some Table and Text requests, a second layer takes the adaptor's place on the accessibility bus,
 * answers or bounds the request there, and hands the rest on. That layer can go in only once Qt
 * has registered its adaptor, so it is tried at installation and again at each activation.
 */
#include "app/WidgetAccessibility.h"

#include <QAbstractScrollArea>
#include <QAccessible>
#include <QCoreApplication>
#include <QKeySequence>
#include <QMenu>
#include <QMetaObject>
#include <QScrollBar>
#include <QToolButton>
#include <QtDBus/QDBusArgument>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusMetaType>
#include <QtDBus/QDBusVariant>
#include <QtDBus/QDBusVirtualObject>
#include <QPointer>

#include <algorithm>
#include <cmath>

namespace vestari {

namespace {

// A mnemonic's "&" goes, "&&" stands for one "&" (as Qt's own interfaces read button texts).
QString withoutMnemonic(const QString& text) {
    // "Save && &Quit" becomes "Save & Quit": at each "&" with a character after it the loop steps
    // forward and copies that character, whatever it is. A lone "&" at the very end has nothing to
    // mark and is kept.
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i) == u'&' && i + 1 < text.size()) ++i;
        out.append(text.at(i));
    }
    return out;
}

// "Alt+X" for a text with the mnemonic "&x".
QString mnemonicKey(const QString& text) {
    // The first "&" that is not part of a pair decides: "Cut && &Paste" gives the key for P. A
    // text without a mnemonic gives an empty string, which lets the caller fall back to the base
    // class.
    for (qsizetype i = 0; i + 1 < text.size(); ++i) {
        if (text.at(i) != u'&') continue;
        if (text.at(i + 1) != u'&')
            return QKeySequence(Qt::ALT).toString(QKeySequence::NativeText) + text.at(i + 1).toUpper();
        // Steps over the second half of "&&"; otherwise "A&&B" would be read as having the
        // mnemonic B.
        ++i;
    }
    return {};
}

} // namespace

AccessibleScrollArea::AccessibleScrollArea(QAbstractScrollArea* area) : QAccessibleWidget(area, QAccessible::Client) {}

// Clients may hold the interface while the area is being torn down. The cast fails by then, so the
// interface reports itself invalid instead of reaching for a viewport.
bool AccessibleScrollArea::isValid() const {
    const auto* area = qobject_cast<const QAbstractScrollArea*>(object());
    return QAccessibleWidget::isValid() && area && area->viewport();
}

// The one source of the child list: count, lookup by index, reverse lookup and hit test all go
// through it and so agree on the order. Indexes are not stable, since hidden bars are left out:
// with just the vertical bar showing it is child 1, and it becomes child 2 when the horizontal bar
// appears.
QList<QWidget*> AccessibleScrollArea::parts() const {
    QList<QWidget*> out;
    // Cast each time: an area being destroyed is no longer one, and has no parts to give.
    auto* area = qobject_cast<QAbstractScrollArea*>(object());
    if (!area) return out;
    if (QWidget* viewport = area->viewport()) out.append(viewport);
    // A scroll area keeps each bar inside a container widget, and that container is the area's
    // direct child, so it is reported in place of the bar.
    for (QScrollBar* bar : {area->horizontalScrollBar(), area->verticalScrollBar()})
        if (bar && bar->isVisible() && bar->parentWidget()) out.append(bar->parentWidget());
    if (QWidget* corner = area->cornerWidget(); corner && corner->isVisible()) out.append(corner);
    return out;
}

int AccessibleScrollArea::childCount() const { return static_cast<int>(parts().size()); }

QAccessibleInterface* AccessibleScrollArea::child(int index) const {
    // Taken once, so that the range check and the access see the same list even if a bar's
    // visibility changes between calls.
    const QList<QWidget*> list = parts();
    if (index < 0 || index >= list.size()) return nullptr;
    return QAccessible::queryAccessibleInterface(list.at(index));
}

int AccessibleScrollArea::indexOfChild(const QAccessibleInterface* child) const {
    // The widget check makes the static cast below valid. A widget that is not one of the current
    // parts, a hidden bar's container for instance, gives -1 from the search.
    if (!child || !child->object() || !child->object()->isWidgetType()) return -1;
    return static_cast<int>(parts().indexOf(static_cast<QWidget*>(child->object())));
}

QAccessibleInterface* AccessibleScrollArea::childAt(int x, int y) const {
    // The point is in screen coordinates, so each part's rectangle is moved there before the test.
    // The answer is a direct part, not a widget deeper inside it.
    if (!isValid() || !widget()->isVisible()) return nullptr;
    for (QWidget* part : parts())
        if (QRect(part->mapToGlobal(QPoint(0, 0)), part->size()).contains(x, y))
            return QAccessible::queryAccessibleInterface(part);
    return nullptr;
}

AccessibleToolButton::AccessibleToolButton(QToolButton* button) : QAccessibleWidget(button, QAccessible::PushButton) {}

QToolButton* AccessibleToolButton::button() const { return qobject_cast<QToolButton*>(object()); }

// True just for a button with a menu behind a separate arrow. The child count and child lookup
// both depend on it, so for other popup modes the menu is announced through role and state, but
// not as a child.
bool AccessibleToolButton::isSplitButton() const {
    QToolButton* b = button();
    return b && b->menu() && b->popupMode() == QToolButton::MenuButtonPopup;
}

// Worked out on each query, because a menu or checkability can be set after the interface was
// made; the role given to the constructor is not used here. With a menu, checkability no longer
// matters: a delayed popup is a drop-down, the other modes are a menu button.
QAccessible::Role AccessibleToolButton::role() const {
    QToolButton* b = button();
    if (!b) return QAccessible::PushButton;
    if (!b->menu()) return b->isCheckable() ? QAccessible::CheckBox : QAccessible::PushButton;
    return b->popupMode() == QToolButton::DelayedPopup ? QAccessible::ButtonDropDown : QAccessible::ButtonMenu;
}

QAccessible::State AccessibleToolButton::state() const {
    QAccessible::State st = QAccessibleWidget::state();
    QToolButton* b = button();
    if (!b) return st;
    if (b->isCheckable()) st.checkable = true;
    if (b->isChecked()) st.checked = true;
    if (b->isDown()) st.pressed = true;
    if (b->autoRaise()) st.hotTracked = true;
    if (b->menu()) st.hasPopup = true;
    return st;
}

// A name is looked for in the accessible name, then the button's text, then the base class.
// Mnemonic markers are removed last, whichever source won, so an accessible name of "Copy &&
// Paste" is also read with one "&".
QString AccessibleToolButton::text(QAccessible::Text t) const {
    QToolButton* b = button();
    QString str;
    if (b && t == QAccessible::Name) {
        str = b->accessibleName();
        if (str.isEmpty()) str = b->text();
    } else if (b && t == QAccessible::Accelerator) {
        str = mnemonicKey(b->text());
    }
    if (str.isEmpty()) str = QAccessibleWidget::text(t);
    return withoutMnemonic(str);
}

int AccessibleToolButton::childCount() const { return isSplitButton() ? 1 : 0; }

QAccessibleInterface* AccessibleToolButton::child(int index) const {
    if (index != 0 || !isSplitButton()) return nullptr;
    return QAccessible::queryAccessibleInterface(button()->menu());
}

// A disabled button offers nothing, matching doAction(), which ignores it. For a checkable button
// with a delayed menu the list is show-menu, toggle, then the base class's actions. An instant
// popup stops early, since pressing it does nothing but open the menu.
QStringList AccessibleToolButton::actionNames() const {
    QStringList names;
    QToolButton* b = button();
    if (!b || !b->isEnabled()) return names;
    if (b->menu()) names << showMenuAction();
    if (b->popupMode() == QToolButton::InstantPopup) return names;
    // A button with a menu that opens on a press: Qt's generic button actions for a drop-down or menu button.
    if (role() == QAccessible::ButtonMenu)
        names << showMenuAction();
    else
        names << (b->isCheckable() ? toggleAction() : pressAction());
    names << QAccessibleWidget::actionNames();
    return names;
}

void AccessibleToolButton::doAction(const QString& actionName) {
    QToolButton* b = button();
    if (!b || !b->isEnabled()) return;
    if (actionName == pressAction()) {
        // click() goes through the whole press, with its signals, and also flips a checkable
        // button; toggle() below changes the checked state without emitting clicked().
        b->click();
    } else if (actionName == showMenuAction()) {
        if (b->popupMode() != QToolButton::InstantPopup) {
            // Shows the button pressed while its menu is open: showMenu() does not return until
            // the menu has closed.
            b->setDown(true);
            b->showMenu();
        }
    } else if (actionName == toggleAction()) {
        b->toggle();
    } else {
        QAccessibleWidget::doAction(actionName);
    }
}

QStringList AccessibleToolButton::keyBindingsForAction(const QString& actionName) const {
    // The list has one entry even when no shortcut is set; the entry is then an empty string.
    if (actionName == pressAction() && button()) return {button()->shortcut().toString()};
    return {};
}

namespace {

// The object whose Qt interface is being made for a CheckedAccessible: the factory stands aside for it meanwhile.
QObject* standingAsideFor = nullptr;

// Classes whose Qt 6.4 interface takes numbers from a client unchecked: item views (cells, rows, columns), line
// edits, spin boxes and text edits (offsets), sliders and progress bars (values).
bool isCheckedClass(const QString& className) {
    // Matches exact names. A subclass still gets here, because Qt asks the factories again with
    // each base class's name until one answers.
    static const QStringList names = {"QListView",      "QTableView",       "QTreeView",     "QLineEdit",
                                      "QAbstractSpinBox", "QSpinBox",        "QDoubleSpinBox", "QTextEdit",
                                      "QPlainTextEdit", "QAbstractSlider", "QSlider",        "QScrollBar",
                                      "QDial",          "QProgressBar"};
    return names.contains(className);
}

// Qt's own interface for the object, made by the factories after ours, wrapped in our checks.
QAccessibleInterface* checkedInterface(QObject* object) {
    // The earlier value is put back rather than cleared, so that a query nested inside another
    // leaves the outer object still stood aside for. Without the marker the query below would come
    // back to this factory and recurse without end.
    QObject* previous = standingAsideFor;
    standingAsideFor = object;
    QAccessibleInterface* qts = QAccessible::queryAccessibleInterface(object);
    standingAsideFor = previous;
    // No interface from Qt means nothing to wrap, and the factory then declines as well.
    if (!qts) return nullptr;
    return new CheckedAccessible(qts, QAccessible::uniqueId(qts));
}

} // namespace

// The class is tested once, here, and the flag is read later by textAtOffset(). The id is kept so
// that the destructor can ask the cache whether Qt's interface is still there without touching the
// pointer.
CheckedAccessible::CheckedAccessible(QAccessibleInterface* qts, QAccessible::Id qtsId) : qts_(qts), qtsId_(qtsId) {
    if (QObject* o = qts->object()) endOfTextNeverReturns_ = o->inherits("QLineEdit") || o->inherits("QAbstractSpinBox");
}

CheckedAccessible::~CheckedAccessible() {
    // Qt's interface is in the cache under its own id; it may have gone first (the cache empties itself at exit).
    if (QAccessible::accessibleInterface(qtsId_) == qts_) QAccessible::deleteAccessibleInterface(qtsId_);
}

// From here on, calls that carry no index or offset go straight through. They use the wrapped
// interface without a check, so the wrapper needs it alive for as long as clients call in.
bool CheckedAccessible::isValid() const { return qts_->isValid(); }
QObject* CheckedAccessible::object() const { return qts_->object(); }
QWindow* CheckedAccessible::window() const { return qts_->window(); }
QList<QPair<QAccessibleInterface*, QAccessible::Relation>> CheckedAccessible::relations(QAccessible::Relation match) const {
    return qts_->relations(match);
}
QAccessibleInterface* CheckedAccessible::focusChild() const { return qts_->focusChild(); }
QAccessibleInterface* CheckedAccessible::childAt(int x, int y) const { return qts_->childAt(x, y); }
QAccessibleInterface* CheckedAccessible::parent() const { return qts_->parent(); }
QAccessibleInterface* CheckedAccessible::child(int index) const {
    // With three children the indexes 0 to 2 pass; others get null without reaching Qt's code.
    if (index < 0 || index >= qts_->childCount()) return nullptr;
    return qts_->child(index);
}
int CheckedAccessible::childCount() const { return qts_->childCount(); }
int CheckedAccessible::indexOfChild(const QAccessibleInterface* child) const { return qts_->indexOfChild(child); }
QString CheckedAccessible::text(QAccessible::Text t) const { return qts_->text(t); }
void CheckedAccessible::setText(QAccessible::Text t, const QString& text) { qts_->setText(t, text); }
QRect CheckedAccessible::rect() const { return qts_->rect(); }
QAccessible::Role CheckedAccessible::role() const { return qts_->role(); }
QAccessible::State CheckedAccessible::state() const { return qts_->state(); }
QColor CheckedAccessible::foregroundColor() const { return qts_->foregroundColor(); }
QColor CheckedAccessible::backgroundColor() const { return qts_->backgroundColor(); }
void CheckedAccessible::virtual_hook(int id, void* data) { qts_->virtual_hook(id, data); }

// Claims just those interfaces that Qt's object has. The text, edit, value and table methods below
// depend on this: they use Qt's counterpart without testing it for null.
void* CheckedAccessible::interface_cast(QAccessible::InterfaceType type) {
    void* theirs = qts_->interface_cast(type);
    if (!theirs) return nullptr;
    switch (type) {
    // The result travels as a bare void pointer, and each base class sits at its own address in
    // this object, so the cast to the exact interface has to come first. Returning plain "this"
    // would give the caller a wrong address.
    case QAccessible::TextInterface: return static_cast<QAccessibleTextInterface*>(this);
    case QAccessible::EditableTextInterface: return static_cast<QAccessibleEditableTextInterface*>(this);
    case QAccessible::ValueInterface: return static_cast<QAccessibleValueInterface*>(this);
    case QAccessible::TableInterface: return static_cast<QAccessibleTableInterface*>(this);
    default: return theirs; // actions, images: names and no numbers
    }
}

QAccessibleTextInterface* CheckedAccessible::qtsText() const { return qts_->textInterface(); }
QAccessibleTableInterface* CheckedAccessible::qtsTable() const { return qts_->tableInterface(); }

// The count itself is a valid offset, the caret's place after the last character: "abc" accepts 0
// to 3.
bool CheckedAccessible::isOffset(int offset) const { return offset >= 0 && offset <= qtsText()->characterCount(); }

// Clamps both ends in place and tells whether any text is left between them. For "hello", -2 and
// 99 become 0 and 5 and give true; 7 and 9 both become 5 and give false; 4 and 2 stay reversed and
// give false. An end of -1 becomes 0 here and does not mean the end of the text. The arguments are
// changed even when the answer is false, which replaceText() makes use of.
bool CheckedAccessible::bound(int& start, int& end) const {
    const int count = qtsText()->characterCount();
    start = std::clamp(start, 0, count);
    end = std::clamp(end, 0, count);
    return start < end;
}

void CheckedAccessible::selection(int selectionIndex, int* startOffset, int* endOffset) const {
    if (selectionIndex < 0 || selectionIndex >= qtsText()->selectionCount()) {
        *startOffset = *endOffset = 0; // Qt's answer for a selection that is not there
        return;
    }
    qtsText()->selection(selectionIndex, startOffset, endOffset);
}
int CheckedAccessible::selectionCount() const { return qtsText()->selectionCount(); }
void CheckedAccessible::addSelection(int startOffset, int endOffset) {
    // A range that is empty after clamping adds no selection.
    if (bound(startOffset, endOffset)) qtsText()->addSelection(startOffset, endOffset);
}
void CheckedAccessible::removeSelection(int selectionIndex) {
    if (selectionIndex >= 0 && selectionIndex < qtsText()->selectionCount()) qtsText()->removeSelection(selectionIndex);
}
void CheckedAccessible::setSelection(int selectionIndex, int startOffset, int endOffset) {
    // One past the last selection adds one (AT-SPI's AddSelection asks so).
    if (selectionIndex < 0 || selectionIndex > qtsText()->selectionCount()) return;
    // With two selections the indexes 0 to 2 get this far, 2 being the new one. An empty or
    // reversed range leaves the selections as they are.
    if (bound(startOffset, endOffset)) qtsText()->setSelection(selectionIndex, startOffset, endOffset);
}
int CheckedAccessible::cursorPosition() const { return qtsText()->cursorPosition(); }
void CheckedAccessible::setCursorPosition(int position) {
    // A position outside the text is ignored, not moved to the nearest end as a range would be.
    if (isOffset(position)) qtsText()->setCursorPosition(position);
}
QString CheckedAccessible::text(int startOffset, int endOffset) const {
    if (!bound(startOffset, endOffset)) return {};
    return qtsText()->text(startOffset, endOffset);
}

namespace {
// The shared answer for an offset outside the text: an empty string with both ends at -1, so the
// caller's output values are set on this path too.
QString noText(int* startOffset, int* endOffset) {
    *startOffset = *endOffset = -1;
    return {};
}
} // namespace

QString CheckedAccessible::textBeforeOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                                            int* endOffset) const {
    if (!isOffset(offset)) return noText(startOffset, endOffset);
    return qtsText()->textBeforeOffset(offset, boundaryType, startOffset, endOffset);
}
QString CheckedAccessible::textAfterOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                                           int* endOffset) const {
    if (!isOffset(offset)) return noText(startOffset, endOffset);
    return qtsText()->textAfterOffset(offset, boundaryType, startOffset, endOffset);
}
QString CheckedAccessible::textAtOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                                        int* endOffset) const {
    if (!isOffset(offset)) return noText(startOffset, endOffset);
    // Applies to line edits and spin boxes, and just to words and sentences: for "abc", offset 3
    // is answered here while offset 2 goes to Qt, as does offset 3 with any other boundary type.
    if (endOfTextNeverReturns_ && offset == qtsText()->characterCount() &&
        (boundaryType == QAccessible::WordBoundary || boundaryType == QAccessible::SentenceBoundary))
        return noText(startOffset, endOffset); // as Qt answers for the character there
    return qtsText()->textAtOffset(offset, boundaryType, startOffset, endOffset);
}
int CheckedAccessible::characterCount() const { return qtsText()->characterCount(); }
QRect CheckedAccessible::characterRect(int offset) const {
    if (!isOffset(offset)) return {};
    return qtsText()->characterRect(offset);
}
int CheckedAccessible::offsetAtPoint(const QPoint& point) const { return qtsText()->offsetAtPoint(point); }
void CheckedAccessible::scrollToSubstring(int startIndex, int endIndex) {
    if (bound(startIndex, endIndex)) qtsText()->scrollToSubstring(startIndex, endIndex);
}
QString CheckedAccessible::attributes(int offset, int* startOffset, int* endOffset) const {
    if (!isOffset(offset)) return noText(startOffset, endOffset);
    return qtsText()->attributes(offset, startOffset, endOffset);
}

void CheckedAccessible::deleteText(int startOffset, int endOffset) {
    // On "hello", 3 to 50 deletes the last two characters; a reversed range deletes nothing.
    if (bound(startOffset, endOffset)) qts_->editableTextInterface()->deleteText(startOffset, endOffset);
}
void CheckedAccessible::insertText(int offset, const QString& text) {
    // An offset equal to the character count passes and appends.
    if (isOffset(offset)) qts_->editableTextInterface()->insertText(offset, text);
}
// Order is tested before clamping, and the result of bound() is left unused on purpose: an empty
// range is a valid insertion here. On "hello", 9 to 12 becomes 5 to 5 and the text goes in at the
// end, while 4 to 2 is refused.
void CheckedAccessible::replaceText(int startOffset, int endOffset, const QString& text) {
    if (startOffset > endOffset) return;
    bound(startOffset, endOffset);
    qts_->editableTextInterface()->replaceText(startOffset, endOffset, text);
}

QVariant CheckedAccessible::currentValue() const { return qts_->valueInterface()->currentValue(); }
void CheckedAccessible::setCurrentValue(const QVariant& value) {
    QAccessibleValueInterface* theirs = qts_->valueInterface();
    bool ok = false;
    const double wanted = value.toDouble(&ok);
    // Values that are not numbers, NaN and the infinities change nothing. NaN has to stop here,
    // since it compares false with both limits and would pass the range test below.
    if (!ok || !std::isfinite(wanted)) return;
    // Qt's widgets take a whole number through a conversion that is undefined past int's range: bound it first.
    bool hasLow = false, hasHigh = false;
    const double low = theirs->minimumValue().toDouble(&hasLow);
    const double high = theirs->maximumValue().toDouble(&hasHigh);
    // On a slider from 0 to 100, 1e12 is set as 100. The test that low is not above high is needed
    // because std::clamp is undefined for reversed limits.
    if (hasLow && hasHigh && low <= high && (wanted < low || wanted > high)) {
        theirs->setCurrentValue(QVariant(std::clamp(wanted, low, high)));
        return;
    }
    // A value within the limits goes on in the type it came in. So does one for which Qt gives no
    // numeric limits.
    theirs->setCurrentValue(value);
}
QVariant CheckedAccessible::maximumValue() const { return qts_->valueInterface()->maximumValue(); }
QVariant CheckedAccessible::minimumValue() const { return qts_->valueInterface()->minimumValue(); }
QVariant CheckedAccessible::minimumStepSize() const { return qts_->valueInterface()->minimumStepSize(); }

// Unlike a text offset, the count itself is out of range: three rows are 0, 1 and 2.
bool CheckedAccessible::isRow(int row) const { return row >= 0 && row < qtsTable()->rowCount(); }
bool CheckedAccessible::isColumn(int column) const { return column >= 0 && column < qtsTable()->columnCount(); }

QAccessibleInterface* CheckedAccessible::caption() const { return qtsTable()->caption(); }
QAccessibleInterface* CheckedAccessible::summary() const { return qtsTable()->summary(); }
QAccessibleInterface* CheckedAccessible::cellAt(int row, int column) const {
    // Both coordinates are tested before Qt is asked, as an index past the model is what the
    // wrapper keeps out.
    if (!isRow(row) || !isColumn(column)) return nullptr;
    return qtsTable()->cellAt(row, column);
}
int CheckedAccessible::selectedCellCount() const { return qtsTable()->selectedCellCount(); }
QList<QAccessibleInterface*> CheckedAccessible::selectedCells() const { return qtsTable()->selectedCells(); }
QString CheckedAccessible::columnDescription(int column) const {
    return isColumn(column) ? qtsTable()->columnDescription(column) : QString();
}
QString CheckedAccessible::rowDescription(int row) const { return isRow(row) ? qtsTable()->rowDescription(row) : QString(); }
int CheckedAccessible::selectedColumnCount() const { return qtsTable()->selectedColumnCount(); }
int CheckedAccessible::selectedRowCount() const { return qtsTable()->selectedRowCount(); }
int CheckedAccessible::columnCount() const { return qtsTable()->columnCount(); }
int CheckedAccessible::rowCount() const { return qtsTable()->rowCount(); }
QList<int> CheckedAccessible::selectedColumns() const { return qtsTable()->selectedColumns(); }
QList<int> CheckedAccessible::selectedRows() const { return qtsTable()->selectedRows(); }
// In this and the following methods the range test stands first, so that && skips Qt's call for a
// bad index and the client gets false.
bool CheckedAccessible::isColumnSelected(int column) const { return isColumn(column) && qtsTable()->isColumnSelected(column); }
bool CheckedAccessible::isRowSelected(int row) const { return isRow(row) && qtsTable()->isRowSelected(row); }
bool CheckedAccessible::selectRow(int row) { return isRow(row) && qtsTable()->selectRow(row); }
bool CheckedAccessible::selectColumn(int column) { return isColumn(column) && qtsTable()->selectColumn(column); }
bool CheckedAccessible::unselectRow(int row) { return isRow(row) && qtsTable()->unselectRow(row); }
bool CheckedAccessible::unselectColumn(int column) { return isColumn(column) && qtsTable()->unselectColumn(column); }
void CheckedAccessible::modelChange(QAccessibleTableModelChangeEvent* event) { qtsTable()->modelChange(event); }

namespace {

// Qt's adaptor is registered at this path and serves the objects below it, so the guard must be
// registered at the same one.
constexpr auto accessiblePath = "/org/a11y/atspi/accessible";

// The interface a message is about, found as Qt's adaptor finds it.
QAccessibleInterface* interfaceAt(const QString& path) {
    // The application object is addressed by the word "root" and not by a number, so it is handled
    // before the id is parsed.
    if (path == QLatin1String("/org/a11y/atspi/accessible/root"))
        return QAccessible::queryAccessibleInterface(QCoreApplication::instance());
    const QStringList parts = path.split(u'/');
    // The leading slash makes the first piece empty: ".../accessible/12" splits into six pieces
    // with the id at index 5. A path of another depth, or a last piece that is not a number, names
    // no interface.
    if (parts.size() != 6) return nullptr;
    bool ok = false;
    const QAccessible::Id id = parts.at(5).toUInt(&ok);
    return ok ? QAccessible::accessibleInterface(id) : nullptr;
}

// The cell at (row, column) that the adaptor can read, if the table has it.
bool hasCell(QAccessibleTableInterface* table, int row, int column) {
    // The bounds are tested here too, since the table may belong to an interface that is not
    // wrapped. A position in range can still lack a cell, or have one without a cell interface.
    if (row < 0 || column < 0 || row >= table->rowCount() || column >= table->columnCount()) return false;
    QAccessibleInterface* cell = table->cellAt(row, column);
    return cell && cell->tableCellInterface();
}

// One of AT-SPI's text ranges (start, end, content, value), for GetBoundedRanges's empty answer.
struct TextRange {
    int start = 0;
    int end = 0;
    QString content;
    QDBusVariant value;
};

// The order of the fields is the wire format: two integers, a string and a variant in one
// structure. The reading operator below has to keep the same order.
QDBusArgument& operator<<(QDBusArgument& argument, const TextRange& range) {
    argument.beginStructure();
    argument << range.start << range.end << range.content << range.value;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, TextRange& range) {
    argument.beginStructure();
    argument >> range.start >> range.end >> range.content >> range.value;
    argument.endStructure();
    return argument;
}

} // namespace

} // namespace vestari

// Stands at global scope, as the macro specialises a global Qt template, and comes before the code
// that puts the type in a QVariant.
Q_DECLARE_METATYPE(vestari::TextRange)

namespace vestari {

namespace {

// Sits between the bus and Qt's adaptor: a request is either dealt with in answered() or given to
// the adaptor unchanged. It is a child of the adaptor and goes with it; the guarded pointer covers
// a call that arrives once the adaptor is gone.
class AtspiRequestGuard final : public QDBusVirtualObject {
public:
    explicit AtspiRequestGuard(QDBusVirtualObject* adaptor);

    QString introspect(const QString& path) const override;
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;

private:
    bool answered(const QDBusMessage& message, const QDBusConnection& connection);

    QPointer<QDBusVirtualObject> adaptor_;
};

AtspiRequestGuard::AtspiRequestGuard(QDBusVirtualObject* adaptor) : QDBusVirtualObject(adaptor), adaptor_(adaptor) {
    // The bus can send only types it has been told how to write. Both the range and the list of
    // ranges are registered, since the reply to GetBoundedRanges carries the list.
    qDBusRegisterMetaType<TextRange>();
    qDBusRegisterMetaType<QList<TextRange>>();
}

QString AtspiRequestGuard::introspect(const QString& path) const { return adaptor_ ? adaptor_->introspect(path) : QString(); }

// False tells Qt's D-Bus code that nobody handled the message. The check in answered() must run
// before the adaptor, because a message gets one reply.
bool AtspiRequestGuard::handleMessage(const QDBusMessage& message, const QDBusConnection& connection) {
    if (!adaptor_) return false;
    if (answered(message, connection)) return true;
    return adaptor_->handleMessage(message, connection);
}

// Picks out the few Table and Text requests that need an answer or new numbers of their own. False
// means that no reply was sent from here.
bool AtspiRequestGuard::answered(const QDBusMessage& message, const QDBusConnection& connection) {
    const QString interfaceName = message.interface();
    const QString member = message.member();
    const QList<QVariant> arguments = message.arguments();
    const bool table = interfaceName == QLatin1String("org.a11y.atspi.Table");
    const bool text = interfaceName == QLatin1String("org.a11y.atspi.Text");
    if (!table && !text) return false;
    QAccessibleInterface* target = interfaceAt(message.path());
    if (!target || !target->isValid()) return false;
    // A missing or non-numeric argument reads as 0, so the branches test the number of arguments
    // before relying on a value.
    auto integer = [&](int i) { return arguments.value(i).toInt(); };

    if (table) {
        QAccessibleTableInterface* cells = target->tableInterface();
        if (!cells) return false;
        if (member == QLatin1String("GetRowExtentAt") || member == QLatin1String("GetColumnExtentAt") ||
            member == QLatin1String("IsSelected")) {
            // A cell that exists is left to the adaptor. In a table of three rows, row 3 is
            // answered here: false for IsSelected, -1 for the extents.
            if (arguments.size() < 2 || hasCell(cells, integer(0), integer(1))) return false;
            connection.send(message.createReply(member == QLatin1String("IsSelected") ? QVariant(false) : QVariant(-1)));
            return true;
        }
        if (member == QLatin1String("GetRowColumnExtentsAtIndex")) {
            const int columns = cells->columnCount();
            const int index = integer(0);
            // The index counts cells row by row: with four columns, 6 is row 1, column 2. The
            // column count is tested first, since dividing by zero columns would be undefined.
            if (arguments.size() < 1 || (columns > 0 && index >= 0 && hasCell(cells, index / columns, index % columns)))
                return false;
            // Qt's own answer for a table of no columns.
            connection.send(message.createReply(QList<QVariant>{false, -1, -1, -1, -1, false}));
            return true;
        }
        return false;
    }

    QAccessibleTextInterface* characters = target->textInterface();
    if (!characters) return false;
    if (member == QLatin1String("GetRangeExtents") && arguments.size() >= 3) {
        const int count = characters->characterCount();
        const int start = integer(0);
        const int end = integer(1) == -1 ? count : integer(1); // -1: to the end, as Qt reads it
        const int boundedStart = std::clamp(start, 0, count);
        const int boundedEnd = std::clamp(end, 0, count);
        // A range already within the text goes to the adaptor as it came, an end of -1 included.
        // With ten characters, 2 to 50 goes on as 2 to 10, and -5 to -1 as 0 to 10.
        if (boundedStart == start && boundedEnd == end) return false;
        // The adaptor answers the bounded range: the message keeps its sender and serial for the reply.
        QDBusMessage bounded = message;
        bounded.setArguments({boundedStart, boundedEnd, arguments.at(2)});
        return adaptor_->handleMessage(bounded, connection);
    }
    if (member == QLatin1String("GetBoundedRanges")) {
        // Qt 6.4 sends no reply at all, and the client waits out its time-out: no ranges.
        connection.send(message.createReply(QVariant::fromValue(QList<TextRange>())));
        return true;
    }
    return false;
}

} // namespace

// Swaps the guard in for the adaptor and tells whether it is in place. Repeated calls do no harm:
// a guard already there is recognised and left. Without a connection, or with nothing suitable at
// the path, nothing changes and the answer is false.
bool guardAtspiAdaptor() {
    // Looks up an existing connection by name and opens none, so it is unconnected until Qt's
    // bridge has made its own.
    QDBusConnection bus(QStringLiteral("a11y"));
    if (!bus.isConnected()) return false;
    const QString path = QLatin1String(accessiblePath);
    QObject* registered = bus.objectRegisteredAt(path);
    // The guard class has no Q_OBJECT macro, so qobject_cast cannot identify it.
    if (dynamic_cast<AtspiRequestGuard*>(registered)) return true;
    auto* adaptor = qobject_cast<QDBusVirtualObject*>(registered);
    if (!adaptor) return false;
    auto* guard = new AtspiRequestGuard(adaptor);
    // One path holds one registration, so the adaptor has to leave before the guard can take its
    // place. If that fails, the adaptor is registered again below, so that accessibility keeps
    // working unguarded.
    bus.unregisterObject(path);
    if (bus.registerVirtualObject(path, guard, QDBusConnection::SubPath)) return true;
    delete guard;
    bus.registerVirtualObject(path, adaptor, QDBusConnection::SubPath);
    return false;
}

namespace {

// Qt's bridge activates accessibility, then registers its adaptor in the same pass: the guard goes in right
// after, before the window's event loop hands the adaptor any message.
class AtspiGuardInstaller final : public QAccessible::ActivationObserver {
public:
    // Deactivation needs nothing. The call is queued because the adaptor is not yet registered
    // when this runs; called directly, it would find nothing to guard.
    void accessibilityActiveChanged(bool active) override {
        if (active)
            QMetaObject::invokeMethod(QCoreApplication::instance(), [] { guardAtspiAdaptor(); }, Qt::QueuedConnection);
    }
};

} // namespace

// Null means "not mine" and lets Qt try its other factories and base class names. The object being
// stood aside for is declined under every name, so a text edit being wrapped does not get the
// scroll area interface through its base class.
QAccessibleInterface* widgetAccessibleInterface(const QString& className, QObject* object) {
    if (!object || !object->isWidgetType() || object == standingAsideFor) return nullptr;
    if (isCheckedClass(className)) {
        // A spin box's own line edit has no interface of Qt's: the spin box answers for it.
        if (object->objectName() == QLatin1String("qt_spinbox_lineedit")) return nullptr;
        return checkedInterface(object);
    }
    // The cast confirms the object's real type, since the class name arrives as a separate string.
    if (className == QLatin1String("QScrollArea") || className == QLatin1String("QAbstractScrollArea"))
        if (auto* area = qobject_cast<QAbstractScrollArea*>(object)) return new AccessibleScrollArea(area);
    if (className == QLatin1String("QToolButton"))
        if (auto* button = qobject_cast<QToolButton*>(object)) return new AccessibleToolButton(button);
    return nullptr;
}

// The installer is static because Qt keeps the pointer to it, and the flag keeps a second call
// from registering it twice. The direct attempt at the end serves an application whose
// accessibility was already active, for which no activation may follow.
void installWidgetAccessibility() {
    QAccessible::installFactory(widgetAccessibleInterface);
    static AtspiGuardInstaller installer;
    static bool observing = false;
    if (!observing) QAccessible::installActivationObserver(&installer);
    observing = true;
    guardAtspiAdaptor();
}

} // namespace vestari
