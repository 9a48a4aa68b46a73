#pragma once
// Reading the saved key from the keyring for the application model: the launch's read
// without a prompt, and its retries while the keyring does not answer (the wait, its
// pauses and its end); the reads the user asks for (Unlock Key, the connectivity
// check), which may show the keyring's prompt; and the key epoch, which makes a read's
// answer stale once the user has changed the key. It tells its owner what a read found,
// on the main thread, once per read.
//
// The wait: with a key that may be saved (LocalSettings::keyMayBeSaved), a keyring that
// is not on the bus (or does not answer within keyringAnswerLimit) is waited for, the key
// counting as saved and locked meanwhile; it is asked again after pauses from
// keyringRetryFirst, doubling up to keyringRetryLongest, and given up after
// keyringWaitLimit. With no sign of a saved key it is watched for instead: asked again
// after the same pauses, within the same limit, while the key counts as missing, so the
// window offers the key field at once and a keyring that comes later is still read.

#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/model/AppModelServices.h"
#include "app/model/StoreQueue.h"
#include "settings/AppSettingsStoreError.h"

class QTimer;

namespace relayden {

class SavedKeyReader : public QObject {
    Q_OBJECT
public:
    enum class Wait { none, watching, waiting, gaveUp };

    // What a read found: the settings with the key in them, or why not.
    struct Outcome {
        std::optional<RelaydenSettings> resolved;
        // Any other error than the store's counts as no usable key.
        AppSettingsStoreError::Case failure = AppSettingsStoreError::Case::missingRelaydenKey;
        std::string failureText;
    };

    // The model's side; every call comes on the main thread.
    class Owner {
    public:
        // The settings a read starts from.
        virtual const RelaydenSettings& keySettings() const = 0;
        // While the keyring is waited for, the key counts as saved and locked.
        virtual void keyringAwaited() = 0;
        // wait() changed.
        virtual void waitForKeyringChanged() = 0;
        // The launch's read (or a retry) answered; current: the key did not change meanwhile.
        virtual void silentReadAnswered(const Outcome& outcome, bool current) = 0;
        // The launch's read has not answered within keyringAnswerLimit (the wait has begun).
        virtual void silentReadOverdue() = 0;
        // No keyring answered within keyringWaitLimit.
        virtual void keyringGivenUp() = 0;

    protected:
        ~Owner() = default;
    };

    SavedKeyReader(Owner& owner, StoreQueue& queue, std::shared_ptr<AppSettingsStoring> store,
                   const AppModelConfig& config, bool keyMayBeSaved, QObject* parent);

    // The user changed the key: what reads asked before answer is stale.
    void keyChanged() { ++epoch_; }
    std::uint64_t epoch() const { return epoch_; }

    // The launch's (or the window's) read, unless one is under way or the keyring is
    // waited for. True while a read is under way whose answer, or its time running out,
    // a start should follow; false when a start should go ahead now.
    bool readAtLaunch();
    // Unlock Key: a read that may prompt when allowed; then() gets its answer unless the
    // key changed meanwhile. One at a time: false (and nothing asked) while one is under way.
    bool unlock(bool allowUserPrompt, std::function<void(const Outcome&)> then);
    // The check's read, which may prompt; then() gets its answer and whether it is current.
    void readForCheck(std::function<void(const Outcome&, bool current)> then);

    // The keyring is waited for from now on if a key may be saved in it (true), watched
    // for otherwise (false).
    bool beginWait();
    // beginWait(), and the keyring asked again after the next pause.
    void awaitKeyring();
    void stopWaiting();
    Wait wait() const { return wait_; }
    // Quitting: no timer fires and no silent read answers any more.
    void stop();

private:
    void read(bool allowUserPrompt, std::function<void(const Outcome&, bool current)> then);
    void readSilently();
    void answerOverdue();
    void retry();
    void giveUp();
    void setWait(Wait wait);
    // The keyring is waited or watched for: asked again after pauses.
    bool asksAgain() const { return wait_ == Wait::waiting || wait_ == Wait::watching; }

    Owner& owner_;
    StoreQueue& queue_;
    std::shared_ptr<AppSettingsStoring> store_;
    const AppModelConfig config_;
    const bool keyMayBeSaved_;
    std::uint64_t epoch_ = 0;
    // The silent read in flight (launch, window, retry), by tag; a given-up one is forgotten.
    std::optional<std::uint64_t> silentRead_;
    std::uint64_t silentReadTags_ = 0;
    bool unlockInFlight_ = false;
    bool stopped_ = false;
    Wait wait_ = Wait::none;
    std::chrono::milliseconds nextRetry_{0};
    QTimer* answerLimit_ = nullptr;
    QTimer* retry_ = nullptr;
    QTimer* giveUp_ = nullptr;
};

}  // namespace relayden
