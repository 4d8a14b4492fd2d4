// datafile encode IN OUT   writes the plain file IN as the scrambled data file OUT
// datafile decode IN OUT   writes the plain content of the scrambled data file IN to OUT
//
// OUT is replaced atomically; its folder must exist. Exit status: 0 done, 1 failure (with a message on
// the standard error stream), 2 wrong usage.
#include <cstdio>
#include <cstring>
#include <string>

#include "pulib/encrypted_file.h"
#include "pulib/strings.h"

namespace {

class DataFile : public PULIB::IEncryptedFile {
public:
    explicit DataFile(const char* path) : path_(PULIB::Utf8ToWide(path)) {}
    std::wstring GetFilePath() override { return path_; }

private:
    std::wstring path_;
};

int Usage() {
    std::fputs("usage: datafile encode IN OUT | datafile decode IN OUT\n", stderr);
    return 2;
}

int Fail(const char* what, const char* path) {
    std::fprintf(stderr, "datafile: %s: %s\n", what, path);
    return 1;
}

int Encode(const char* in, const char* out) {
    PULIB::CByteBuffer raw;
    if (!PULIB::IEncryptedFile::ReadWholeFile(PULIB::Utf8ToWide(in), raw)) {
        return Fail("cannot read (missing or empty)", in);
    }
    // Loading stops at the first zero byte, so such a file would not come back whole.
    if (std::memchr(raw.data, 0, raw.size) != nullptr) {
        return Fail("holds a zero byte", in);
    }
    std::string plain;
    if (!DataFile(in).Load(plain, false)) {
        return Fail("cannot read", in);
    }
    if (!DataFile(out).Save(plain, true)) {
        return Fail("cannot write", out);
    }
    return 0;
}

int Decode(const char* in, const char* out) {
    std::string plain;
    if (!DataFile(in).Load(plain, true)) {
        return Fail("not a readable scrambled data file", in);
    }
    if (!DataFile(out).Save(plain, false)) {
        return Fail("cannot write", out);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        return Usage();
    }
    const std::string command = argv[1];
    if (command == "encode") {
        return Encode(argv[2], argv[3]);
    }
    if (command == "decode") {
        return Decode(argv[2], argv[3]);
    }
    return Usage();
}
