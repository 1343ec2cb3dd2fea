#pragma once
#include <functional>
#include <memory>
#include <optional>

#include "platform/Bytes.h"
#include "platform/LoopDelivery.h"
#include "platform/MainLoop.h"
#include "platform/WorkerPool.h"
#include "server/ServerURL.h"
#include "server/URLSession.h"

namespace vestari {

// Fetches remote cover pictures for the library rows on a worker and hands the bytes back on the main loop.
// Only http and https addresses are fetched. The address (which may carry the server token) is used for the
// request only: it is never kept, and log lines show it with the token redacted.
class CoverImageLoader {
public:
    static constexpr std::int64_t maximumCoverSize = 20'971'520;
    static constexpr double requestTimeout = 12;

    // The pool must outlive the loader; the loop must outlive it too, and fetches still running when it goes
    // post nothing.
    CoverImageLoader(MainLoop& loop, WorkerPool& workers, std::shared_ptr<URLSession> session = nullptr);
    ~CoverImageLoader();

    // done(bytes) on the main loop; none for a refused address, a transport failure, a status outside 200…299,
    // an empty body or one over the size limit. Nothing is called once the loader is gone.
    using Completion = std::function<void(std::optional<Bytes>)>;
    void load(const ServerURL& url, Completion done);
    // The same for a request the caller made (headers, credential origin, time-out, cancellation); the size
    // limit applies unless the request sets one. A quiet load logs nothing.
    void load(URLRequest request, Completion done, bool logsFailures);

private:
    WorkerPool& workers_;
    std::shared_ptr<URLSession> session_;
    // What a fetch in flight posts back through; closed when the loader goes, so late fetches post nothing.
    std::shared_ptr<LoopDelivery> delivery_;
};

} // namespace vestari
