#pragma once
// The machine GUID that the store answers for HKEY_LOCAL_MACHINE "SOFTWARE\Microsoft\Cryptography"
// value "MachineGuid".
//
// It comes from the machine id (/etc/machine-id: 32 hexadecimal digits and a line end), but is not the
// machine id itself: the machine id is confidential to the host and must not leave it, so the GUID is
// an application-specific id derived from it the way systemd derives one (HMAC-SHA256 keyed by the
// machine id over a fixed application id, the first 16 bytes made a version-4 UUID). It is as stable
// as the machine id, and the machine id cannot be recovered from it. Text form: 36 characters,
// "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx", lower case, as the Windows registry stores the value.

#include <filesystem>
#include <string>
#include <string_view>

namespace registry {

// The GUID for a machine id text (surrounding blanks and line ends ignored, either case); empty when
// the text is not 32 hexadecimal digits or is all zeros.
std::string MachineGuidFromId(std::string_view machine_id);

// MachineGuidFromId of the file's content; empty when the file cannot be read.
std::string MachineGuidFromFile(const std::filesystem::path& machine_id_file);

}  // namespace registry
