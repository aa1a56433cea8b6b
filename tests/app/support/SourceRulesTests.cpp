// Rules over our own sources that no compiler enforces.
#include "tests/common/BuildTree.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

// g++ 12 destroys a temporary awaited in a co_return statement twice (a use after free or a double
// free of whatever the awaiter holds). The awaited value goes into a named local first.
TEST(SourceRules, noCoReturnAwaitsATemporary) {
    const std::regex pattern(R"(co_return\s*\(?\s*co_await)");
    std::vector<std::string> offenders;
    for (const char* folder : {"app", "tools"}) {
        for (const auto& entry : fs::recursive_directory_iterator(quorvin::testing::sourceRoot() / folder)) {
            const auto extension = entry.path().extension();
            if (!entry.is_regular_file() || (extension != ".cpp" && extension != ".h")) continue;
            std::ifstream file(entry.path());
            std::stringstream text;
            text << file.rdbuf();
            if (std::regex_search(text.str(), pattern)) offenders.push_back(entry.path().string());
        }
    }
    EXPECT_TRUE(offenders.empty()) << ::testing::PrintToString(offenders);
}
