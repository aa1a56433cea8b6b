#pragma once
// Notices Codex command-line sessions that run in a terminal without the managed launcher: every
// 10 seconds it lists this user's processes, keeps the interactive codex processes that have a
// controlling terminal, and attributes the ones that newly appeared to the terminal surface in
// front at that moment. Its owner learns the set of terminal surfaces hosting such a process each
// time that set changes. The processes found by the first scan are a baseline and never attributed.
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace quorvin::connections {

struct CodexProcessSnapshot {
    std::set<std::int32_t> processIDs;
    friend bool operator==(const CodexProcessSnapshot&, const CodexProcessSnapshot&) = default;
};

class CodexProcessDiscoveryMonitor : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kScanInterval{10'000};

    // The focused terminal surface of the front terminal application, or none.
    using Probe = std::function<QCoro::Task<std::optional<std::string>>()>;
    struct Dependencies {
        std::function<CodexProcessSnapshot()> scan = &CodexProcessDiscoveryMonitor::scanCodexProcesses;
        Probe probe;  // the terminal navigation's foreground probe; without one nothing is attributed
    };
    using OnChange = std::function<void(const std::set<std::string>& terminalIDs)>;

    CodexProcessDiscoveryMonitor(OnChange onChange, Dependencies dependencies, QObject* parent = nullptr);

    // Scans now and then every 10 seconds; a second call does nothing.
    void start();
    // One scan away from this thread, unless one is under way; its snapshot is applied here.
    void refresh();
    void apply(const CodexProcessSnapshot& snapshot);
    void emitIfChanged();

    bool refreshIsRunning() const { return m_refreshIsRunning; }
    bool hasEstablishedBaseline() const { return m_hasEstablishedBaseline; }
    bool isScheduled() const { return m_timer != nullptr; }
    const std::map<std::int32_t, std::string>& terminalByProcessID() const { return m_terminalByProcessID; }

    // This user's processes, one listing line each ("pid tty command-path arguments"), parsed
    // line by line; an unreadable /proc gives an empty snapshot.
    static CodexProcessSnapshot scanCodexProcesses();
    static std::set<std::int32_t> parseCodexProcesses(std::string_view text);
    // Inserts the line's process id when it is an interactive codex process with a terminal.
    static void insertCodexProcess(std::string_view line, std::set<std::int32_t>& into);

private:
    static QCoro::Task<> assignFocusedTerminal(QPointer<CodexProcessDiscoveryMonitor> monitor,
                                               std::set<std::int32_t> newProcessIDs, CodexProcessSnapshot snapshot,
                                               Probe probe);

    OnChange m_onChange;
    Dependencies m_dependencies;
    QTimer* m_timer = nullptr;
    std::set<std::int32_t> m_knownProcessIDs;
    std::map<std::int32_t, std::string> m_terminalByProcessID;
    bool m_refreshIsRunning = false;
    bool m_hasEstablishedBaseline = false;
    std::optional<std::set<std::string>> m_lastEmittedTerminalIDs;
};

}  // namespace quorvin::connections
