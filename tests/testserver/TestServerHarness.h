#pragma once
// The agent backend relayden-testserver runs with: the bridge when a bridge
// scenario or driver is named (nullptr), else one that fails every run.

#include <memory>

#include "agent/CursorSDKHarness.h"

namespace relayden::testserver {

std::shared_ptr<CursorSDKHarness> makeTestServerHarness();

}  // namespace relayden::testserver
