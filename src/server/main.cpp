// relayden-server: the loopback server alone, without the desktop application.
//
//   relayden-server [--port N] [--fallback N]
//
// Port 0 takes any free port; --fallback tries that many ports from --port on.
// RELAYDEN_API_KEY (or its older name RELAYDEN_TESTSERVER_KEY), when set, is the
// agent service's key for requests that bring none of their own. Prints
// "listening on http://127.0.0.1:PORT/v1" once ready; SIGTERM or SIGINT stops it
// within about two seconds, agent runs and requests still being prepared included;
// a second signal meanwhile ends it at once.

#include "ServerProgram.h"

int main(int argc, char** argv) { return relayden::runServerProgram(argc, argv); }
