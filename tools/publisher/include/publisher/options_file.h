#pragma once
// Reading the JSON option files of the publisher command's service switches (--sls-config, --sdk-config).
// Header-only over nlohmann-json: the services that read such files link it themselves.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <nlohmann/json.hpp>

namespace publisher {

// The file's JSON object in out; false, out untouched, with the reason in error for a file that cannot be
// read, is not JSON or holds another root.
inline bool ReadJsonObjectFile(const std::filesystem::path& file, nlohmann::json& out, std::string& error) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        error = "cannot read " + file.string();
        return false;
    }
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!nlohmann::json::accept(text)) {
        error = file.string() + " is not JSON";
        return false;
    }
    nlohmann::json json = nlohmann::json::parse(text);
    if (!json.is_object()) {
        error = file.string() + " does not hold a JSON object";
        return false;
    }
    out = std::move(json);
    return true;
}

}  // namespace publisher
