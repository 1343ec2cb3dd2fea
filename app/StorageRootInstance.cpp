#include "app/StorageRootInstance.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "platform/Digest.h"
#include "platform/Log.h"

namespace vestari {

namespace fs = std::filesystem;

namespace {

// The window greets each connection first; a start sends nothing to a listener that does not. A request is
// every file's path followed by a NUL, then one more NUL; the window answers "ok\n".
constexpr qint64 kLargestRequest = 4 * 1024 * 1024;
constexpr char kGreeting[] = "halcyra-window\n";
constexpr char kAnswer[] = "ok\n";

void log_instance(const std::string& message) { log_line("App", "Instance", message); }

QByteArray encodeRequest(const std::vector<fs::path>& files) {
    QByteArray request;
    for (const auto& file : files) {
        request.append(file.c_str(), qsizetype(std::strlen(file.c_str())));
        request.append('\0');
    }
    request.append('\0');
    return request;
}

// The files of a whole request; none while it is still coming.
std::optional<std::vector<fs::path>> decodeRequest(const QByteArray& request) {
    if (request.isEmpty() || request.back() != '\0' || (request.size() > 1 && request[request.size() - 2] != '\0'))
        return std::nullopt;
    std::vector<fs::path> files;
    qsizetype start = 0;
    for (qsizetype i = 0; i + 1 < request.size(); ++i)
        if (request[i] == '\0') {
            files.emplace_back(std::string(request.constData() + start, std::size_t(i - start)));
            start = i + 1;
        }
    return files;
}

bool tryLock(int fd) {
    int status;
    do status = ::flock(fd, LOCK_EX | LOCK_NB);
    while (status != 0 && errno == EINTR);
    return status == 0;
}

// A folder only this user can enter and write, made when missing; none when it is someone else's or open to
// others.
std::optional<fs::path> privateFolder(const fs::path& folder, bool create) {
    if (create && ::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid() ||
        (info.st_mode & 077) != 0 || ::access(folder.c_str(), W_OK | X_OK) != 0)
        return std::nullopt;
    return folder;
}

enum class HandOver { taken, noAnswer, notAWindow };

// The user of the process listening on a connected local socket.
std::optional<uid_t> peerUser(const QLocalSocket& connection) {
    ucred peer {};
    socklen_t size = sizeof peer;
    if (::getsockopt(int(connection.socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) return std::nullopt;
    return peer.uid;
}

// Hands the request over to the window listening on `socket`, only once it is known to be this user's and to
// be a window.
HandOver handOver(const fs::path& socket, const QByteArray& request, int waitMilliseconds) {
    QLocalSocket connection;
    connection.connectToServer(QString::fromStdString(socket.string()));
    if (!connection.waitForConnected(waitMilliseconds)) return HandOver::noAnswer;
    if (peerUser(connection) != std::optional<uid_t>(::getuid())) {
        log_instance("The listener at " + socket.string() + " is another user's: nothing was sent to it.");
        return HandOver::notAWindow;
    }
    QByteArray greeting;
    QElapsedTimer timer;
    timer.start();
    while (greeting.size() < qsizetype(sizeof kGreeting - 1) && !greeting.contains('\n') &&
           timer.elapsed() < waitMilliseconds) {
        if (!connection.waitForReadyRead(200) && connection.state() != QLocalSocket::ConnectedState) break;
        greeting += connection.read(qint64(sizeof kGreeting - 1) - greeting.size());
    }
    if (greeting != kGreeting) {
        log_instance("The listener at " + socket.string() + " is not a Halcyra window: nothing was sent to it.");
        return HandOver::notAWindow;
    }
    connection.write(request);
    if (!connection.waitForBytesWritten(waitMilliseconds)) return HandOver::noAnswer;
    QByteArray answer;
    timer.restart();
    while (!answer.contains('\n') && timer.elapsed() < 30000) {
        if (!connection.waitForReadyRead(1000) && connection.state() != QLocalSocket::ConnectedState) break;
        answer += connection.readAll();
    }
    return answer == kAnswer ? HandOver::taken : HandOver::noAnswer;
}

// A name only this process can open (its own descriptors: a shell's `<(...)`), as the file it stands for when
// that is a file another process can open; none when it is not such a name; "" when it stands for no file.
std::optional<fs::path> ownDescriptorTarget(const fs::path& file) {
    const std::string text = file.lexically_normal().string();
    const std::string ownProcess = "/proc/" + std::to_string(::getpid()) + "/";
    bool own = false;
    for (const std::string& prefix : {std::string("/dev/fd/"), std::string("/proc/self/"), std::string("/proc/thread-self/"), ownProcess})
        own = own || text.rfind(prefix, 0) == 0;
    own = own || text == "/dev/stdin" || text == "/dev/stdout" || text == "/dev/stderr";
    if (!own) return std::nullopt;
    struct stat named {}, resolved {};
    if (::stat(file.c_str(), &named) != 0 || !S_ISREG(named.st_mode)) return fs::path();
    char* target = ::realpath(file.c_str(), nullptr); // a pipe's "pipe:[…]" resolves to nothing
    if (!target) return fs::path();
    const fs::path path = target;
    ::free(target);
    // The same file under a name of its own (not deleted, not replaced since), outside any process's /proc.
    if (path.string().rfind("/proc/", 0) == 0 || ::stat(path.c_str(), &resolved) != 0 ||
        resolved.st_dev != named.st_dev || resolved.st_ino != named.st_ino)
        return fs::path();
    return path;
}

} // namespace

fs::path StorageRootInstance::lockPath(const fs::path& root) { return root / ".halcyra-window.lock"; }

std::string StorageRootInstance::refusedText(const std::vector<fs::path>& refused) {
    std::string text;
    for (const auto& file : refused)
        text += (text.empty() ? "" : "\n") + file.string() +
                " is open only in this start of Halcyra (a pipe or a descriptor of its own), so the running window "
                "cannot open it. Save the game to a file and open that file.";
    return text;
}

std::optional<fs::path> StorageRootInstance::socketPath(const fs::path& realRoot) {
    // Every start on the root meets at one place whatever its environment says: the user's own runtime folder
    // when it is theirs alone, else a private folder of /tmp.
    const std::string name = "halcyra-" + sha256_hex(std::string_view(realRoot.native())).substr(0, 32) + ".socket";
    const std::string user = std::to_string(::getuid());
    if (const auto runtime = privateFolder("/run/user/" + user, false)) return *runtime / name;
    if (const auto folder = privateFolder("/tmp/vestari-" + user, true)) return *folder / name;
    return std::nullopt;
}

StorageRootInstance::Claim StorageRootInstance::claim(const fs::path& storageRoot, const std::vector<fs::path>& files) {
    Claim claim;
    std::error_code ec;
    fs::create_directories(storageRoot, ec);
    char* resolved = ::realpath(storageRoot.c_str(), nullptr);
    if (!resolved) {
        claim.failure = "The library folder " + storageRoot.string() + " cannot be opened: " + std::strerror(errno);
        return claim;
    }
    const fs::path root = resolved;
    ::free(resolved);
    const int fd = ::open(lockPath(root).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        claim.failure = "The library folder " + root.string() + " cannot be locked: " + std::strerror(errno);
        return claim;
    }
    const auto socket = socketPath(root);
    // The window cannot open what only this process can: such a name goes as the file it stands for, or not.
    std::vector<fs::path> sendable;
    for (const auto& file : files) {
        const auto target = ownDescriptorTarget(file);
        if (!target)
            sendable.push_back(file);
        else if (!target->empty())
            sendable.push_back(*target);
        else
            claim.refused.push_back(file);
    }
    const QByteArray request = encodeRequest(sendable);
    // The window that has the root may be starting still (locked, not yet listening), or just ending.
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        if (tryLock(fd)) {
            claim.outcome = Outcome::running;
            claim.instance.reset(new StorageRootInstance(fd, socket));
            claim.instance->listen();
            return claim;
        }
        if (!claim.refused.empty() && sendable.empty()) break;
        const auto handed = socket ? handOver(*socket, request, 2000) : HandOver::noAnswer;
        if (handed == HandOver::taken) {
            ::close(fd);
            log_instance("Halcyra is already running with the library in " + root.string() + "; its window takes " +
                         (sendable.empty() ? std::string("the front.") : std::to_string(sendable.size()) + " file(s)."));
            claim.outcome = Outcome::handedOver;
            claim.failure = refusedText(claim.refused);
            return claim;
        }
        if (handed == HandOver::notAWindow) {
            ::close(fd);
            claim.failure = "Halcyra is already running with the library in " + root.string() + ", but what listens at " +
                            socket->string() + " is not its window, so nothing was sent to it.";
            return claim;
        }
        if (timer.elapsed() > 30000) break;
        QThread::msleep(100);
    }
    ::close(fd);
    if (!claim.refused.empty() && sendable.empty()) {
        claim.failure = refusedText(claim.refused);
        return claim;
    }
    claim.failure = "Halcyra is already running with the library in " + root.string() +
                    (socket ? ", and it did not answer." : ", and there is no private folder to reach it through.");
    return claim;
}

StorageRootInstance::StorageRootInstance(int lockFD, std::optional<fs::path> socket)
    : lockFD_(lockFD), socket_(std::move(socket)) {}

StorageRootInstance::~StorageRootInstance() {
    if (server_) {
        server_->close(); // removes the socket file
        delete server_;
    }
    if (lockFD_ >= 0) ::close(lockFD_); // releases the flock
}

void StorageRootInstance::listen() {
    if (!socket_) {
        log_instance("Other starts of Halcyra cannot reach this window: the temporary folder is not private.");
        return;
    }
    const QString name = QString::fromStdString(socket_->string());
    // Holding the lock, any socket file there is a killed window's.
    QLocalServer::removeServer(name);
    server_ = new QLocalServer;
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(name)) {
        log_instance("Other starts of Halcyra cannot reach this window: " + server_->errorString().toStdString());
        delete server_;
        server_ = nullptr;
        return;
    }
    QObject::connect(server_, &QLocalServer::newConnection, this, [this] { accept(); });
}

void StorageRootInstance::accept() {
    while (QLocalSocket* connection = server_->nextPendingConnection()) {
        QObject::connect(connection, &QLocalSocket::disconnected, connection, &QObject::deleteLater);
        connection->write(kGreeting);
        connection->flush();
        auto request = std::make_shared<QByteArray>();
        QObject::connect(connection, &QLocalSocket::readyRead, this, [this, connection, request] {
            *request += connection->readAll();
            if (request->size() > kLargestRequest) {
                connection->abort();
                return;
            }
            const auto files = decodeRequest(*request);
            if (!files) return;
            connection->write(kAnswer);
            connection->flush();
            connection->disconnectFromServer();
            // After this connection's handling: an import may open a sheet with an event loop of its own.
            QMetaObject::invokeMethod(
                this, [this, files = *files] { if (onRequest) onRequest(files); }, Qt::QueuedConnection);
        });
    }
}

} // namespace vestari
