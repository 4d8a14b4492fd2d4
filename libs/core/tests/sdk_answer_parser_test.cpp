/*
 * Tests SdkAnswerParser, which turns an HTTP status and body into a DataWrapper of code, message
 * and data. The table shows where code and msg come from. Bodies that cannot be read give code
 * 1000002 with an error text that is also logged, and the logged answer has its secrets hidden.
 */
#include <gtest/gtest.h>

#include <string>

#include "lau/sdk_answer_parser.h"
#include "timber/memory_tree.h"

namespace {

using nlohmann::json;

TEST(SdkAnswerParserTest, CodesMessagesAndData) {
    struct Case {
        const char* body;
        int code;
        const char* msg;
        bool data_is_answer;  // else data is null
    };
    // A result object counts only with both code and msg, and a string result becomes msg. An
    // error object with code 9 sets code and message, with msg preferred over message, and nulls
    // data. An error with code 0, without a code, or that is not an object leaves the answer as
    // data.
    const Case cases[] = {
        {R"({"data":{"is_binded":true}})", 0, "", true},
        {R"({"result":{"code":7,"msg":"x"},"data":1})", 7, "x", true},
        {R"({"result":{"code":7}})", 0, "", true},  // needs both members
        {R"({"result":"fine"})", 0, "fine", true},
        {R"({"error":null,"result":"fine"})", 0, "fine", true},
        {R"({"error":{"code":9,"msg":"y","message":"z"}})", 9, "y", false},
        {R"({"error":{"code":9,"message":"y"}})", 9, "y", false},
        {R"({"error":{"code":0,"message":""},"token":"t"})", 0, "", true},
        {R"({"error":{"msg":"no code"}})", 0, "", true},
        {R"({"error":"text"})", 0, "", true},
        {"null", 0, "", true},
    };
    for (const Case& c : cases) {
        const httpmgr::DataWrapper result = lau::SdkAnswerParser(200, c.body);
        EXPECT_EQ(result.code, c.code) << c.body;
        EXPECT_EQ(result.msg, c.msg) << c.body;
        if (c.data_is_answer) {
            EXPECT_EQ(result.data, json::parse(c.body)) << c.body;
        } else {
            EXPECT_TRUE(result.data.is_null()) << c.body;
        }
    }
}

TEST(SdkAnswerParserTest, UnusableAnswersAreNetworkErrorsWithTheJsonText) {
    timber::ScopedMemoryTree logs;
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    // Each body fails differently: not JSON, not an object, a string where a number is expected, a
    // non-text msg, or nesting too deep to parse.
    for (const char* body : {"", "not json", "[1,2]", "42", R"({"result":{"code":"7","msg":"x"}})",
                             R"({"error":{"code":9,"msg":5}})", deep.c_str()}) {
        const httpmgr::DataWrapper result = lau::SdkAnswerParser(200, body);
        EXPECT_EQ(result.code, 1000002) << body;
        EXPECT_FALSE(result.msg.empty()) << body;
        EXPECT_TRUE(logs->contains(result.msg)) << body;  // the error line carries the same text
    }
    // The message names what was wrong, here that the answer is an array.
    EXPECT_NE(lau::SdkAnswerParser(200, "[1]").msg.find("array"), std::string::npos);
}

TEST(SdkAnswerParserTest, LogsTheAnswerWithoutSecrets) {
    timber::ScopedMemoryTree logs;
    // The answer is logged after a "RES => " prefix, with security_token's value hidden and other
    // fields such as endpoint still readable.
    lau::SdkAnswerParser(200, R"({"data":{"security_token":"T0KEN","endpoint":"e.test"}})");
    ASSERT_TRUE(logs->contains("RES => {"));
    EXPECT_TRUE(logs->contains("e.test"));
    EXPECT_FALSE(logs->contains("T0KEN"));
}

}  // namespace
