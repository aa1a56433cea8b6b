// Checks the English string tables against the program's sources: every Chinese text in the
// application and its tools has an English translation unless it is never shown, none is joined to
// another text with + (a text with values comes from one format key), every literal passed to
// localize() is a table key, and the tables are well formed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <algorithm>
#include "app/language/Localize.h"
#include "app/platform/Bundle.h"
#include "tests/common/BuildTree.h"
#include "tests/common/FileInspection.h"
#include "tests/common/TemporaryHome.h"
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const fs::path kSourceRoot = quorvin::testing::sourceRoot();
const fs::path kEnglishTables = kSourceRoot / "resources/i18n/en";

using quorvin::testing::readText;

bool isIdentifierCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// True when the UTF-8 text holds a CJK ideograph or CJK punctuation.
bool hasChinese(const std::string& text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        char32_t code = lead;
        std::size_t length = 1;
        if (lead >= 0xF0) {
            code = lead & 0x07;
            length = 4;
        } else if (lead >= 0xE0) {
            code = lead & 0x0F;
            length = 3;
        } else if (lead >= 0xC0) {
            code = lead & 0x1F;
            length = 2;
        }
        for (std::size_t k = 1; k < length && i + k < text.size(); ++k)
            code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        if ((code >= 0x3000 && code <= 0x303F) || (code >= 0x3400 && code <= 0x4DBF) ||
            (code >= 0x4E00 && code <= 0x9FFF) || (code >= 0xFF00 && code <= 0xFFEF))
            return true;
        i += length;
    }
    return false;
}

// Reads the body of a literal opened by `quote` just before `at`, up to its closing quote.
std::string quotedBody(const std::string& code, std::size_t& at, char quote) {
    std::string body;
    for (; at < code.size() && code[at] != quote && code[at] != '\n'; ++at) {
        if (code[at] == '\\' && at + 1 < code.size()) {
            const char escaped = code[++at];
            body += escaped == 'n' ? '\n' : escaped == 't' ? '\t' : escaped;
        } else {
            body += code[at];
        }
    }
    ++at;
    return body;
}

// Reads one or more adjacent string literals ("a" "b") starting at `at`; nullopt if none is there.
std::optional<std::string> readLiterals(const std::string& code, std::size_t at) {
    std::optional<std::string> text;
    while (true) {
        while (at < code.size() && std::isspace(static_cast<unsigned char>(code[at]))) ++at;
        if (at >= code.size() || code[at] != '"') return text;
        ++at;
        text = text.value_or("") + quotedBody(code, at, '"');
    }
}

struct Use {
    std::string text;
    std::string where;
    std::size_t begin = 0, end = 0;  // the literal (adjacent ones together) in its file, quotes included
};

// Every literal first argument of a call localize(...) or composeText(...) (a text with values,
// whose format is its table key), in C++ and QML/JavaScript sources, also when wrapped as u8"…",
// u"…", QStringLiteral("…") or QString::fromUtf8("…").
std::vector<Use> localizedLiterals(const fs::path& root) {
    std::vector<Use> uses;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const auto extension = entry.path().extension();
        if (!entry.is_regular_file() ||
            (extension != ".cpp" && extension != ".h" && extension != ".qml" && extension != ".js"))
            continue;
        const std::string code = readText(entry.path());
        for (const std::string call : {"localize(", "composeText("})
        for (auto found = code.find(call); found != std::string::npos; found = code.find(call, found + 1)) {
            if (found > 0 && isIdentifierCharacter(code[found - 1])) continue;
            std::size_t at = found + call.size();
            while (at < code.size() && std::isspace(static_cast<unsigned char>(code[at]))) ++at;
            for (const std::string wrapper : {"QStringLiteral(", "QString::fromUtf8(", "u8", "u"}) {
                if (code.compare(at, wrapper.size(), wrapper) == 0) {
                    at += wrapper.size();
                    break;
                }
            }
            const auto text = readLiterals(code, at);
            if (!text || !hasChinese(*text)) continue;
            const auto line = 1 + std::count(code.begin(), code.begin() + static_cast<long>(found), '\n');
            uses.push_back(
                {*text, fs::relative(entry.path(), kSourceRoot).string() + ":" + std::to_string(line)});
        }
    }
    return uses;
}

bool isSourceFile(const fs::path& path) {
    const auto extension = path.extension();
    return extension == ".cpp" || extension == ".h" || extension == ".qml" || extension == ".js";
}

// Every string literal of a C++ or QML/JavaScript source that holds Chinese, with comments left
// out. Adjacent literals ("a" "b") are one text; raw literals R"x(…)x" are read whole; in C++ a
// quote after a digit separates digits (10'000) and a single-quoted literal is one character.
std::vector<Use> chineseLiteralsOf(const std::string& code, const std::string& file) {
    std::vector<Use> uses;
    const bool cpp = file.ends_with(".cpp") || file.ends_with(".h");
    std::optional<Use> pending;  // a text that the next adjacent literal may continue
    std::size_t pendingEnd = 0;
    const auto finish = [&] {
        if (pending && hasChinese(pending->text)) uses.push_back(*pending);
        pending.reset();
    };
    const auto lineAt = [&](std::size_t at) {
        return file + ":" + std::to_string(1 + std::count(code.begin(), code.begin() + static_cast<long>(at), '\n'));
    };
    std::size_t at = 0;
    while (at < code.size()) {
        const char c = code[at];
        if (code.compare(at, 2, "//") == 0) {
            at = code.find('\n', at);
            continue;
        }
        if (code.compare(at, 2, "/*") == 0) {
            const auto end = code.find("*/", at + 2);
            at = end == std::string::npos ? code.size() : end + 2;
            continue;
        }
        if (c == '"' || (c == '\'' && !cpp)) {
            const std::size_t start = at;
            std::string text;
            if (cpp && at > 0 && code[at - 1] == 'R') {
                const auto open = code.find('(', at);
                const std::string close = ")" + code.substr(at + 1, open - at - 1) + "\"";
                const auto end = code.find(close, open);
                text = code.substr(open + 1, end - open - 1);
                at = end + close.size();
            } else {
                ++at;
                text = quotedBody(code, at, c);
            }
            const bool adjacent =
                pending && std::all_of(code.begin() + static_cast<long>(pendingEnd), code.begin() + static_cast<long>(start),
                                       [](char between) { return std::isspace(static_cast<unsigned char>(between)); });
            if (adjacent) {
                pending->text += text;
                pending->end = at;
            } else {
                finish();
                pending = Use{text, lineAt(start), start, at};
            }
            pendingEnd = at;
            continue;
        }
        if (c == '\'' && cpp) {
            if (at > 0 && std::isxdigit(static_cast<unsigned char>(code[at - 1]))) {
                ++at;  // a digit separator
                continue;
            }
            ++at;
            quotedBody(code, at, '\'');
            continue;
        }
        ++at;
    }
    finish();
    return uses;
}

std::vector<Use> chineseLiterals(const fs::path& root) {
    std::vector<Use> uses;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file() || !isSourceFile(entry.path())) continue;
        const auto found =
            chineseLiteralsOf(readText(entry.path()), fs::relative(entry.path(), kSourceRoot).string());
        uses.insert(uses.end(), found.begin(), found.end());
    }
    return uses;
}

// Where the parenthesis opened at `open` closes (string and character literals skipped, a digit
// separator as in 10'000 not taken for a quote), npos if it does not.
std::size_t closingParenthesis(const std::string& code, std::size_t open) {
    int depth = 0;
    for (std::size_t at = open; at < code.size(); ++at) {
        const char c = code[at];
        if (c == '"' || (c == '\'' && !std::isxdigit(static_cast<unsigned char>(code[at - 1])))) {
            for (++at; at < code.size() && code[at] != c; ++at)
                if (code[at] == '\\') ++at;
        } else if (c == '(') {
            ++depth;
        } else if (c == ')' && --depth == 0) {
            return at;
        }
    }
    return std::string::npos;
}

// True when the literal `use` of `code`, or a call that it opens (localize("…"), QStringLiteral("…"),
// composeText("…%@", {value}), Texts.format('…%@', value)), is an operand of + or +=: a text joined
// from pieces, whose word order no translation can change and whose pieces the translator cannot find.
bool isJoined(const std::string& code, const Use& use) {
    const auto previousAt = [&](std::size_t at) {  // the last non-space before `at`, npos if none
        while (at > 0 && std::isspace(static_cast<unsigned char>(code[at - 1]))) --at;
        return at == 0 ? std::string::npos : at - 1;
    };
    const auto nextAt = [&](std::size_t at) {  // the first non-space from `at`
        while (at < code.size() && std::isspace(static_cast<unsigned char>(code[at]))) ++at;
        return at;
    };
    // An operand of + or += from `begin` to `end`.
    const auto isOperand = [&](std::size_t begin, std::size_t end) {
        const auto before = previousAt(begin);
        if (before != std::string::npos &&
            (code[before] == '+' || (code[before] == '=' && before > 0 && code[before - 1] == '+')))
            return true;
        const auto after = nextAt(end);
        return after < code.size() && code[after] == '+';
    };
    std::size_t begin = use.begin;
    std::size_t end = use.end;
    // An encoding or raw prefix (u8"…", R"x(…)x") belongs to the literal.
    for (int i = 0; i < 3 && begin > 0 && std::string_view("u8ULR").find(code[begin - 1]) != std::string_view::npos; ++i)
        --begin;
    // The literal, then each call it opens, from the innermost out.
    while (!isOperand(begin, end)) {
        const auto open = previousAt(begin);
        if (open == std::string::npos || code[open] != '(') return false;
        const auto close = closingParenthesis(code, open);
        if (close == std::string::npos) return false;
        std::size_t callee = open;
        while (callee > 0 && (isIdentifierCharacter(code[callee - 1]) || code[callee - 1] == ':' || code[callee - 1] == '.'))
            --callee;
        if (callee == open) return false;  // parentheses around an expression, not a call
        begin = callee;
        end = close + 1;
    }
    return true;
}

// Every Chinese literal of the sources under `root` that is joined to another text with + or +=.
std::vector<Use> joinedChineseLiterals(const fs::path& root) {
    std::vector<Use> joined;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file() || !isSourceFile(entry.path())) continue;
        const std::string code = readText(entry.path());
        for (const auto& use : chineseLiteralsOf(code, fs::relative(entry.path(), kSourceRoot).string()))
            if (isJoined(code, use)) joined.push_back(use);
    }
    return joined;
}

// The Chinese texts of the sources that the program never shows, each with the reason. Keep it
// short: a text a user can read belongs in the English table instead.
const std::map<std::string, std::string_view> kNeverShown = {
    // Shown, but as itself in every language.
    {"简体中文", "the language's own name in the language picker"},
    // Matched against texts, never shown themselves.
    {"已接通 ", "the translator's terminal count rule"},
    {" 个终端", "the translator's terminal count rule"},
    {" 个会话尚未确认", "the translator's session count rule"},
    {" 个会话连接中断", "the translator's session count rule"},
    {"移除未完成", "the lead that marks an unfinished removal in a setup issue"},
    {"已断线", "the lead that colours a diagnostics row red"},
    {"已就绪", "the lead of an App Server diagnostic that confirms the connection"},
    {"不可用", "what a Claude health text holds when the receiver is down"},
    {"只回复：连接验证完成。", "an earlier plugin's prompt, compared before it is replaced"},
    {"Velmoraine 桌面连接", "an earlier plugin manifest's name, compared before it is replaced"},
    {"Quorvin 桌面连接", "an earlier plugin manifest's name, compared before it is replaced"},
    {"一次信任，连接桌面工作状态", "an earlier plugin manifest's text, compared before it is replaced"},
    {"将脱敏生命周期事件写入本地目录，连接 Velmoraine 工作交接。授权与提问仅提示一次。不记录提示词、回复或工具输出，不联网，不替用户审批。",
     "an earlier plugin manifest's text, compared before it is replaced"},
    {"将脱敏生命周期事件写入本地目录，连接 Velmoraine 音乐状态；权限与提问仅提示一次。不记录提示词、回复或工具输出，不联网，不替用户审批。",
     "an earlier plugin manifest's text, compared before it is replaced"},
    {"将脱敏生命周期事件写入本地目录，连接 Quorvin 工作交接。授权与提问仅提示一次。不记录提示词、回复或工具输出，不联网，不替用户审批。",
     "an earlier plugin manifest's text, compared before it is replaced"},
    {"将脱敏生命周期事件写入本地目录，连接 Quorvin 音乐状态；权限与提问仅提示一次。不记录提示词、回复或工具输出，不联网，不替用户审批。",
     "an earlier plugin manifest's text, compared before it is replaced"},
    // The guide's narration script: it only names the cached narration audio.
    {"和 AI 一起写代码，节奏有时候挺有意思。", "the narration cache key"},
    {"刚才还在埋头想，发出一句提示词，忽然就空下来几秒。", "the narration cache key"},
    {"我挺喜欢这点空隙。", "the narration cache key"},
    {"靠回椅背，听到歌曲里刚才没留意的一句。", "the narration cache key"},
    {"事情还在往前走，人却可以松一口气。", "the narration cache key"},
    {"我们想留住的，就是这样的片刻。", "the narration cache key"},
    // Lines of the handoff's log.
    {"结束当前交接提醒", "a log line"},
    {"显示返回媒体提醒", "a log line"},
    {"显示工作交接提醒 session=…%1 mode=%2 pending=%3", "a log line"},
    {"工作窗口导航 session=…%1 accepted=%2", "a log line"},
    {"用户选择稍后，仅取消当前交接", "a log line"},
};

// A bundle prefix whose English tables are the checkout's own, so the check needs no staging.
class SourceTables {
public:
    SourceTables() : m_bundle(m_home.path()) {
        fs::create_directories(m_bundle.resourcePath(""));
        fs::create_directory_symlink(kSourceRoot / "resources/i18n", m_bundle.resourcePath("i18n"));
    }
    const quorvin::platform::Bundle& bundle() const { return m_bundle; }

private:
    quorvin::testing::TemporaryHome m_home;
    quorvin::platform::Bundle m_bundle;
};

// The texts that come out of the English translator with Chinese still in them: neither a table
// key nor a whole text that a format key translates (a piece such as "保留原声：" that a format
// like "%@，%@" matches keeps its Chinese values, so it counts as untranslated).
std::vector<Use> untranslated(const std::vector<Use>& uses, const quorvin::platform::Bundle& bundle,
                              const std::map<std::string, std::string_view>& neverShown) {
    std::vector<Use> missing;
    for (const auto& use : uses) {
        if (neverShown.contains(use.text)) continue;
        if (hasChinese(quorvin::language::localize(use.text, "en", bundle))) missing.push_back(use);
    }
    return missing;
}

nlohmann::ordered_json loadTable(const std::string& name) {
    return nlohmann::ordered_json::parse(readText(kEnglishTables / (name + ".json")), nullptr, false);
}

}  // namespace

TEST(TranslationTables, everyLocalizedChineseLiteralHasAnEnglishEntry) {
    std::set<std::string> keys;
    for (const auto* name : {"Localizable", "Onboarding"}) {
        const auto table = loadTable(name);
        ASSERT_TRUE(table.is_object()) << name;
        for (const auto& [key, value] : table.items()) keys.insert(key);
    }
    const auto uses = localizedLiterals(kSourceRoot / "app");
    EXPECT_FALSE(uses.empty()) << "the scan found no localize() call at all";
    std::ostringstream missing;
    for (const auto& use : uses) {
        if (!keys.contains(use.text)) missing << "  " << use.where << ": \"" << use.text << "\"\n";
    }
    EXPECT_TRUE(missing.str().empty())
        << "add these to resources/i18n/en/Localizable.json (guide texts: Onboarding.json):\n"
        << missing.str();
}

TEST(TranslationTables, everyChineseTextOfTheProgramHasEnglishUnlessNeverShown) {
    const SourceTables tables;
    std::vector<Use> uses;
    for (const auto* folder : {"app", "tools"}) {
        const auto found = chineseLiterals(kSourceRoot / folder);
        uses.insert(uses.end(), found.begin(), found.end());
    }
    EXPECT_GT(uses.size(), 500u) << "the scan found too few Chinese texts to be reading the sources";
    std::ostringstream missing;
    for (const auto& use : untranslated(uses, tables.bundle(), kNeverShown))
        missing << "  " << use.where << ": \"" << use.text << "\"\n";
    EXPECT_TRUE(missing.str().empty())
        << "add English entries to resources/i18n/en/Localizable.json (guide texts: Onboarding.json), or compose "
           "the text from a format key with composeText():\n"
        << missing.str();
    // The list of texts never shown holds no text the sources no longer have.
    for (const auto& [text, reason] : kNeverShown)
        EXPECT_TRUE(std::ranges::any_of(uses, [&](const Use& use) { return use.text == text; }))
            << "no longer in the sources: \"" << text << "\"";
}

// The scan on a small source tree: a new untranslated text fails, wherever and however it is written.
TEST(TranslationTables, aNewUntranslatedTextIsReported) {
    const SourceTables tables;
    const std::string cpp = R"cpp(
        // "注释里的文字" is not a text
        /* nor "块注释里的文字" */
        constexpr long kLimit = 10'000;  // a digit separator, then a character literal:
        const char quote = '"';
        auto a = localize("完成");                 // a table key
        auto b = composeText("不可用：%@", {why}); // a format key
        auto c = "不可用：exit 1";                  // a whole text a format key translates
        auto d = "新的提示：" + detail;             // untranslated
        auto e = "未接管，" "新的原因";             // adjacent literals are one text
        auto f = R"x(原始"文字")x";                // a raw literal
        auto g = "从未显示的标记";
    )cpp";
    const std::string qml = R"qml(
        Text { text: Texts.localize('完成') + '新的单引号文字' }
    )qml";
    std::vector<Use> uses = chineseLiteralsOf(cpp, "fixture.cpp");
    const auto inQml = chineseLiteralsOf(qml, "fixture.qml");
    uses.insert(uses.end(), inQml.begin(), inQml.end());

    std::vector<std::string> reported;
    for (const auto& use : untranslated(uses, tables.bundle(), {{"从未显示的标记", "a compared marker"}}))
        reported.push_back(use.where + " " + use.text);
    EXPECT_THAT(reported, ::testing::ElementsAre("fixture.cpp:9 新的提示：", "fixture.cpp:10 未接管，新的原因",
                                                 "fixture.cpp:11 原始\"文字\"", "fixture.qml:2 新的单引号文字"));
}

TEST(TranslationTables, noChineseTextIsJoinedToAnotherWithPlus) {
    std::ostringstream joined;
    std::size_t scanned = 0;
    for (const auto* folder : {"app", "tools"}) {
        scanned += chineseLiterals(kSourceRoot / folder).size();
        for (const auto& use : joinedChineseLiterals(kSourceRoot / folder))
            joined << "  " << use.where << ": \"" << use.text << "\"\n";
    }
    EXPECT_GT(scanned, 500u) << "the scan found too few Chinese texts to be reading the sources";
    EXPECT_TRUE(joined.str().empty())
        << "make each of these texts from one format key with its values (composeText() in C++, Texts.format() in "
           "QML) and give the format an English entry:\n"
        << joined.str();
}

// The join check on a small source tree: every way of joining is found, nothing else is.
TEST(TranslationTables, aJoinedChineseTextIsReported) {
    const std::string cpp = R"cpp(
        auto a = "前缀：" + detail;                       // joined
        auto b = name + u8"后缀";                         // joined, with a prefix
        text += "，追加";                                 // joined
        auto c = t("标签：") + value;                     // a wrapped literal, joined
        auto d = QStringLiteral("开头") +
                 QString::number(n);                      // joined across lines
        auto e = "相邻" "的文字" + more;                  // adjacent literals, joined
        auto f = composeText("不可用：%@", {why});        // one format key
        auto g = QStringLiteral("第 %1 个").arg(n);       // one format with its value
        auto h = "plain" + detail + composeText("原因：%@", {why}) + "x";  // a format's result, joined
        auto i = count + 1;                               // "不是文字" + x in a comment
        auto j = std::max(n, 1) + value(2, "数值");      // an argument after others
        auto k = (ok ? "是" : "否");                      // no join at all
        show(tag("提示：" + detail));                       // joined inside the calls it is in
    )cpp";
    const std::string qml = R"qml(
        Text { text: mediaRow.name + "\n" + Texts.localize('打开媒体应用') }
        Text { text: Texts.format("App Server：%@", Texts.localize(line.text)) }
        Text { text: '单引号' + suffix }
    )qml";
    std::vector<std::string> reported;
    for (const auto& [code, file] : {std::pair{cpp, "fixture.cpp"}, std::pair{qml, "fixture.qml"}})
        for (const auto& use : chineseLiteralsOf(code, file))
            if (isJoined(code, use)) reported.push_back(use.where + " " + use.text);
    EXPECT_THAT(reported, ::testing::ElementsAre("fixture.cpp:2 前缀：", "fixture.cpp:3 后缀", "fixture.cpp:4 ，追加",
                                                 "fixture.cpp:5 标签：", "fixture.cpp:6 开头", "fixture.cpp:8 相邻的文字",
                                                 "fixture.cpp:11 原因：%@", "fixture.cpp:15 提示：",
                                                 "fixture.qml:2 打开媒体应用", "fixture.qml:4 单引号"));
}

// Texts the program composes from a format and texts of its own come out of the English tables
// without a Chinese word: the carried texts are translated too.
TEST(TranslationTables, composedTextsComeOutWhollyEnglish) {
    using quorvin::language::composeText;
    const SourceTables tables;
    const std::string composed[] = {
        composeText("未接管，保留原声：%@", {composeText("音源已退出，%@。请重新选择音源。", {"已解除接管"})}),
        composeText("未接管，保留原声：%@", {"无法创建系统采样率转换器，未接管音源"}),
        composeText("连接失败：%@", {"没有权限修改所需的文件或文件夹。"}),
        composeText("移除未完成：%@", {composeText("实验设置失败：%@", {"磁盘空间不足。"})}),
        composeText("桌面工作中：%lld · 事件推断", {"2"}),
        composeText("App Server · %@ · %@", {"…abc123", "等待人类输入"}),
        composeText("开始接入 pid=%@ · %@", {"4242", "尚无媒体观察"}),
        composeText("运行失败 pid=%@ · %@ · %@\n%@",
                    {"42",
                     composeText("%@，%@。运行 %@s · 输入 %@／输出 %@Hz · 设备 %@",
                                 {"输出回调未启动", "已解除接管", "3.25", "48000", "48000", "7"}),
                     "尚无媒体观察", "rawTap blocks=4"}),
        composeText("已连接 · %@", {composeText("声音处理已就绪 · %@", {composeText("分离式 · %lld Hz · 输出 %lld 帧 · 不修改硬件配置", {"48000", "256"})})}),
        composeText("未接管，保留原声：%@", {composeText("无法%@（错误代码已写入日志）", {"读取音频属性"})}),
    };
    for (const auto& text : composed) {
        const auto english = quorvin::language::localize(text, "en", tables.bundle());
        EXPECT_FALSE(hasChinese(english)) << text << " → " << english;
    }
}

TEST(TranslationTables, tablesAreFlatSortedAndKeepTheirPlaceholders) {
    for (const auto* name : {"Localizable", "Onboarding"}) {
        SCOPED_TRACE(name);
        const auto table = loadTable(name);
        ASSERT_TRUE(table.is_object());
        std::string previous;
        for (const auto& [key, value] : table.items()) {
            EXPECT_TRUE(value.is_string()) << key;
            // A format whose own words are not Chinese still translates the texts it carries.
            EXPECT_TRUE(hasChinese(key) || !quorvin::language::formatPlaceholders(key).empty())
                << "not a Chinese source text: " << key;
            if (!previous.empty()) {
                EXPECT_LT(previous, key) << "keys must be sorted (by code point)";
            }
            previous = key;
            if (value.is_string() && key.find("%@") != std::string::npos) {
                const auto english = value.get<std::string>();
                EXPECT_TRUE(english.find("%@") != std::string::npos ||
                            english.find("%1$@") != std::string::npos)
                    << key << " → " << english;
            }
            // A text with values: the English value uses every value once, as the same kind.
            if (value.is_string()) {
                auto wanted = quorvin::language::formatPlaceholders(key);
                auto used = quorvin::language::formatPlaceholders(value.get<std::string>());
                std::ranges::sort(wanted);
                std::ranges::sort(used);
                EXPECT_EQ(used, wanted) << key << " → " << value.get<std::string>();
            }
        }
    }
}
