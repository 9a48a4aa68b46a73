#include "app/model/SavedKeyReader.h"

#include <QTimer>

#include <algorithm>

#include "model/RelaydenError.h"

namespace relayden {

namespace {

SavedKeyReader::Outcome outcomeOf(const StoreQueue::Answer<RelaydenSettings>& answer) {
    SavedKeyReader::Outcome outcome;
    try {
        outcome.resolved = answer.get();
    } catch (const AppSettingsStoreError& error) {
        outcome.failure = error.errorCase();
        outcome.failureText = error.what();
    } catch (const std::exception& error) {
        outcome.failureText = errorMessage(error);
    }
    return outcome;
}

}  // namespace

SavedKeyReader::SavedKeyReader(Owner& owner, StoreQueue& queue, std::shared_ptr<AppSettingsStoring> store,
                               const AppModelConfig& config, bool keyMayBeSaved, QObject* parent)
    : QObject(parent),
      owner_(owner),
      queue_(queue),
      store_(std::move(store)),
      config_(config),
      keyMayBeSaved_(keyMayBeSaved) {
    auto timer = [this](void (SavedKeyReader::*fired)()) {
        auto* made = new QTimer(this);
        made->setSingleShot(true);
        connect(made, &QTimer::timeout, this, fired);
        return made;
    };
    answerLimit_ = timer(&SavedKeyReader::answerOverdue);
    retry_ = timer(&SavedKeyReader::retry);
    giveUp_ = timer(&SavedKeyReader::giveUp);
}

void SavedKeyReader::read(bool allowUserPrompt, std::function<void(const Outcome&, bool current)> then) {
    queue_.ask<RelaydenSettings>(
        allowUserPrompt ? StoreQueue::Lane::prompts : StoreQueue::Lane::keyring,
        [store = store_, settings = owner_.keySettings(), allowUserPrompt] {
            return store->resolvingRelaydenKey(settings, allowUserPrompt);
        },
        [this, then = std::move(then), epoch = epoch_](const StoreQueue::Answer<RelaydenSettings>& answer) {
            then(outcomeOf(answer), epoch == epoch_);
        });
}

bool SavedKeyReader::readAtLaunch() {
    if (answerLimit_->isActive()) return true;
    if (silentRead_ || wait_ == Wait::waiting) return false;
    // Until the keyring answers, a key saved before shows as waited for, not as missing.
    if (keyMayBeSaved_) beginWait();
    readSilently();
    return true;
}

bool SavedKeyReader::unlock(bool allowUserPrompt, std::function<void(const Outcome&)> then) {
    if (unlockInFlight_) return false;
    unlockInFlight_ = true;
    read(allowUserPrompt, [this, then = std::move(then)](const Outcome& outcome, bool current) {
        unlockInFlight_ = false;
        // A key the user changed meanwhile brings its own start.
        if (current) then(outcome);
    });
    return true;
}

void SavedKeyReader::readForCheck(std::function<void(const Outcome&, bool current)> then) { read(true, std::move(then)); }

// A read that may not prompt: an unlocked keyring gives the key, a locked one leaves
// it locked, and a keyring not on the bus yet (or not answering) is waited for.
void SavedKeyReader::readSilently() {
    if (silentRead_ || stopped_) return;
    std::uint64_t tag = ++silentReadTags_;
    silentRead_ = tag;
    answerLimit_->start(config_.keyringAnswerLimit);
    read(false, [this, tag](const Outcome& outcome, bool current) {
        if (silentRead_ != tag) return;  // given up on
        silentRead_.reset();
        answerLimit_->stop();
        if (stopped_) return;
        owner_.silentReadAnswered(outcome, current);
    });
}

// The keyring has not answered the launch's read in time: as if it were not there. Its
// answer is still taken when it comes.
void SavedKeyReader::answerOverdue() {
    if (!silentRead_ || stopped_) return;
    beginWait();
    owner_.silentReadOverdue();
}

// Whether a key is saved is unknown until the keyring answers. With a key that may be
// saved, it counts as saved and locked meanwhile, so nothing deletes it and the window
// does not ask for a new one. With no sign of one the key counts as missing meanwhile,
// and the keyring is only watched for.
bool SavedKeyReader::beginWait() {
    bool keySaved = keyMayBeSaved_ || owner_.keySettings().keychainRelaydenKeyAvailable;
    if (!asksAgain()) {
        nextRetry_ = config_.keyringRetryFirst;
        giveUp_->start(config_.keyringWaitLimit);
    }
    setWait(keySaved ? Wait::waiting : Wait::watching);
    if (keySaved) owner_.keyringAwaited();
    return keySaved;
}

void SavedKeyReader::awaitKeyring() {
    if (stopped_) return;
    beginWait();
    retry_->start(nextRetry_);
    nextRetry_ = std::min(nextRetry_ * 2, config_.keyringRetryLongest);
}

void SavedKeyReader::stopWaiting() {
    retry_->stop();
    giveUp_->stop();
    setWait(Wait::none);
}

void SavedKeyReader::retry() {
    if (asksAgain()) readSilently();
}

// No keyring came: as without a saved key, so the user can enter one for this run
// (a key watched for already counts as missing). A read still waiting on the keyring
// is forgotten.
void SavedKeyReader::giveUp() {
    if (!asksAgain() || stopped_) return;
    silentRead_.reset();
    answerLimit_->stop();
    if (wait_ == Wait::watching) {
        setWait(Wait::none);
        return;
    }
    owner_.keyringGivenUp();
    setWait(Wait::gaveUp);
}

void SavedKeyReader::setWait(Wait wait) {
    if (wait == wait_) return;
    wait_ = wait;
    owner_.waitForKeyringChanged();
}

void SavedKeyReader::stop() {
    stopped_ = true;
    answerLimit_->stop();
    retry_->stop();
    giveUp_->stop();
}

}  // namespace relayden
