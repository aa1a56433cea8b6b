/*
 * Runs the outside work of a connection detail and keeps the state its view is bound to. Copying
 * sets a flag and a token, then a scheduler timer takes the flag back. Opening Cursor works on a
 * pool thread and returns its result through the application's event loop, where a generation
 * number and a weak pointer decide whether it still counts. The view state is changed only on the
 * thread of the object, never from the pool.
 */
#include "app/guide/GuideConnectionActions.h"

#include "app/guide/GuideConnection.h"
#include "app/language/Localize.h"
#include "app/terminals/AgentHostLocator.h"

#include <QClipboard>
#include <QDir>
#include <QFileDialog>
#include <QGuiApplication>
#include <QMetaObject>
#include <QPointer>
#include <QThreadPool>

namespace quorvin::guide {

GuideConnectionActions::GuideConnectionActions(QObject* parent) : GuideConnectionActions(Seams{}, parent) {}

// Each empty seam is replaced by the real implementation separately, so a caller can substitute
// one and keep the others.
GuideConnectionActions::GuideConnectionActions(Seams seams, QObject* parent)
    : QObject(parent),
      m_copy(seams.copy ? std::move(seams.copy) : Copy(copyToClipboard)),
      m_openCursor(seams.openCursor ? std::move(seams.openCursor) : OpenCursor(openCursorApplication)),
      m_scheduler(seams.scheduler ? std::move(seams.scheduler) : makeQtGuideScheduler()) {}

GuideConnectionActions::~GuideConnectionActions() {
    // The timer's callback captures this, so it must not outlive the object.
    if (m_copiedTimer != 0) m_scheduler->cancel(m_copiedTimer);
}

bool GuideConnectionActions::copyToClipboard(const QString& text) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard) return false;
    // Written over the old content in one step: clearing first would leave an empty clipboard
    // behind when the write is refused.
    clipboard->setText(text);
    // Reading the text back is what detects a refused write, as setText reports nothing itself.
    return clipboard->text() == text;
}

void GuideConnectionActions::setCommandCopied(bool copied) {
    m_commandCopied = copied;
    // Emitted even when the flag keeps its value: the copy token shares this signal, and a second
    // copy during the confirmation changes the token alone.
    emit commandCopiedChanged();
}

void GuideConnectionActions::copyCommand(const QString& command) {
    const bool copied = m_copy(command);
    // Counts failed attempts too, and goes up before the signal so that bindings read the new
    // token and flag together.
    ++m_commandCopyToken;
    // A new copy restarts the confirmation: copies at 0 s and 1.5 s end it at 3.5 s, not at 2 s.
    if (m_copiedTimer != 0) m_scheduler->cancel(m_copiedTimer);
    m_copiedTimer = 0;
    setCommandCopied(copied);
    if (!copied) return;
    m_copiedTimer = m_scheduler->after(kCopiedSeconds, [this] {
        // The timer has fired, so its id is dropped first and is not cancelled later.
        m_copiedTimer = 0;
        setCommandCopied(false);
    });
}

void GuideConnectionActions::clearCommandCopied() {
    if (m_copiedTimer != 0) m_scheduler->cancel(m_copiedTimer);
    m_copiedTimer = 0;
    if (m_commandCopied) setCommandCopied(false);
}

void GuideConnectionActions::openCursor() {
    if (m_cursorOpening) return;
    m_cursorOpening = true;
    m_cursorOpenError.clear();
    emit cursorChanged();
    const std::uint64_t generation = ++m_cursorGeneration;
    // The result comes back only to a detail that still exists and still waits for this opening.
    QPointer<GuideConnectionActions> self(this);
    // This callback may run on another thread, so it only carries the values along. The
    // application object is the target of the queued call because self may already be gone; self
    // is first dereferenced after the null test there.
    m_openCursor([self, generation](std::optional<std::string> failure) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, generation, failure] {
                // A repeated or late result fails one of these tests, so it cannot end an opening
                // that was started after it.
                if (!self || self->m_cursorGeneration != generation || !self->m_cursorOpening) return;
                self->m_cursorOpening = false;
                self->m_cursorOpenError = failure ? QString::fromStdString(*failure) : QString();
                emit self->cursorChanged();
            },
            Qt::QueuedConnection);
    });
}

void GuideConnectionActions::clearCursorOpenError() {
    if (m_cursorOpenError.isEmpty()) return;
    m_cursorOpenError.clear();
    emit cursorChanged();
}

void GuideConnectionActions::openCursorApplication(std::function<void(std::optional<std::string>)> done) {
    // Locating and launching run off the calling thread to keep the interface responsive. Each
    // path calls done exactly once, on the pool thread.
    QThreadPool::globalInstance()->start([done = std::move(done)] {
        const auto located = terminals::AgentHostLocator::locateCursorApplication();
        const auto* path = std::get_if<std::string>(&located);
        if (!path) {
            done(std::string(kGuideCursorNotFound));
            return;
        }
        const auto opened = terminals::AgentHostLocator::openApplication(*path);
        // A string means failure here, whereas in the located result above it holds the path.
        if (std::holds_alternative<std::string>(opened)) done(std::string(kGuideCursorOpenFailed));
        else done(std::nullopt);
    });
}

QString GuideConnectionActions::chooseExecutable(const QString& message) const {
    QFileDialog dialog(nullptr, language::localize(message), QDir::homePath());
    dialog.setFileMode(QFileDialog::ExistingFile);
    // Hidden entries are included because command-line tools are often installed below hidden
    // folders such as ~/.local.
    dialog.setFilter(QDir::AllEntries | QDir::Hidden | QDir::System);
    dialog.setLabelText(QFileDialog::LookIn, language::localize(message));
    if (dialog.exec() != QDialog::Accepted) return {};
    const auto files = dialog.selectedFiles();
    return files.isEmpty() ? QString() : files.first();
}

}  // namespace quorvin::guide
