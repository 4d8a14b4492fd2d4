#pragma once
// The device tags of the telemetry DataSpec record.

#include <memory>
#include <string>

#include "tqn/cpu_tick_rate.h"
#include "tqn/sls/telemetry_data.h"

namespace tqn::sls {

// Writes the device tags into data_spec's tags, in this order: os_name (DeviceInfo::OsName), os_type
// (kPlatformName), os_version (DeviceInfo::OsVersion), device_model, device_type (kPlatformName),
// mac_address (DeviceInfo::MacAddress), device_name (kPlatformName), cpu_core_number (logical
// processors), cpu_max_freq, density_dpi (DeviceInfo::ScreenSize), device_memory (total memory in KiB
// followed by "KB", "0KB" when unknown), device_abi (CpuArchName). Other tags keep their values.
//
// cpu_max_freq is the tick count of ticks (started when needed). FillDeviceTags never waits for it:
// when it is not known yet, the tag is written by the measuring thread once it is, as long as data_spec is
// still alive then. A producer that copies the tags before that carries an empty cpu_max_freq.
void FillDeviceTags(const std::shared_ptr<SharedDataSpec>& data_spec,
                    CpuTickRate& ticks = CpuTickRate::Instance());

// The MAC address as a log line may show it: the first three octets (the maker) kept, every hexadecimal
// digit after them replaced by '*' ("a4:5e:60:12:34:56" -> "a4:5e:60:**:**:**"). The device record is
// logged only at debug level, and only with this mask.
std::string MaskMacAddress(const std::string& mac);

}  // namespace tqn::sls
