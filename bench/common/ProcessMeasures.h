#pragma once
// What the benchmark programs measure of a process and how they let time pass: CPU time, resident
// memory, wake-ups, a free loopback port, the event loop run for a while, the median of a few runs.
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <arpa/inet.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace quorvin::bench {

// User and system CPU seconds of this process, every thread included.
inline double cpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// VmRSS of a process ("self" for this one), in MB.
inline double residentMegabytes(const std::string& pid = "self") {
    std::ifstream file("/proc/" + pid + "/status");
    for (std::string line; std::getline(file, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    return 0;
}

// How often the threads of a process were put on a CPU so far (the third field of each thread's
// schedstat): an idle program's wake-ups, a count no other load on the machine inflates. Threads
// that have ended are no longer counted.
inline long long threadRuns(const std::string& pid) {
    long long runs = 0;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + pid + "/task", error)) {
        std::ifstream file(task.path() / "schedstat");
        long long onCpu = 0, waiting = 0, slices = 0;
        if (file >> onCpu >> waiting >> slices) runs += slices;
    }
    return runs;
}

// A loopback port nobody listens on right now.
inline int freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// Lets the application's event loop run for `milliseconds`.
inline void runEventLoop(int milliseconds) {
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

inline double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

}  // namespace quorvin::bench
