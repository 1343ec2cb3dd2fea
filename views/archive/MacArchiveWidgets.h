#pragma once
#include <QColor>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>

class QLabel;
class QVBoxLayout;

namespace vestari {

// A small coloured tag ("测试", a status).
class MacArchiveStatusTag final : public QWidget {
public:
    MacArchiveStatusTag(std::string text, QColor color, QWidget* parent = nullptr);
    const std::string& text() const { return text_; }
    QColor color() const { return color_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::string text_;
    QColor color_;
};

// A titled group of the settings pane: the label with its symbol, then the content.
class MacArchiveSettingsSection final : public QWidget {
public:
    MacArchiveSettingsSection(std::string title, std::string systemImage, QWidget* content, QWidget* parent = nullptr);
    const std::string& title() const { return title_; }

private:
    std::string title_;
};

// What a pane shows with nothing to list; the button only with both a title and an action.
class MacArchiveEmptyState final : public QWidget {
public:
    MacArchiveEmptyState(std::string systemImage, std::string title, std::string detail,
                         std::optional<std::string> actionTitle = std::nullopt, std::function<void()> action = {},
                         QWidget* parent = nullptr);
    bool hasButton() const { return hasButton_; }

private:
    bool hasButton_ = false;
};

} // namespace vestari
