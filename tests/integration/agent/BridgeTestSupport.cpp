/*
 * Builds the fixtures the bridge integration tests share: a bridge config with short timings and a
 * per-process block of ports, resource and log locations under a test directory, a fake "node"
 * that is a shell script wrapping the real one, and a scripted bridge server whose scenario and
 * journal paths reach the child through its environment. ScriptedBridge shuts its server down in
 * its destructor, before its temporary directory is removed. LoopbackResponder serves one raw HTTP
 * exchange per accepted connection on a background thread until it is destroyed, and headerValue
 * and httpResponse read and build that raw text.
 */
#include "integration/agent/BridgeTestSupport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "support/JSONReader.h"
#include "support/Text.h"

namespace fs = std::filesystem;

namespace relayden::testing {

CursorSDKBridgeConfig shortBridgeConfig() {
    CursorSDKBridgeConfig config;
    // A block of ports per test process keeps parallel tests from racing for the same ones.
    auto base = static_cast<std::uint16_t>(12000 + (getpid() % 900) * 16);
    // With pid 4321: 4321 % 900 = 721, so base is 12000 + 721 * 16 = 23536 and the ports are 23536
    // to 23551. The highest base, 26384, keeps the block below 26400.
    config.firstPort = base;
    config.lastPort = static_cast<std::uint16_t>(base + 15);
    config.healthPollInterval = std::chrono::milliseconds(25);
    // Room for node to start on a crowded machine: only a broken bridge waits this out.
    config.startTimeout = std::chrono::seconds(30);
    config.stopGrace = std::chrono::milliseconds(1000);
    config.transportRetryDelay = std::chrono::milliseconds(20);
    config.runIdleTimeout = std::chrono::milliseconds(20000);
    return config;
}

BridgeLocations bridgeLocations(const fs::path& dir) {
    BridgeLocations locations;
    locations.resourcesDir = sourceDir() / "scripts";
    locations.logDirectory = dir / "log";
    fs::create_directories(locations.logDirectory);
    // Restricts the log directory to its owner.
    chmod(locations.logDirectory.c_str(), 0700);
    return locations;
}

BridgeLocations wrappedRuntime(const fs::path& dir, const std::string& body) {
    auto locations = bridgeLocations(dir);
    auto node = BridgeResources::systemExecutable(locations, "node");
    if (!node) throw std::runtime_error("node is not installed");
    fs::path resources = dir / "share";
    fs::create_directories(resources);
    // create_symlink throws if the link already exists, so each directory is wrapped once.
    fs::create_symlink(sourceDir() / BridgeLocations::scriptRelativePath,
                       resources / BridgeLocations::scriptResourceName);
    // The script's first lines set $node to the real executable's path, so `body` can run it.
    std::ofstream(resources / "node") << "#!/bin/sh\nnode='" << node->string() << "'\n" << body;
    // Makes the script executable for its owner only.
    fs::permissions(resources / "node", fs::perms::owner_all);
    locations.resourcesDir = resources;
    return locations;
}

ScriptedBridge::ScriptedBridge(const std::string& scenarioText, CursorSDKBridgeConfig config) {
    // An empty text selects the shared fixture, so an empty scenario file is never written.
    if (scenarioText.empty()) {
        scenario = fixturePath("agent/bridge-scenario.json");
    } else {
        scenario = dir.path() / "scenario.json";
        std::ofstream(scenario) << scenarioText;
    }
    journal = dir.path() / "journal.jsonl";
    config.childEnvironment["RELAYDEN_BRIDGE_SCENARIO"] = scenario.string();
    config.childEnvironment["RELAYDEN_BRIDGE_JOURNAL"] = journal.string();
    config.childEnvironment["RELAYDEN_BRIDGE_DRIVER"] = "scripted";
    // The log goes under dir/log, where log() later reads it.
    server = std::make_shared<CursorSDKBridgeServer>(config, bridgeLocations(dir.path()));
}

ScriptedBridge::~ScriptedBridge() { server->shutdown(); }

std::vector<JSONValue> ScriptedBridge::journalLines() const {
    std::vector<JSONValue> lines;
    std::ifstream in(journal);
    std::string line;
    while (std::getline(in, line)) {
        // Blank lines are skipped. A journal that does not exist yet yields no lines.
        if (!line.empty()) lines.push_back(JSONReader::parse(line));
    }
    return lines;
}

std::string ScriptedBridge::log() const {
    return readFile(dir.path() / "log" / BridgeLocations::logFileName);
}

PreparedChatRequest preparedRequest(const std::string& prompt, std::optional<std::string> sessionKey) {
    PreparedChatRequest prepared;
    prepared.model = "composer-2";
    prepared.cursorModelID = "composer-2";
    prepared.prompt = prompt;
    // Counts bytes, so a multi-byte UTF-8 prompt gives more than its number of characters.
    prepared.promptCharacters = static_cast<std::int64_t>(prompt.size());
    prepared.sessionKey = std::move(sessionKey);
    return prepared;
}

LoopbackResponder::LoopbackResponder(std::function<std::string(const std::string&)> respond, std::uint16_t port) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Retries for about two seconds (200 attempts, 10 ms apart) while a requested port is still
    // held. Port 0 binds at once to a free port.
    for (int attempt = 0; bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0; ++attempt) {
        if (attempt == 200) throw std::runtime_error("cannot bind port " + std::to_string(port));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    listen(listener_, 16);
    socklen_t length = sizeof address;
    // Reads back the port the kernel chose when 0 was requested.
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this, respond = std::move(respond)] {
        while (!stopping_.load()) {
            pollfd p{listener_, POLLIN, 0};
            // The 50 ms timeout bounds how long the loop takes to see stopping_.
            if (poll(&p, 1, 50) <= 0) continue;
            int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0) continue;
            connections_.fetch_add(1);
            std::string head;
            char buffer[4096];
            // Reads only the head, up to its blank line, and never the body. End of stream or an
            // error passes a partial head to `respond`.
            while (head.find("\r\n\r\n") == std::string::npos) {
                ssize_t n = recv(connection, buffer, sizeof buffer, 0);
                if (n <= 0) break;
                head.append(buffer, static_cast<std::size_t>(n));
            }
            std::string response = respond(head);
            send(connection, response.data(), response.size(), MSG_NOSIGNAL);
            // The half-close tells the client the response is complete.
            shutdown(connection, SHUT_WR);
            // Let the client read the answer before the socket goes away.
            while (recv(connection, buffer, sizeof buffer, 0) > 0) {
            }
            close(connection);
        }
    });
}

LoopbackResponder::~LoopbackResponder() {
    // Sets the flag and joins the thread before closing, so the thread never polls a closed
    // descriptor.
    stopping_.store(true);
    thread_.join();
    close(listener_);
}

std::string headerValue(const std::string& head, const std::string& name) {
    for (auto line : text::components(head, "\r\n")) {
        auto colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        // The first matching name wins, compared after trimming.
        if (text::equalsIgnoringASCIICase(text::trim(line.substr(0, colon)), name)) {
            return std::string(text::trim(line.substr(colon + 1)));
        }
    }
    // A missing header and an empty value both give "".
    return "";
}

std::string httpResponse(int status, const std::string& body, const std::string& extraHeaders) {
    std::ostringstream out;
    // For httpResponse(200, "ok") this gives "HTTP/1.1 200 X\r\nContent-Length: 2\r\nConnection:
    // close\r\n\r\nok". Each extra header must end in \r\n.
    out << "HTTP/1.1 " << status << " X\r\nContent-Length: " << body.size() << "\r\nConnection: close\r\n"
        << extraHeaders << "\r\n"
        << body;
    return out.str();
}

}  // namespace relayden::testing
