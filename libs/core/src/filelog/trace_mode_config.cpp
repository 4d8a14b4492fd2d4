/*
 * Reads cfg.data from a given folder into the single process-wide TraceModeConfig, taking the
 * trace mode from an integer trace_mode member of its top-level JSON object.
 */
#include "filelog/trace_mode_config.h"

#include <json/json.h>

#include <cstring>
#include <exception>
#include <memory>

#include "pulib/files.h"

TraceModeConfig& TraceModeConfig::instance() {
    static TraceModeConfig config;
    return config;
}

bool TraceModeConfig::Load(const std::wstring& folder) {
    if (folder.empty())
        return false;
    char buffer[1024] = {};
    std::size_t capacity = sizeof buffer - 1;
    // At most 1023 bytes are read, so the buffer stays NUL-terminated. A missing, empty or
    // unparsable file still returns true and leaves the trace mode as it was; only an empty folder
    // gives false.
    if (PULIB::ReadFileToBuffer(folder + L"cfg.data", buffer, &capacity, L"rb") <= 0)
        return true;
    Json::CharReaderBuilder builder;
    builder["allowComments"] = true;
    builder["collectComments"] = false;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value root;
    // Parsing stops at the first NUL byte in the file.
    const char* const end = buffer + std::strlen(buffer);
    try {
        if (!reader->parse(buffer, end, &root, nullptr) || !root.isObject())
            return true;
    } catch (const std::exception&) {
        // jsoncpp throws instead of failing for nesting deeper than its stack limit.
        return true;
    }
    const Json::Value& mode = root["trace_mode"];
    if (mode.isInt())
        setTraceMode(mode.asInt());
    return true;
}
