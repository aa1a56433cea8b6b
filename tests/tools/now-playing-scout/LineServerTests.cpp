// The "--serve" line server in process, over real pipes, with a scripted process list and owner.
#include "tools/now-playing-scout/NowPlayingLineServer.h"
#include "tools/now-playing-scout/RequestLine.h"

#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <string>
#include <unistd.h>

namespace quorvin::scout {
namespace {

using Kind = ServeRequest::Kind;

struct GrammarCase {
    const char* name;
    std::string line;
    std::optional<ServeRequest> expected;
};

void PrintTo(const GrammarCase& c, std::ostream* os) { *os << c.name; }

class RequestGrammarTest : public ::testing::TestWithParam<GrammarCase> {};

TEST_P(RequestGrammarTest, acceptsExactlyTheStrictForm) {
    EXPECT_EQ(parseRequestLine(GetParam().line), GetParam().expected) << GetParam().line;
}

INSTANTIATE_TEST_SUITE_P(
    Table, RequestGrammarTest,
    ::testing::Values(
        GrammarCase{"plain", R"({"id":1})", ServeRequest{Kind::processes, 1}},
        GrammarCase{"whiteSpaceEverywhereAllowed", " \t{ \"id\"\t:\r 42 \t}\r", ServeRequest{Kind::processes, 42}},
        GrammarCase{"largestUnsigned", R"({"id":18446744073709551615})", ServeRequest{Kind::processes, 18446744073709551615ULL}},
        GrammarCase{"owner", R"({"owner":7})", ServeRequest{Kind::owner, 7}},
        GrammarCase{"ownerWithWhiteSpace", "\t{ \"owner\" :\t18446744073709551615 }\r", ServeRequest{Kind::owner, 18446744073709551615ULL}},
        GrammarCase{"ownerZero", R"({"owner":0})", std::nullopt},
        GrammarCase{"ownerInOtherCase", R"({"Owner":1})", std::nullopt},
        GrammarCase{"ownerAndId", R"({"owner":1,"id":1})", std::nullopt},
        GrammarCase{"ownerAsText", R"({"owner":true})", std::nullopt},
        GrammarCase{"keyPrefixOfOwner", R"({"own":1})", std::nullopt},
        GrammarCase{"oneMoreThanLargest", R"({"id":18446744073709551616})", std::nullopt},
        GrammarCase{"muchLarger", R"({"id":99999999999999999999})", std::nullopt},
        GrammarCase{"zero", R"({"id":0})", std::nullopt},
        GrammarCase{"leadingZero", R"({"id":01})", std::nullopt},
        GrammarCase{"plusSign", R"({"id":+1})", std::nullopt},
        GrammarCase{"minusSign", R"({"id":-1})", std::nullopt},
        GrammarCase{"fraction", R"({"id":1.0})", std::nullopt},
        GrammarCase{"exponent", R"({"id":1e3})", std::nullopt},
        GrammarCase{"keyInOtherCase", R"({"ID":1})", std::nullopt},
        GrammarCase{"escapedKey", R"({"\u0069d":1})", std::nullopt},
        GrammarCase{"secondKey", R"({"id":1,"x":2})", std::nullopt},
        GrammarCase{"spaceInsideKey", R"({" id":1})", std::nullopt},
        GrammarCase{"spaceBetweenDigits", R"({"id":1 2})", std::nullopt},
        GrammarCase{"newlineIsNoWhiteSpace", "{\"id\":1}\v", std::nullopt},
        GrammarCase{"quotedNumber", R"({"id":"1"})", std::nullopt},
        GrammarCase{"trailingText", R"({"id":1}x)", std::nullopt},
        GrammarCase{"empty", "", std::nullopt},
        GrammarCase{"blank", " \t\r", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// A server between two pipes: the test writes requests and reads replies.
class LineServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(::pipe2(m_requests, O_CLOEXEC), 0);
        ASSERT_EQ(::pipe2(m_replies, O_CLOEXEC), 0);
    }
    void TearDown() override {
        for (int fd : {m_requests[0], m_requests[1], m_replies[0], m_replies[1]})
            if (fd >= 0) ::close(fd);
    }
    NowPlayingLineServer makeServer() {
        return NowPlayingLineServer(m_requests[0], m_replies[1], [this] { return m_sources; }, [this] {
            ++m_ownerReadings;
            return m_owner;
        });
    }
    void send(const std::string& text) { ASSERT_EQ(::write(m_requests[1], text.data(), text.size()), ssize_t(text.size())); }
    void endInput() {
        ::close(m_requests[1]);
        m_requests[1] = -1;
    }
    // Everything the server wrote so far.
    std::string written() {
        ::close(m_replies[1]);
        m_replies[1] = -1;
        std::string text;
        char buffer[65536];
        for (ssize_t n; (n = ::read(m_replies[0], buffer, sizeof buffer)) > 0;) text.append(buffer, std::size_t(n));
        return text;
    }
    static std::vector<nlohmann::json> lines(const std::string& text) {
        std::vector<nlohmann::json> parsed;
        std::size_t start = 0;
        for (auto end = text.find('\n'); end != std::string::npos; start = end + 1, end = text.find('\n', start))
            parsed.push_back(nlohmann::json::parse(text.substr(start, end - start)));
        EXPECT_EQ(start, text.size()) << "output ends inside a line";
        return parsed;
    }

    int m_requests[2]{-1, -1};
    int m_replies[2]{-1, -1};
    std::optional<std::vector<AudioProcessRecord>> m_sources =
        std::vector<AudioProcessRecord>{{7, 4242, "mpv", 1'700'000'000'000'000ULL, "mpv", true}};
    OwnerReading m_owner{true, "org.example.Helper", true, "org.example.Browser"};
    int m_ownerReadings = 0;
};

TEST_F(LineServerTest, answersEachRequestInOrderAndEndsCleanlyAtEndOfInput) {
    auto server = makeServer();
    send("{\"id\":1}\n {\"id\" : 18446744073709551615 }\r\n{\"id\":3}\n");
    endInput();
    EXPECT_EQ(server.run(), 0);
    const auto answers = lines(written());
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_EQ(answers[0]["id"].get<std::uint64_t>(), 1u);
    EXPECT_EQ(answers[1]["id"].get<std::uint64_t>(), 18446744073709551615ULL);
    EXPECT_EQ(answers[2]["id"].get<std::uint64_t>(), 3u);
    EXPECT_EQ(answers[0]["sources"],
              nlohmann::json::parse(R"([{"id":7,"pid":4242,"bundleIdentifier":"mpv","startTime":1700000000000000,
                                         "ownerBundleIdentifier":"mpv","runningOutput":true}])"));
}

TEST_F(LineServerTest, answersFourRequestsPerDrainAndTheRestWithoutNewInput) {
    auto server = makeServer();
    ASSERT_EQ(server.setUp(), 0);
    std::string burst;
    for (int id = 1; id <= 6; ++id) burst += "{\"id\":" + std::to_string(id) + "}\n";
    send(burst);
    EXPECT_EQ(server.drain(), NowPlayingLineServer::DrainResult::drainAgain);
    EXPECT_EQ(server.drain(), NowPlayingLineServer::DrainResult::waitForInput);
    endInput();
    EXPECT_EQ(server.drain(), NowPlayingLineServer::DrainResult::stopped);
    EXPECT_EQ(server.exitCode(), 0);
    const auto answers = lines(written());
    ASSERT_EQ(answers.size(), 6u);
    for (std::size_t i = 0; i < answers.size(); ++i) EXPECT_EQ(answers[i]["id"].get<std::uint64_t>(), i + 1);
}

TEST_F(LineServerTest, ownerRequestsGetTheReadingAndMixWithProcessRequestsInOrder) {
    auto server = makeServer();
    send("{\"owner\":1}\n{\"id\":2}\n { \"owner\" : 3 }\r\n");
    endInput();
    EXPECT_EQ(server.run(), 0);
    const auto answers = lines(written());
    ASSERT_EQ(answers.size(), 3u);
    const auto reading = nlohmann::json::parse(
        R"({"available":true,"bundleIdentifier":"org.example.Helper","playing":true,"parentApplicationBundleIdentifier":"org.example.Browser"})");
    EXPECT_EQ(answers[0], (nlohmann::json{{"id", 1}, {"owner", reading}}));
    EXPECT_EQ(answers[1]["id"].get<std::uint64_t>(), 2u);
    EXPECT_TRUE(answers[1].contains("sources"));
    EXPECT_FALSE(answers[1].contains("owner"));
    EXPECT_EQ(answers[2], (nlohmann::json{{"id", 3}, {"owner", reading}}));
    EXPECT_EQ(m_ownerReadings, 2) << "the reading is taken per owner request, never for a process request";
}

TEST_F(LineServerTest, ownerReadingNeedsNoProcessListAndKeepsAnUnavailableBus) {
    // The process list cannot be read and there is no bus: the owner is still answered, with its
    // unavailable reading, and the server only ends at the process request.
    m_sources.reset();
    m_owner = OwnerReading{};
    auto server = makeServer();
    send("{\"owner\":1}\n{\"id\":2}\n{\"owner\":3}\n");
    endInput();
    EXPECT_EQ(server.run(), 1);
    const auto answers = lines(written());
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0], nlohmann::json::parse(
                              R"({"id":1,"owner":{"available":false,"bundleIdentifier":"","playing":null,"parentApplicationBundleIdentifier":""}})"));
}

TEST_F(LineServerTest, ownerReplyTooLongEndsWithOneAndWritesNothing) {
    m_owner.bundleIdentifier = std::string(70'000, 'x');
    auto server = makeServer();
    send("{\"owner\":1}\n");
    EXPECT_EQ(server.run(), 1);
    EXPECT_EQ(written(), "");
}

struct EndingCase {
    const char* name;
    std::string input;
    int status;
    std::size_t replies;
};

void PrintTo(const EndingCase& c, std::ostream* os) { *os << c.name; }

class LineServerEndingTest : public LineServerTest, public ::testing::WithParamInterface<EndingCase> {};

TEST_P(LineServerEndingTest, endsWithTheStatusAndRepliesBeforeTheFault) {
    auto server = makeServer();
    send(GetParam().input);
    endInput();
    EXPECT_EQ(server.run(), GetParam().status);
    EXPECT_EQ(lines(written()).size(), GetParam().replies);
}

const std::string kLine512 = "{\"id\":5}" + std::string(504, ' ');

INSTANTIATE_TEST_SUITE_P(
    Table, LineServerEndingTest,
    ::testing::Values(
        EndingCase{"nothingAtAll", "", 0, 0},
        EndingCase{"endOfInputAfterALine", "{\"id\":1}\n", 0, 1},
        EndingCase{"endOfInputInsideALine", "{\"id\":1}\n{\"id\":2}", 2, 1},
        EndingCase{"lineOf512Bytes", kLine512 + "\n", 0, 1},
        EndingCase{"lineOf513Bytes", kLine512 + " \n", 2, 0},
        EndingCase{"malformedAfterAGoodOne", "{\"id\":1}\n{\"id\":0}\n{\"id\":3}\n", 2, 1},
        EndingCase{"emptyLine", "\n", 2, 0},
        EndingCase{"oneMoreThanLargest", "{\"id\":18446744073709551616}\n", 2, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LineServerTest, unreadableProcessListEndsWithOneAndNoReply) {
    m_sources.reset();
    auto server = makeServer();
    send("{\"id\":1}\n");
    EXPECT_EQ(server.run(), 1);
    EXPECT_EQ(written(), "");
}

TEST_F(LineServerTest, oversizeReplyEndsWithOneAndWritesNothing) {
    // Each record is about 130 bytes: 600 of them exceed the 65,534-byte limit.
    m_sources = std::vector<AudioProcessRecord>(600, AudioProcessRecord{7, 4242, std::string(60, 'x'), std::nullopt, "o", true});
    auto server = makeServer();
    send("{\"id\":1}\n");
    EXPECT_EQ(server.run(), 1);
    EXPECT_EQ(written(), "");
}

TEST_F(LineServerTest, failedReplyWriteEndsWith74) {
    ::close(m_replies[0]);
    m_replies[0] = -1;
    std::signal(SIGPIPE, SIG_IGN);
    auto server = makeServer();
    send("{\"id\":1}\n");
    EXPECT_EQ(server.run(), 74);
}

}  // namespace
}  // namespace quorvin::scout
