/*
 * Both functions put a request's cloud and auth token in force through the shared Authorization in
 * one call. Only the schemeless variant returns the resulting access for the request's own later
 * calls.
 */
#include "workflows/cloud_access.h"

#include <utility>

namespace brisel::workflows {

void useCloudOfRequest(std::string_view scheme, std::string_view host, std::string_view port,
                       std::optional<std::string> authToken) {
    // The scheme, host and port are first joined into one base URL.
    cloud::Authorization::shared().setSharedBaseURLAndCookie(cloud::baseURLFromParts(scheme, host, port),
                                                             std::move(authToken));
}

cloud::CloudAccess useCloudOfSchemelessRequest(std::string_view host, std::string_view port,
                                               std::optional<std::string> authToken) {
    return cloud::Authorization::shared().setSharedHostPortAndCookie(host, port, std::move(authToken));
}

}  // namespace brisel::workflows
