#pragma once
// The settings as the server's request threads see them: a copy the main thread
// publishes on every change. A request thread never waits for the main thread.

#include <mutex>
#include <optional>

#include "model/RelaydenSettings.h"

namespace relayden {

class SettingsSnapshot {
public:
    void publish(const RelaydenSettings& settings) {
        std::lock_guard guard(lock_);
        current_ = settings;
    }
    // After this, readers get the default settings.
    void ownerGone() {
        std::lock_guard guard(lock_);
        current_.reset();
    }
    RelaydenSettings read() const {
        std::lock_guard guard(lock_);
        return current_ ? *current_ : RelaydenSettings{};
    }

private:
    mutable std::mutex lock_;
    std::optional<RelaydenSettings> current_;
};

}  // namespace relayden
