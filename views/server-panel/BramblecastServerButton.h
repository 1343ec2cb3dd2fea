#pragma once
#include <QPushButton>

#include <functional>
#include <optional>

namespace vestari {

// The button that opens the catalogue sheet: "Syncing" while server work runs, else "Bramblecast". Disabled
// while a game loads, in library management or while server work runs.
class BramblecastServerButton final : public QPushButton {
    Q_OBJECT
public:
    // Without a minimum height the button keeps its natural size; with one it fills the width at that height.
    BramblecastServerButton(std::optional<int> minHeight, std::function<void()> open, QWidget* parent = nullptr);
    void present(bool isSyncing, bool isLoading, bool isManagingLibrary);

private:
    bool isSyncing_ = false;
    bool isLoading_ = false;
    std::function<void()> open_;
};

} // namespace vestari
