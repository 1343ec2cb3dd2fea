#pragma once
#include <QObject>
#include <QPointer>

#include <string>

class QMessageBox;
class QWidget;

namespace vestari {

class EmulationSession;

// A quit from the window (its close button, the window manager's close, anything that closes it) writes the
// running game's battery save while the window still shows, the game paused first. When the write fails the close
// waits: the window says why and offers to try again or to quit without the save, which keeps the earlier one.
class QuitBatterySave final : public QObject {
public:
    enum class Choice { undecided, written, withoutIt };
    static constexpr const char* title = "Battery Save";
    static constexpr const char* tryAgainTitle = "Try Again";
    static constexpr const char* quitWithoutTitle = "Quit Without Saving";

    // Watches `window`'s closes; goes with it.
    QuitBatterySave(EmulationSession& session, QWidget* window);
    // What the closed window settled about the save: the quit that follows writes it only when undecided.
    Choice choice() const { return choice_; }
    // The desktop session is ending: its close of the window waits for no one, and the quit that follows writes
    // the save (a failure goes to stderr).
    void desktopSessionEnding() { sessionEnding_ = true; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void ask(const std::string& failure);

    EmulationSession& session_;
    QPointer<QWidget> window_;
    QPointer<QMessageBox> alert_;
    Choice choice_ = Choice::undecided;
    bool sessionEnding_ = false;
};

} // namespace vestari
