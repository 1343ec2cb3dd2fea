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

// The factory QAccessible asks for each class name of an object, most derived first.
QAccessibleInterface* widgetAccessibleInterface(const QString& className, QObject* object);

// Installs the factory. Call it once the QApplication exists (Qt Widgets installs its own factory then, and the
// last installed is asked first) and before any window is built.
void installWidgetAccessibility();

} // namespace vestari
