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
    : loop_(loop), workers_(workers), session_(session ? std::move(session) : URLSession::make()),
      alive_(std::make_shared<int>(0)) {}

CoverImageLoader::~CoverImageLoader() = default;

void CoverImageLoader::load(const ServerURL& url, Completion done) {
    std::weak_ptr<int> alive = alive_;
    auto finish = [&loop = loop_, alive, done = std::move(done)](std::optional<Bytes> bytes) mutable {
        loop.post([alive, done = std::move(done), bytes = std::move(bytes)]() mutable {
            if (alive.expired() || !done) return;
            done(std::move(bytes));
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
