#pragma once
#include <QAbstractButton>
#include <QWidget>

#include <string>

#include "views/archive/ArchiveStyle.h"

class QBoxLayout;
class QLayout;
class QFrame;
class QLabel;
class QVBoxLayout;

namespace vestari {

struct ArchiveEmptyStateContent;

// A label in a text style and colour. The colour holds inside buttons too, which draw their children's text in
// the button-text role.
QLabel* archive_label(const std::string& text, ArchiveTextStyle style, QFont::Weight weight, ArchiveColor color,
                          QWidget* parent);
void archive_set_text_color(QWidget* widget, const QColor& color);

// A pane's column below the page header, which the frame draws with the page's padding: `spacing` between
// blocks. The pane ends it with a stretch, which keeps the blocks at the top: aligning the layout to the top
// instead would hold it at its size hint's height, worked out for another width (a grid would lose its rows).
QVBoxLayout* archive_pane_layout(QWidget* pane, int spacing);
QFrame* archive_divider(QWidget* parent);
// The empty-state panel a pane shows in place of its list: the full width, at least 420 points high.
QWidget* archive_pane_empty_state(const ArchiveEmptyStateContent& content, QWidget* parent);

// Empties a layout of rebuilt rows. A row's own click may be what led here, so its widgets leave the pane at
// once and are deleted at the next turn of the event loop.
void archive_clear_layout(QLayout* layout);

// A symbol and a text in one colour; both change with setContent.
class ArchiveSymbolLabel final : public QWidget {
public:
    ArchiveSymbolLabel(ArchiveTextStyle style, QFont::Weight weight, QWidget* parent = nullptr);
    void setContent(const std::string& symbol, const std::string& text, ArchiveColor color);
    QString text() const;
    const std::string& symbol() const { return symbol_; }
    ArchiveColor color() const { return color_; }

private:
    QLabel* icon_;
    QLabel* text_;
    std::string symbol_;
    ArchiveColor color_ = ArchiveColor::primary;
    int iconSize_;
};

// A small indeterminate progress indicator; it turns only while shown.
class ArchiveSpinner final : public QWidget {
public:
    explicit ArchiveSpinner(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {16, 16}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    int timer_ = 0;
    int angle_ = 0;
};

// A plain-style button: its content is whatever its layout holds, clickable over its whole rectangle; it draws
// only a faint hover background.
class ArchivePlainButton : public QAbstractButton {
public:
    explicit ArchivePlainButton(QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    bool hovered() const { return hovered_; }

private:
    bool hovered_ = false;
};

} // namespace vestari
