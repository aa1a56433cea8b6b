/*
 * Runs submitted functions one after another on a thread of its own: submit and sync append to a
 * deque under m_lock, and run takes them from the front. The destructor sets m_stopping and joins,
 * so queued work is finished before the members go away.
 */
#include "app/controller/SerialWorker.h"

#include <future>
#include <pthread.h>

namespace quorvin::controller {

SerialWorker::SerialWorker(std::string label) : m_label(std::move(label)) {
    m_thread = std::thread([this] { run(); });
    pthread_setname_np(m_thread.native_handle(), m_label.substr(0, 15).c_str());
}

SerialWorker::~SerialWorker() {
    {
        std::lock_guard lock(m_lock);
        m_stopping = true;
    }
    m_wake.notify_one();
    m_thread.join();
}

void SerialWorker::submit(std::function<void()> work) {
    {
        std::lock_guard lock(m_lock);
        m_work.push_back(std::move(work));
    }
    m_wake.notify_one();
}

void SerialWorker::sync(const std::function<void()>& work) {
    // On the worker itself, queueing and waiting would deadlock: the worker would wait for work
    // that only it can start.
    if (std::this_thread::get_id() == m_thread.get_id()) {
        work();
        return;
    }
    std::promise<void> done;
    submit([&] {
        try {
            work();
            done.set_value();
        } catch (...) {
            done.set_exception(std::current_exception());
        }
    });
    done.get_future().get();  // rethrows what the work threw
}

std::string SerialWorker::threadName() const {
    char name[16] = {};
    pthread_getname_np(const_cast<std::thread&>(m_thread).native_handle(), name, sizeof name);
    return name;
}

void SerialWorker::run() {
    for (;;) {
        std::function<void()> work;
        {
            std::unique_lock lock(m_lock);
            m_wake.wait(lock, [this] { return m_stopping || !m_work.empty(); });
            if (m_work.empty()) return;
            work = std::move(m_work.front());
            m_work.pop_front();
        }
        // Runs with m_lock released, so the work may itself call submit.
        work();
    }
}

}  // namespace quorvin::controller
