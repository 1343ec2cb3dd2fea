#pragma once
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QToolButton>

#include <functional>

#include "views/archive/ArchivePane.h"
#include "views/archive/ArchiveToolbarModel.h"


namespace vestari {

// The search field, ideally 390 points wide; its keyboard focus is reported to the model.
class ArchiveSearchField final : public QLineEdit {
public:
    using QLineEdit::QLineEdit;
    std::function<void(bool)> onFocusChanged;
    QSize sizeHint() const override;

protected:
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
};

// The browser's toolbar: inspector toggle, search field, layout segment and sort menu (only where the
// section has a game inspector), refresh and the connection button. It reads everything from the model.
class ArchiveToolbar final : public ArchivePane {
public:
    ArchiveToolbar(ArchiveViewContext context, QWidget* parent = nullptr);
    void refresh() override;

    QToolButton* inspectorToggle() const { return inspector_; }
    ArchiveSearchField* searchField() const { return search_; }
    QWidget* layoutPicker() const { return layoutPicker_; }
    QToolButton* layoutButton(ArchiveLayout layout) const;
    QToolButton* sortButton() const { return sort_; }
    QMenu* sortMenu() const { return sortMenu_; }
    QToolButton* refreshButton() const { return refresh_; }
    QToolButton* connectionButton() const { return connection_; }
    const ArchiveToolbarModel& shown() const { return shown_; }

private:
    QPointer<QToolButton> inspector_;
    QPointer<ArchiveSearchField> search_;
    QPointer<QWidget> layoutPicker_;
    QPointer<QToolButton> grid_;
    QPointer<QToolButton> list_;
    QPointer<QToolButton> sort_;
    QPointer<QMenu> sortMenu_;
    QPointer<QToolButton> refresh_;
    QPointer<QToolButton> connection_;
    ArchiveToolbarModel shown_;
    bool refreshing_ = false;
};

// The large title and its subtitle at the top of a pane.
class ArchivePageHeader final : public QWidget {
public:
    ArchivePageHeader(const ArchivePageHeaderText& text, QWidget* parent = nullptr);
    QLabel* titleLabel() const { return title_; }
    QLabel* subtitleLabel() const { return subtitle_; }

private:
    QPointer<QLabel> title_;
    QPointer<QLabel> subtitle_;
};

} // namespace vestari
