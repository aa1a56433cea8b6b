// Checks the English string tables against the application's sources: every Chinese literal that
// the application passes to localize() has a translation, and the tables are well formed.
#include <gtest/gtest.h>
#include <algorithm>
#include "app/language/Localize.h"
#include "tests/common/BuildTree.h"
#include "tests/common/FileInspection.h"
#include <filesystem>
#include <fstream>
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

// Reads one or more adjacent string literals ("a" "b") starting at `at`; nullopt if none is there.
std::optional<std::string> readLiterals(const std::string& code, std::size_t at) {
    std::optional<std::string> text;
    while (true) {
        while (at < code.size() && std::isspace(static_cast<unsigned char>(code[at]))) ++at;
        if (at >= code.size() || code[at] != '"') return text;
        std::string piece;
        for (++at; at < code.size() && code[at] != '"'; ++at) {
            if (code[at] == '\\' && at + 1 < code.size()) {
                const char escaped = code[++at];
                piece += escaped == 'n' ? '\n' : escaped == 't' ? '\t' : escaped;
            } else {
                piece += code[at];
            }
        }
        ++at;
        text = text.value_or("") + piece;
    }
}

struct Use {
    std::string text;
    std::string where;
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

TEST(TranslationTables, tablesAreFlatSortedAndKeepTheirPlaceholders) {
    for (const auto* name : {"Localizable", "Onboarding"}) {
        SCOPED_TRACE(name);
        const auto table = loadTable(name);
        ASSERT_TRUE(table.is_object());
        std::string previous;
        for (const auto& [key, value] : table.items()) {
            EXPECT_TRUE(value.is_string()) << key;
            EXPECT_TRUE(hasChinese(key)) << "not a Chinese source text: " << key;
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
