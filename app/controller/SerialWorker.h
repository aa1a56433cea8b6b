#pragma once
// A serial queue: one worker thread, named after its label, that runs submitted work in submission
// order. Used for the file writes that must never run on the main thread.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace quorvin::controller {

class SerialWorker {
public:
    explicit SerialWorker(std::string label);
    // Runs what was submitted, then ends the thread.
    ~SerialWorker();
    SerialWorker(const SerialWorker&) = delete;
    SerialWorker& operator=(const SerialWorker&) = delete;

    void submit(std::function<void()> work);
    // Runs `work` on the worker after everything submitted before and waits for it; rethrows what
    // it threw.
    void sync(const std::function<void()>& work);

    const std::string& label() const { return m_label; }
    // The name the system shows for the thread (the label cut to 15 bytes, the kernel's limit).
    std::string threadName() const;

private:
    void run();
    std::string m_label;
    std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_work;
    bool m_stopping = false;
    std::thread m_thread;
};

}  // namespace quorvin::controller
