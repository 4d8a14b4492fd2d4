#pragma once
// The operating system's major version as the SDK's device description asks for it.
//
// Stateless; any thread; it neither logs nor throws.

namespace lau {

// True with major set when the system's major version is 10 or more. Here the version comes from
// PULIB::GetKernel32MajorVersion, which has no such file to read on this platform: the result is false
// and major is left as it is.
bool GetWindowsMajorVersion(int& major);

}  // namespace lau
