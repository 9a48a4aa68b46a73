// The store's lanes on their own: which calls wait for which (StoreQueue), and which
// lane each of the saved key's reads takes (SavedKeyReader), with a call held in one.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "AppModelFakes.h"
#include "app/model/SavedKeyReader.h"
#include "app/model/StoreQueue.h"

namespace relayden::testing {
namespace {

using namespace std::chrono_literals;
using Lane = StoreQueue::Lane;

// A call held in the first lane: the second call answers meanwhile only from another
// lane, and saves count as done while only a key read at the prompt is left.
TEST(StoreQueue, LaneOrderTable) {
    struct Row {
        Lane first, second;
        bool secondWaits;
        bool savesDoneMeanwhile;
    };
    const Row rows[] = {
        {Lane::settingsFile, Lane::settingsFile, true, false},
        {Lane::keyring, Lane::keyring, true, false},
        {Lane::prompts, Lane::prompts, true, true},
        {Lane::keyring, Lane::settingsFile, false, false},
        {Lane::settingsFile, Lane::prompts, false, false},
        {Lane::prompts, Lane::keyring, false, true},
        {Lane::prompts, Lane::settingsFile, false, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(::testing::Message() << int(row.first) << " then " << int(row.second));
        QObject model;
        auto link = std::make_shared<ModelLink>(&model);
        StoreQueue queue(link);
        Gate gate;
        gate.shut();
        std::vector<std::string> answered;
        queue.ask<int>(row.first, [&gate] { gate.pass(); return 1; },
                       [&](const StoreQueue::Answer<int>& answer) { answered.push_back("first " + std::to_string(answer.get())); });
        queue.ask<int>(row.second, [] { return 2; },
                       [&](const StoreQueue::Answer<int>& answer) { answered.push_back("second " + std::to_string(answer.get())); });
        ASSERT_TRUE(spinUntil([&] { return gate.waiting() == 1; }));
        if (!row.secondWaits) {
            ASSERT_TRUE(spinUntil([&] { return !answered.empty(); }));
        }
        QCoreApplication::processEvents();
        const std::vector<std::string> meanwhile = row.secondWaits ? std::vector<std::string>() : std::vector<std::string>{"second 2"};
        EXPECT_EQ(answered, meanwhile);
        EXPECT_TRUE(queue.pending());
        // A lane held for good never answers: the deadline is now unless the saves are done.
        auto now = std::chrono::steady_clock::now();
        EXPECT_EQ(queue.savesDone()(row.savesDoneMeanwhile ? now + 60s : now), row.savesDoneMeanwhile);

        gate.open();
        ASSERT_TRUE(spinUntil([&] { return !queue.pending(); }));
        const std::vector<std::string> inOrder = row.secondWaits ? std::vector<std::string>{"first 1", "second 2"}
                                                                 : std::vector<std::string>{"second 2", "first 1"};
        EXPECT_EQ(answered, inOrder);
        // Link gone (the model's end): no answer reaches it.
        link->modelGone();
        queue.ask<int>(row.second, [] { return 3; }, [&](const StoreQueue::Answer<int>&) { answered.push_back("late"); });
        EXPECT_TRUE(queue.savesDone()(std::chrono::steady_clock::now() + 60s));
        QCoreApplication::processEvents();
        EXPECT_EQ(answered.size(), 2u);
    }
}

// The reader's owner, recording what it is told.
class RecordingOwner : public SavedKeyReader::Owner {
public:
    RelaydenSettings settings;
    std::vector<std::string> told;

    const RelaydenSettings& keySettings() const override { return settings; }
    void keyringAwaited() override { told.push_back("awaited"); }
    void waitForKeyringChanged() override {}
    void silentReadAnswered(const SavedKeyReader::Outcome& outcome, bool current) override {
        told.push_back(std::string("launch read: ") + (outcome.resolved ? "key" : "none") + (current ? "" : ", stale"));
    }
    void silentReadOverdue() override { told.push_back("overdue"); }
    void keyringGivenUp() override { told.push_back("given up"); }
};

// With the keyring's prompt held open by the first read, the second answers meanwhile
// only from another lane: the launch's read never waits behind Unlock Key or the check,
// which wait for each other. A key changed meanwhile makes what the held read brings
// stale: an unlock's answer is dropped, the check's marked.
TEST(SavedKeyReader, LaneOrderTable) {
    enum class Read { unlock, check, launch };
    struct Row {
        Read first, second;
        bool secondWaits;
    };
    const Row rows[] = {
        {Read::unlock, Read::launch, false},
        {Read::check, Read::launch, false},
        {Read::unlock, Read::check, true},
        {Read::check, Read::unlock, true},
    };
    const char* names[] = {"unlock", "check", "launch read"};
    for (bool keyChangedMeanwhile : {false, true}) {
        for (const auto& row : rows) {
            SCOPED_TRACE(::testing::Message() << names[int(row.first)] << " then " << names[int(row.second)]
                                            << (keyChangedMeanwhile ? ", key changed meanwhile" : ""));
            QObject model;
            StoreQueue queue(std::make_shared<ModelLink>(&model));
            auto store = std::make_shared<FakeStore>();
            store->keyringKey = "key_from_keyring_0123";
            store->keyringLocked = true;
            store->holdPrompts();
            RecordingOwner owner;
            owner.settings.keychainRelaydenKeyAvailable = true;
            SavedKeyReader reader(owner, queue, store, AppModelConfig{}, true, nullptr);
            auto ask = [&](Read read) {
                if (read == Read::unlock) {
                    reader.unlock(true, [&](const SavedKeyReader::Outcome& outcome) {
                        owner.told.push_back(std::string("unlock: ") + (outcome.resolved ? "key" : "none"));
                    });
                } else if (read == Read::check) {
                    reader.readForCheck([&](const SavedKeyReader::Outcome& outcome, bool current) {
                        owner.told.push_back(std::string("check: ") + (outcome.resolved ? "key" : "none") +
                                             (current ? "" : ", stale"));
                    });
                } else {
                    reader.readAtLaunch();
                }
            };
            ask(row.first);
            ASSERT_TRUE(spinUntil([&] { return store->promptsOpen() == 1; }));
            ask(row.second);
            // Locked, and read without a prompt: still locked, no key.
            const std::vector<std::string> meanwhile =
                row.secondWaits ? std::vector<std::string>{} : std::vector<std::string>{"awaited", "launch read: none"};
            ASSERT_TRUE(spinUntil([&] { return owner.told.size() >= meanwhile.size(); }));
            QCoreApplication::processEvents();
            EXPECT_EQ(owner.told, meanwhile);
            if (keyChangedMeanwhile) reader.keyChanged();

            store->answerPrompts();
            ASSERT_TRUE(spinUntil([&] { return !queue.pending(); }));
            std::vector<std::string> expected = meanwhile;
            for (Read read : {row.first, row.second}) {
                if (read == Read::launch) continue;
                // Both were asked before the key changed.
                if (read == Read::unlock && !keyChangedMeanwhile) expected.push_back("unlock: key");
                if (read == Read::check) expected.push_back(keyChangedMeanwhile ? "check: key, stale" : "check: key");
            }
            EXPECT_EQ(owner.told, expected);
            // The prompted reads go one at a time: the one held first was asked first.
            const std::vector<bool> prompted = row.secondWaits ? std::vector<bool>{true, true} : std::vector<bool>{true, false};
            EXPECT_EQ(store->read([](FakeStore& s) { return s.resolutions; }), prompted);
        }
    }
}

}  // namespace
}  // namespace relayden::testing
