#pragma once
// Probes of software installed on the machine, read from the registry store (registry_types.h) as the
// Windows design reads the Windows registry: the default web browser, the DirectX and Internet
// Explorer versions and the install folder of an Android emulator edition.
//
// On this system nothing writes those keys, so the probes give their neutral results (empty texts,
// Internet Explorer 10000) unless a store carries the values; there is no mshtml.dll, so
// GetMshtmlMajorVersion gives 0.
//
// The functions may run on any thread, never log and never throw. GetDirectXVersion keeps the first
// version it read for the rest of the process, guarded.

#include <string>

namespace PULIB {

// HKEY_CURRENT_USER "Software\Microsoft\Windows\Shell\Associations\UrlAssociations\https\UserChoice"
// value "ProgId" (REG_SZ, up to its first NUL); empty when missing or of another type.
std::wstring GetDefaultBrowserProgId();
// HKEY_LOCAL_MACHINE "SOFTWARE\Microsoft\DirectX" value "Version", read the same way and kept once read.
std::wstring GetDirectXVersion();
// The Internet Explorer major version x 1000 from HKEY_LOCAL_MACHINE
// "Software\Microsoft\Internet Explorer\": the leading number of "Version", else of "svcVersion", else
// "Build" / 10000, else 10. Each value is read as text of at most 128 bytes as Windows stores it (63
// characters); a longer one counts as unreadable.
int GetIeVersion();
int GetMshtmlMajorVersion();

// HKEY_LOCAL_MACHINE "Software\Wow6432Node\BlueStacks_tavosi" value "InstallDir" with every
// "BlueStacks_tavosi\ProgramFiles\" removed, then "\" turned into "/" (NormalizePath); empty when
// missing.
std::wstring GetEmulatorInstallDir();
// The install folder followed directly by "download/", "download/app/", "install/" and
// "BlueStacks_tavosi/"; empty when there is no install folder.
std::wstring GetEmulatorDownloadDir();
std::wstring GetEmulatorDownloadAppDir();
std::wstring GetEmulatorInstallSubDir();
std::wstring GetEmulatorDataDir();

}  // namespace PULIB
