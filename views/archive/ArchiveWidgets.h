#pragma once
#include <QColor>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>

#include "views/archive/ArchiveStyle.h"

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace vestari {

// Scrolls every scroll area that holds the widget, the innermost first, so that the area (in the widget's
// coordinates; all of it by default) comes into view.
void archive_bring_into_view(QWidget* widget, std::optional<QRect> area = std::nullopt);

// One of our symbols as a widget, `size` points square, redrawn in the widget's palette.
class ArchiveSymbol final : public QWidget {
public:
    ArchiveSymbol(std::string name, int size, ArchiveColor color, QWidget* parent = nullptr);
    const std::string& name() const { return name_; }
    QSize sizeHint() const override { return {size_, size_}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::string name_;
    int size_;
    ArchiveColor color_;
};

// A small coloured tag ("测试", a status): caption semibold in its colour on that colour at 10 %.
class ArchiveStatusTag final : public QWidget {
public:
    // capsule: the text on a faint fill of its colour; text: the coloured word alone, as a marker beside a control.
    enum class Look { capsule, text };
    ArchiveStatusTag(std::string text, QColor color, QWidget* parent = nullptr, Look look = Look::capsule);
    const std::string& text() const { return text_; }
    QColor color() const { return color_; }
    Look look() const { return look_; }
    void setContent(std::string text, QColor color);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::string text_;
    QColor color_;
    Look look_;
};

// A titled group of the settings pane: the label with its symbol, then the content.
class ArchiveSettingsSection final : public QWidget {
public:
    ArchiveSettingsSection(std::string title, std::string systemImage, QWidget* content, QWidget* parent = nullptr);
    const std::string& title() const { return title_; }
    const std::string& systemImage() const { return systemImage_; }
    QLabel* titleLabel() const { return titleLabel_; }
    QWidget* content() const { return content_; }

private:
    std::string title_;
    std::string systemImage_;
    QLabel* titleLabel_ = nullptr;
    QWidget* content_ = nullptr;
};

// What a pane shows with nothing to list; the button only with both a title and an action.
class ArchiveEmptyState final : public QWidget {
public:
    static constexpr int detailWidth = 360;

    ArchiveEmptyState(std::string systemImage, std::string title, std::string detail,
                         std::optional<std::string> actionTitle = std::nullopt, std::function<void()> action = {},
                         QWidget* parent = nullptr);
    bool hasButton() const { return button_ != nullptr; }
    QPushButton* button() const { return button_; }
    QLabel* titleLabel() const { return titleLabel_; }
    QLabel* detailLabel() const { return detailLabel_; }

private:
    QLabel* titleLabel_ = nullptr;
    QLabel* detailLabel_ = nullptr;
    QPushButton* button_ = nullptr;
};

} // namespace vestari
