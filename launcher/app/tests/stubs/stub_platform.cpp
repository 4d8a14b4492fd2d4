// Stand-in for the other game platform in the hand-over tests: writes its working folder and then each
// of its arguments, each followed by a NUL, to "stub_platform_args" beside itself (through a temp file,
// renamed, so a reader sees all or nothing) and exits 0.

#include <limits.h>
#include <stdio.h>
#include <unistd.h>

#include <string>

int main(int argc, char** argv) {
    char self[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
    char cwd[PATH_MAX];
    if (n <= 0 || getcwd(cwd, sizeof(cwd)) == nullptr) {
        return 2;
    }
    std::string folder(self, static_cast<size_t>(n));
    folder.resize(folder.rfind('/'));
    std::string text = cwd;
    text.push_back('\0');
    for (int i = 1; i < argc; ++i) {
        text += argv[i];
        text.push_back('\0');
    }
    const std::string target = folder + "/stub_platform_args";
    const std::string temp = target + ".tmp";
    FILE* out = fopen(temp.c_str(), "wb");
    if (out == nullptr || fwrite(text.data(), 1, text.size(), out) != text.size() || fclose(out) != 0 ||
        rename(temp.c_str(), target.c_str()) != 0) {
        return 3;
    }
    return 0;
}
