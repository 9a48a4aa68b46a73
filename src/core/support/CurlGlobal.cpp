/*
 * Runs curl_global_init at most once, however many callers and threads reach it.
 */
#include "support/CurlGlobal.h"

#include <curl/curl.h>

#include <mutex>

namespace relayden {

void ensureCurlGlobalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

namespace {
// The comma operator makes this call part of static initialisation.
const bool initialisedAtStart = (ensureCurlGlobalInit(), true);
}  // namespace

}  // namespace relayden
