#pragma once
// The view state and the outside actions of one connection detail: copying a command with its
// 2-second confirmation, opening Cursor, and choosing an executable by hand. One per detail view;
// work that finishes after the detail (or the whole guide) went away is dropped.
#include "app/guide/GuideScheduler.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace quorvin::guide {

class GuideConnectionActions : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool commandCopied READ commandCopied NOTIFY commandCopiedChanged)
    Q_PROPERTY(int commandCopyToken READ commandCopyToken NOTIFY commandCopiedChanged)
    Q_PROPERTY(bool cursorOpening READ cursorOpening NOTIFY cursorChanged)
    Q_PROPERTY(QString cursorOpenError READ cursorOpenError NOTIFY cursorChanged)

public:
    static constexpr double kCopiedSeconds = 2.0;

    // Writes the text to the clipboard (without clearing it first); true when it holds the text.
    using Copy = std::function<bool(const QString&)>;
    // Opens Cursor and reports the failure text, if any, through `done` on any thread.
    using OpenCursor = std::function<void(std::function<void(std::optional<std::string>)> done)>;

    struct Seams {
        Copy copy;
        OpenCursor openCursor;
        std::unique_ptr<GuideScheduler> scheduler;
    };

    explicit GuideConnectionActions(QObject* parent = nullptr);
    GuideConnectionActions(Seams seams, QObject* parent = nullptr);
    ~GuideConnectionActions() override;

    bool commandCopied() const { return m_commandCopied; }
    int commandCopyToken() const { return m_commandCopyToken; }
    bool cursorOpening() const { return m_cursorOpening; }
    QString cursorOpenError() const { return m_cursorOpenError; }

    Q_INVOKABLE void copyCommand(const QString& command);
    // The detail's phase or primary action changed: the confirmation ends at once.
    Q_INVOKABLE void clearCommandCopied();
    // Nothing while an opening runs.
    Q_INVOKABLE void openCursor();
    Q_INVOKABLE void clearCursorOpenError();
    // A file the user picks (any file; the controller validates it); empty when cancelled.
    Q_INVOKABLE QString chooseExecutable(const QString& message) const;

    static bool copyToClipboard(const QString& text);
    static void openCursorApplication(std::function<void(std::optional<std::string>)> done);

signals:
    void commandCopiedChanged();
    void cursorChanged();

private:
    void setCommandCopied(bool copied);

    Copy m_copy;
    OpenCursor m_openCursor;
    std::unique_ptr<GuideScheduler> m_scheduler;
    bool m_commandCopied = false;
    int m_commandCopyToken = 0;
    GuideScheduler::TimerId m_copiedTimer = 0;
    bool m_cursorOpening = false;
    QString m_cursorOpenError;
    std::uint64_t m_cursorGeneration = 0;
};

}  // namespace quorvin::guide
