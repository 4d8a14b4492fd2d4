/*
 * Checks how the telemetry models convert to and from JSON. When written, DataSpec and SLSAuthReq
 * put every member in ascending key order. When read, a missing or null key keeps its field, and a
 * nested part that is present starts again from its defaults. A member of the wrong type throws,
 * and the members read before it stay assigned while the later ones keep their old values. The
 * njson string helpers log that throw and still return true. They return false only on text that
 * does not parse.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "json/njson.h"
#include "timber/memory_tree.h"
#include "tqn/sls/auth_models.h"
#include "tqn/sls/telemetry_data.h"

namespace {

using nlohmann::json;
using tqn::sls::DataSpec;
using tqn::sls::DataSpecTags;
using tqn::sls::SLSAuthRes;

TEST(DataSpecJson, DefaultRecordWritesEveryMemberInAscendingKeyOrder) {
    // Written with defaults only. The non-empty defaults (channel_id, language, os_type,
    // os_version, topic, enable_log_report) are all listed in the expected object.
    const json written = DataSpec{};
    const json expected = json::parse(R"({
        "topic": "qor", "source": "", "enable_log_report": 1, "enable_debug": 0,
        "common": {"media_src": "", "os": "", "app_id": "", "open_id": "", "role_id": "", "server_id": "",
                   "gm_openid": "", "env_id": "", "sdk_version": "", "net_type": "", "cpu_mode": "",
                   "android_id": "", "drm_id": ""},
        "tags": {"app_version": "", "channel_id": "self-zaphor-1", "cpu_core_number": "", "cpu_max_freq": "",
                 "density_dpi": "", "device_brand": "", "device_abi": "", "device_carrier": "",
                 "device_memory": "", "device_model": "", "device_name": "", "device_type": "", "game_id": "",
                 "google_aid": "", "idfa": "", "idfv": "", "imei": "", "imsi": "", "language": "en",
                 "logger_sdk_version": "", "mac_address": "", "os_name": "", "os_type": "pc",
                 "os_version": "10", "package_name": "", "real_package_name": "", "real_idfa": "",
                 "log_session_id": ""}
    })");
    EXPECT_EQ(written, expected);
    EXPECT_EQ(written["common"].size(), 13u);
    EXPECT_EQ(written["tags"].size(), 28u);
    const std::string text = written.dump();
    // rfind with position 0 is a prefix test. The dump must open with "common" and its first
    // sorted key.
    EXPECT_EQ(text.rfind(R"({"common":{"android_id":"",)", 0), 0u) << text;
    EXPECT_NE(text.find(R"("source":"","tags":{"app_version":"",)"), std::string::npos) << text;
}

TEST(DataSpecJson, ReadsBackWhatItWrites) {
    DataSpec data_spec;
    data_spec.topic = "t";
    data_spec.source = "s";
    data_spec.common.env_id = "env";
    // Non-ASCII bytes must survive the round trip unchanged.
    data_spec.common.drm_id = "\xC3\xA9";
    data_spec.tags.log_session_id = "session";
    data_spec.tags.language = "";
    data_spec.enable_log_report = 0;
    // A negative flag value is kept as it is.
    data_spec.enable_debug = -3;
    const json written = data_spec;
    DataSpec read;
    from_json(written, read);
    EXPECT_EQ(read, data_spec);
}

// A DataSpec record whose every field differs from the defaults, to see what a reading keeps.
DataSpec ChangedDataSpec() {
    DataSpec data_spec;
    data_spec.topic = "old-topic";
    data_spec.source = "old-source";
    data_spec.common.os = "old-os";
    data_spec.tags.language = "fr";
    data_spec.tags.game_id = "old-game";
    data_spec.enable_log_report = 7;
    data_spec.enable_debug = 8;
    return data_spec;
}

TEST(DataSpecJson, MissingAndNullKeysKeepTheirFieldsAndPresentPartsStartFromDefaults) {
    DataSpec data_spec = ChangedDataSpec();
    // "tags" is present, so it is rebuilt from defaults with only game_id set. The other parts
    // keep their changed values.
    from_json(json::parse(R"({"tags": {"game_id": "g1"}})"), data_spec);
    DataSpecTags tags;
    tags.game_id = "g1";
    EXPECT_EQ(data_spec.tags, tags);  // "language" is "en" again
    DataSpec kept = ChangedDataSpec();
    kept.tags = tags;
    EXPECT_EQ(data_spec, kept);

    data_spec = ChangedDataSpec();
    // Null counts as missing. Topic, common and enable_debug keep their changed values, and only
    // source changes.
    from_json(json::parse(R"({"topic": null, "source": "new", "common": null, "enable_debug": null})"),
              data_spec);
    kept = ChangedDataSpec();
    kept.source = "new";
    EXPECT_EQ(data_spec, kept);

    data_spec = ChangedDataSpec();
    // Inside a part, a null member gets that member's default, here "".
    from_json(json::parse(R"({"tags": {"imei": null, "os_type": "x"}})"), data_spec);
    EXPECT_EQ(data_spec.tags.imei, "");
    EXPECT_EQ(data_spec.tags.os_type, "x");
    EXPECT_EQ(data_spec.tags.language, "en");
}

TEST(DataSpecJson, WrongTypeEndsTheReadingAtThatMember) {
    struct Case {
        const char* text;
        // A function, so each case builds a fresh expected record to compare against.
        DataSpec (*expected)();
    };
    const Case cases[] = {
        // A string where a number belongs, after a good member: topic is read, the rest is kept.
        {R"({"topic": "new", "enable_log_report": "1", "enable_debug": 0})",
         [] {
             DataSpec s = ChangedDataSpec();
             s.topic = "new";
             return s;
         }},
        // A number where a text belongs.
        {R"({"topic": 5, "source": "new"})", ChangedDataSpec},
        // A bad member inside a part leaves the whole part as it was, and ends the reading there.
        {R"({"source": "new", "tags": {"game_id": "g", "language": 1}, "enable_debug": 0})",
         [] {
             DataSpec s = ChangedDataSpec();
             s.source = "new";
             return s;
         }},
        // A part that is not an object.
        {R"({"common": "os", "enable_debug": 0})", ChangedDataSpec},
        // Booleans are not numbers.
        {R"({"enable_debug": true})", ChangedDataSpec},
        // A number beyond 32 bits is refused rather than cut.
        {R"({"enable_debug": 4294967296})", ChangedDataSpec},
        {R"({"enable_debug": -1e300})", ChangedDataSpec},
        // Not an object at all.
        {R"(["topic"])", ChangedDataSpec},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        DataSpec data_spec = ChangedDataSpec();
        // Every case starts from the changed record and must throw a json exception. The record
        // then shows what was assigned before the throw.
        EXPECT_THROW(from_json(json::parse(c.text), data_spec), json::exception);
        EXPECT_EQ(data_spec, c.expected());
    }
}

TEST(DataSpecJson, NumbersWithinRangeAreTakenFractionsCutTowardsZero) {
    DataSpec data_spec;
    // -2147483648 is the lowest 32-bit value and is accepted. 2.9 is cut to 2.
    from_json(json::parse(R"({"enable_log_report": -2147483648, "enable_debug": 2.9})"), data_spec);
    EXPECT_EQ(data_spec.enable_log_report, -2147483648LL);
    EXPECT_EQ(data_spec.enable_debug, 2);
}

TEST(SLSAuthResJson, ReadsTheAnswerAndStopsAtAWrongType) {
    // expiration_utc is above 32 bits and is kept in full. The unknown key is ignored.
    const json answer = json::parse(R"({
        "access_key_id": "id", "access_key_secret": "secret", "dgc_log_store_name": "dls",
        "dgc_project_name": "dpn", "endpoint": "ep", "expedite_endpoint": "xep", "expiration": "exp",
        "expiration_seconds": 900, "expiration_utc": 17179869184000, "logstore": "ls",
        "logstore_game": "lsg", "project": "p", "project_game": "pg", "sdk_error_logstore": "sel",
        "security_token": "token", "error": {"code": 0, "message": ""}, "unknown": [1]
    })");
    SLSAuthRes read;
    from_json(answer, read);
    EXPECT_EQ(read.access_key_id, "id");
    EXPECT_EQ(read.expiration_seconds, 900);
    EXPECT_EQ(read.expiration_utc, 17179869184000LL);
    EXPECT_EQ(read.security_token, "token");
    EXPECT_EQ(read.error, tqn::sls::SLSAuthError{});

    SLSAuthRes previous;
    previous.expiration_utc = 1;
    previous.logstore = "old-ls";
    previous.security_token = "old-token";
    previous.error.code = 9;
    SLSAuthRes partial = previous;
    json bad = answer;
    bad["expiration_seconds"] = "900";
    // Reading stops at expiration_seconds. access_key_id and expiration come before it and are
    // taken. expiration_utc, logstore, security_token and error come after it and keep the
    // previous values (1, old-ls, old-token, 9). expiration_seconds itself stays 0.
    EXPECT_THROW(from_json(bad, partial), json::type_error);
    EXPECT_EQ(partial.access_key_id, "id");
    EXPECT_EQ(partial.expiration, "exp");
    EXPECT_EQ(partial.expiration_seconds, 0);
    EXPECT_EQ(partial.expiration_utc, 1);
    EXPECT_EQ(partial.logstore, "old-ls");
    EXPECT_EQ(partial.security_token, "old-token");
    EXPECT_EQ(partial.error.code, 9);
}

TEST(SLSAuthResJson, ErrorMemberMissingKeepsItPresentStartsFromDefaults) {
    SLSAuthRes answer;
    answer.error.code = 5;
    answer.error.message = "old";
    // No "error" key, so the code and message from before are kept.
    from_json(json::parse(R"({"endpoint": "ep"})"), answer);
    EXPECT_EQ(answer.error.code, 5);
    EXPECT_EQ(answer.error.message, "old");

    // A present error object starts from defaults, so code falls back to 0 when only message is
    // given.
    from_json(json::parse(R"({"error": {"message": "denied"}})"), answer);
    EXPECT_EQ(answer.error.code, 0);
    EXPECT_EQ(answer.error.message, "denied");

    from_json(json::parse(R"({"error": {"code": 40001, "message": null}})"), answer);
    EXPECT_EQ(answer.error.code, 40001);
    EXPECT_EQ(answer.error.message, "");
}

TEST(SLSAuthReqJson, WritesEveryMemberSortedWithAnUnsignedAppId) {
    tqn::sls::SLSAuthReq request;
    // 4294967295 is the largest 32-bit unsigned value. It must be written as an unsigned number,
    // not a negative one.
    request.app_id = 4294967295u;
    request.channel_id = "self-zaphor-1";
    request.lang = "en";
    request.sign = "abc";
    request.os_type = "linux";
    request.key = "k";
    const json written = request;
    // Keys are sorted, and the unset nonce_str and version are still written as empty strings.
    EXPECT_EQ(written.dump(),
              R"({"app_id":4294967295,"channel_id":"self-zaphor-1","key":"k","lang":"en","nonce_str":"",)"
              R"("os_type":"linux","sign":"abc","version":""})");
    EXPECT_TRUE(written["app_id"].is_number_unsigned());
}

TEST(TelemetryModelsThroughJsonHelpers, WrongTypeIsLoggedAndTheReadingKeepsWhatCameBefore) {
    timber::ScopedMemoryTree logs;
    DataSpec data_spec = ChangedDataSpec();
    // Returns true even though enable_debug has the wrong type. topic and game_id are taken, tags
    // start from defaults so language is "en" again, and enable_debug keeps 8. An error is logged
    // with the json library's message.
    EXPECT_TRUE(
        model_from_jsonstr(R"({"topic": "new", "tags": {"game_id": "g"}, "enable_debug": "x"})", data_spec));
    EXPECT_EQ(data_spec.topic, "new");
    EXPECT_EQ(data_spec.tags.game_id, "g");
    EXPECT_EQ(data_spec.tags.language, "en");
    EXPECT_EQ(data_spec.enable_debug, 8);
    ASSERT_FALSE(logs->records().empty());
    EXPECT_EQ(logs->records().back().level, timber::Error);
    EXPECT_TRUE(logs->contains("type must be number"));

    // Unparseable text gives false and leaves the record untouched.
    EXPECT_FALSE(model_from_jsonstr("{not json", data_spec));
    EXPECT_EQ(data_spec.topic, "new");

    std::string text;
    // A round trip through the string helpers gives back an equal record.
    ASSERT_TRUE(model_to_jsonstr(text, data_spec));
    DataSpec back;
    ASSERT_TRUE(model_from_jsonstr(text, back));
    EXPECT_EQ(back, data_spec);
}

}  // namespace
