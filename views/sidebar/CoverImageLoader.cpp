#include "views/sidebar/CoverImageLoader.h"

#include <exception>

#include "platform/Error.h"
#include "platform/Log.h"
#include "views/sidebar/GameCoverThumbnailModel.h"

namespace vestari {

namespace {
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
    auto finish = [delivery = delivery_, done = std::move(done)](std::optional<Bytes> bytes) mutable {
        delivery->post([done = std::move(done), bytes = std::move(bytes)]() mutable {
            if (done) done(std::move(bytes));
        });
    };
    if (!GameCoverThumbnailModel::isLoadableCoverURL(url)) {
        logFailure(url, "only http and https addresses are loaded");
        finish(std::nullopt);
        return;
    }
    workers_.submit([session = session_, url, finish = std::move(finish)]() mutable {
        std::optional<Bytes> result;
        try {
            URLRequest request(url);
            request.timeout = requestTimeout;
            request.maximumBodyLength = maximumCoverSize;
            auto answer = session->data(request);
            if (!answer) {
                logFailure(url, "not an HTTP address");
            } else if (answer->second.statusCode < 200 || answer->second.statusCode > 299) {
                logFailure(url, "HTTP status " + std::to_string(answer->second.statusCode));
            } else if (answer->second.bodyLimitExceeded || answer->first.empty()) {
                logFailure(url, answer->first.empty() ? "empty answer" : "answer too large");
            } else {
                result = std::move(answer->first);
            }
        } catch (const Error& error) {
            logFailure(url, error.description());
        } catch (const std::exception& error) {
            logFailure(url, error.what());
        }
        finish(std::move(result));
    });
}

} // namespace vestari
