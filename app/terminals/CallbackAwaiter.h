#pragma once
// Turns a completion-callback operation into something a coroutine can co_await. The callback may
// run on any thread (a bridge queue, a pool thread); the awaiting coroutine always resumes on the
// thread that awaited, through that thread's event loop, so coroutine code never changes thread.
#include <QObject>
#include <QPointer>
#include <QThreadPool>

#include <coroutine>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace quorvin::terminals {

template <typename T>
class CallbackAwaiter {
public:
    using Start = std::function<void(std::function<void(T)> complete)>;
    explicit CallbackAwaiter(Start start) : m_start(std::move(start)) {}

    bool await_ready() const noexcept { return false; }

    void await_suspend(std::coroutine_handle<> handle) {
        // A plain QObject created here belongs to the awaiting thread; queued calls to it run there.
        auto* context = new QObject();
        QPointer<QObject> guard(context);
        auto* self = this;
        m_start([self, handle, guard](T value) mutable {
            QObject* target = guard.data();
            if (target == nullptr) return;  // the awaiting thread went away; nobody can resume
            QMetaObject::invokeMethod(
                target,
                [self, handle, target, value = std::move(value)]() mutable {
                    self->m_value.emplace(std::move(value));
                    target->deleteLater();
                    handle.resume();
                },
                Qt::QueuedConnection);
        });
    }

    T await_resume() { return std::move(*m_value); }

private:
    Start m_start;
    std::optional<T> m_value;
};

// Runs `work` on the global thread pool (never on the calling thread) and resumes the awaiting
// coroutine with its result on the calling thread.
template <typename T>
CallbackAwaiter<T> runOffThread(std::function<T()> work) {
    return CallbackAwaiter<T>([work = std::move(work)](std::function<void(T)> complete) mutable {
        QThreadPool::globalInstance()->start([work, complete]() { complete(work()); });
    });
}

}  // namespace quorvin::terminals
