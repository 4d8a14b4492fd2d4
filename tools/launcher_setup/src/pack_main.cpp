// launcher_setup_pack: makes an installer from the installer program and a program folder.
//
//   launcher_setup_pack <launcher_setup program> <folder> <out>
#include <cstdio>
#include <string>

#include "setup_payload.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: launcher_setup_pack <launcher_setup> <folder> <out>\n");
        return 2;
    }
    std::string error;
    if (!launcher_setup::MakeInstaller(argv[1], argv[2], argv[3], &error)) {
        std::fprintf(stderr, "launcher_setup_pack: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
