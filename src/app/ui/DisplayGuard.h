#pragma once
// Qt ends a launch whose display cannot be opened with its own account of the failure and an
// abort (a core dump); while a guard lives, that ends the process with one line and status 1
// instead. Qt's other messages meanwhile are held back, and go out when the guard ends.

#include <string>

namespace relayden {

class DisplayGuard {
public:
    DisplayGuard();
    ~DisplayGuard();
    DisplayGuard(const DisplayGuard&) = delete;
    DisplayGuard& operator=(const DisplayGuard&) = delete;

    // What the launch went by, for the line: the display variables that are set (and the platform
    // asked for), or that none is.
    static std::string tried();
};

}  // namespace relayden
