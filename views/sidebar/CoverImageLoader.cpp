/*
 * Runs each cover fetch as one pool job and reports it through a single completion. The overload
 * taking an address builds a request with a time-out and passes it to the request overload, which
 * checks the scheme, sets a size limit, submits the job and sorts the answer. Refusals, failures
 * and good bodies leave by the same posted path, and the delivery shared with running jobs is what
 * the destructor closes.
 */
#include "views/sidebar/CoverImageLoader.h"

#include <exception>

#include "platform/Error.h"
#include "platform/Log.h"
#include "views/sidebar/GameCoverThumbnailModel.h"

namespace vestari {

namespace {
// The reason is redacted as well as the address, since an error's text may quote the request's
// URL.
void logFailure(const ServerURL& url, const std::string& why) {
    log_line("Halcyra", "covers", "Cover not loaded from " + redacting_access_token(url.redactedString()) + ": " +
                                      redacting_access_token(why));
}
} // namespace

CoverImageLoader::CoverImageLoader(MainLoop& loop, WorkerPool& workers, std::shared_ptr<URLSession> session)
    : workers_(workers), session_(session ? std::move(session) : URLSession::make()),
      delivery_(LoopDelivery::make(loop)) {}

CoverImageLoader::~CoverImageLoader() { delivery_->close(); }

void CoverImageLoader::load(const ServerURL& url, Completion done) {
    URLRequest request(url);
    request.timeout = requestTimeout;
    load(std::move(request), std::move(done), true);
}

void CoverImageLoader::load(URLRequest request, Completion done, bool logsFailures) {
    // Moves the completion out when called, so each path through load must call it exactly once.
    auto finish = [delivery = delivery_, done = std::move(done)](std::optional<Bytes> bytes) mutable {
        delivery->post([done = std::move(done), bytes = std::move(bytes)]() mutable {
            if (done) done(std::move(bytes));
        });
    };
    auto fail = [logsFailures](const ServerURL& url, const std::string& why) {
        if (logsFailures) logFailure(url, why);
    };
    if (!GameCoverThumbnailModel::isLoadableCoverURL(request.url)) {
        fail(request.url, "only http and https addresses are loaded");
        finish(std::nullopt);
        return;
    }
    if (!request.maximumBodyLength) request.maximumBodyLength = maximumCoverSize;
    workers_.submit([session = session_, request = std::move(request), finish = std::move(finish), fail]() mutable {
        // Refers into the job's own request, so the request must not be moved from while the job
        // runs.
        const ServerURL& url = request.url;
        std::optional<Bytes> result;
        try {
            auto answer = session->data(request);
            if (!answer) {
                fail(url, "not an HTTP address");
            } else if (answer->second.statusCode < 200 || answer->second.statusCode > 299) {
                fail(url, "HTTP status " + std::to_string(answer->second.statusCode));
            } else if (answer->second.bodyLimitExceeded || answer->first.empty()) {
                // An empty body is named first, even if the limit flag is set too.
                fail(url, answer->first.empty() ? "empty answer" : "answer too large");
            } else {
                result = std::move(answer->first);
            }
        } catch (const Error& error) {
            fail(url, error.description());
        } catch (const std::exception& error) {
            fail(url, error.what());
        }
        finish(std::move(result));
    });
}

} // namespace vestari
