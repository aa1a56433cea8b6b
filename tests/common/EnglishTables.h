#pragma once
// The translator reading the checkout's own English tables, for tests that check what an English
// user reads: a bundle in a temporary home whose i18n folder is the source tree's.
#include "app/language/Localize.h"
#include "app/platform/Bundle.h"
#include "tests/common/BuildTree.h"
#include "tests/common/TemporaryHome.h"

#include <QRegularExpression>
#include <QString>
#include <filesystem>
#include <string>

namespace quorvin::testing {

class EnglishTables {
public:
    EnglishTables() : m_bundle(m_home.path()) {
        std::filesystem::create_directories(m_bundle.resourcePath(""));
        std::filesystem::create_directory_symlink(sourceRoot() / "resources/i18n", m_bundle.resourcePath("i18n"));
    }
    std::string english(const std::string& text) const { return language::localize(text, "en", m_bundle); }

private:
    TemporaryHome m_home;
    platform::Bundle m_bundle;
};

// True when the text holds a CJK ideograph or CJK punctuation (full-width forms included).
inline bool hasChinese(const std::string& text) {
    static const QRegularExpression chinese(
        QStringLiteral("[\\x{3000}-\\x{303f}\\x{3400}-\\x{9fff}\\x{ff00}-\\x{ffef}]"));
    return chinese.match(QString::fromStdString(text)).hasMatch();
}

}  // namespace quorvin::testing
