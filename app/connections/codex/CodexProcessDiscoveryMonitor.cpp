/*
 * Finds the user's interactive Codex processes by scanning /proc at intervals and links each newly
 * started one to the terminal surface that a probe reports. The scan runs on a pool thread and its
 * snapshot is queued back to the main thread, where all members are read and changed. The first
 * snapshot only sets the baseline: processes already running then get no terminal. Later snapshots
 * drop ended processes, probe for new ones, and report the set of terminals when it differs from
 * the last one reported.
 */
#include "app/connections/codex/CodexProcessDiscoveryMonitor.h"

#include "app/connections/codex/TextLines.h"
#include "app/support/ProcessTable.h"

#include <QCoreApplication>
#include <QThreadPool>

#include <algorithm>
#include <fcntl.h>
#include <limits>
#include <unistd.h>
#include <vector>

namespace quorvin::connections {
namespace {

// Reading stops once this much is held, so a huge command line cannot fill memory; the text is
// then cut, not refused.
constexpr std::size_t kMaximumProcFileBytes = 64 * 1024;
// Linux appends this to the target of /proc/<pid>/exe when the program file was removed or
// replaced while running, as an update does. Left on, it would spoil the name comparison.
constexpr std::string_view kDeletedSuffix = " (deleted)";
// Linux spreads pseudo-terminals over these device majors, 256 minors each, so pts/300 is major
// 137, minor 44.
constexpr unsigned kFirstPseudoTerminalMajor = 136;
constexpr unsigned kLastPseudoTerminalMajor = 143;

bool isBlank(char character) { return character == ' ' || character == '\t'; }

// The pieces are views into `text` and stay valid only as long as its storage does. Runs of blanks
// count as one separator, so no piece is empty.
std::vector<std::string_view> words(std::string_view text) {
    std::vector<std::string_view> pieces;
    std::size_t index = 0;
    while (index < text.size()) {
        while (index < text.size() && isBlank(text[index])) ++index;
        const auto start = index;
        while (index < text.size() && !isBlank(text[index])) ++index;
        if (index > start) pieces.push_back(text.substr(start, index - start));
    }
    return pieces;
}

// Trailing slashes are dropped first: "/opt/codex/" gives "codex", while "/" stays "/". Text
// without a slash comes back whole.
std::string_view lastPathComponent(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos || path.size() == 1 ? path : path.substr(slash + 1);
}

// Accepts an optional sign and digits only; empty text, a lone sign or any other character gives
// nullopt.
std::optional<std::int32_t> decimalInt32(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    std::int64_t value = 0;
    for (const char character : text) {
        if (character < '0' || character > '9') return std::nullopt;
        value = value * 10 + (character - '0');
        // Leaves room for one more than the maximum, so that "-2147483648" passes; the same digits
        // without the minus are refused below. Stopping here also keeps the 64-bit value from
        // overflowing on long input.
        if (value > std::int64_t(std::numeric_limits<std::int32_t>::max()) + 1) return std::nullopt;
    }
    if (negative) value = -value;
    if (value > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
    return static_cast<std::int32_t>(value);
}

// Reads until the end instead of asking for a size, since files in /proc generally report none.
// nullopt means the file could not be opened or read, which also happens when the process has
// ended.
std::optional<std::string> readProcFile(pid_t pid, const char* leaf) {
    const std::string path = "/proc/" + std::to_string(pid) + "/" + leaf;
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) return std::nullopt;
    std::string contents;
    char buffer[4096];
    ssize_t count = 0;
    while ((count = ::read(descriptor, buffer, sizeof buffer)) > 0 && contents.size() < kMaximumProcFileBytes)
        contents.append(buffer, static_cast<std::size_t>(count));
    ::close(descriptor);
    if (count < 0) return std::nullopt;
    return contents;
}

// The controlling terminal from /proc/<pid>/stat as ps names it: "?" for none.
std::optional<std::string> terminalName(pid_t pid) {
    const auto stat = readProcFile(pid, "stat");
    if (!stat) return std::nullopt;
    // The process name stands in parentheses and may itself contain blanks and parentheses, so
    // only the last one marks where the fields begin.
    const auto close = stat->rfind(')');
    if (close == std::string::npos) return std::nullopt;
    // After the name: state, ppid, pgrp, session, tty_nr.
    const auto fields = words(std::string_view(*stat).substr(close + 1));
    if (fields.size() < 5) return std::nullopt;
    const auto device = decimalInt32(fields[4]);
    if (!device) return std::nullopt;
    if (*device == 0) return std::string("?");
    const auto number = static_cast<std::uint32_t>(*device);
    // The major sits in bits 8 to 19, the minor in bits 0 to 7 and 20 to 31. For example 34819 is
    // 136 * 256 + 3, so major 136 and minor 3, which gives "pts/3".
    const unsigned major = (number >> 8) & 0xFFF;
    const unsigned minor = (number & 0xFF) | ((number >> 12) & 0xFFF00);
    if (major >= kFirstPseudoTerminalMajor && major <= kLastPseudoTerminalMajor)
        return "pts/" + std::to_string((major - kFirstPseudoTerminalMajor) * 256 + minor);
    // The exact name of other terminals does not matter here; insertCodexProcess only looks for
    // the marks that mean no terminal.
    return "tty" + std::to_string(major) + "," + std::to_string(minor);
}

// Control characters would let one process's arguments pass for further listing lines.
void blankControlCharacters(std::string& text) {
    // This also turns the NUL bytes between the arguments of /proc/<pid>/cmdline into spaces,
    // which lets the line be split into words later.
    std::replace_if(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; },
                    ' ');
}

// The first word of a command line as its listing line shows it (control characters blanked).
std::string_view firstArgument(std::string_view arguments) {
    // Has to treat the same characters as blank as blankControlCharacters does, or this early test
    // and the later one on the finished line could disagree.
    const auto blank = [](char c) { return isBlank(c) || static_cast<unsigned char>(c) < 0x20 || c == 0x7F; };
    std::size_t start = 0;
    while (start < arguments.size() && blank(arguments[start])) ++start;
    std::size_t end = start;
    while (end < arguments.size() && !blank(arguments[end])) ++end;
    return arguments.substr(start, end - start);
}

// "pid tty command-path arguments" of one of this user's processes, nullopt when it has gone or
// has no command line (a kernel thread or a zombie), or when its first argument does not name
// "codex": such a line could never list a Codex process, so the scan reads no more of it than its
// command line.
std::optional<std::string> listingLine(pid_t pid) {
    auto arguments = readProcFile(pid, "cmdline");
    if (!arguments || arguments->empty()) return std::nullopt;
    while (!arguments->empty() && arguments->back() == '\0') arguments->pop_back();
    if (lastPathComponent(firstArgument(*arguments)) != "codex") return std::nullopt;
    auto command = support::processExecutablePath(pid);
    if (command && command->ends_with(kDeletedSuffix)) command->resize(command->size() - kDeletedSuffix.size());
    // The fallback text ends in a newline, which the blanking below turns into a space; the
    // splitting into words then skips it.
    if (!command) command = readProcFile(pid, "comm");
    const auto terminal = terminalName(pid);
    if (!command || !terminal) return std::nullopt;
    // For example "4242 pts/3 /usr/local/bin/codex codex resume", the form that insertCodexProcess
    // takes apart.
    std::string line = std::to_string(pid) + " " + *terminal + " " + *command + " " + *arguments;
    blankControlCharacters(line);
    return line;
}

}  // namespace

CodexProcessDiscoveryMonitor::CodexProcessDiscoveryMonitor(OnChange onChange, Dependencies dependencies, QObject* parent)
    : QObject(parent), m_onChange(std::move(onChange)), m_dependencies(std::move(dependencies)) {}

void CodexProcessDiscoveryMonitor::start() {
    // An existing timer means the monitor already runs, so a second call changes nothing.
    if (m_timer) return;
    // Scans at once, so the baseline does not have to wait for the first interval.
    refresh();
    m_timer = new QTimer(this);
    m_timer->setInterval(kScanInterval);
    connect(m_timer, &QTimer::timeout, this, &CodexProcessDiscoveryMonitor::refresh);
    m_timer->start();
}

void CodexProcessDiscoveryMonitor::refresh() {
    // A tick that comes while a scan is still under way is dropped, so slow scans do not pile up.
    if (m_refreshIsRunning) return;
    m_refreshIsRunning = true;
    QPointer<CodexProcessDiscoveryMonitor> self(this);
    // Copied so that the pool thread need not touch the monitor, which may be destroyed while the
    // scan runs.
    auto scan = m_dependencies.scan;
    QThreadPool::globalInstance()->start([self, scan]() {
        const auto snapshot = scan ? scan() : CodexProcessSnapshot{};
        // The pointer is only looked at on the main thread.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, snapshot]() {
                if (!self) return;
                // Cleared before the snapshot is applied; otherwise no later tick could start a
                // scan.
                self->m_refreshIsRunning = false;
                self->apply(snapshot);
            },
            Qt::QueuedConnection);
    }, QThread::LowPriority);
}

void CodexProcessDiscoveryMonitor::apply(const CodexProcessSnapshot& snapshot) {
    // Ended processes go first. An ID missing from one snapshot and present in a later one thus
    // counts as a new process and does not inherit the old terminal.
    std::erase_if(m_terminalByProcessID, [&](const auto& item) { return !snapshot.processIDs.contains(item.first); });
    if (m_hasEstablishedBaseline) {
        std::set<std::int32_t> newProcessIDs;
        // Both sets are sorted, as set_difference requires. With 10 and 20 known and 20 and 30 in
        // the snapshot, only 30 is new.
        std::set_difference(snapshot.processIDs.begin(), snapshot.processIDs.end(), m_knownProcessIDs.begin(),
                            m_knownProcessIDs.end(), std::inserter(newProcessIDs, newProcessIDs.end()));
        if (!newProcessIDs.empty()) {
            assignFocusedTerminal(QPointer<CodexProcessDiscoveryMonitor>(this), std::move(newProcessIDs), snapshot,
                                  m_dependencies.probe);
        } else {
            // Nothing new, but a process that ended may have taken its terminal out of the set.
            emitIfChanged();
        }
    } else {
        emitIfChanged();
    }
    // Recorded without waiting for the probe, so a scan that finishes in the meantime does not
    // treat the same processes as new again.
    m_knownProcessIDs = snapshot.processIDs;
    m_hasEstablishedBaseline = true;
}

// Takes its parameters by value because it may outlive the call that started it: after the first
// suspension, references to the caller's objects would dangle.
QCoro::Task<> CodexProcessDiscoveryMonitor::assignFocusedTerminal(QPointer<CodexProcessDiscoveryMonitor> monitor,
                                                                  std::set<std::int32_t> newProcessIDs,
                                                                  CodexProcessSnapshot snapshot, Probe probe) {
    std::optional<std::string> surface;
    if (probe) surface = co_await probe();
    // The monitor may have been destroyed during the wait; the pointer is then null.
    if (!monitor) co_return;
    // Without a surface the processes stay unassigned, and since apply has already recorded them
    // as known, later scans do not probe for them again.
    if (surface) {
        for (const auto processID : newProcessIDs)
            if (snapshot.processIDs.contains(processID)) monitor->m_terminalByProcessID[processID] = *surface;
    }
    // Also needed without a surface, because apply left the reporting of ended processes to this
    // point.
    monitor->emitIfChanged();
}

void CodexProcessDiscoveryMonitor::emitIfChanged() {
    // Several processes in one terminal collapse into a single entry, so ending one of two changes
    // nothing for the listener.
    std::set<std::string> terminals;
    for (const auto& [processID, terminal] : m_terminalByProcessID) terminals.insert(terminal);
    if (m_lastEmittedTerminalIDs == terminals) return;
    // Stored before the callback runs, so a call made from within it already compares against the
    // new set.
    m_lastEmittedTerminalIDs = terminals;
    if (m_onChange) m_onChange(terminals);
}

// Uses no member state, which lets it run on a pool thread. Each line goes through the same
// insertCodexProcess as parsed text, so both ways apply the same rules.
CodexProcessSnapshot CodexProcessDiscoveryMonitor::scanCodexProcesses() {
    CodexProcessSnapshot snapshot;
    const uid_t user = ::getuid();
    for (const pid_t pid : support::allProcessIds()) {
        if (support::processOwner(pid) != user) continue;  // only this user's own processes count
        if (const auto line = listingLine(pid)) insertCodexProcess(*line, snapshot.processIDs);
    }
    return snapshot;
}

std::set<std::int32_t> CodexProcessDiscoveryMonitor::parseCodexProcesses(std::string_view text) {
    std::set<std::int32_t> processIDs;
    for (const auto line : splitAtNewlines(text))
        if (!line.empty()) insertCodexProcess(line, processIDs);
    return processIDs;
}

// Adds the process only if every check passes; a line of another shape is skipped without an
// error.
void CodexProcessDiscoveryMonitor::insertCodexProcess(std::string_view line, std::set<std::int32_t>& into) {
    // Three words, then the rest of the line from just after the blank that ended the third.
    std::string_view fields[3];
    std::size_t index = 0;
    for (auto& field : fields) {
        while (index < line.size() && isBlank(line[index])) ++index;
        const auto start = index;
        while (index < line.size() && !isBlank(line[index])) ++index;
        if (index == start) return;
        field = line.substr(start, index - start);
    }
    // The line ended with the third word, so there are no arguments to judge.
    if (index >= line.size()) return;
    const auto arguments = words(line.substr(index + 1));
    if (arguments.empty()) return;

    const auto processID = decimalInt32(fields[0]);
    if (!processID) return;
    if (fields[1] == "??" || fields[1] == "?") return;  // no controlling terminal (macOS and Linux forms)
    if (lastPathComponent(fields[2]) != "codex") return;
    // Both the program file and the first argument have to be named codex; another program that
    // merely calls itself codex was refused just above.
    if (lastPathComponent(arguments[0]) != "codex") return;
    // Looks only at the word right after the program name: "codex app-server" and "codex sandbox"
    // are left out, while a plain "codex" or "codex resume" counts.
    if (arguments.size() > 1 && (arguments[1] == "app-server" || arguments[1] == "sandbox")) return;
    into.insert(*processID);
}

}  // namespace quorvin::connections
