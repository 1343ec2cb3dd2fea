#pragma once
#include <QLabel>
#include <QWidget>

#include <optional>
#include <string>

#include "library/model/ConsoleKind.h"

namespace vestari {

// A card with a warning sign, a title chosen from the platform and the message, and the message itself.
class GameErrorPanel final : public QWidget {
public:
    static constexpr int maximumCardWidth = 420;

    GameErrorPanel(std::string message, std::optional<ConsoleKind> console, QWidget* parent = nullptr);
    void setMessage(std::string message, std::optional<ConsoleKind> console);
    std::string title() const;
    const std::string& message() const { return message_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::string message_;
    std::optional<ConsoleKind> console_;
    QLabel* titleLabel_;
    QLabel* messageLabel_;
};

} // namespace vestari
