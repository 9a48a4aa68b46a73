#pragma once

namespace relayden {

// libcurl's process-wide set-up, done once. It also runs before main, on the
// main thread, whenever this file is linked in: OpenSSL's set-up then keeps its
// per-thread state on a thread that lives as long as the process rather than on
// whichever run thread happened to come first.
void ensureCurlGlobalInit();

}  // namespace relayden
