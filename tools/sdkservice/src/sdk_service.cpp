#include "sdkservice/sdk_service.h"

#include <climits>
#include <mutex>
#include <utility>

#include <nlohmann/json.hpp>

#include "publisher/options_file.h"

namespace sdkservice {

struct SdkService::State {
    mutable std::mutex mutex;
    UserCountryAnswer user_country;
    std::size_t user_country_requests = 0;
    publisher::Server* server = nullptr;

    publisher::Response UserCountry() {
        std::lock_guard lock(mutex);
        ++user_country_requests;
        const UserCountryAnswer& answer = user_country;
        std::string body = answer.raw_body;
        if (body.empty()) {
            body = nlohmann::json{{"code", answer.code},
                                  {"msg", answer.msg},
                                  {"data", {{"country_code", answer.country_code}}}}
                       .dump();
        }
        return publisher::Response::Json(std::move(body), answer.status);
    }

    // Call with mutex held.
    void ApplyDelayLocked() const {
        if (server == nullptr)
            return;
        server->faults().Set(kUserCountryPath, {.method = "GET", .times = -1, .delay = user_country.delay});
    }
};

SdkService::SdkService(ServiceOptions options) : state_(std::make_shared<State>()) {
    state_->user_country = std::move(options.user_country);
}

SdkService::~SdkService() = default;

void SdkService::Install(publisher::Server& server) {
    std::lock_guard lock(state_->mutex);
    state_->server = &server;
    state_->ApplyDelayLocked();
    auto state = state_;
    server.routes().Add("GET", kUserCountryPath,
                        [state](const publisher::Request&) { return state->UserCountry(); });
}

void SdkService::SetUserCountry(UserCountryAnswer answer) {
    std::lock_guard lock(state_->mutex);
    state_->user_country = std::move(answer);
    state_->ApplyDelayLocked();
}

publisher::Response SdkService::HandleUserCountry(const publisher::Request&) {
    return state_->UserCountry();
}

std::size_t SdkService::UserCountryRequests() const {
    std::lock_guard lock(state_->mutex);
    return state_->user_country_requests;
}

bool LoadServiceOptions(const std::filesystem::path& file, ServiceOptions& out, std::string& error) {
    nlohmann::json json;
    if (!publisher::ReadJsonObjectFile(file, json, error))
        return false;
    ServiceOptions options;
    for (const auto& [key, value] : json.items()) {
        if (key != "user_country" || !value.is_object()) {
            error = file.string() + ": member \"" + key + "\" is unknown or not an object";
            return false;
        }
        UserCountryAnswer& answer = options.user_country;
        for (const auto& [name, member] : value.items()) {
            const auto integer = [&](std::int64_t min, std::int64_t max, std::int64_t& target) {
                if (!member.is_number_integer() || member.get<std::int64_t>() < min ||
                    member.get<std::int64_t>() > max)
                    return false;
                target = member.get<std::int64_t>();
                return true;
            };
            const auto text_member = [&](std::string& target) {
                if (!member.is_string())
                    return false;
                target = member.get<std::string>();
                return true;
            };
            std::int64_t number = 0;
            bool ok = false;
            if (name == "status") {
                ok = integer(100, 599, number);
                answer.status = static_cast<int>(number);
            } else if (name == "code") {
                ok = integer(INT32_MIN, INT32_MAX, number);
                answer.code = static_cast<std::int32_t>(number);
            } else if (name == "delay_ms") {
                ok = integer(0, 600000, number);
                answer.delay = std::chrono::milliseconds(number);
            } else if (name == "msg") {
                ok = text_member(answer.msg);
            } else if (name == "country_code") {
                ok = text_member(answer.country_code);
            } else if (name == "raw_body") {
                ok = text_member(answer.raw_body);
            }
            if (!ok) {
                error =
                    file.string() + ": member \"user_country." + name + "\" is unknown or of the wrong type";
                return false;
            }
        }
    }
    out = std::move(options);
    return true;
}

}  // namespace sdkservice
