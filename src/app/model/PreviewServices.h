#pragma once
// The model's services for a picture of the window (relayden --screenshot): a
// saved key, the agents' rows in fixed states, and nothing read from or written
// to the user's settings, keyring or agents' configuration files.

#include "app/model/AppModelServices.h"

namespace relayden {

AppModelServices makePreviewServices();

}  // namespace relayden
