#pragma once
// The program's own CA bundle: resource/cer/cacert.pem in the program folder (GetModuleDir, pulib/paths.h).
//
// Every HTTPS client of the system verifies its peers against this bundle when it is shipped, else against
// the system store. GetProgramCaBundle gives the bundle's path in UTF-8, ready for libcurl's CURLOPT_CAINFO,
// when it is a regular file (links followed); an empty text means "use the system store": no bundle, the
// path names something else, or the program folder is unknown. The file is looked up on every call, so a
// bundle laid out after start-up is found. Any thread may call it.

#include <string>

namespace PULIB {

std::string GetProgramCaBundle();

}  // namespace PULIB
