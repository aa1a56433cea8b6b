#pragma once
// A D-Bus daemon of our own for one test, so fake desktop services and the code under test meet
// on a bus nobody else uses. The daemon ends with the object.
#include "app/support/ChildProcess.h"

#include <optional>
#include <string>
#include <unistd.h>

namespace quorvin::testing {

class PrivateSessionBus {
public:
    PrivateSessionBus() {
        for (const char* program : {"/usr/bin/dbus-daemon", "/bin/dbus-daemon"}) {
            if (::access(program, X_OK) != 0) continue;
            m_daemon = support::ChildProcess::start({program,
                                                     {"--session", "--nofork", "--nopidfile", "--print-address=1"},
                                                     support::ChildProcess::Stream::null,
                                                     support::ChildProcess::Stream::pipe,
                                                     support::ChildProcess::Stream::null});
            break;
        }
        if (!m_daemon) return;
        // The daemon prints its address as one line once it listens.
        char c = 0;
        while (::read(m_daemon->outputDescriptor(), &c, 1) == 1 && c != '\n') m_address.push_back(c);
    }
    ~PrivateSessionBus() {
        if (!m_daemon) return;
        m_daemon->terminate();
        if (!m_daemon->waitForExit(3)) m_daemon->kill();
    }
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

    // Empty when the daemon could not be started.
    const std::string& address() const { return m_address; }

private:
    std::optional<support::ChildProcess> m_daemon;
    std::string m_address;
};

}  // namespace quorvin::testing
