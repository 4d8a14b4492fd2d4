// A stand-in for libxyvodsdk.so. Every call is written as one line to the file named by FAKE_XY_LOG;
// unloading writes "unloaded". Results come from the environment (unset: 0):
//   FAKE_XY_SET_CONFIG, FAKE_XY_OPEN, FAKE_XY_REWRITE, FAKE_XY_CLOSE   the entries' results
//   FAKE_XY_VERSION                                                    xy_get_version's text ("2.4.1"
//                                                                      when unset; "null" answers null)
// A successful rewrite gives "http://127.0.0.1:9/pcdn?src=" + the URL, or, with FAKE_XY_REWRITE_HOST set,
// that text followed by the URL's path (a P2P network that serves the same files under another address);
// 122 when the buffer is too small. Built a second time with FAKE_WITHOUT_GET_VERSION, which leaves
// xy_get_version out.

#include <cstdlib>
#include <cstring>
#include <string>

#include "fake_log.h"

#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

FAKE_EXPORT int xy_set_config_path(const char* path) {
    fake_sdk::Record("FAKE_XY_LOG", std::string("set_config_path ") + path);
    return fake_sdk::Answer("FAKE_XY_SET_CONFIG");
}

FAKE_EXPORT int xy_open_sdk(const char* idfa) {
    fake_sdk::Record("FAKE_XY_LOG", std::string("open ") + idfa);
    return fake_sdk::Answer("FAKE_XY_OPEN");
}

#ifndef FAKE_WITHOUT_GET_VERSION
FAKE_EXPORT const char* xy_get_version() {
    fake_sdk::Record("FAKE_XY_LOG", "get_version");
    static std::string version;
    const char* wanted = std::getenv("FAKE_XY_VERSION");
    if (wanted != nullptr && std::strcmp(wanted, "null") == 0)
        return nullptr;
    version = wanted != nullptr ? wanted : "2.4.1";
    return version.c_str();
}
#endif

FAKE_EXPORT int xy_rewrite_url(const char* url, char* out, int size, int mode) {
    fake_sdk::Record("FAKE_XY_LOG",
                     std::string("rewrite ") + url + " " + std::to_string(size) + " " + std::to_string(mode));
    const int answer = fake_sdk::Answer("FAKE_XY_REWRITE");
    if (answer != 0)
        return answer;
    std::string rewritten = std::string("http://127.0.0.1:9/pcdn?src=") + url;
    if (const char* host = std::getenv("FAKE_XY_REWRITE_HOST"); host != nullptr) {
        const std::string source = url;
        const std::size_t scheme = source.find("://");
        const std::size_t path = source.find('/', scheme == std::string::npos ? 0 : scheme + 3);
        rewritten = std::string(host) + (path == std::string::npos ? std::string("/") : source.substr(path));
    }
    if (size < 0 || rewritten.size() + 1 > static_cast<std::size_t>(size))
        return 122;
    std::memcpy(out, rewritten.c_str(), rewritten.size() + 1);
    return 0;
}

FAKE_EXPORT int xy_close_sdk() {
    fake_sdk::Record("FAKE_XY_LOG", "close");
    return fake_sdk::Answer("FAKE_XY_CLOSE");
}

__attribute__((destructor)) static void Unloaded() {
    fake_sdk::Record("FAKE_XY_LOG", "unloaded");
}
