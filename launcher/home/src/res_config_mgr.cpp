/*
 * Loads the launcher's resource configuration from save/res_config.json and hands out copies of
 * its parts under a mutex. Init parses the file into a copy of the current configuration, with the
 * announcement, background image, package maps and host lists cleared first, and swaps that copy
 * in whole, so readers never see a half-read file. The helpers look only into objects and arrays
 * of the expected type, so malformed JSON leaves fields at their defaults. The CDN block picks a
 * CDN type by a weighted random draw, which SetDrawForTesting can replace. The package lookups
 * fall back to the "DEFAULT" entry when the language has none.
 */
#include "home/res_config_mgr.h"

#include <random>
#include <string_view>
#include <utility>

#include "pulib/files.h"
#include "pulib/paths.h"
#include "pulib/strings.h"
#include "pulib/untrusted_text.h"
#include "timber/timber.h"

namespace {

// Only objects are looked into; anything else reads as missing, so no access below can throw.
const Json::Value* ObjectMember(const Json::Value& parent, std::string_view key) {
    if (!parent.isObject())
        return nullptr;
    const Json::Value* member = parent.find(key.data(), key.data() + key.size());
    return member && member->isObject() ? member : nullptr;
}

const Json::Value* ArrayMember(const Json::Value& parent, std::string_view key) {
    if (!parent.isObject())
        return nullptr;
    const Json::Value* member = parent.find(key.data(), key.data() + key.size());
    return member && member->isArray() ? member : nullptr;
}

// Non-string elements are skipped, so a mixed array keeps only its strings.
std::vector<std::string> StringElements(const Json::Value& parent, const char* key) {
    std::vector<std::string> out;
    if (const Json::Value* list = ArrayMember(parent, key)) {
        for (const Json::Value& item : *list) {
            if (item.isString())
                out.push_back(item.asString());
        }
    }
    return out;
}

BgImageInfo ReadBgImage(const Json::Value& block) {
    BgImageInfo info;
    info.download_url = CJsonBase::GetString(block, "download_url", "");
    info.md5 = CJsonBase::GetString(block, "md5", "");
    info.version = CJsonBase::GetString(block, "version", "");
    info.display_mode = CJsonBase::GetInt(block, "display_mode", 0);
    info.frames = CJsonBase::GetInt(block, "frames", 0);
    return info;
}

void ReadPackages(const Json::Value& root, const char* key, std::map<std::string, ResPackageInfo>& out) {
    const Json::Value* block = ObjectMember(root, key);
    if (!block)
        return;
    // Each object member becomes one entry under its key, the key that FindPackage matches against
    // the language; members that are not objects are skipped.
    for (auto it = block->begin(); it != block->end(); ++it) {
        if (!it->isObject())
            continue;
        ResPackageInfo package;
        package.download_url = CJsonBase::GetString(*it, "download_url", "");
        package.md5 = CJsonBase::GetString(*it, "md5", "");
        out[it.name()] = std::move(package);
    }
}

// A weights item as a 32-bit integer (integral doubles included); false for anything else.
bool ReadInt32(const Json::Value& item, std::int32_t& out) {
    if (!item.isInt())
        return false;
    out = item.asInt();
    return true;
}

CResConfigMgr::Weights ReadWeights(const Json::Value& cdn) {
    CResConfigMgr::Weights weights;
    const Json::Value* list = ArrayMember(cdn, "weights");
    if (!list)
        return weights;
    for (const Json::Value& pair : *list) {
        std::int32_t type = 0;
        std::int32_t weight = 0;
        // Malformed pairs are skipped, and when a type is repeated, the last weight given wins.
        if (!pair.isArray() || pair.size() < 2 || !ReadInt32(pair[0u], type) || !ReadInt32(pair[1u], weight))
            continue;
        weights[type] = weight;
    }
    return weights;
}

std::int64_t DrawFromDevice(std::int64_t sum) {
    std::random_device device;
    std::mt19937 engine(device());
    // For example, a sum of 100 gives a number from 1 to 100 inclusive, from an engine seeded
    // afresh from the device on each call.
    return std::uniform_int_distribution<std::int64_t>(1, sum)(engine);
}

ResPackageInfo FindPackage(const std::map<std::string, ResPackageInfo>& packages, const std::string& language,
                           bool& used_default) {
    // used_default is set on every path, and DownloadPackage uses it to choose the image folder.
    // Without a "DEFAULT" entry the result is an empty package, which DownloadPackage treats as no
    // package.
    if (auto it = packages.find(language); it != packages.end()) {
        used_default = false;
        return it->second;
    }
    used_default = true;
    auto it = packages.find("DEFAULT");
    return it != packages.end() ? it->second : ResPackageInfo{};
}

}  // namespace

std::wstring CResConfigMgr::GetConfigFilePath() {
    return PULIB::GetModuleDir() + L"/save/res_config.json";
}

bool CResConfigMgr::Init(const std::string& language) {
    FUNC_TRACE();
    const std::wstring path = GetConfigFilePath();
    if (!PULIB::IsFile(path.c_str())) {
        TLOGE(L"file is not exist.path=%s.", path.c_str());
        return false;
    }
    std::string text;
    if (!Load(text, false) || text.empty()) {
        TLOGE(L"data is empty.path=%s.", path.c_str());
        return false;
    }

    Config next;
    Draw draw;
    {
        std::lock_guard lock(mutex_);
        // The current configuration is copied, so the fields that ClearConfig keeps carry over
        // when the new file leaves them out. The draw is copied too, so it runs without the lock
        // held.
        next = config_;
        draw = draw_;
    }
    ClearConfig(next);

    Json::Value root;
    bool ok = false;
    // Even a file that does not parse replaces the configuration, with the cleared copy, and Init
    // then returns false.
    if (!ParseText(text, root)) {
        TLOGE("json format illegal. data=%s", text.c_str());
    } else if (root.isObject()) {
        if (const Json::Value* ann = ObjectMember(root, "announcement")) {
            next.announcement.anchor_id = GetString(*ann, "anchor_id", "");
            next.announcement.host = GetString(*ann, "host", "");
            next.announcement.scenario_identity = GetString(*ann, "scenario_identity", "");
            next.announcement.carousel_display = GetInt64(*ann, "carousel_display", 0);
        }
        if (const Json::Value* bg = ObjectMember(root, "bg_img"))
            next.bg_image = ReadBgImage(*bg);
        // A block for this language, when there is one, takes precedence over the general bg_img.
        if (const Json::Value* langs = ObjectMember(root, "bg_img_langs")) {
            if (const Json::Value* mine = ObjectMember(*langs, language))
                next.bg_image = ReadBgImage(*mine);
        }
        ReadPackages(root, "toolbars", next.toolbars);
        ReadPackages(root, "navigationlinks", next.navigation_links);
        if (const Json::Value* cdn = ObjectMember(root, "cdn"))
            ParseCdn(*cdn, next, draw);
        // The channel name names a policy folder and goes onto the updater's command line: a plain name
        // only.
        next.channel_name = GetString(root, "channel_name", "");
        if (!next.channel_name.empty() && !PULIB::IsPlainName(next.channel_name)) {
            TLOGE("channel_name refused, not a plain name: %s", next.channel_name.c_str());
            next.channel_name.clear();
        }
        ok = true;
    }

    std::lock_guard lock(mutex_);
    config_ = std::move(next);
    return ok;
}

// carousel_display survives a reload, and so do the traffic numbers, the parallel-download flag
// and cdn_type. Those change only when a new cdn block sets them.
void CResConfigMgr::ClearConfig(Config& config) {
    const std::int64_t carousel = config.announcement.carousel_display;
    config.announcement = AnnConfigInfo{};
    config.announcement.carousel_display = carousel;
    config.bg_image = BgImageInfo{};
    config.toolbars.clear();
    config.navigation_links.clear();
    config.cdn.default_hosts.clear();
    config.cdn.custom_hosts.clear();
}

void CResConfigMgr::Clear() {
    std::lock_guard lock(mutex_);
    ClearConfig(config_);
}

void CResConfigMgr::ParseCdn(const Json::Value& cdn, Config& config, const Draw& draw) {
    config.cdn.default_hosts = StringElements(cdn, "default_hosts");
    config.cdn.custom_hosts.clear();
    if (const Json::Value* groups = ArrayMember(cdn, "custom_hosts")) {
        for (const Json::Value& element : *groups) {
            CdnHostGroup group;
            group.region_codes = StringElements(element, "region_codes");
            group.hosts = StringElements(element, "hosts");
            // A group is kept only with both region codes and hosts, since a group lacking either
            // could never answer GetHostsByRegion.
            if (!group.region_codes.empty() && !group.hosts.empty())
                config.cdn.custom_hosts.push_back(std::move(group));
        }
    }
    if (const Json::Value* traffic = ObjectMember(cdn, "traffic")) {
        config.cdn.traffic_duration = GetInt(*traffic, "duration", 0);
        config.cdn.traffic_threshold = GetInt(*traffic, "threshold", 0);
    }
    // Only the value 2 turns parallel downloads on; any other value leaves them off.
    config.cdn.enable_parallel_download = GetInt(cdn, "enable_parallel_download", 0) == 2;
    config.cdn_type = CalcCdnType(ReadWeights(cdn), draw);
}

CdnType CResConfigMgr::CalcCdnType(Weights weights) {
    return CalcCdnType(std::move(weights), Draw{});
}

CdnType CResConfigMgr::CalcCdnType(Weights weights, const Draw& draw) {
    FUNC_TRACE();
    std::int64_t sum = 0;
    for (const auto& [type, weight] : weights)
        sum += weight;
    // The draw needs a range starting at 1, so no weights or a sum below 1 fall back to type 1.
    if (weights.empty() || sum < 1)
        return 1;
    // A sum of 1 leaves only one possible number, so no draw is made.
    const std::int64_t r = sum == 1 ? 1 : (draw ? draw(sum) : DrawFromDevice(sum));
    std::int64_t total = 0;
    CdnType chosen = 1;
    // The first interval that holds r wins. For example, with weights 30 for type 1 and 70 for
    // type 2, met in that order, r = 30 falls in 0..30 and picks type 1, while r = 31 falls in
    // 30..100 and picks type 2.
    for (const auto& [type, weight] : weights) {
        if (total <= r && r <= total + weight) {
            chosen = type;
            break;
        }
        total += weight;
    }
    TLOGI("random_num = %lld,cdn_type = %d.", static_cast<long long>(r), chosen);
    return chosen;
}

void CResConfigMgr::SetDrawForTesting(Draw draw) {
    std::lock_guard lock(mutex_);
    draw_ = std::move(draw);
}

ResPackageInfo CResConfigMgr::GetToolbarPackage(const std::string& language, bool& used_default) const {
    std::lock_guard lock(mutex_);
    return FindPackage(config_.toolbars, language, used_default);
}

ResPackageInfo CResConfigMgr::GetNavigationLinkPackage(const std::string& language,
                                                       bool& used_default) const {
    std::lock_guard lock(mutex_);
    return FindPackage(config_.navigation_links, language, used_default);
}

std::vector<std::string> CResConfigMgr::GetHostsByRegion(const std::string& region) const {
    std::lock_guard lock(mutex_);
    // The first group that lists the region wins; an unknown region gets default_hosts.
    for (const CdnHostGroup& group : config_.cdn.custom_hosts) {
        for (const std::string& code : group.region_codes) {
            if (code == region)
                return group.hosts;
        }
    }
    return config_.cdn.default_hosts;
}

AnnConfigInfo CResConfigMgr::GetAnnConfigInfo() const {
    std::lock_guard lock(mutex_);
    return config_.announcement;
}

BgImageInfo CResConfigMgr::GetBgImageInfo() const {
    std::lock_guard lock(mutex_);
    return config_.bg_image;
}

CdnConfigInfo CResConfigMgr::GetCdnConfigInfo() const {
    std::lock_guard lock(mutex_);
    return config_.cdn;
}

CdnType CResConfigMgr::GetCdnType() const {
    std::lock_guard lock(mutex_);
    return config_.cdn_type;
}

std::int32_t CResConfigMgr::GetTrafficDuration() const {
    std::lock_guard lock(mutex_);
    return config_.cdn.traffic_duration;
}

std::int32_t CResConfigMgr::GetTrafficThreshold() const {
    std::lock_guard lock(mutex_);
    return config_.cdn.traffic_threshold;
}

bool CResConfigMgr::IsParallelDownloadEnabled() const {
    std::lock_guard lock(mutex_);
    return config_.cdn.enable_parallel_download;
}

std::string CResConfigMgr::GetChannelName() const {
    std::lock_guard lock(mutex_);
    return config_.channel_name;
}
