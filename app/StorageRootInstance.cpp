#include "app/StorageRootInstance.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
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

// A request is every file's path followed by a NUL, then one more NUL; the window answers "ok\n".
constexpr qint64 kLargestRequest = 4 * 1024 * 1024;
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

// A folder only this user can enter, made when missing; none when it is someone else's or open to others.
std::optional<fs::path> privateFolder(const fs::path& folder) {
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid() ||
        (info.st_mode & 077) != 0)
        return std::nullopt;
    return folder;
}

// Hands the request over; false when no window answered on the socket.
bool handOver(const fs::path& socket, const QByteArray& request, int waitMilliseconds) {
    QLocalSocket connection;
    connection.connectToServer(QString::fromStdString(socket.string()));
    if (!connection.waitForConnected(waitMilliseconds)) return false;
    connection.write(request);
    if (!connection.waitForBytesWritten(waitMilliseconds)) return false;
    QByteArray answer;
    QElapsedTimer timer;
    timer.start();
    while (!answer.contains('\n') && timer.elapsed() < 30000) {
        if (!connection.waitForReadyRead(1000) && connection.state() != QLocalSocket::ConnectedState) break;
        answer += connection.readAll();
    }
    return answer == kAnswer;
}

} // namespace

fs::path StorageRootInstance::lockPath(const fs::path& root) { return root / ".halcyra-window.lock"; }

std::optional<fs::path> StorageRootInstance::socketPath(const fs::path& realRoot) {
    const std::string name = "halcyra-" + sha256_hex(std::string_view(realRoot.native())).substr(0, 32) + ".socket";
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime && fs::path(runtime).is_absolute())
        return fs::path(runtime) / name;
    fs::path temporary = "/tmp";
    if (const char* tmp = std::getenv("TMPDIR"); tmp && *tmp && fs::path(tmp).is_absolute()) temporary = tmp;
    const auto folder = privateFolder(temporary / ("vestari-" + std::to_string(::getuid())));
    if (!folder) return std::nullopt;
    return *folder / name;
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
    const QByteArray request = encodeRequest(files);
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
        if (socket && handOver(*socket, request, 2000)) {
            ::close(fd);
            log_instance("Halcyra is already running with the library in " + root.string() + "; its window takes " +
                         (files.empty() ? std::string("the front.") : std::to_string(files.size()) + " file(s)."));
            claim.outcome = Outcome::handedOver;
            return claim;
        }
        if (timer.elapsed() > 30000) break;
        QThread::msleep(100);
    }
    ::close(fd);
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
