/*
 * Checks the typed readers of CJsonBase against one-member JSON documents. Each case is parsed
 * with ParseText, and then member "m" is read as a 32-bit integer, a 64-bit integer and a string.
 * A reader gives the stored value only when the member has its type and fits its range; otherwise
 * it gives the caller's default. Further tests read from a null value and feed ParseText
 * commented, broken and deeply nested text, checking that a refused text leaves the output value
 * as it was.
 */
#include "store/json_base.h"

#include <gtest/gtest.h>

#include <ostream>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// The defaults are negative and match no value any case stores, so a returned default can never
// pass for a value that was read.
constexpr std::int32_t kIntDefault = -7;
constexpr std::int64_t kInt64Default = -7;
const std::string kStringDefault = "default";

// One member text, with what each of the three readers must return for it.
struct ReadCase {
    const char* member;  // the JSON text of member "m"; null: no member
    std::int32_t as_int;
    std::int64_t as_int64;
    std::string as_string;
};

// Names each instance in gtest output by its member text, so a failure shows which JSON was read.
void PrintTo(const ReadCase& c, std::ostream* os) {
    *os << (c.member ? c.member : "(absent)");
}

class JsonBaseReads : public testing::TestWithParam<ReadCase> {};

TEST_P(JsonBaseReads, GiveTheMemberOnlyWhenItHasTheExpectedType) {
    const ReadCase& c = GetParam();
    // A null member builds a document without "m", such as {"other":1}, so the absent case runs
    // through the same readers; otherwise "5.5" becomes {"m":5.5}.
    const std::string text = c.member ? std::string(R"({"m":)") + c.member + "}" : R"({"other":1})";
    Json::Value root;
    ASSERT_TRUE(CJsonBase::ParseText(text, root)) << text;

    EXPECT_EQ(CJsonBase::GetInt(root, "m", kIntDefault), c.as_int) << text;
    EXPECT_EQ(CJsonBase::GetInt64(root, "m", kInt64Default), c.as_int64) << text;
    EXPECT_EQ(CJsonBase::GetString(root, "m", kStringDefault), c.as_string) << text;
}

// "5.0" is a whole double and reads as 5 for both integer readers, while "5.5" gets the defaults.
// "2147483648" is one past the int32 range, so only GetInt64 takes it. GetString reads only JSON
// strings, so "5" quoted gives "5" and the number 5 gives the default.
INSTANTIATE_TEST_SUITE_P(
    Members, JsonBaseReads,
    testing::Values(ReadCase{"5", 5, 5, kStringDefault}, ReadCase{R"("5")", kIntDefault, kInt64Default, "5"},
                    ReadCase{"5.0", 5, 5, kStringDefault},
                    ReadCase{"5.5", kIntDefault, kInt64Default, kStringDefault},
                    ReadCase{"true", kIntDefault, kInt64Default, kStringDefault},
                    ReadCase{"null", kIntDefault, kInt64Default, kStringDefault},
                    ReadCase{nullptr, kIntDefault, kInt64Default, kStringDefault},
                    ReadCase{"[5]", kIntDefault, kInt64Default, kStringDefault},
                    ReadCase{R"({"m":5})", kIntDefault, kInt64Default, kStringDefault},
                    ReadCase{"2147483647", 2147483647, 2147483647, kStringDefault},
                    ReadCase{"-2147483648", INT32_MIN, INT32_MIN, kStringDefault},
                    ReadCase{"2147483648", kIntDefault, 2147483648LL, kStringDefault},
                    ReadCase{"3000000000", kIntDefault, 3000000000LL, kStringDefault},
                    ReadCase{"-2147483648.0", INT32_MIN, INT32_MIN, kStringDefault},
                    // 2^63 and 2^64 - 1 are read as unsigned integers, -2^63 with a fraction as a double.
                    ReadCase{"9223372036854775807", kIntDefault, INT64_MAX, kStringDefault},
                    ReadCase{"9223372036854775808", kIntDefault, kInt64Default, kStringDefault},
                    ReadCase{"18446744073709551615", kIntDefault, kInt64Default, kStringDefault},
                    ReadCase{"-9223372036854775808.0", kIntDefault, INT64_MIN, kStringDefault},
                    ReadCase{"9223372036854775808.0", kIntDefault, kInt64Default, kStringDefault},
                    ReadCase{R"("")", kIntDefault, kInt64Default, ""}));

// A default-constructed Json::Value is null rather than an object; every reader gives its default
// for it, as for an absent member.
TEST(JsonBase, NullValueReadsAsAbsentMember) {
    const Json::Value null_value;
    EXPECT_EQ(CJsonBase::GetInt(null_value, "m", kIntDefault), kIntDefault);
    EXPECT_EQ(CJsonBase::GetInt64(null_value, "m", kInt64Default), kInt64Default);
    EXPECT_EQ(CJsonBase::GetString(null_value, "m", kStringDefault), kStringDefault);
}

TEST(JsonBase, ParseTextAcceptsCommentsAndRefusesWhatIsNotJson) {
    Json::Value root;
    ASSERT_TRUE(CJsonBase::ParseText("// a comment\n{\"a\": 1 /* here too */}", root));
    EXPECT_EQ(CJsonBase::GetInt(root, "a", 0), 1);

    // The empty text, an unclosed object, bare words and 5000 nested open brackets must each be
    // refused.
    for (const std::string& bad : std::vector<std::string>{"", "{", "not json", std::string(5000, '[')}) {
        // Starting from 7 rather than null shows that a refused parse writes nothing into the
        // output.
        Json::Value untouched(7);
        // Only the first 20 characters are printed, so the 5000-bracket text does not flood the
        // failure message.
        EXPECT_FALSE(CJsonBase::ParseText(bad, untouched)) << bad.substr(0, 20);
        EXPECT_EQ(untouched.asInt(), 7);
    }
}

}  // namespace
