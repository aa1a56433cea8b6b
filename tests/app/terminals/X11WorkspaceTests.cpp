// The frontmost application, activation and active-window events on a real (virtual) X server.
#include "QtTestApplication.h"

#include "app/support/ApplicationIdentity.h"
#include "app/terminals/ApplicationWorkspace.h"
#include "app/terminals/ForegroundEventSource.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

// Xlib's macros (None, Bool, Status) would clash with the headers above, so it comes last.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace quorvin::terminals;

namespace {

// Gives each test a private Xvfb server and a connection to it. No window manager runs there, so
// root properties such as _NET_ACTIVE_WINDOW hold just what the test writes. The objects under
// test receive only the display name, so whatever a test sets up must have reached the server
// before they are asked.
class X11Test : public ::testing::Test {
protected:
    // Starts the server in a child process and learns its display number through a pipe. If an
    // assertion stops this method, GoogleTest skips the test body but still calls TearDown, which
    // therefore copes with a half-finished setup.
    void SetUp() override {
        quorvin::testing::qtTestApplication();
        int pipeFDs[2];
        ASSERT_EQ(::pipe(pipeFDs), 0);
        m_server = ::fork();
        if (m_server == 0) {
            ::close(pipeFDs[0]);
            // Xvfb chooses a free display itself and writes its number and a line break to this
            // descriptor once it is ready. The descriptor stays open across exec because pipe()
            // does not set close-on-exec.
            const std::string fd = std::to_string(pipeFDs[1]);
            ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0", "320x240x24",
                     static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(pipeFDs[1]);
        // Reads up to the line break, so "99\n" becomes display ":99". If Xvfb cannot be executed,
        // the child exits and the read meets the end of the pipe; this works only because the
        // parent has closed its own writing end, without which it would wait forever.
        std::string number;
        char c = 0;
        while (::read(pipeFDs[0], &c, 1) == 1 && c != '\n') number.push_back(c);
        ::close(pipeFDs[0]);
        ASSERT_FALSE(number.empty()) << "Xvfb did not start";
        displayName = ":" + number;
        display = XOpenDisplay(displayName.c_str());
        ASSERT_NE(display, nullptr);
        root = DefaultRootWindow(display);
    }
    // The connection is closed before the server ends, because Xlib's default handler exits the
    // whole process when a connection breaks. The check for a positive id matters since kill()
    // with -1 would signal every process it may reach. waitpid then collects the child so that no
    // zombie remains.
    void TearDown() override {
        if (display != nullptr) XCloseDisplay(display);
        if (m_server > 0) {
            ::kill(m_server, SIGTERM);
            ::waitpid(m_server, nullptr, 0);
        }
    }

    Atom atom(const char* name) { return XInternAtom(display, name, False); }
    // Xlib expects format 32 data as an array of long, even where long has 64 bits, which is why
    // the value is an unsigned long and not a 32-bit type.
    void setCardinal(Window window, const char* name, Atom type, unsigned long value) {
        XChangeProperty(display, window, atom(name), type, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(&value), 1);
        // Waits until the server has handled the change, so that another connection sees it.
        XSync(display, False);
    }
    // Creates a window that is not mapped and belongs to a process only by its _NET_WM_PID
    // property, so a test can claim any process id. Without an id nothing is synchronised here,
    // and the caller must do that before another connection looks for the window.
    Window windowOf(std::optional<pid_t> processID) {
        const Window window = XCreateSimpleWindow(display, root, 0, 0, 10, 10, 0, 0, 0);
        if (processID) setCardinal(window, "_NET_WM_PID", XA_CARDINAL, static_cast<unsigned long>(*processID));
        return window;
    }

    // The window whose activation was asked of the window manager (played by this test, which
    // must have selected SubstructureRedirectMask on the root window); waits up to 2 seconds.
    std::optional<Window> activationAsked() {
        // 200 rounds with a pause of 10 ms make up the 2 seconds.
        for (int i = 0; i < 200; ++i) {
            // XPending also sends buffered requests and does not block, so XNextEvent is called
            // only when an event is waiting. Events of other kinds are taken from the queue and
            // dropped.
            while (XPending(display) > 0) {
                XEvent event;
                XNextEvent(display, &event);
                if (event.type == ClientMessage && event.xclient.message_type == atom("_NET_ACTIVE_WINDOW"))
                    return event.xclient.window;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return std::nullopt;
    }

    std::string displayName;
    // Stays null until the connection succeeds, which TearDown relies on.
    Display* display = nullptr;
    Window root = 0;

private:
    // Remains -1 if no server was started, so that TearDown has nothing to end.
    pid_t m_server = -1;
};

TEST_F(X11Test, theFrontmostApplicationIsTheProcessOfTheActiveWindow) {
    const auto workspace = ApplicationWorkspace::onX11Display(displayName);
    EXPECT_EQ(workspace->frontmostApplicationID(), std::nullopt);  // no active window yet

    const Window own = windowOf(::getpid());
    setCardinal(root, "_NET_ACTIVE_WINDOW", XA_WINDOW, own);
    const std::optional<std::string> identity =
        quorvin::support::applicationIdentity(::getpid(), quorvin::support::IdentityScope::unitLeader);
    // Stops here if there is no real name to compare with the workspace's answer.
    ASSERT_FALSE(identity->empty());
    EXPECT_EQ(workspace->frontmostApplicationID(), identity);

    // Without _NET_WM_PID the active window cannot be traced to a process, so no application is
    // reported.
    const Window anonymous = windowOf(std::nullopt);
    setCardinal(root, "_NET_ACTIVE_WINDOW", XA_WINDOW, anonymous);
    EXPECT_EQ(workspace->frontmostApplicationID(), std::nullopt);

    // A stale window id (the window is gone) is no application, and no crash.
    XDestroyWindow(display, anonymous);
    // The window must be gone on the server before the query; _NET_ACTIVE_WINDOW still holds its
    // id, which makes that id stale.
    XSync(display, False);
    EXPECT_EQ(workspace->frontmostApplicationID(), std::nullopt);

    const auto running = workspace->runningApplications(*identity);
    EXPECT_NE(std::find(running.begin(), running.end(), ApplicationWorkspace::RunningApplication{::getpid(), false}),
              running.end());
}

TEST_F(X11Test, activationAsksTheWindowManagerForTheApplicationsWindow) {
    const auto workspace = ApplicationWorkspace::onX11Display(displayName);
    const Window own = windowOf(::getpid());
    unsigned long clients = own;
    XChangeProperty(display, root, atom("_NET_CLIENT_LIST"), XA_WINDOW, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&clients), 1);
    // This test plays the window manager: requests to the root window are redirected to it.
    XSelectInput(display, root, SubstructureRedirectMask);
    // Makes sure the redirection is in force before the workspace sends its request, which this
    // connection would otherwise miss.
    XSync(display, False);

    // No listed window carries this process id, so the call reports failure.
    EXPECT_FALSE(workspace->activate(::getpid() + 100000));  // no window of that process
    EXPECT_TRUE(workspace->activate(::getpid()));

    // The return value only says that a request went out; the received message shows which window
    // it named.
    EXPECT_EQ(activationAsked(), own);
}

TEST_F(X11Test, anApplicationIsActivatedThroughAWindowOfAnyOfItsProcesses) {
    // Another process of this program (as a player's window may belong to a child, or a sandbox's
    // wrapper leads the application and owns no window): it only waits to be ended.
    const pid_t child = ::fork();
    // The child must not return into GoogleTest, or the remaining tests would run twice. _exit
    // also skips the exit handlers and buffered output inherited from the parent.
    if (child == 0) {
        ::pause();
        ::_exit(0);
    }
    ASSERT_GT(child, 0);
    const auto workspace = ApplicationWorkspace::onX11Display(displayName);
    const Window anonymous = windowOf(std::nullopt);
    const Window childs = windowOf(child);
    // The window without a process id comes first, so the search has to pass over it to reach the
    // child's.
    unsigned long clients[] = {anonymous, childs};
    XChangeProperty(display, root, atom("_NET_CLIENT_LIST"), XA_WINDOW, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(clients), 2);
    XSelectInput(display, root, SubstructureRedirectMask);
    XSync(display, False);

    const auto identity = quorvin::support::applicationIdentity(::getpid());
    // activate compares the exact process id, so the child's window does not count.
    // activateApplication below compares the application's identity, which the child shares
    // because it runs the same program.
    EXPECT_FALSE(workspace->activate(::getpid())) << "this process itself owns no window";
    EXPECT_FALSE(workspace->activateApplication("someone-else"));
    EXPECT_TRUE(workspace->activateApplication(identity));

    const auto asked = activationAsked();
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // Compared only after the child has been ended and collected, so a mismatch leaves no process
    // behind.
    EXPECT_EQ(asked, childs);
}

TEST_F(X11Test, theWindowShowingATerminalIsTheOneItsProcessNamedOrItsOnlyOne) {
    // This process plays a terminal that serves two windows; the session's is the second, and the
    // terminal named an inner window of it (as xterm names its text area). Another program's
    // window (pid 1) is named too, and comes first.
    const auto workspace = ApplicationWorkspace::onX11Display(displayName);
    const Window first = windowOf(::getpid());
    const Window second = windowOf(::getpid());
    // Has neither a process id nor a place in the client list, so it can be matched only through
    // second, the window that contains it.
    const Window inner = XCreateSimpleWindow(display, second, 0, 0, 5, 5, 0, 0, 0);
    const Window foreign = windowOf(1);
    unsigned long clients[] = {first, second, foreign};
    XChangeProperty(display, root, atom("_NET_CLIENT_LIST"), XA_WINDOW, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(clients), 3);
    XSync(display, False);
    using Shown = ApplicationWorkspace::TerminalWindow;
    const pid_t self = ::getpid();

    // The first process has no window and is skipped. Of the named windows, foreign belongs to
    // process 1 and is passed over, and inner leads to second.
    EXPECT_EQ(workspace->terminalWindow({{self + 100000, self}, {foreign, inner}}), (Shown{self, second}));
    EXPECT_EQ(workspace->terminalWindow({{self}, {second}}), (Shown{self, second}));
    EXPECT_EQ(workspace->terminalWindow({{self}, {}}), (Shown{self, std::nullopt})) << "two windows, none named";
    EXPECT_EQ(workspace->terminalWindow({{self}, {foreign, 0x7fffff}}), (Shown{self, std::nullopt}))
        << "another program's window and a window that does not exist name nothing of this one";
    EXPECT_EQ(workspace->terminalWindow({{self + 100000}, {second}}), std::nullopt) << "no candidate has a window";

    // With one window left, that is the one.
    unsigned long one[] = {first, foreign};
    // second still exists but is no longer listed, so first is the only window left for this
    // process.
    XChangeProperty(display, root, atom("_NET_CLIENT_LIST"), XA_WINDOW, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(one), 2);
    XSync(display, False);
    EXPECT_EQ(workspace->terminalWindow({{self}, {}}), (Shown{self, first}));

    // This server is new and nothing has set the property yet.
    EXPECT_EQ(workspace->activeWindow(), std::nullopt);
    setCardinal(root, "_NET_ACTIVE_WINDOW", XA_WINDOW, second);
    EXPECT_EQ(workspace->activeWindow(), second);
}

TEST_F(X11Test, aWindowIsActivatedByItself) {
    const auto workspace = ApplicationWorkspace::onX11Display(displayName);
    const Window first = windowOf(::getpid());
    // Both windows carry the same process id, so only a request that names the window itself can
    // pick this one.
    const Window second = windowOf(::getpid());
    XSelectInput(display, root, SubstructureRedirectMask);
    XSync(display, False);
    EXPECT_TRUE(workspace->activateWindow(second));
    const auto asked = activationAsked();
    EXPECT_EQ(asked, second) << "not the process's first window " << first;
}

TEST_F(X11Test, changesOfTheActiveWindowAreReportedAsActivations) {
    auto events = ForegroundEventSource::onX11Display(displayName);
    int activations = 0;
    QObject::connect(events.get(), &ForegroundEventSource::applicationActivated, [&]() { ++activations; });
    // The false result does not mean that nothing is observed: the active-window change below must
    // still arrive.
    EXPECT_FALSE(events->start());  // no global mouse monitor on X11
    setCardinal(root, "_NET_ACTIVE_WINDOW", XA_WINDOW, windowOf(::getpid()));
    // Handles events in at most 300 passes of up to 10 ms each and leaves as soon as the signal
    // has been counted.
    for (int i = 0; i < 300 && activations == 0; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    EXPECT_EQ(activations, 1);
    setCardinal(root, "_NET_WM_NAME", XA_STRING, 0);  // another root property: not an activation
    // Runs all 20 passes, since the absence of a signal can only be shown by giving it time to
    // arrive.
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(activations, 1);
}

// Uses no fixture, so no server is started. Each factory must still return an object, as the calls
// go straight through the result: questions then yield nothing and actions yield false.
TEST(X11Absent, withoutAnXServerTheFrontmostIsUnknown) {
    EXPECT_EQ(ApplicationWorkspace::onX11Display("")->frontmostApplicationID(), std::nullopt);
    // The process id is a real one, so the failure comes from the missing display and not from an
    // unknown process.
    EXPECT_FALSE(ApplicationWorkspace::onX11Display("")->activate(::getpid()));
    EXPECT_FALSE(ApplicationWorkspace::onX11Display("")->activateApplication("mpv"));
    EXPECT_FALSE(ApplicationWorkspace::onX11Display("")->activateWindow(42));
    EXPECT_EQ(ApplicationWorkspace::onX11Display("")->activeWindow(), std::nullopt);
    EXPECT_EQ(ApplicationWorkspace::onX11Display("")->terminalWindow({{::getpid()}, {}}), std::nullopt);
    // start() is false on a working display too, so its result alone does not reveal a missing
    // server.
    EXPECT_FALSE(ForegroundEventSource::onX11Display("")->start());
}

}  // namespace
