// launcher_setup_pack: makes an installer from the installer program and a program folder.
//
//   launcher_setup_pack [--store] <launcher_setup program> <folder> <out>
//
// --store keeps the payload's files uncompressed (fast; for large test builds).
#include <cstdio>
#include <cstring>
#include <string>

#include "setup_payload.h"

int main(int argc, char** argv) {
    const bool store = argc > 1 && std::strcmp(argv[1], "--store") == 0;
    if (argc != (store ? 5 : 4)) {
        std::fprintf(stderr, "usage: launcher_setup_pack [--store] <launcher_setup> <folder> <out>\n");
        return 2;
    }
    char** args = argv + (store ? 2 : 1);
    std::string error;
    if (!launcher_setup::MakeInstaller(args[0], args[1], args[2], &error, store)) {
        std::fprintf(stderr, "launcher_setup_pack: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
