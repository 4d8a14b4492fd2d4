/*
 * Tests the JSON helpers model_from_jsonstr, json_from_str, model_to_jsonstr and model_to_json
 * against a small Person model whose from_json skips absent keys. Each test collects log lines
 * through a ScopedMemoryTree, so the expectations cover both the return value and what was logged.
 * Refused input leaves the target untouched: Person keeps its defaults and a json value keeps 5.
 * Nesting is bounded by kMaxJsonDepth, and serialised text is compact, key-sorted raw UTF-8, with
 * invalid bytes refused only when writing text.
 */
#include "json/njson.h"

#include <gtest/gtest.h>

#include <string>

#include "timber/memory_tree.h"

namespace model {

// Reads keep members whose key is missing, as the system's models do.
struct Person {
    // The defaults act as markers: seeing "none", -1 or "nowhere" shows that member was never
    // written.
    std::string name = "none";
    int age = -1;
    std::string city = "nowhere";
};

void to_json(nlohmann::json& j, const Person& p) {
    j = nlohmann::json{{"name", p.name}, {"age", p.age}, {"city", p.city}};
}

// Members are read in name, age, city order, and get_to throws on a type mismatch. So this order,
// not the order in the text, decides which members are set before a failure.
void from_json(const nlohmann::json& j, Person& p) {
    if (j.contains("name"))
        j.at("name").get_to(p.name);
    if (j.contains("age"))
        j.at("age").get_to(p.age);
    if (j.contains("city"))
        j.at("city").get_to(p.city);
}

}  // namespace model

namespace {

TEST(Njson, TextsThatAreNotJsonAreRefusedWithoutALogLine) {
    // Each text breaks JSON in its own way: empty input, a trailing comma, comments, malformed
    // UTF-8, or data after the value. Every one must be refused.
    const char* cases[] = {
        "",
        "{\"name\": \"Ann\",}",
        "{\"name\": \"Ann\" /* comment */}",
        "// comment\n{\"name\": \"Ann\"}",
        "{\"name\": \"\xC3\x28\"}",      // invalid UTF-8 inside a string
        "{\"name\": \"\xED\xA0\x80\"}",  // an encoded surrogate
        "{\"name\": \"\xC0\xAF\"}",      // an overlong form
        "{\"name\": \"Ann\"} trailing",
    };
    timber::ScopedMemoryTree logs;
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        model::Person person;
        EXPECT_FALSE(model_from_jsonstr(text, person));
        EXPECT_EQ(person.name, "none");
        nlohmann::json value = 5;
        EXPECT_FALSE(json_from_str(text, value));
        EXPECT_EQ(value, 5);
    }
    // None of these refusals writes a log line.
    EXPECT_TRUE(logs->records().empty());
}

TEST(Njson, TextNestedDeeperThanTheLimitIsRefusedAndLogged) {
    // nested(d) puts d-1 nested arrays under "x", which with the outer object makes d levels. For
    // example, nested(3) yields {"name": "Ann", "x": [[]]}.
    const auto nested = [](int depth) {
        return "{\"name\": \"Ann\", \"x\": " + std::string(depth - 1, '[') + std::string(depth - 1, ']') +
               "}";
    };
    timber::ScopedMemoryTree logs;
    for (int depth : {kMaxJsonDepth + 1, 100000}) {
        SCOPED_TRACE(depth);
        model::Person person;
        EXPECT_FALSE(model_from_jsonstr(nested(depth), person));
        EXPECT_EQ(person.name, "none");
        nlohmann::json value = 5;
        EXPECT_FALSE(json_from_str(nested(depth), value));
        EXPECT_EQ(value, 5);
    }
    // Two depths times two calls each give the four logged records.
    EXPECT_EQ(logs->records().size(), 4u);
    EXPECT_TRUE(logs->contains("nests deeper than 512 levels"));

    model::Person person;
    // Exactly the limit is accepted and parsed in full, so name is set.
    EXPECT_TRUE(model_from_jsonstr(nested(kMaxJsonDepth), person));
    EXPECT_EQ(person.name, "Ann");
    nlohmann::json value;
    ASSERT_TRUE(json_from_str(nested(kMaxJsonDepth), value));
    const nlohmann::json copy = value;  // a copy and a print are safe
    EXPECT_EQ(copy["x"].dump(), std::string(kMaxJsonDepth - 1, '[') + std::string(kMaxJsonDepth - 1, ']'));
}

TEST(Njson, MemberOfTheWrongTypeIsLoggedAndEarlierMembersStay) {
    timber::ScopedMemoryTree logs;
    model::Person person;
    // The call still returns true although one member failed; the failure shows only in the log.
    EXPECT_TRUE(model_from_jsonstr(R"({"city": "Rome", "age": "old", "name": "Ann"})", person));
    EXPECT_EQ(person.name, "Ann");      // converted before the failing member
    EXPECT_EQ(person.age, -1);          // the failing member
    EXPECT_EQ(person.city, "nowhere");  // after it

    const auto records = logs->records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, timber::Error);
    EXPECT_NE(records[0].message.find("type must be number, but is string"), std::string::npos)
        << records[0].message;
    EXPECT_NE(records[0].function.find("model_from_jsonstr"), std::string::npos) << records[0].function;
    // The record names the header as its source file, not this test file.
    EXPECT_EQ(records[0].file, "njson.h");
}

TEST(Njson, SerialisesCompactSortedRawUtf8AndRefusesInvalidUtf8) {
    model::Person person;
    person.name = "Zoë 日本";
    person.age = 30;
    person.city = "Köln";
    std::string text = "unchanged";
    ASSERT_TRUE(model_to_jsonstr(text, person));
    // Keys come out sorted with no spaces, and non-ASCII text is written as raw UTF-8 bytes, not
    // escape sequences.
    EXPECT_EQ(text, "{\"age\":30,\"city\":\"K\xC3\xB6ln\",\"name\":\"Zo\xC3\xAB \xE6\x97\xA5\xE6\x9C\xAC\"}");

    model::Person back;
    ASSERT_TRUE(model_from_jsonstr(text, back));
    EXPECT_EQ(back.name, person.name);
    EXPECT_EQ(back.city, person.city);
    nlohmann::json parsed;
    ASSERT_TRUE(json_from_str(text, parsed));
    EXPECT_EQ(parsed["age"], 30);

    timber::ScopedMemoryTree logs;
    person.name = "bad \xFF byte";
    text = "unchanged";
    // On refusal the output string keeps its previous content and exactly one error is logged.
    EXPECT_FALSE(model_to_jsonstr(text, person));
    EXPECT_EQ(text, "unchanged");
    ASSERT_EQ(logs->records().size(), 1u);
    EXPECT_NE(logs->messages()[0].find("invalid UTF-8 byte"), std::string::npos) << logs->messages()[0];

    // The value itself holds the bytes; only writing them out as JSON text is refused.
    nlohmann::json value;
    EXPECT_TRUE(model_to_json(value, person));
    EXPECT_EQ(value["name"], "bad \xFF byte");
}

}  // namespace
