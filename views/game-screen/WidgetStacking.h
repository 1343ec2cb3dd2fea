#pragma once
#include <QWidget>

#include <initializer_list>
#include <vector>

namespace vestari {

// Puts the sibling widgets on top of their parent's other children, the last one topmost. Raising repaints a
// widget and what lies under it, so nothing is raised when they are already there in this order. Non-widget
// children and windows do not count: they sit in the same list but cover nothing.
inline void stack_on_top(std::initializer_list<QWidget*> layers) {
    if (layers.size() == 0 || !*layers.begin() || !(*layers.begin())->parentWidget()) return;
    std::vector<QWidget*> order;
    for (QObject* child : (*layers.begin())->parentWidget()->children())
        if (auto* widget = qobject_cast<QWidget*>(child); widget && !widget->isWindow()) order.push_back(widget);
    bool inPlace = order.size() >= layers.size();
    auto top = order.end() - static_cast<std::ptrdiff_t>(inPlace ? layers.size() : 0);
    for (QWidget* layer : layers) inPlace = inPlace && *top++ == layer;
    if (inPlace) return;
    for (QWidget* layer : layers) layer->raise();
}

} // namespace vestari
