#include "app/controller/ExternalSessionThread.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>

namespace quorvin::controller {

ExternalSessionThread::ExternalSessionThread(QObject* main) : m_main(main) {
    m_thread.setObjectName("com.quorvin.external-audio");
    m_context = new QObject();
    m_context->moveToThread(&m_thread);
    QObject::connect(&m_thread, &QThread::finished, m_context, &QObject::deleteLater);
    m_thread.start();
}

ExternalSessionThread::~ExternalSessionThread() {
    m_thread.quit();
    m_thread.wait();
}

bool ExternalSessionThread::onSessionThread() const { return QThread::currentThread() == &m_thread; }

void ExternalSessionThread::call(const std::function<void()>& action) {
    if (onSessionThread()) {
        action();
        return;
    }
    auto request = std::make_shared<Request>();
    QMetaObject::invokeMethod(m_context, [this, request, &action] {
        action();
        std::lock_guard guard(m_mutex);
        request->done = true;
        m_changed.notify_all();
    }, Qt::QueuedConnection);
    std::unique_lock lock(m_mutex);
    while (!request->done) {
        // Serve the session thread's requests while waiting, so it never waits on us in turn.
        serveMainLocked(lock);
        if (!request->done) m_changed.wait(lock);
    }
}

void ExternalSessionThread::serveMain() {
    std::unique_lock lock(m_mutex);
    serveMainLocked(lock);
}

void ExternalSessionThread::serveMainLocked(std::unique_lock<std::mutex>& lock) {
    while (!m_mainRequests.empty()) {
        auto next = m_mainRequests.front();
        m_mainRequests.pop_front();
        lock.unlock();
        next->action();
        lock.lock();
        next->done = true;
        m_changed.notify_all();
    }
}

void ExternalSessionThread::callMain(const std::function<void()>& action) {
    if (!onSessionThread()) {
        action();
        return;
    }
    auto request = std::make_shared<Request>();
    request->action = action;
    {
        std::lock_guard guard(m_mutex);
        m_mainRequests.push_back(request);
        m_changed.notify_all();  // a main thread waiting in call() runs it
    }
    // A main thread in its event loop runs it from there.
    QMetaObject::invokeMethod(m_main, [this, alive = std::weak_ptr<int>(m_alive)] {
        if (alive.lock()) serveMain();
    }, Qt::QueuedConnection);
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] { return request->done; });
}

void ExternalSessionThread::postMain(std::function<void()> action) {
    QMetaObject::invokeMethod(m_main, std::move(action), Qt::QueuedConnection);
}

}  // namespace quorvin::controller
