#pragma once
#include "app/QtKeywords.h"
#include <QLabel>
#include <QPointer>
#include <QWidget>

#include <functional>

#include "library/model/EmulatorStatus.h"

class QProgressBar;
class QPushButton;

namespace vestari {

// Stand-ins for the game screen's loading and load-failure overlays until those views exist: the same inputs and
// actions, plain looks.
class MainWindowLoadingOverlay final : public QWidget {
    Q_OBJECT
public:
    explicit MainWindowLoadingOverlay(std::function<void()> onCancel, QWidget* parent = nullptr);
    void setState(const LoadingIndicatorState& state);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPointer<QLabel> title_;
    QPointer<QLabel> detail_;
    QPointer<QProgressBar> progress_;
};

class MainWindowLoadFailureOverlay final : public QWidget {
    Q_OBJECT
public:
    explicit MainWindowLoadFailureOverlay(std::function<void()> onDismiss, QWidget* parent = nullptr);
    void setMessage(const std::string& message);
    QString message() const { return message_->text(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPointer<QLabel> message_;
};

} // namespace vestari
