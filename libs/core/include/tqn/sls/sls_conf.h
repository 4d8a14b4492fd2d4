#pragma once
// The telemetry service settings of the token request. No JSON form: the application key it carries is
// a secret and is never written out or logged.
//
// Threads: the record has no lock; the copy that the reporter and the token authorisation share lives
// in a SharedSLSConf (tqn::Guarded), read and written only through it.

#include <string>

#include "tqn/guarded.h"

namespace tqn::sls {

struct SLSConf {
    std::string host;        // base URL of the SDK service; the token request goes there
    std::string token_path;  // path of the token request
    std::string app_key;  // active application key (32 lower-case hexadecimal characters); signs the request
    bool prod = false;    // the shared configuration's sdk_env is "prod"
    std::string user_agent;  // "User-Agent" of the token request

    bool operator==(const SLSConf&) const = default;
};

using SharedSLSConf = tqn::Guarded<SLSConf>;

}  // namespace tqn::sls
