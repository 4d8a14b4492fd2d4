// launcher_setup: the launcher's installer. See setup_install.h.
#include <string>
#include <vector>

#include "setup_install.h"

int main(int argc, char** argv) {
    const std::string folder =
        launcher_setup::InstallFolderFromArgs(std::vector<std::string>(argv + 1, argv + argc));
    if (folder.empty()) {
        return launcher_setup::kExitUsage;
    }
    // The installer reads its payload from the end of its own program file, which /proc/self/exe
    // names on Linux.
    return launcher_setup::Install("/proc/self/exe", folder);
}
