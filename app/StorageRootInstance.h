#pragma once
#include <QObject>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QLocalServer;

namespace vestari {

// One window per storage root, so two processes never write one library from two memories. The window that has
// a root holds an flock on a file in it while it lives (a killed process loses it) and listens on a local socket
// named from the root's real path. A later start on the same root hands its files to that window and ends; a
// start on another root is a window of its own.
class StorageRootInstance final : public QObject {
public:
    enum class Outcome {
        running,    // this process has the root: it opens the window
        handedOver, // the running window took the files: this process ends
        failed,     // another process has the root and did not take them (`failure` says why)
    };
    struct Claim {
        Outcome outcome = Outcome::failed;
        std::unique_ptr<StorageRootInstance> instance; // when running
        std::string failure; // also set when handed over without the files in `refused`
        // Files only this process could open (its own descriptors), not handed over.
        std::vector<std::filesystem::path> refused;
    };

    // Takes `storageRoot` for this process, or hands `files` (absolute paths) to the window that has it.
    static Claim claim(const std::filesystem::path& storageRoot, const std::vector<std::filesystem::path>& files);

    ~StorageRootInstance() override;

    // On the Qt main thread, with the files of each later start on the root (none: bring the window forward).
    std::function<void(const std::vector<std::filesystem::path>&)> onRequest;

    // "halcyra-<digest of the root's real path>.socket" in /run/user/<uid> when that is this user's alone, else in
    // the private folder "/tmp/vestari-<uid>" (made 0700; none when it is not ours alone). The environment plays
    // no part, so every start on the root meets its window.
    static std::optional<std::filesystem::path> socketPath(const std::filesystem::path& realRoot);
    // The file in the root that the window's flock is on.
    static std::filesystem::path lockPath(const std::filesystem::path& root);
    // What the user is told about files that were not handed over.
    static std::string refusedText(const std::vector<std::filesystem::path>& refused);

private:
    StorageRootInstance(int lockFD, std::optional<std::filesystem::path> socket);
    void listen();
    void accept();

    int lockFD_ = -1;
    std::optional<std::filesystem::path> socket_;
    QLocalServer* server_ = nullptr;
};

} // namespace vestari
