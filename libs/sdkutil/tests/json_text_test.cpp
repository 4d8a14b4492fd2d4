/*
 * Table tests of the JSON request texts, the int64 decimal text, the signing source, and the
 * version query where PULIB finds no version.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include <nlohmann/json.hpp>

#include "sdkutil/json_text.h"
#include "sdkutil/os_version.h"
#include "sdkutil/sign_text.h"

namespace {

using nlohmann::json;

TEST(JsonText, QueryAndSignTextsShareTheValueRules) {
    struct Case {
        const char* name;
        json object;
        bool skip_empty;
        std::string query;
        std::string sign;
    };
    // Each case goes through both functions, so the expected query and sign texts differ only by
    // the "&" between members. In the quotes case the array dumps as ["x",2] and loses its quotes.
    // The text {"k":1} parses as an object, so it is encoded like a real object.
    const Case cases[] = {
        {"members in byte order, texts as they stand",
         {{"player_id", "pc-1"}, {"app_id", "1001"}, {"B", "x"}},
         true,
         "B=x&app_id=1001&player_id=pc-1",
         "B=xapp_id=1001player_id=pc-1"},
        {"an empty app id is skipped",
         {{"app_id", ""}, {"player_id", "pc-"}},
         true,
         "player_id=pc-",
         "player_id=pc-"},
        {"an empty text is kept without the flag",
         {{"app_id", ""}, {"b", 1}},
         false,
         "app_id=&b=1",
         "app_id=b=1"},
        {"only a text value is never encoded", {{"p", "a b/c~"}}, true, "p=a b/c~", "p=a b/c~"},
        {"an object is encoded",
         {{"o", {{"k", "a b"}}}},
         true,
         "o=%7B%22k%22%3A%22a%20b%22%7D",
         "o=%7B%22k%22%3A%22a%20b%22%7D"},
        {"a text holding a JSON object is encoded",
         {{"t", R"({"k":1})"}},
         true,
         "t=%7B%22k%22%3A1%7D",
         "t=%7B%22k%22%3A1%7D"},
        {"quotes are removed",
         {{"t", R"(say "hi")"}, {"a", json::array({"x", 2})}},
         true,
         "a=[x,2]&t=say hi",
         "a=[x,2]t=say hi"},
        {"numbers, booleans and null",
         {{"n", -5}, {"b", true}, {"z", nullptr}},
         true,
         "b=true&n=-5&z=null",
         "b=truen=-5z=null"},
        {"no members", json::object(), true, "", ""},
        {"not an object", json::array({1}), true, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(json_to_query_string(c.object, c.skip_empty), c.query);
        EXPECT_EQ(json_to_sign_string(c.object, c.skip_empty), c.sign);
    }
}

TEST(JsonText, ParamTextKeepsEscapesAndEncodesObjectsUnlessPlain) {
    // The text q"x dumps as "q\"x", and removing the quotes leaves q\x, so the escape's backslash
    // stays while every quote goes. The empty text e stays as "e=", and o is encoded only when
    // plain_objects is false.
    const json object = {{"a", "q\"x"}, {"e", ""}, {"n", 3}, {"o", {{"k", 1}}}};
    EXPECT_EQ(json_to_param_string(object, false), "a=q\\x&e=&n=3&o=%7B%22k%22%3A1%7D");
    EXPECT_EQ(json_to_param_string(object, true), "a=q\\x&e=&n=3&o={k:1}");
    EXPECT_EQ(json_to_param_string(json::object(), false), "");
}

TEST(JsonText, Int64TextAndTheSignSource) {
    EXPECT_EQ(int64_to_string(0), "0");
    EXPECT_EQ(int64_to_string(1700000000000), "1700000000000");
    // The minimum has no positive counterpart, so it checks that the sign and all digits come out.
    EXPECT_EQ(int64_to_string(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808");
    EXPECT_EQ(sdk_sign_source("K", "1000", "a=1", "S"), "access_key=Ktimestamp=1000a=1S");
}

TEST(OsVersion, ThereIsNoWindowsVersionHere) {
    // 42 is a sentinel: a false result must leave major as it was.
    int major = 42;
    EXPECT_FALSE(lau::GetWindowsMajorVersion(major));
    EXPECT_EQ(major, 42);
}

}  // namespace
