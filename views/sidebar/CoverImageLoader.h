#pragma once
#include <functional>
#include <memory>
#include <optional>

#include "platform/Bytes.h"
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

    // The loop and the pool must outlive the loader.
    CoverImageLoader(MainLoop& loop, WorkerPool& workers, std::shared_ptr<URLSession> session = nullptr);
    ~CoverImageLoader();

    // done(bytes) on the main loop; none for a refused address, a transport failure, a status outside 200…299,
    // an empty body or one over the size limit. Nothing is called once the loader is gone.
    using Completion = std::function<void(std::optional<Bytes>)>;
    void load(const ServerURL& url, Completion done);

private:
    MainLoop& loop_;
    WorkerPool& workers_;
    std::shared_ptr<URLSession> session_;
    std::shared_ptr<int> alive_;
};

} // namespace vestari
