/*
 * Converts the SLS data-spec records to and from nlohmann JSON. DataSpecCommon and DataSpecTags go
 * through X-macro member lists, and DataSpec is handled by hand. Each list expands once into a
 * writer that sets one key per member and once into a reader that calls detail::ReadText for each
 * member. So a member added to a list is written and read under its own name with no other change.
 * nlohmann finds these to_json/from_json overloads by argument-dependent lookup, which is how
 * DataSpec's writer nests the common and tags objects by plain assignment.
 */
#include "tqn/sls/telemetry_data.h"

#include <nlohmann/json.hpp>

#include "../json_fields.h"

namespace tqn::sls {
namespace {

using detail::Json;

// Members in declaration order: reading stops at a bad member, so the order is part of the contract.
#define TQN_COMMON_MEMBERS(X) \
    X(media_src)              \
    X(os)                     \
    X(app_id)                 \
    X(open_id)                \
    X(role_id)                \
    X(server_id)              \
    X(gm_openid)              \
    X(env_id)                 \
    X(sdk_version)            \
    X(net_type)               \
    X(cpu_mode)               \
    X(android_id)             \
    X(drm_id)

// The tag members are expanded the same way as the common ones. #name turns each member into its
// JSON key, so renaming a member also renames the key in written and read data.
#define TQN_TAG_MEMBERS(X) \
    X(app_version)         \
    X(channel_id)          \
    X(cpu_core_number)     \
    X(cpu_max_freq)        \
    X(density_dpi)         \
    X(device_brand)        \
    X(device_abi)          \
    X(device_carrier)      \
    X(device_memory)       \
    X(device_model)        \
    X(device_name)         \
    X(device_type)         \
    X(game_id)             \
    X(google_aid)          \
    X(idfa)                \
    X(idfv)                \
    X(imei)                \
    X(imsi)                \
    X(language)            \
    X(logger_sdk_version)  \
    X(mac_address)         \
    X(os_name)             \
    X(os_type)             \
    X(os_version)          \
    X(package_name)        \
    X(real_package_name)   \
    X(real_idfa)           \
    X(log_session_id)

}  // namespace

void to_json(nlohmann::json& j, const DataSpecCommon& common) {
    // Assigning an empty object first drops whatever j held, so a reused json ends up with exactly
    // the listed keys.
    j = Json::object();
#define TQN_WRITE(name) j[#name] = common.name;
    TQN_COMMON_MEMBERS(TQN_WRITE)
#undef TQN_WRITE
}

void from_json(const nlohmann::json& j, DataSpecCommon& common) {
    detail::RequireObject(j);
#define TQN_READ(name) detail::ReadText(j, #name, common.name);
    TQN_COMMON_MEMBERS(TQN_READ)
#undef TQN_READ
}

void to_json(nlohmann::json& j, const DataSpecTags& tags) {
    j = Json::object();
#define TQN_WRITE(name) j[#name] = tags.name;
    TQN_TAG_MEMBERS(TQN_WRITE)
#undef TQN_WRITE
}

void from_json(const nlohmann::json& j, DataSpecTags& tags) {
    detail::RequireObject(j);
#define TQN_READ(name) detail::ReadText(j, #name, tags.name);
    TQN_TAG_MEMBERS(TQN_READ)
#undef TQN_READ
}

void to_json(nlohmann::json& j, const DataSpec& data_spec) {
    j = Json::object();
    j["topic"] = data_spec.topic;
    j["source"] = data_spec.source;
    // Assigning the struct calls the DataSpecCommon to_json above through nlohmann's lookup, which
    // nests it as an object; tags works the same way.
    j["common"] = data_spec.common;
    j["tags"] = data_spec.tags;
    j["enable_log_report"] = data_spec.enable_log_report;
    j["enable_debug"] = data_spec.enable_debug;
}

void from_json(const nlohmann::json& j, DataSpec& data_spec) {
    detail::RequireObject(j);
    detail::ReadText(j, "topic", data_spec.topic);
    detail::ReadText(j, "source", data_spec.source);
    // common and tags are read as nested objects with the readers above, after topic and source
    // and before the two flags, in the same order in which they are written.
    detail::ReadNested(j, "common", data_spec.common);
    detail::ReadNested(j, "tags", data_spec.tags);
    detail::ReadInt(j, "enable_log_report", data_spec.enable_log_report);
    detail::ReadInt(j, "enable_debug", data_spec.enable_debug);
}

}  // namespace tqn::sls
