#pragma once
// Raw loopback clients for the listener tests: connect, send bytes in pieces,
// read the whole answer, split it into head and (de-chunked) body.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace relayden::servertest {

class RawClient {
public:
    explicit RawClient(std::uint16_t port);  // throws when it cannot connect
    ~RawClient();
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool send(const std::string& bytes);
    void endWrites();
    // Reads until the server closes (or 20 s pass, so a broken server fails the test instead of hanging it).
    std::string readAll();
    // Reads until `needle` has arrived or the connection ends.
    std::string readUntil(const std::string& needle);
    int fd() const { return fd_; }

private:
    int fd_;
    std::string pending_;
};

struct Answer {
    int status = 0;
    std::string reason;
    std::map<std::string, std::string> headers;  // names as written
    std::vector<std::string> headerNames;
    std::string body;                 // chunked coding removed
    std::vector<std::string> chunks;  // chunk payloads of a chunked answer
    std::string raw;

    std::string header(const std::string& name) const;  // case-insensitive; "" when absent
};

Answer parseAnswer(const std::string& raw);
Answer exchange(std::uint16_t port, const std::string& request);
std::string get(const std::string& path, const std::string& extraHeaders = "");

// A free loopback port run that nobody listens on: ports base .. base+count-1.
std::uint16_t freePortRun(int count);
// A socket bound and listening on 127.0.0.1:port without SO_REUSEADDR; -1 when taken.
int occupy(std::uint16_t port);

struct CommandResult {
    int exitCode = -1;
    std::string output;
};
// Runs a shell command line, capturing standard output.
CommandResult run(const std::string& commandLine);
bool haveCommand(const std::string& name);

}  // namespace relayden::servertest
