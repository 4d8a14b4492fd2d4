#pragma once
// CTrackPcdnResult: the usage event of a failed call into the P2P download SDK (CPCdnHelper), event name
// "pcdn_initial", action "pcdn_get_result", result the failure code. Its keys: "function_name", "url",
// "version", then the base keys.

#include <string>

#include "app/n_action.h"

class CTrackPcdnResult : public INAction {
public:
    CTrackPcdnResult() : INAction("pcdn_initial", "pcdn_get_result") {}
    ~CTrackPcdnResult() override = default;

    nlohmann::json ToJson() const override;

    std::string function_name;
    std::string url;
    std::string version;
};

void to_json(nlohmann::json& j, const CTrackPcdnResult& event);
