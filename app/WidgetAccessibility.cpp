#include "app/WidgetAccessibility.h"

#include <QAbstractScrollArea>
#include <QAccessible>
#include <QKeySequence>
#include <QMenu>
#include <QScrollBar>
#include <QToolButton>

namespace vestari {

namespace {

// A mnemonic's "&" goes, "&&" stands for one "&" (as Qt's own interfaces read button texts).
QString withoutMnemonic(const QString& text) {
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
    for (qsizetype i = 0; i + 1 < text.size(); ++i) {
        if (text.at(i) != u'&') continue;
        if (text.at(i + 1) != u'&')
            return QKeySequence(Qt::ALT).toString(QKeySequence::NativeText) + text.at(i + 1).toUpper();
        ++i;
    }
    return {};
}

} // namespace

AccessibleScrollArea::AccessibleScrollArea(QAbstractScrollArea* area) : QAccessibleWidget(area, QAccessible::Client) {}

bool AccessibleScrollArea::isValid() const {
    const auto* area = qobject_cast<const QAbstractScrollArea*>(object());
    return QAccessibleWidget::isValid() && area && area->viewport();
}

QList<QWidget*> AccessibleScrollArea::parts() const {
    QList<QWidget*> out;
    // Cast each time: an area being destroyed is no longer one, and has no parts to give.
    auto* area = qobject_cast<QAbstractScrollArea*>(object());
    if (!area) return out;
    if (QWidget* viewport = area->viewport()) out.append(viewport);
    for (QScrollBar* bar : {area->horizontalScrollBar(), area->verticalScrollBar()})
        if (bar && bar->isVisible() && bar->parentWidget()) out.append(bar->parentWidget());
    if (QWidget* corner = area->cornerWidget(); corner && corner->isVisible()) out.append(corner);
    return out;
}

int AccessibleScrollArea::childCount() const { return static_cast<int>(parts().size()); }

QAccessibleInterface* AccessibleScrollArea::child(int index) const {
    const QList<QWidget*> list = parts();
    if (index < 0 || index >= list.size()) return nullptr;
    return QAccessible::queryAccessibleInterface(list.at(index));
}

int AccessibleScrollArea::indexOfChild(const QAccessibleInterface* child) const {
    if (!child || !child->object() || !child->object()->isWidgetType()) return -1;
    return static_cast<int>(parts().indexOf(static_cast<QWidget*>(child->object())));
}

QAccessibleInterface* AccessibleScrollArea::childAt(int x, int y) const {
    if (!isValid() || !widget()->isVisible()) return nullptr;
    for (QWidget* part : parts())
        if (QRect(part->mapToGlobal(QPoint(0, 0)), part->size()).contains(x, y))
            return QAccessible::queryAccessibleInterface(part);
    return nullptr;
}

AccessibleToolButton::AccessibleToolButton(QToolButton* button) : QAccessibleWidget(button, QAccessible::PushButton) {}

QToolButton* AccessibleToolButton::button() const { return qobject_cast<QToolButton*>(object()); }

bool AccessibleToolButton::isSplitButton() const {
    QToolButton* b = button();
    return b && b->menu() && b->popupMode() == QToolButton::MenuButtonPopup;
}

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
        b->click();
    } else if (actionName == showMenuAction()) {
        if (b->popupMode() != QToolButton::InstantPopup) {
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
    if (actionName == pressAction() && button()) return {button()->shortcut().toString()};
    return {};
}

QAccessibleInterface* widgetAccessibleInterface(const QString& className, QObject* object) {
    if (!object || !object->isWidgetType()) return nullptr;
    if (className == QLatin1String("QScrollArea") || className == QLatin1String("QAbstractScrollArea"))
        if (auto* area = qobject_cast<QAbstractScrollArea*>(object)) return new AccessibleScrollArea(area);
    if (className == QLatin1String("QToolButton"))
        if (auto* button = qobject_cast<QToolButton*>(object)) return new AccessibleToolButton(button);
    return nullptr;
}

void installWidgetAccessibility() { QAccessible::installFactory(widgetAccessibleInterface); }

} // namespace vestari
