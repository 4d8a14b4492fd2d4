#pragma once
// The telemetry DataSpec record: topic, source, the common fields and the tags that travel with every
// telemetry record, and its JSON form.
//
// DataSpec, DataSpecCommon and DataSpecTags are plain value records. Their JSON form has one member per
// field, under the field's own name: texts as strings (empty ones written, never left out), integers
// as numbers, the parts as nested objects; the keys come out in ascending byte order.
//
// Reading (from_json) keeps every field whose key is missing or null. A nested part that is present is
// read from a default part and then replaces the field as a whole, so members missing from it take the
// part's defaults. Texts take only strings and integers only numbers that fit; another value raises the
// JSON library's type_error (out_of_range for a number that does not fit) at that member, which ends the
// reading: fields before it keep their new values, later ones their old values. Callers go through the
// JSON model helpers, which catch and log that error; direct callers must catch it themselves.
//
// Threads: the records themselves have no lock. The copy that the telemetry reporter and its senders
// share lives in a SharedDataSpec (tqn::Guarded), read and written only through it.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>

#include "tqn/guarded.h"

namespace tqn::sls {

struct DataSpecCommon {
    std::string media_src;
    std::string os;
    std::string app_id;
    std::string open_id;
    std::string role_id;
    std::string server_id;
    std::string gm_openid;
    std::string env_id;
    std::string sdk_version;
    std::string net_type;
    std::string cpu_mode;
    std::string android_id;
    std::string drm_id;

    bool operator==(const DataSpecCommon&) const = default;
};

// Every member is also handed to the cloud log service as a tag of every log group.
struct DataSpecTags {
    std::string app_version;
    std::string channel_id = "self-zaphor-1";
    std::string cpu_core_number;
    std::string cpu_max_freq;
    std::string density_dpi;
    std::string device_brand;
    std::string device_abi;
    std::string device_carrier;
    std::string device_memory;
    std::string device_model;
    std::string device_name;
    std::string device_type;
    std::string game_id;
    std::string google_aid;
    std::string idfa;
    std::string idfv;
    std::string imei;
    std::string imsi;
    std::string language = "en";
    std::string logger_sdk_version;
    std::string mac_address;
    std::string os_name;
    std::string os_type = "pc";
    std::string os_version = "10";
    std::string package_name;
    std::string real_package_name;
    std::string real_idfa;
    std::string log_session_id;

    bool operator==(const DataSpecTags&) const = default;
};

struct DataSpec {
    std::string topic = "qor";
    std::string source;
    DataSpecCommon common;
    DataSpecTags tags;
    int32_t enable_log_report = 1;
    int32_t enable_debug = 0;

    bool operator==(const DataSpec&) const = default;
};

using SharedDataSpec = tqn::Guarded<DataSpec>;

void to_json(nlohmann::json& j, const DataSpecCommon& common);
void from_json(const nlohmann::json& j, DataSpecCommon& common);
void to_json(nlohmann::json& j, const DataSpecTags& tags);
void from_json(const nlohmann::json& j, DataSpecTags& tags);
void to_json(nlohmann::json& j, const DataSpec& data_spec);
void from_json(const nlohmann::json& j, DataSpec& data_spec);

}  // namespace tqn::sls
