#pragma once
// The agent backend relayden-testserver runs with. Swap the body of
// makeTestServerHarness() for the real harness once it exists.

#include <memory>

#include "agent/CursorSDKHarness.h"

namespace relayden::testserver {

std::shared_ptr<CursorSDKHarness> makeTestServerHarness();

}  // namespace relayden::testserver
