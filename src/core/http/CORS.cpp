/*
 * Builds the four cross-origin header fields once and hands them out as a fresh header map, merged
 * into an existing map, or merged into a response. Merging assigns through operator[], so an entry
 * already stored under the same key is overwritten rather than duplicated.
 */
#include "http/CORS.h"

namespace relayden {

const CORSHeaderList& corsHeaderList() {
    // A function-local static is built on the first call and shared by every later one, so the
    // returned reference stays valid for the whole process.
    static const CORSHeaderList list = {{
        {"Access-Control-Allow-Origin", "*"},
        {"Access-Control-Allow-Headers",
         "Authorization, Content-Type, OpenAI-Beta, OpenAI-Organization, OpenAI-Project, X-Request-ID, "
         "X-Stainless-Arch, X-Stainless-Lang, X-Stainless-OS, X-Stainless-Package-Version, X-Stainless-Retry-Count, "
         "X-Stainless-Runtime, X-Stainless-Runtime-Version, X-Stainless-Timeout, X-Session-Affinity, "
         "X-OpenCode-Session-Id, X-OpenCode-Session, X-Relayden-Session, X-Relayden-Project, X-Project-Path, "
         "X-Workspace-Path, X-Working-Directory"},
        {"Access-Control-Allow-Methods", "GET, HEAD, POST, DELETE, OPTIONS"},
        {"Access-Control-Max-Age", "86400"},
    }};
    return list;
}

HTTPHeaders corsHeaders() {
    HTTPHeaders headers;
    for (const auto& [name, value] : corsHeaderList()) headers[name] = value;
    return headers;
}

void mergeCORS(HTTPHeaders& headers) {
    for (const auto& [name, value] : corsHeaderList()) headers[name] = value;
}

// The response is taken by value and returned, so a caller that moves it in pays no copy.
HTTPResponse withCORS(HTTPResponse response) {
    mergeCORS(response.headers);
    return response;
}

}  // namespace relayden
