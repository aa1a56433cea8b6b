/*
 * Qt has one message handler per process, so all instances share one list behind one mutex. The
 * first instance alive installs the collecting handler; the last one to go restores the previous
 * handler and empties the list. Filtering by type and category happens on reading, not on
 * collecting.
 */
#pragma once
// The messages of one type in one log category ("com.velmoraine.app.<Category>") while it lives,
// from any thread. Several may live at once, for several categories.
#include <QtGlobal>
#include <QString>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace quorvin::testing {

class CategoryLog {
public:
    explicit CategoryLog(std::string_view category, QtMsgType type = QtWarningMsg)
        : m_category("com.velmoraine.app." + std::string(category)), m_type(type) {
        const std::lock_guard lock(s_mutex);
        // Messages collected earlier for other instances are skipped: with 3 already stored,
        // m_first is 3 and lines() starts at the fourth.
        m_first = s_messages.size();
        if (s_living++ == 0) s_previous = qInstallMessageHandler(&CategoryLog::collect);
    }
    ~CategoryLog() {
        const std::lock_guard lock(s_mutex);
        // Clearing while another instance lives would leave its m_first beyond the end of the
        // list.
        if (--s_living > 0) return;
        qInstallMessageHandler(s_previous);
        s_messages.clear();
    }
    CategoryLog(const CategoryLog&) = delete;
    CategoryLog& operator=(const CategoryLog&) = delete;

    std::vector<std::string> lines() const {
        const std::lock_guard lock(s_mutex);
        std::vector<std::string> lines;
        for (auto message = s_messages.begin() + static_cast<std::ptrdiff_t>(m_first); message != s_messages.end(); ++message)
            if (message->type == m_type && message->category == m_category) lines.push_back(message->text);
        return lines;
    }
    int count() const { return static_cast<int>(lines().size()); }

private:
    struct Message {
        QtMsgType type;
        std::string category;
        std::string text;
    };
    // Runs on the thread that logs, and does not pass messages on to s_previous. The mutex is not
    // recursive, so code holding it must not log through Qt.
    static void collect(QtMsgType type, const QMessageLogContext& context, const QString& message) {
        const std::lock_guard lock(s_mutex);
        s_messages.push_back({type, context.category ? context.category : "", message.toStdString()});
    }
    static inline std::mutex s_mutex;
    static inline int s_living = 0;
    static inline QtMessageHandler s_previous = nullptr;
    static inline std::vector<Message> s_messages;
    std::string m_category;
    QtMsgType m_type;
    std::size_t m_first = 0;
};

}  // namespace quorvin::testing
