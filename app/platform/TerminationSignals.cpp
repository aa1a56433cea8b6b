/*
 * Carries signals out of signal context through a non-blocking socket pair: the handler writes the
 * number as one byte, and a notifier reads it in the event loop and emits it. The pair belongs to
 * the process and outlives each object, so the handler's write end stays open. It must exist
 * before the handlers are installed.
 */
#include "app/platform/TerminationSignals.h"

#include <array>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quorvin::platform {
namespace {

constexpr std::array kSignals{SIGTERM, SIGINT, SIGHUP};
int g_writeEnd = -1;
int g_readEnd = -1;

extern "C" void forwardSignal(int number) {
    // The write may change errno, which the interrupted code may be about to read.
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(number);
    [[maybe_unused]] const auto written = ::write(g_writeEnd, &byte, 1);
    errno = saved;
}

}  // namespace

TerminationSignals::TerminationSignals(QObject* parent) : QObject(parent) {
    if (g_readEnd < 0) {
        int ends[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, ends) != 0) return;
        g_readEnd = ends[0];
        g_writeEnd = ends[1];
    }
    m_notifier = std::make_unique<QSocketNotifier>(g_readEnd, QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, [this] {
        // Several signals may wait behind one activation; the non-blocking read fails once the
        // pair is empty, which ends the loop.
        unsigned char byte = 0;
        while (::read(g_readEnd, &byte, 1) == 1) emit received(byte);
    });
    struct sigaction action {};
    action.sa_handler = forwardSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int number : kSignals) ::sigaction(number, &action, nullptr);
}

TerminationSignals::~TerminationSignals() {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (const int number : kSignals) ::sigaction(number, &action, nullptr);
}

}  // namespace quorvin::platform
