#pragma once
// Accessible interfaces of ours for the widgets whose Qt interface answers a client's child index without
// checking it: Qt 6.4's scroll-area interface reads its list of parts at whatever index an assistive client
// sends (past the end when the client's count is stale, as scroll bars come and go), and its tool-button
// interface hands out the button's menu at index 0 when it counts no children. These answer "no object" for
// any index outside [0, childCount) and otherwise what Qt's own do.
#include <QAccessibleWidget>
#include <QList>
#include <QString>

class QAbstractScrollArea;
class QObject;
class QToolButton;
class QWidget;

namespace vestari {

// A scroll area (QScrollArea and every QAbstractScrollArea that Qt gives no interface of its own: not the item
// views, text edits or MDI areas): its viewport, the containers of its shown scroll bars and its shown corner
// widget, in that order.
class AccessibleScrollArea final : public QAccessibleWidget {
public:
    explicit AccessibleScrollArea(QAbstractScrollArea* area);

    bool isValid() const override;
    int childCount() const override;
    QAccessibleInterface* child(int index) const override;
    int indexOfChild(const QAccessibleInterface* child) const override;
    QAccessibleInterface* childAt(int x, int y) const override;

private:
    QList<QWidget*> parts() const;
};

// A tool button: role, states, name and actions as Qt's, and its menu as its one child only when it is a split
// button (the only case Qt counts it).
class AccessibleToolButton final : public QAccessibleWidget {
public:
    explicit AccessibleToolButton(QToolButton* button);

    QAccessible::Role role() const override;
    QAccessible::State state() const override;
    QString text(QAccessible::Text t) const override;
    int childCount() const override;
    QAccessibleInterface* child(int index) const override;

    QStringList actionNames() const override;
    void doAction(const QString& actionName) override;
    QStringList keyBindingsForAction(const QString& actionName) const override;

private:
    QToolButton* button() const;
    bool isSplitButton() const;
};

// Qt's own interface for a widget whose Qt interface takes a client's rows, columns, cells, indexes, offsets or
// values without checking them (item views, line edits, spin boxes, text edits, sliders, progress bars), behind
// checks of ours: a question about something that is not there gets Qt's answer for none (no object, -1, an empty
// string, false) and a command about it does nothing; a range is bounded by the text's length; everything else is
// Qt's own answer. Qt 6.4's text answers of a line edit (and of a spin box, which reads its line edit) never
// return for the word or sentence at the end of the text: those get the answer Qt gives for the character there.
class CheckedAccessible final : public QAccessibleInterface,
                                public QAccessibleTextInterface,
                                public QAccessibleEditableTextInterface,
                                public QAccessibleValueInterface,
                                public QAccessibleTableInterface {
public:
    // `qts` is Qt's interface, registered under `qtsId`; it goes with this one.
    CheckedAccessible(QAccessibleInterface* qts, QAccessible::Id qtsId);
    ~CheckedAccessible() override;

    bool isValid() const override;
    QObject* object() const override;
    QWindow* window() const override;
    QList<QPair<QAccessibleInterface*, QAccessible::Relation>> relations(QAccessible::Relation match) const override;
    QAccessibleInterface* focusChild() const override;
    QAccessibleInterface* childAt(int x, int y) const override;
    QAccessibleInterface* parent() const override;
    QAccessibleInterface* child(int index) const override;
    int childCount() const override;
    int indexOfChild(const QAccessibleInterface* child) const override;
    QString text(QAccessible::Text t) const override;
    void setText(QAccessible::Text t, const QString& text) override;
    QRect rect() const override;
    QAccessible::Role role() const override;
    QAccessible::State state() const override;
    QColor foregroundColor() const override;
    QColor backgroundColor() const override;
    void* interface_cast(QAccessible::InterfaceType type) override;
    void virtual_hook(int id, void* data) override;

    // Text.
    void selection(int selectionIndex, int* startOffset, int* endOffset) const override;
    int selectionCount() const override;
    void addSelection(int startOffset, int endOffset) override;
    void removeSelection(int selectionIndex) override;
    void setSelection(int selectionIndex, int startOffset, int endOffset) override;
    int cursorPosition() const override;
    void setCursorPosition(int position) override;
    QString text(int startOffset, int endOffset) const override;
    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                             int* endOffset) const override;
    QString textAfterOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                            int* endOffset) const override;
    QString textAtOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                         int* endOffset) const override;
    int characterCount() const override;
    QRect characterRect(int offset) const override;
    int offsetAtPoint(const QPoint& point) const override;
    void scrollToSubstring(int startIndex, int endIndex) override;
    QString attributes(int offset, int* startOffset, int* endOffset) const override;

    // Editable text.
    void deleteText(int startOffset, int endOffset) override;
    void insertText(int offset, const QString& text) override;
    void replaceText(int startOffset, int endOffset, const QString& text) override;

    // Value.
    QVariant currentValue() const override;
    void setCurrentValue(const QVariant& value) override;
    QVariant maximumValue() const override;
    QVariant minimumValue() const override;
    QVariant minimumStepSize() const override;

    // Table (item views).
    QAccessibleInterface* caption() const override;
    QAccessibleInterface* summary() const override;
    QAccessibleInterface* cellAt(int row, int column) const override;
    int selectedCellCount() const override;
    QList<QAccessibleInterface*> selectedCells() const override;
    QString columnDescription(int column) const override;
    QString rowDescription(int row) const override;
    int selectedColumnCount() const override;
    int selectedRowCount() const override;
    int columnCount() const override;
    int rowCount() const override;
    QList<int> selectedColumns() const override;
    QList<int> selectedRows() const override;
    bool isColumnSelected(int column) const override;
    bool isRowSelected(int row) const override;
    bool selectRow(int row) override;
    bool selectColumn(int column) override;
    bool unselectRow(int row) override;
    bool unselectColumn(int column) override;
    void modelChange(QAccessibleTableModelChangeEvent* event) override;

private:
    QAccessibleTextInterface* qtsText() const;
    QAccessibleTableInterface* qtsTable() const;
    bool isOffset(int offset) const;
    bool isRow(int row) const;
    bool isColumn(int column) const;
    // [start, end) bounded by the text; false when nothing is left of it.
    bool bound(int& start, int& end) const;

    QAccessibleInterface* qts_;
    QAccessible::Id qtsId_;
    bool endOfTextNeverReturns_ = false;
};

// Puts a guard in front of Qt's AT-SPI adaptor once Qt has registered it on the accessibility bus; true when the
// guard stands there (now or before). The adaptor reads a cell's row or column extent, its selection and the
// extents at a cell index through the cell it asks the table for, without looking whether one came (no cell past
// the last row: a crash), and walks GetRangeExtents's whole range of offsets however far it reaches (2^32 steps
// from -2^31). The guard answers those questions itself when the cell is not there, bounds the range by the text's
// length before the adaptor sees it, and answers GetBoundedRanges (which Qt 6.4 leaves unanswered) with no ranges;
// every other message goes to the adaptor unchanged.
bool guardAtspiAdaptor();

// The factory QAccessible asks for each class name of an object, most derived first.
QAccessibleInterface* widgetAccessibleInterface(const QString& className, QObject* object);

// Installs the factory, and the guard of the accessibility bus as soon as the bridge comes up. Call it once the
// QApplication exists (Qt Widgets installs its own factory then, and the last installed is asked first) and before
// any window is built.
void installWidgetAccessibility();

} // namespace vestari
