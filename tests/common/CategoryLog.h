#pragma once
// The messages of one type in one log category ("com.velmoraine.app.<Category>") while it lives,
// from any thread. One at a time: it takes over Qt's message handler.
#include <QtGlobal>
#include <QString>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace quorvin::testing {

class CategoryLog {
public:
    explicit CategoryLog(std::string_view category, QtMsgType type = QtWarningMsg) {
        {
            const std::lock_guard lock(s_mutex);
            s_category = "com.velmoraine.app." + std::string(category);
            s_type = type;
            s_lines.clear();
        }
        m_previous = qInstallMessageHandler(&CategoryLog::collect);
    }
    ~CategoryLog() { qInstallMessageHandler(m_previous); }
    CategoryLog(const CategoryLog&) = delete;
    CategoryLog& operator=(const CategoryLog&) = delete;

    std::vector<std::string> lines() const {
        const std::lock_guard lock(s_mutex);
        return s_lines;
    }
    int count() const { return static_cast<int>(lines().size()); }

private:
    static void collect(QtMsgType type, const QMessageLogContext& context, const QString& message) {
        const std::lock_guard lock(s_mutex);
        if (type == s_type && context.category && s_category == context.category) s_lines.push_back(message.toStdString());
    }
    static inline std::mutex s_mutex;
    static inline std::string s_category;
    static inline QtMsgType s_type = QtWarningMsg;
    static inline std::vector<std::string> s_lines;
    QtMessageHandler m_previous;
};

}  // namespace quorvin::testing
