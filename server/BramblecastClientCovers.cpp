/*
 * Fetches a cover image and settles its file type before handing it back. A request goes out with
 * whichever validators the caller still holds, the status is judged first, then the body size,
 * then the content. The type comes from the leading bytes of the body, so a wrong Content-Type
 * cannot rename a PNG; the header and the URL matter only when no signature matches. A body that
 * fits neither test is refused rather than returned without an extension.
 */
#include "server/BramblecastClient.h"
#include "server/TextSupport.h"

namespace vestari {

namespace {

// The extension of the URL's path (after the last dot of its last component), lower-cased.
std::string urlPathExtension(const ServerURL& url) {
    std::string_view text = url.absoluteString();
    auto scheme = text.find("://");
    if (scheme != std::string_view::npos) {
        text.remove_prefix(scheme + 3);
        auto slash = text.find('/');
        text = slash == std::string_view::npos ? std::string_view() : text.substr(slash);
    }
    auto end = text.find_first_of("?#");
    if (end != std::string_view::npos) text = text.substr(0, end);
    auto lastSlash = text.rfind('/');
    std::string_view last = lastSlash == std::string_view::npos ? text : text.substr(lastSlash + 1);
    auto dot = last.rfind('.');
    // A leading dot marks a hidden name, not an extension, so ".jpg" alone gives an empty result.
    if (dot == std::string_view::npos || dot == 0) return std::string();
    return text::lowercased(last.substr(dot + 1));
}

// The media type of a Content-Type value, without its parameters.
std::string mediaType(const std::optional<std::string>& contentType) {
    if (!contentType) return std::string();
    std::string_view value = *contentType;
    auto semicolon = value.find(';');
    if (semicolon != std::string_view::npos) value = value.substr(0, semicolon);
    return text::trimmed(value);
}

bool asciiEquals(const Bytes& data, std::size_t offset, std::string_view ascii) {
    if (data.size() < offset + ascii.size()) return false;
    for (std::size_t i = 0; i < ascii.size(); ++i)
        if (data[offset + i] >= 0x80 || data[offset + i] != static_cast<std::uint8_t>(ascii[i])) return false;
    return true;
}

} // namespace

std::optional<std::string> BramblecastClient::coverFileExtension(const Bytes& data,
                                                                 const std::optional<std::string>& mimeType,
                                                                 const ServerURL& sourceURL) {
    // Twelve bytes cover the longest signature tested, WebP: "RIFF" at 0, four size bytes that are
    // skipped, then "WEBP" at 8. Shorter data is tested only against the signatures it can hold.
    const std::size_t head = data.size() < 12 ? data.size() : 12;
    if (head >= 3) {
        if (data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF) return "jpg";
        static const std::uint8_t png[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
        if (head >= 8 && std::equal(png, png + 8, data.begin())) return "png";
        if (head >= 6) {
            bool ascii = true;
            // All six bytes of the GIF header must be ASCII, although only the first four are
            // compared.
            for (std::size_t i = 0; i < 6; ++i) ascii = ascii && data[i] < 0x80;
            if (ascii && asciiEquals(data, 0, "GIF8")) return "gif";
        }
        if (head == 12 && asciiEquals(data, 0, "RIFF") && asciiEquals(data, 8, "WEBP")) return "webp";
    }
    const std::string extension = urlPathExtension(sourceURL);
    if (text::lowercased(mimeType.value_or("")) == "image/jpeg" && (extension == "jpg" || extension == "jpeg")) return "jpg";
    return std::nullopt;
}

std::optional<BramblecastCoverDownloadResult> BramblecastClient::downloadCover(
    const std::optional<std::string>& path, const std::optional<std::string>& etag,
    const std::optional<std::string>& lastModified) const {
    if (!path) return std::nullopt;
    const std::string trimmedPath = text::trimmed(*path);
    // A blank path counts as no cover, so no request is made.
    if (trimmedPath.empty()) return std::nullopt;
    const ServerURL coverURL = url(trimmedPath);
    URLRequest req = request(coverURL, dataRequestTimeout);
    if (etag && !etag->empty()) req.setHeader("If-None-Match", *etag);
    if (lastModified && !lastModified->empty()) req.setHeader("If-Modified-Since", *lastModified);
    req.maximumBodyLength = static_cast<std::int64_t>(maximumCoverSize);

    auto [body, response] = performResponse(req);
    // This must come before the range test: 304 lies outside 200 to 299 and would be thrown as an
    // error.
    if (response.statusCode == 304) return BramblecastCoverDownloadResult::notModified();
    if (response.statusCode < 200 || response.statusCode > 299)
        throw BramblecastClientError::httpStatus(response.statusCode);
    if (response.bodyLimitExceeded || body.empty() || body.size() > maximumCoverSize)
        throw BramblecastClientError::invalidResponse();
    // The extension fallback looks at the URL that was requested, and the media type is passed
    // without parameters, so "image/jpeg; charset=x" still compares equal.
    auto extension = coverFileExtension(body, mediaType(response.header("Content-Type")), coverURL);
    if (!extension) throw BramblecastClientError::invalidResponse();
    return BramblecastCoverDownloadResult::downloaded(BramblecastDownloadedCover{
        std::move(body), std::move(*extension), response.header("ETag"), response.header("Last-Modified")});
}

} // namespace vestari
