#pragma once
// How other threads reach the application model: a queued call on the model's thread
// while the model exists, nothing after. Whatever a posted call captures of the model
// is safe to use in it.

#include <QMetaObject>
#include <QObject>

#include <functional>
#include <mutex>

namespace relayden {

class ModelLink {
public:
    explicit ModelLink(QObject* model) : model_(model) {}

    void post(std::function<void()> work) {
        std::lock_guard guard(lock_);
        if (!model_) return;
        QMetaObject::invokeMethod(model_, std::move(work), Qt::QueuedConnection);
    }
    // The model's destructor calls this first.
    void modelGone() {
        std::lock_guard guard(lock_);
        model_ = nullptr;
    }

private:
    std::mutex lock_;
    QObject* model_;
};

}  // namespace relayden
