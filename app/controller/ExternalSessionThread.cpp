#include "app/controller/ExternalSessionThread.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>

namespace quorvin::controller {

ExternalSessionThread::ExternalSessionThread(QObject* main) : m_main(main) {
    m_thread.setObjectName("com.quorvin.external-audio");
    m_context = new QObject();
    m_context->moveToThread(&m_thread);
    QObject::connect(&m_thread, &QThread::finished, m_context, &QObject::deleteLater);
    // Work still running when the program quits answers no one: nothing may be posted to a main
    // object that is gone.
    m_mainWatch = QObject::connect(main, &QObject::destroyed, [this] {
        std::lock_guard guard(m_mutex);
        m_mainGone = true;
        m_changed.notify_all();
    });
    m_thread.start();
}

ExternalSessionThread::~ExternalSessionThread() {
    QObject::disconnect(m_mainWatch);
    {
        std::lock_guard guard(m_mutex);
        m_ending = true;
        m_changed.notify_all();  // a session waiting on the main thread gives up
    }
    // Queued behind the work already asked for, so that work still runs. Once the application object
    // is gone (static destruction at exit) queued calls are no longer delivered: end at once.
    if (QCoreApplication::instance())
        QMetaObject::invokeMethod(m_context, [this] { m_thread.quit(); }, Qt::QueuedConnection);
    else
        m_thread.quit();
    m_thread.wait();
}

bool ExternalSessionThread::onSessionThread() const { return QThread::currentThread() == &m_thread; }

void ExternalSessionThread::post(std::function<void()> action) {
    QMetaObject::invokeMethod(m_context, std::move(action), Qt::QueuedConnection);
}

bool ExternalSessionThread::callMain(const std::function<void()>& action) {
    if (!onSessionThread()) {
        action();
        return true;
    }
    struct Request {
        bool running = false;  // the action reads and writes the waiting caller's frame
        bool done = false;
    };
    auto request = std::make_shared<Request>();
    std::unique_lock lock(m_mutex);
    if (m_mainGone) return false;
    QMetaObject::invokeMethod(m_main, [this, request, &action, alive = std::weak_ptr<int>(m_alive)] {
        if (!alive.lock()) return;
        {
            std::lock_guard guard(m_mutex);
            if (m_ending) return;  // the session thread no longer waits for it
            request->running = true;
        }
        action();
        std::lock_guard guard(m_mutex);
        request->done = true;
        m_changed.notify_all();
    }, Qt::QueuedConnection);
    m_changed.wait(lock, [&] { return request->done || ((m_ending || m_mainGone) && !request->running); });
    return request->done;
}

void ExternalSessionThread::postMain(std::function<void()> action) {
    std::lock_guard guard(m_mutex);
    if (!m_mainGone) QMetaObject::invokeMethod(m_main, std::move(action), Qt::QueuedConnection);
}

}  // namespace quorvin::controller
