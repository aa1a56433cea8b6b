#pragma once
// The thread the external sound sessions live on: a QThread with its own event loop, so a session's
// supervision timers and its waits on the audio graph never hold up the main thread.
//
// The main thread only asks (`post`) and never waits: work runs on the session thread in the order
// it was asked, and its answers come back as queued calls (`postMain`). The session thread calls
// into the main thread and waits (`callMain`) only for what must read or write the controller's
// state (a session asking for its presentation); since the main thread never waits in turn, that
// wait always ends.
#include <QThread>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

class QObject;

namespace quorvin::controller {

class ExternalSessionThread {
public:
    // `main`: an object of the main thread; the requests of the session thread run on its thread.
    explicit ExternalSessionThread(QObject* main);
    // Lets the work already asked for run (a stop asked at quit releases the graph) while the
    // application object lives, then ends the event loop and joins the thread.
    ~ExternalSessionThread();
    ExternalSessionThread(const ExternalSessionThread&) = delete;
    ExternalSessionThread& operator=(const ExternalSessionThread&) = delete;

    // An object living on the session thread (parent for its timers).
    QObject* context() const { return m_context; }
    bool onSessionThread() const;

    // Runs the action on the session thread after everything asked before it; never waits.
    void post(std::function<void()> action);
    // Session thread: runs the action on the main thread and waits for it (directly when already
    // there). False, without running it, once the thread is ending.
    bool callMain(const std::function<void()>& action);
    // Runs the action on the main thread later, without waiting.
    void postMain(std::function<void()> action);

    // Session thread: a stop here was not confirmed, so no later start here may take a source over,
    // whatever the main thread knew when it asked.
    void markReleaseUnconfirmed() { m_releaseUnconfirmed = true; }
    bool releaseUnconfirmed() const { return m_releaseUnconfirmed; }

private:
    QObject* m_main;
    QThread m_thread;
    QObject* m_context = nullptr;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_ending = false;              // guarded by m_mutex
    bool m_mainGone = false;            // guarded by m_mutex: the main object was destroyed (the program quits)
    QMetaObject::Connection m_mainWatch;
    bool m_releaseUnconfirmed = false;  // session thread only
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);  // posted work checks it
};

}  // namespace quorvin::controller
