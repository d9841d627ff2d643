// OrbiskClient::GetConfigurationAsync: one GET of the architecture's configuration through the
// shared HTTP client, read, validated and merged. Built only in the windows build, with the
// client it sends through.

#include <exception>
#include <optional>
#include <string>

#include "client/config_request.hpp"
#include "client/http_client.hpp"
#include "client/orbisk_client.hpp"
#include "configuration/failure.hpp"
#include "configuration/launcher_json_context.hpp"

namespace Tavelin::Orbisk::Launcher {

OrbiskConfiguration OrbiskClient::GetConfigurationAsync(HttpClient& client, const LauncherOptions& options,
                                                        std::stop_token token, const DetailReport& detailReport) {
    using namespace ConfigurationRequest;

    const Uri serverUrl = ParseServerUrl(options.ServerUrl());
    const std::string requestUri = RequestUri(serverUrl, options.Architecture().value_or(std::string{}));

    // On the calling thread, before anything is sent; a failure of the report passes as it is.
    detailReport(std::string(RequestingDetail));

    std::optional<HttpBufferedResponse> response;
    try {
        // No configuration comes near the client's limit of a buffered body (1 MiB); an answer
        // without end fails there, at once, as one that cannot be read.
        response = client.GetBuffered(requestUri, token);
        response->EnsureSuccessStatusCode();
    } catch (const ResponseTooLargeException&) {
        throw OrbiskServerException(std::string(UnreadableAnswerMessage), std::current_exception());
    } catch (const HttpRequestException&) {
        // Once the run is cancelled, whatever ended the request reaches the flow as it is.
        if (token.stop_requested()) throw;
        throw OrbiskServerException(std::string(RequestFailedMessage), std::current_exception());
    } catch (const OperationCanceledException&) {
        // The request timeout, unless the run's token asked for the cancellation.
        if (token.stop_requested()) throw;
        throw OrbiskServerException(std::string(RequestFailedMessage), std::current_exception());
    }

    std::optional<OrbiskConfiguration> answer;
    try {
        ThrowIfCancelled(token);
        answer = ReadJson(response->body, LauncherJsonContext::OrbiskConfiguration());
    } catch (const JsonReadException&) {
        throw OrbiskServerException(std::string(UnreadableAnswerMessage), std::current_exception());
    } catch (const InvalidOperationException&) {
        throw OrbiskServerException(std::string(UnreadableAnswerMessage), std::current_exception());
    }
    response.reset();  // released before the validation

    if (!IsValidConfiguration(answer)) {
        throw OrbiskServerException(std::string(InvalidConfigurationMessage),
                                    std::make_exception_ptr(InvalidDataException(std::string(InvalidDataText))));
    }
    return Merge(*answer, options);
}

}  // namespace Tavelin::Orbisk::Launcher
