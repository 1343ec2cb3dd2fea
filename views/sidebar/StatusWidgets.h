#pragma once
#include <QComboBox>
#include <QLabel>

#include <functional>
#include <string>

#include "library/model/ConsoleKind.h"
#include "library/model/ROMItem.h"

namespace vestari {

// The "Compatibility" menu picker over the four marks, 150 points wide.
class CompatibilityPicker final : public QComboBox {
public:
    explicit CompatibilityPicker(std::function<void(ROMCompatibilityStatus)> onChange, QWidget* parent = nullptr);
    void setStatus(ROMCompatibilityStatus status);

private:
    std::function<void(ROMCompatibilityStatus)> onChange_;
    bool updating_ = false;
};

// A small coloured label for a platform.
class ConsoleBadge final : public QLabel {
public:
    explicit ConsoleBadge(QWidget* parent = nullptr);
    void setConsole(ConsoleKind console);
};

// A small label with a symbol: green when active, grey when not.
class ROMStatusPill final : public QLabel {
public:
    explicit ROMStatusPill(QWidget* parent = nullptr);
    void set(const std::string& label, const std::string& systemImage, bool isActive);
    bool isActive() const { return isActive_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool isActive_ = false;
    bool styled_ = false;
    std::string symbol_;
};

// A library row's save chip: its text after the symbol, both in the chip's secondary colour.
class MiniStatusBadge final : public QLabel {
public:
    MiniStatusBadge(const QString& label, std::string systemImage, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::string symbol_;
};

} // namespace vestari
