/*
 * Fills the device part of a shared record's tags from probes of the host, and masks MAC addresses
 * for logs. All probes run first, then one update writes every tag. If the CPU tick rate is not
 * known yet, a callback holding only a weak reference writes it later, and does nothing if the
 * record is gone by then.
 */
#include "tqn/sls/device_tags.h"

#include <cctype>

#include "pulib/system_info.h"
#include "tqn/device_info.h"

namespace tqn::sls {

void FillDeviceTags(const std::shared_ptr<SharedDataSpec>& data_spec, CpuTickRate& ticks) {
    if (!data_spec)
        return;
    // The probes run before the lock is taken: they read files and ask the kernel.
    const std::string os_name = DeviceInfo::OsName();
    const std::string os_version = DeviceInfo::OsVersion();
    const std::string mac_address = DeviceInfo::MacAddress();
    const std::string cpu_core_number = PULIB::GetProcessorCountText();
    const std::string screen_size = DeviceInfo::ScreenSize();
    const std::string memory = PULIB::GetTotalMemoryText();
    const std::optional<std::string> tick_count = ticks.Value();

    data_spec->Update([&](DataSpec& s) {
        DataSpecTags& tags = s.tags;
        tags.os_name = os_name;
        tags.os_type = kPlatformName;
        tags.os_version = os_version;
        tags.device_model = kPlatformName;
        tags.device_type = kPlatformName;
        tags.mac_address = mac_address;
        tags.device_name = kPlatformName;
        tags.cpu_core_number = cpu_core_number;
        // With no rate yet, this tag keeps its old value until the WhenKnown callback below
        // supplies it.
        if (tick_count)
            tags.cpu_max_freq = *tick_count;
        tags.density_dpi = screen_size;
        tags.device_memory = memory;
        tags.device_abi = CpuArchName();
    });

    if (!tick_count) {
        // The weak reference keeps the callback from holding the record alive. A value that
        // arrives after the record is freed is dropped.
        ticks.WhenKnown([weak = std::weak_ptr<SharedDataSpec>(data_spec)](const std::string& value) {
            if (const std::shared_ptr<SharedDataSpec> alive = weak.lock())
                alive->Update([&](DataSpec& s) { s.tags.cpu_max_freq = value; });
        });
    }
}

// Keeps the first eight characters and replaces each later hex digit with '*', leaving the
// separators. For example, "AB:CD:EF:12:34:56" becomes "AB:CD:EF:**:**:**". Text of eight
// characters or fewer comes back unchanged.
std::string MaskMacAddress(const std::string& mac) {
    constexpr std::size_t kMakerPart = 8;  // "xx:xx:xx"
    std::string masked = mac;
    for (std::size_t i = kMakerPart; i < masked.size(); ++i) {
        if (std::isxdigit(static_cast<unsigned char>(masked[i])))
            masked[i] = '*';
    }
    return masked;
}

}  // namespace tqn::sls
