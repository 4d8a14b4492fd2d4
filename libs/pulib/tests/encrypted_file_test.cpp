/*
 * Exercises the scrambled file format through a path-only IEncryptedFile subclass and through the
 * static codec functions. A scrambled file starts with a 12-byte header of magic, checksum word
 * and body length. The body follows, made of a prefix of varying length and then the text, and
 * zero padding brings the file to 268 bytes plus the text. The tests check that layout and round
 * trips at every short length. They also check which damage Load refuses and which it tolerates,
 * how Save replaces a file, the plain-file mode and the conversion helpers.
 */
#include "pulib/encrypted_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>

#include "pulib/atomic_file.h"
#include "testkit/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// IEncryptedFile needs only the file path from a subclass; Save, Load and the conversion helpers
// come from the base class.
class FileStore : public PULIB::IEncryptedFile {
public:
    explicit FileStore(fs::path path) : path_(path.wstring()) {}
    explicit FileStore(std::wstring path) : path_(std::move(path)) {}
    std::wstring GetFilePath() override { return path_; }

private:
    std::wstring path_;
};

// Reads four bytes little-endian. The loop starts at the highest byte and shifts each lower one in
// below it, so bytes 01 00 00 00 give 1.
std::uint32_t U32At(const std::string& bytes, std::size_t offset) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) {
        v = v << 8 | static_cast<unsigned char>(bytes[offset + i]);
    }
    return v;
}

// Writes v little-endian, the inverse of U32At.
void PutU32(std::string& bytes, std::size_t offset, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        bytes[offset + i] = static_cast<char>(v >> (8 * i));
    }
}

std::string Encode(const std::string& plain) {
    PULIB::CByteBuffer out;
    // EXPECT rather than ASSERT, as gtest's ASSERT macros cannot be used in a function that
    // returns a value. The buffer is copied out with its size, so zero bytes survive.
    EXPECT_TRUE(PULIB::IEncryptedFile::EncodeBuffer(plain, out));
    return std::string(reinterpret_cast<const char*>(out.data), out.size);
}

TEST(EncryptedFile, SavedAbcHasTheDocumentedLayout) {
    testkit::TempDir tmp;
    FileStore store(tmp.path() / "setting.dat");
    std::set<std::uint32_t> prefix_lengths;
    // Forty saves of the same text, so a prefix length that never changes would leave a single
    // entry in the set.
    for (int i = 0; i < 40; ++i) {
        ASSERT_TRUE(store.Save("abc", true));
        const std::string file = testkit::ReadFile(tmp.path() / "setting.dat");
        // 3 text bytes plus 268 bytes of framing, whatever prefix length this save drew.
        ASSERT_EQ(file.size(), 271u);
        EXPECT_EQ(file.substr(0, 4), "\x4F\x56\x55\x51");
        EXPECT_EQ(U32At(file, 4), 0u);  // fewer than 4 bytes: nothing summed
        const std::uint32_t body_len = U32At(file, 8);
        // The body is the 3 text bytes after a prefix of 8 to 15 bytes, so body_len lies in 11 to
        // 18.
        ASSERT_GE(body_len, 3u + 8u);
        ASSERT_LE(body_len, 3u + 15u);
        prefix_lengths.insert(body_len - 3);
        // Everything after the body is zero: a 13-byte body leaves 271 - 12 - 13 = 246 zero bytes.
        EXPECT_EQ(file.substr(12 + body_len), std::string(271 - 12 - body_len, '\0'));
        std::string loaded;
        ASSERT_TRUE(store.Load(loaded, true));
        EXPECT_EQ(loaded, "abc");
    }
    EXPECT_GT(prefix_lengths.size(), 1u) << "the prefix length never varies";
}

TEST(EncryptedFile, ChecksumIsTheSumOfWholeLittleEndianWords) {
    // A single whole word sums to itself, so the checksum bytes of abcd equal the text. A ninth
    // byte adds nothing, as only whole 4-byte words are summed.
    EXPECT_EQ(Encode("abcd").substr(4, 4), "abcd");
    EXPECT_EQ(U32At(Encode("abcdefgh"), 4), U32At(Encode("abcdefghi"), 4));
    // 0xFFFFFFFF + 2 wraps to 1 in 32 bits, and the trailing 0x77 is not a whole word. 3 bytes
    // hold no word, and a null pointer sums to 0.
    const unsigned char wraps[] = {0xFF, 0xFF, 0xFF, 0xFF, 0x02, 0x00, 0x00, 0x00, 0x77};
    EXPECT_EQ(PULIB::IEncryptedFile::WordSum(wraps, sizeof wraps), 1u);
    EXPECT_EQ(PULIB::IEncryptedFile::WordSum(wraps, 3), 0u);
    EXPECT_EQ(PULIB::IEncryptedFile::WordSum(nullptr, 8), 0u);
}

TEST(EncryptedFile, RoundTripsEveryLengthAcrossBlockBoundaries) {
    std::string plain;
    for (int n = 1; n <= 70; ++n) {
        plain.push_back(static_cast<char>('!' + n));
        const std::string file = Encode(plain);
        // The framing stays 268 bytes whatever prefix length is drawn, because the zero tail
        // shrinks as the prefix grows.
        ASSERT_EQ(file.size(), plain.size() + 268);
        PULIB::CByteBuffer decoded;
        ASSERT_TRUE(PULIB::IEncryptedFile::DecodeBuffer(reinterpret_cast<const unsigned char*>(file.data()),
                                                        static_cast<std::uint32_t>(file.size()), decoded));
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(decoded.data), decoded.size), plain);
        if (n >= 8) {
            // From 8 bytes on, the text must not appear anywhere after the header.
            EXPECT_EQ(file.find(plain, 12), std::string::npos) << "plain text visible in the body";
        }
    }
}

// A valid file of "abcdefghij" (n 10: 8 bytes covered by the checksum, 2 not) changed by each case.
TEST(EncryptedFile, LoadRefusesDamagedFilesAndLeavesOutUnchanged) {
    const std::string plain = "abcdefghij";
    const std::string good = Encode(plain);
    // The body is the prefix plus the 10 text bytes, so the prefix length falls out of the stored
    // body length.
    const std::uint32_t prefix_len = U32At(good, 8) - 10;
    // XORing in plain[i] ^ value turns a body byte that decodes to plain[i] into one that decodes
    // to value, as the accepted J case further down shows.
    auto plain_byte = [&](std::string& f, std::size_t i, char value) {
        f[12 + prefix_len + i] ^= plain[i] ^ value;
    };

    // Besides header damage, some cases set the first body byte to a prefix length of 7 or 16,
    // just outside the 8 to 15 the encoder draws. Others flip the prefix's last byte or change
    // byte 7, the last byte inside the two summed words.
    const struct {
        const char* name;
        std::function<void(std::string&)> damage;
    } cases[] = {
        {"empty file", [](std::string& f) { f.clear(); }},
        {"shorter than a header", [](std::string& f) { f.resize(11); }},
        {"header only, body length 0",
         [](std::string& f) {
             // A header that claims an empty body with a zero checksum is still refused.
             f.resize(12);
             PutU32(f, 4, 0);
             PutU32(f, 8, 0);
         }},
        {"plain file", [](std::string& f) { f = "{\"key\": \"value\"}"; }},
        {"wrong magic", [](std::string& f) { f[3] = 'X'; }},
        {"body length beyond the file",
         [](std::string& f) { PutU32(f, 8, static_cast<std::uint32_t>(f.size() - 11)); }},
        {"body cut inside the header's promise", [&](std::string& f) { f.resize(12 + prefix_len + 9); }},
        {"prefix length 7", [&](std::string& f) { f[12] ^= static_cast<char>(prefix_len ^ 7); }},
        {"prefix length 16", [&](std::string& f) { f[12] ^= static_cast<char>(prefix_len ^ 16); }},
        {"prefix end marker", [&](std::string& f) { f[12 + prefix_len - 1] ^= 1; }},
        {"body shorter than its prefix", [&](std::string& f) { PutU32(f, 8, prefix_len - 1); }},
        {"prefix only, nothing decoded",
         [&](std::string& f) {
             // A checksum of 0 matches an empty text, so this refusal rests on there being no text
             // after the prefix.
             PutU32(f, 4, 0);
             PutU32(f, 8, prefix_len);
         }},
        {"covered byte changed", [&](std::string& f) { plain_byte(f, 7, 'X'); }},
        {"checksum changed", [](std::string& f) { f[5] ^= 1; }},
    };
    testkit::TempDir tmp;
    FileStore store(tmp.path() / "f.dat");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string file = good;
        c.damage(file);
        testkit::WriteFile(tmp.path() / "f.dat", file);
        // Load must fail without touching out, so this value has to survive every case.
        std::string out = "unchanged";
        EXPECT_FALSE(store.Load(out, true));
        EXPECT_EQ(out, "unchanged");
    }
    std::string out = "unchanged";
    testkit::WriteFile(tmp.path() / "f.dat", "");
    // Plain mode also refuses an empty file, a missing file, a directory and an empty path.
    EXPECT_FALSE(store.Load(out, false));
    EXPECT_FALSE(FileStore(tmp.path() / "missing").Load(out, false));
    EXPECT_FALSE(FileStore(tmp.path()).Load(out, false));
    EXPECT_FALSE(FileStore(std::wstring()).Load(out, false));
    EXPECT_EQ(out, "unchanged");
}

TEST(EncryptedFile, LoadAcceptsWhatTheFormatLeavesOpen) {
    const std::string plain = "abcdefghij";
    const std::string good = Encode(plain);
    // Tolerated changes: bytes after the body, a file that stops where the body does, and the
    // tenth text byte, which lies outside the two words the checksum covers.
    const std::uint32_t body_len = U32At(good, 8);
    const std::uint32_t prefix_len = body_len - 10;
    const struct {
        const char* name;
        std::string file;
        std::string expected;
    } cases[] = {
        {"garbage after the tail", good + "trailing garbage", plain},
        {"tail missing", good.substr(0, 12 + body_len), plain},
        {"uncovered last byte changed",
         [&] {
             std::string f = good;
             // Flips the decoded j into J with the same XOR that plain_byte uses.
             f[12 + prefix_len + 9] ^= 'j' ^ 'J';
             return f;
         }(),
         "abcdefghiJ"},
    };
    testkit::TempDir tmp;
    FileStore store(tmp.path() / "f.dat");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testkit::WriteFile(tmp.path() / "f.dat", c.file);
        std::string out;
        ASSERT_TRUE(store.Load(out, true));
        EXPECT_EQ(out, c.expected);
    }
}

TEST(EncryptedFile, PlainFilesAndZeroBytes) {
    testkit::TempDir tmp;
    FileStore store(tmp.path() / "stable_info.json");
    const std::string json = "{\"version\": \"1.2.3\"}\n";
    // With false, the text is written as is, with no header or padding.
    ASSERT_TRUE(store.Save(json, false));
    EXPECT_EQ(testkit::ReadFile(tmp.path() / "stable_info.json"), json);
    std::string out;
    EXPECT_FALSE(store.Load(out, true));  // the magic test fails: callers fall back to plain
    ASSERT_TRUE(store.Load(out, false));
    EXPECT_EQ(out, json);

    // The encoded file keeps all 5 bytes, but the loaded text ends at the first zero byte, giving
    // ab.
    const std::string with_zero("ab\0cd", 5);
    ASSERT_TRUE(store.Save(with_zero, true));
    EXPECT_EQ(fs::file_size(tmp.path() / "stable_info.json"), 5u + 268u);
    ASSERT_TRUE(store.Load(out, true));
    EXPECT_EQ(out, "ab");
}

TEST(EncryptedFile, RefusedSavesLeaveTheOldFile) {
    testkit::TempDir tmp;
    FileStore store(tmp.path() / "gameupgrade.dat");
    ASSERT_TRUE(store.Save("old", true));
    // An empty text is refused in both modes, and the earlier content stays readable.
    EXPECT_FALSE(store.Save("", true));
    EXPECT_FALSE(store.Save("", false));
    std::string out;
    ASSERT_TRUE(store.Load(out, true));
    EXPECT_EQ(out, "old");
    // A save into a folder that does not exist fails and does not create the folder.
    EXPECT_FALSE(FileStore(tmp.path() / "missing" / "f.dat").Save("x", true));
    EXPECT_FALSE(FileStore(std::wstring()).Save("x", true));
    EXPECT_FALSE(fs::exists(tmp.path() / "missing"));
}

TEST(EncryptedFile, SaveInterruptedBeforeTheRenameKeepsTheOldContent) {
    testkit::TempDir tmp;
    const fs::path path = tmp.path() / "setting.dat";
    FileStore store(path);
    ASSERT_TRUE(store.Save("{\"old\": true}", true));
    // The child process dies with the new content written and flushed, just before it would replace
    // the old file.
    auto save_and_die = [&]() {
        // The hook runs inside the EXPECT_EXIT child before the rename, and exiting with 0 there
        // is what the test waits for. The _exit(1) is reached only by a save that never called the
        // hook.
        PULIB::SetAtomicWriteHookForTesting([](const char*) { _exit(0); });
        store.Save(std::string(100000, 'n'), true);
        _exit(1);
    };
    EXPECT_EXIT(save_and_die(), testing::ExitedWithCode(0), "");
    std::string out;
    ASSERT_TRUE(store.Load(out, true));
    // The file the child was about to replace still holds the old text.
    EXPECT_EQ(out, "{\"old\": true}");
    int temp_files = 0;
    for (const auto& entry : fs::directory_iterator(tmp.path())) {
        temp_files += entry.path().filename().string().starts_with("setting.dat.tmp-") ? 1 : 0;
    }
    EXPECT_EQ(temp_files, 1);  // the interrupted write, left beside the intact file
}

TEST(EncryptedFile, ConversionHelpers) {
    testkit::TempDir tmp;
    testkit::WriteFile(tmp.path() / "plain.json", "{\"a\":1}");
    FileStore plain(tmp.path() / "plain.json");
    // ImportPlain reads this store's plain file and writes its scrambled form to the given path;
    // ExportDecoded does the reverse from a scrambled store.
    ASSERT_TRUE(plain.ImportPlain((tmp.path() / "scrambled.dat").wstring()));
    FileStore scrambled(tmp.path() / "scrambled.dat");
    std::string out;
    ASSERT_TRUE(scrambled.Load(out, true));
    EXPECT_EQ(out, "{\"a\":1}");
    ASSERT_TRUE(scrambled.ExportDecoded((tmp.path() / "back.json").wstring()));
    EXPECT_EQ(testkit::ReadFile(tmp.path() / "back.json"), "{\"a\":1}");
    EXPECT_FALSE(scrambled.ExportDecoded(L""));
    EXPECT_FALSE(plain.ImportPlain(L""));
    EXPECT_FALSE(plain.ExportDecoded((tmp.path() / "x.json").wstring()));  // not scrambled
}

TEST(EncryptedFile, BodyCodecEdges) {
    unsigned char out[32] = {};
    std::uint32_t len = 77;
    const unsigned char one = 'x';
    // Encoding 0 bytes succeeds without writing len, so the 77 stays. A null source with a
    // non-zero length fails.
    EXPECT_TRUE(PULIB::EncodeBody(&one, 0, out, &len));
    EXPECT_EQ(len, 77u);
    EXPECT_FALSE(PULIB::EncodeBody(nullptr, 1, out, &len));
    ASSERT_TRUE(PULIB::EncodeBody(&one, 1, out, &len));
    // One text byte after an 8 to 15 byte prefix gives a body of 9 to 16 bytes.
    EXPECT_GE(len, 9u);
    EXPECT_LE(len, 16u);
    unsigned char back[32] = {};
    std::uint32_t back_len = 0;
    ASSERT_TRUE(PULIB::DecodeBody(out, len, back, &back_len));
    EXPECT_EQ(back_len, 1u);
    EXPECT_EQ(back[0], 'x');
    // Decoding an empty body succeeds and reports 0 bytes.
    EXPECT_TRUE(PULIB::DecodeBody(out, 0, back, &back_len));
    EXPECT_EQ(back_len, 0u);
    PULIB::CByteBuffer buffer;
    EXPECT_FALSE(buffer.Allocate(0));
    EXPECT_FALSE(PULIB::IEncryptedFile::EncodeData("", buffer));
    EXPECT_FALSE(PULIB::IEncryptedFile::DecodeData(nullptr, 12, buffer));
    ASSERT_TRUE(buffer.AllocateFill(3, 0));
    // Reading data[3] after a 3-byte fill relies on the buffer holding a zero byte past its
    // counted size.
    EXPECT_EQ(buffer.data[3], 0);
}

}  // namespace
