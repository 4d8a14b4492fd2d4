#include "pulib/ca_bundle.h"

#include <filesystem>
#include <system_error>

#include "pulib/paths.h"
#include "pulib/strings.h"

namespace PULIB {

std::string GetProgramCaBundle() {
    const std::wstring program_dir = GetModuleDir();
    // Without a program folder the relative path would name a bundle in the working folder, which anyone
    // starting the program can choose: no bundle then, the system store decides.
    if (program_dir.empty())
        return {};
    const std::filesystem::path bundle =
        std::filesystem::path(WideToUtf8(program_dir)) / "resource" / "cer" / "cacert.pem";
    std::error_code error;
    if (std::filesystem::is_regular_file(bundle, error))
        return bundle.string();
    return {};
}

}  // namespace PULIB
