/*
 * Passes on PULIB's major version only when the query succeeds and gives 10 or more.
 */
#include "sdkutil/os_version.h"

#include "pulib/system_info.h"

namespace lau {

bool GetWindowsMajorVersion(int& major) {
    int found = 0;
    if (!PULIB::GetKernel32MajorVersion(found) || found <= 9)
        return false;
    major = found;
    return true;
}

}  // namespace lau
