#pragma once
// File versions and time stamps of any file and of the running program.
//
// Versions: our programs carry their version in the ELF section ".note.vantor.version", written at link
// time by vantor_version_note() of cmake/vantor.cmake: the file version (four 16-bit numbers major, minor,
// build, revision), and optionally a translation (language identifier in the high 16 bits, code page in the
// low 16 bits, as 0x040904b0) and a description. A program whose note holds the version alone still reads.
// The reader trusts nothing in the file: a missing, non-ELF, truncated or damaged file, or a version
// section larger than 16 KiB, reads as "no version" (false), never as a crash or a read out of bounds.
//
// Version text: the four numbers in decimal joined by "." ("2.0.10.300"). Packed number:
// ((major × 256 + minor) × 256 + build) × 256 + revision in 32-bit arithmetic that wraps; it is exact only
// while every number is below 256 (2.0.10.300 packs like 2.0.11.44).
//
// Time texts: local time as "year/month/day hour:minute:second" in decimal without leading zeros
// ("2024/3/5 7:5:9"). The creation time is the file's birth time where the file system reports one, and
// otherwise its status-change time (the last change of its contents, name or attributes).
//
// Threads: every function may run on any thread. The running program's file is /proc/self/exe. Its four
// caches (version text, packed number, creation and modification texts) are filled under a lock by the
// first call that finds them empty (0 for the number) and then kept for the life of the process; while a
// fill fails they stay empty and the next call tries again. Nothing here logs or throws.
// Wide paths may use "/" or "\" as separator.

#include <cstdint>
#include <string>
#include <vector>

namespace PULIB {

// ---- Any file ----

// True and version = the version text; false (version unchanged) when the file has no readable version.
bool GetFileVersion(const std::wstring& path, std::wstring& version);
// parts is cleared, then receives major, minor, build, revision; false (parts empty) on the same failures.
bool GetFileVersionParts(const std::wstring& path, std::vector<unsigned short>& parts);
// *number is set to 0, then to the packed version number; the result is that of GetFileVersionParts.
bool GetFileVersionNumber(const std::wstring& path, unsigned* number);
// The description of the version note; "unknown description" when the file has no version note at all,
// "" when the note has no translation or no description.
std::wstring GetFileDescription(const std::wstring& path);
// True and *translation set when the version note holds a translation.
bool GetFileTranslation(const std::wstring& path, std::uint32_t* translation);

// The time texts of the last access, of the creation (see above) and of the last modification; false and
// text emptied when the file's status cannot be read.
bool GetFileAccessTimeText(const std::wstring& path, std::wstring& text);
bool GetFileCreationTimeText(const std::wstring& path, std::wstring& text);
bool GetFileModifyTimeText(const std::wstring& path, std::wstring& text);

// ---- The running program ----

bool GetModuleVersion(std::wstring& version);
std::wstring GetModuleVersionCached();  // "" while it cannot be read
bool GetModuleVersionNumber(unsigned* number);
unsigned GetModuleVersionNumberCached();  // 0 while it cannot be read or packs to 0 (recomputed then)
std::wstring GetModuleDescription();
std::wstring GetModuleCreationTimeText();  // "" on failure
std::wstring GetModuleCreationTimeTextCached();
std::wstring GetModuleModifyTimeText();  // "" on failure
std::wstring GetModuleModifyTimeTextCached();

// Tests only: reads path in place of the running program's file from now on (empty: the program file
// again). The caches keep what they hold.
void SetModuleFileForTesting(const std::wstring& path);

}  // namespace PULIB
