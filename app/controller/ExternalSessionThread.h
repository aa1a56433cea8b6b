#pragma once
// The thread the external sound sessions live on: a QThread with its own event loop, so a session's
// supervision timers and its waits on the audio graph never hold up the main thread.
//
// The main thread calls into the thread and waits (`call`); the thread calls back into the main
// thread and waits (`callMain`) only for what must read or write the controller's state (a session
// asking for its presentation). Both waits serve each other: while the main thread waits on the
// session thread it also runs the session thread's requests, so the two never wait on each other.
#include <QThread>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

class QObject;

namespace quorvin::controller {

class ExternalSessionThread {
public:
    // `main`: an object of the main thread; the requests of the session thread run on its thread.
    explicit ExternalSessionThread(QObject* main);
    ~ExternalSessionThread();  // ends the event loop and joins the thread
    ExternalSessionThread(const ExternalSessionThread&) = delete;
    ExternalSessionThread& operator=(const ExternalSessionThread&) = delete;

    // An object living on the session thread (parent for its timers).
    QObject* context() const { return m_context; }
    bool onSessionThread() const;

    // Runs the action on the session thread and waits for it (directly when already there).
    void call(const std::function<void()>& action);
    // Runs the action on the main thread and waits for it (directly when already there).
    void callMain(const std::function<void()>& action);
    // Runs the action on the main thread later, without waiting.
    void postMain(std::function<void()> action);

private:
    struct Request {
        std::function<void()> action;
        bool done = false;
    };
    void serveMain();  // main thread: runs the queued requests of the session thread
    void serveMainLocked(std::unique_lock<std::mutex>& lock);

    QObject* m_main;
    QThread m_thread;
    QObject* m_context = nullptr;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::shared_ptr<Request>> m_mainRequests;
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);  // posted work checks it
};

}  // namespace quorvin::controller
