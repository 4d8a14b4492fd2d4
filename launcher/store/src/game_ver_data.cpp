#include "store/game_ver_data.h"

#include <exception>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "json/njson.h"
#include "json_member.h"
#include "pulib/strings.h"
#include "pulib/untrusted_path.h"
#include "pulib/untrusted_text.h"
#include "store/setting_mgr.h"
#include "timber/timber.h"

using store_detail::ReadMember;

namespace {

// "size": an integer as it stands, a floating value truncated toward zero. A number beyond the signed
// 64-bit range has no meaning as a size and would wrap (or, from a floating value, be undefined): it
// throws like a value of the wrong type.
void ReadSize(const nlohmann::json& json, std::int64_t& size) {
    const auto it = json.find("size");
    if (it == json.end() || it->is_null())
        return;
    if (it->is_number_unsigned() && it->get<std::uint64_t>() > std::uint64_t{INT64_MAX})
        throw std::out_of_range("ver.dat size out of range: " + it->dump());
    if (it->is_number_float()) {
        const double value = it->get<double>();
        // -2^63 and 2^63 are exact doubles; the range is half open.
        if (!(value >= -9223372036854775808.0 && value < 9223372036854775808.0))
            throw std::out_of_range("ver.dat size out of range: " + it->dump());
    }
    it->get_to(size);
}

}  // namespace

void to_json(nlohmann::json& json, const GameFileInfo& info) {
    json = nlohmann::json{{"path", info.path},
                          {"md5", info.md5},
                          {"diff_md5", info.diff_md5},
                          {"size", info.size},
                          {"status", info.status}};
}

void from_json(const nlohmann::json& json, GameFileInfo& info) {
    ReadMember(json, "path", info.path);
    ReadMember(json, "md5", info.md5);
    ReadMember(json, "diff_md5", info.diff_md5);
    ReadSize(json, info.size);
    ReadMember(json, "status", info.status);
}

void to_json(nlohmann::json& json, const GameVerInfo& info) {
    json = nlohmann::json{{"version", info.version}, {"ver_code", info.ver_code}, {"data", info.data}};
}

void from_json(const nlohmann::json& json, GameVerInfo& info) {
    ReadMember(json, "version", info.version);
    ReadMember(json, "ver_code", info.ver_code);
    ReadMember(json, "data", info.data);
}

std::wstring CGameVerData::GetFilePath() {
    if (!path_.empty())
        return path_;
    return CSettingMgr::GetInstance().GetGamePath() + L"/ver.dat";
}

bool CGameVerData::Init(const std::wstring& path) {
    FUNC_TRACE();
    if (path.empty()) {
        TLOGE(L"ver.dat is not exist,path = %s", path.c_str());
        return false;
    }
    path_ = path;
    std::string text;
    if ((!Load(text, true) && !Load(text, false)) || text.empty()) {
        TLOGE(L"ver.dat data is empty,path = %s", path_.c_str());
        return false;
    }
    ver_info_ = GameVerInfo{};
    nlohmann::json document;
    if (!json_from_str(text, document)) {
        TLOGE(L"json format illegal,path = %s", path_.c_str());
        return false;
    }
    // The upgrade support reads a short list as files to add or remove, so a list that did not convert
    // whole is refused rather than handed on in part.
    GameVerInfo read;
    try {
        document.get_to(read);
    } catch (const std::exception& e) {
        TLOGE(L"ver.dat data is illegal: %s,path = %s", PULIB::Utf8ToWide(e.what()).c_str(), path_.c_str());
        return false;
    }
    // Record paths decide which files of the game folder are written and deleted.
    for (const GameFileInfo& file : read.data) {
        std::string normalized;
        if (!file.path.empty() && !PULIB::NormalizeUntrustedRelativePath(file.path, normalized)) {
            TLOGE(L"ver.dat file path is not allowed: \"%s\",path = %s", PULIB::Utf8ToWide(file.path).c_str(),
                  path_.c_str());
            return false;
        }
        // The digest is the only check of what is installed; the size feeds the progress arithmetic.
        if ((!file.path.empty() && !PULIB::IsMd5Hex(file.md5)) || !PULIB::IsSaneSize(file.size) ||
            PULIB::HasNul(file.diff_md5)) {
            TLOGE(L"ver.dat file record is not allowed (md5 \"%s\", size %lld): \"%s\",path = %s",
                  PULIB::Utf8ToWide(file.md5).c_str(), static_cast<long long>(file.size),
                  PULIB::Utf8ToWide(file.path).c_str(), path_.c_str());
            return false;
        }
    }
    ver_info_ = std::move(read);
    return true;
}
