#pragma once
// CResConfigMgr: the launcher's server-side resource configuration, save/res_config.json in the program
// folder (plain UTF-8 JSON, comments allowed). The home-page content controller downloads the file and
// calls Init; from then on the one process-wide object answers where the announcement service is, which
// background image to show, where each language's toolbar and navigation-link packages lie, which download
// hosts to use and when to switch them, the CDN type drawn from the server's weights, and the channel name
// of the other game platform.
//
// Keys read by Init, in order (a member missing or of another type reads its default):
//   "announcement"       {"anchor_id", "host", "scenario_identity": strings, "carousel_display": int64}
//   "bg_img"             {"download_url", "md5", "version": strings, "display_mode", "frames": ints}
//   "bg_img_langs"       language -> object with the "bg_img" keys; the entry whose key equals Init's
//                        language exactly is the background image, else "bg_img" is
//   "toolbars"           language -> {"download_url", "md5"}; "DEFAULT" is an ordinary member
//   "navigationlinks"    as "toolbars"
//   "cdn"                {"default_hosts": [strings], "custom_hosts": [{"region_codes": [strings],
//                        "hosts": [strings]}], "traffic": {"duration", "threshold"},
//                        "enable_parallel_download": int (2 alone means true), "weights": [[type, weight]]}
//   "channel_name"       string
// Elements that are not strings are skipped from string lists; a host group with an empty list is
// dropped; a member of "toolbars"/"navigationlinks"/"bg_img_langs" or a "custom_hosts" element that is
// not an object, and a weights pair whose first two items are not 32-bit integers, read as missing.
//
// Init: a missing file ("file is not exist.path=%s.") or an empty or unreadable one ("data is
// empty.path=%s.") returns false and changes nothing. Otherwise the members Init refills are cleared
// (Clear), the text parsed and read; text that is not JSON ("json format illegal. data=%s") or a root that
// is not an object (silently) returns false and leaves them cleared. Without a "cdn" object the traffic
// values, the parallel flag and the CDN type keep their values; with one, the CDN type is drawn afresh.
//
// It answers the download-host selection through IDomainResConfig: the application installs the one
// instance with CDomainDelegate::GetInstance().SetResConfig(&CResConfigMgr::GetInstance()) at start-up.
//
// Threads: Init runs on a pool worker while the window, download and upgrade threads read. Init builds
// a new configuration aside and swaps it in under the lock; every accessor returns a copy taken under the
// same lock, so a reader sees the old or the new configuration, never a mix.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "app/domain_res_config.h"
#include "pulib/encrypted_file.h"
#include "pulib/single_singleton.h"
#include "store/json_base.h"

struct AnnConfigInfo {
    std::string host;
    std::string anchor_id;
    std::string scenario_identity;
    std::int64_t carousel_display = 0;
};

struct BgImageInfo {
    std::string download_url;
    std::string md5;
    std::string version;
    std::int32_t display_mode = 0;
    std::int32_t frames = 0;
};

// A downloadable package. The last two texts are never filled from the configuration: the package
// download fills them with where the package file and its images go.
struct ResPackageInfo {
    std::string download_url;
    std::string md5;
    std::string path;
    std::string image_dir;
};

// Stored only with both lists non-empty.
struct CdnHostGroup {
    std::vector<std::string> region_codes;
    std::vector<std::string> hosts;
};

struct CdnConfigInfo {
    std::vector<std::string> default_hosts;
    std::vector<CdnHostGroup> custom_hosts;
    std::int32_t traffic_duration = 0;   // seconds
    std::int32_t traffic_threshold = 0;  // units of 1024 bytes per second
    bool enable_parallel_download = false;
};

// The key of the server's weights. 2 marks the P2P acceleration route; 1 is used when nothing is drawn.
using CdnType = std::int32_t;

class CResConfigMgr : public PULIB::CSingleSingleton<CResConfigMgr>,
                      public PULIB::IEncryptedFile,
                      public CJsonBase,
                      public IDomainResConfig {
public:
    // Gives r, uniform in 1..sum. Only called with sum >= 2 (sum 1 gives 1 without a draw).
    using Draw = std::function<std::int64_t(std::int64_t sum)>;
    // Weights by cdn type, ascending.
    using Weights = std::map<CdnType, std::int32_t>;

    // GetModuleDir() + "/save/res_config.json".
    virtual std::wstring GetConfigFilePath();
    std::wstring GetFilePath() override { return GetConfigFilePath(); }
    // A configuration answer is a few KiB.
    std::size_t GetMaxFileSize() const override { return std::size_t{4} << 20; }

    // language selects the background image only.
    bool Init(const std::string& language);
    // Empties the announcement texts, the background image, both package maps and both host lists;
    // carousel_display, the traffic values, the parallel flag, the CDN type and the channel name stay.
    void Clear();

    // The entry of exactly this language (used_default false), else "DEFAULT" or an empty package
    // (used_default true).
    ResPackageInfo GetToolbarPackage(const std::string& language, bool& used_default) const;
    ResPackageInfo GetNavigationLinkPackage(const std::string& language, bool& used_default) const;
    // The hosts of the first group, in file order, that lists region exactly; else the default hosts.
    std::vector<std::string> GetHostsByRegion(const std::string& region) const override;

    AnnConfigInfo GetAnnConfigInfo() const;
    BgImageInfo GetBgImageInfo() const;
    CdnConfigInfo GetCdnConfigInfo() const;
    CdnType GetCdnType() const override;
    // The CDN block's traffic values and parallel flag, for the download-host selection.
    std::int32_t GetTrafficDuration() const override;
    std::int32_t GetTrafficThreshold() const override;
    bool IsParallelDownloadEnabled() const override;
    std::string GetChannelName() const;

    // The CDN type the weights give for a draw: 1 when they are empty or sum below 1 (no log line); else
    // r = draw(sum) (1 when the sum is 1) and the walk in ascending type picks the first entry whose range
    // [T, T + weight] holds r, T being the weights before it, and logs "random_num = %d,cdn_type = %d.".
    // The sum is taken in 64 bits. The default draw seeds a fresh mt19937 from std::random_device.
    static CdnType CalcCdnType(Weights weights, const Draw& draw);
    static CdnType CalcCdnType(Weights weights);

    // Replaces the draw Init uses (tests give r directly); an empty function restores the default.
    void SetDrawForTesting(Draw draw);

protected:
    friend class PULIB::CSingleSingleton<CResConfigMgr>;
    CResConfigMgr() = default;
    virtual ~CResConfigMgr() = default;

private:
    struct Config {
        AnnConfigInfo announcement;
        BgImageInfo bg_image;
        std::map<std::string, ResPackageInfo> toolbars;
        std::map<std::string, ResPackageInfo> navigation_links;
        CdnConfigInfo cdn;
        CdnType cdn_type = 1;
        std::string channel_name;
    };

    static void ClearConfig(Config& config);
    static void ParseCdn(const Json::Value& cdn, Config& config, const Draw& draw);

    mutable std::mutex mutex_;
    Config config_;
    Draw draw_;
};
