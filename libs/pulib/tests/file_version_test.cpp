/*
 * Checks how version data is read from an ELF note section. A note from the expected owner holds
 * four 16-bit version parts in type 1, a 32-bit translation in type 2 and the description text in
 * type 3. Prebuilt stub programs cover the common forms. ElfBuilder assembles minimal ELF files in
 * both classes and byte orders, so each header, section-table and note field can be damaged in
 * turn. Further tests cover the texts of file times and the per-process caches of the running
 * program's data, which an override path can redirect.
 */
#include "pulib/file_version.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "pulib/strings.h"
#include "testkit/temp_dir.h"

namespace {

// Paths of stub programs supplied by the build as macros and read as real files.
const std::wstring kFull = PULIB::Utf8ToWide(PULIB_VERSION_STUB_FULL);    // 2.0.10.300, translation, text
const std::wstring kBare = PULIB::Utf8ToWide(PULIB_VERSION_STUB_BARE);    // 1.2.3.4 alone
const std::wstring kPlain = PULIB::Utf8ToWide(PULIB_VERSION_STUB_PLAIN);  // no note
constexpr unsigned kPacked2_0_11_44 = (2u << 24) | (0u << 16) | (11u << 8) | 44u;

// Each field starts at a value no read produces, so a failed read shows which outputs it resets.
// The version text is left alone, the parts are cleared and the number is set to 0.
struct Read {
    bool ok = false;
    std::wstring version = L"unchanged";
    std::vector<unsigned short> parts = {9};
    unsigned number = 77;
};

// All three getters must agree on success for the same path.
Read ReadVersion(const std::wstring& path) {
    Read r;
    r.ok = PULIB::GetFileVersion(path, r.version);
    EXPECT_EQ(PULIB::GetFileVersionParts(path, r.parts), r.ok);
    EXPECT_EQ(PULIB::GetFileVersionNumber(path, &r.number), r.ok);
    if (!r.ok) {
        EXPECT_EQ(r.version, L"unchanged");
        EXPECT_TRUE(r.parts.empty());
        EXPECT_EQ(r.number, 0u);
    }
    return r;
}

TEST(FileVersion, ProgramsBuiltWithAndWithoutTheNote) {
    const Read full = ReadVersion(kFull);
    ASSERT_TRUE(full.ok);
    EXPECT_EQ(full.version, L"2.0.10.300");
    EXPECT_EQ(full.parts, (std::vector<unsigned short>{2, 0, 10, 300}));
    EXPECT_EQ(full.number, kPacked2_0_11_44);  // the revision spills into the build's byte
    EXPECT_EQ(PULIB::GetFileDescription(kFull), L"Version stub \"full\" \u00e9");
    std::uint32_t translation = 0;
    EXPECT_TRUE(PULIB::GetFileTranslation(kFull, &translation));
    EXPECT_EQ(translation, 0x040904b0u);

    // The version alone still reads; without a translation there is no description.
    const Read bare = ReadVersion(kBare);
    ASSERT_TRUE(bare.ok);
    EXPECT_EQ(bare.version, L"1.2.3.4");
    EXPECT_EQ(bare.number, 0x01020304u);
    // A file without a translation reads as an empty description. A file with no version data at
    // all reads as unknown description, as the loop below expects.
    EXPECT_EQ(PULIB::GetFileDescription(kBare), L"");
    EXPECT_FALSE(PULIB::GetFileTranslation(kBare, &translation));

    testkit::TempDir dir;
    testkit::WriteFile(dir.path() / "text.txt", "not a program");
    // A stub without the note, a missing file, a text file and the temp directory itself each read
    // as having no version.
    for (const std::wstring& path :
         {kPlain, PULIB::Utf8ToWide(dir.Sub("missing")), PULIB::Utf8ToWide(dir.Sub("text.txt")),
          PULIB::Utf8ToWide(dir.Sub(""))}) {
        SCOPED_TRACE(PULIB::WideToUtf8(path));
        EXPECT_FALSE(ReadVersion(path).ok);
        EXPECT_EQ(PULIB::GetFileDescription(path), L"unknown description");
        EXPECT_FALSE(PULIB::GetFileTranslation(path, &translation));
    }
}

// ---- Hand-built ELF files ----

struct ElfBuilder {
    // The defaults build a 64-bit little-endian file with the expected note section; changing one
    // field produces one kind of damage.
    bool is64 = true;
    bool big = false;
    std::string section_name = ".note.vantor.version";
    std::uint32_t section_type = 7;  // SHT_NOTE
    std::string notes;

    // Writes the low size bytes of value in the chosen byte order: 0x0102 with size 2 gives 02 01
    // little-endian and 01 02 big-endian.
    void Put(std::string& out, std::uint64_t value, unsigned size) const {
        for (unsigned i = 0; i < size; ++i) {
            const unsigned shift = 8 * (big ? size - 1 - i : i);
            out.push_back(static_cast<char>((value >> shift) & 0xff));
        }
    }
    // Appends one note: owner size counting its NUL, descriptor size and type, then the owner
    // padded to 4 bytes with at least one NUL. A 6-byte owner therefore takes 8 bytes and a 3-byte
    // one 4. The descriptor gets zero padding only when it is not already aligned.
    void Note(std::uint32_t type, const std::string& desc, const std::string& owner = "vantor") {
        Put(notes, owner.size() + 1, 4);
        Put(notes, desc.size(), 4);
        Put(notes, type, 4);
        notes += owner;
        notes.append(4 - owner.size() % 4, '\0');
        notes += desc;
        notes.append((4 - desc.size() % 4) % 4, '\0');
    }
    // A version note is type 1 with four 16-bit parts in the builder's byte order, 8 bytes in all.
    void Version(std::uint16_t a, std::uint16_t b, std::uint16_t c, std::uint16_t d) {
        std::string desc;
        for (std::uint16_t n : {a, b, c, d})
            Put(desc, n, 2);
        Note(1, desc);
    }

    // Header, section names, the note section, then the table: null, names, notes.
    std::string Build() const {
        // ELF64 and ELF32 differ in header size, section entry size and the width of address-sized
        // fields.
        const unsigned header = is64 ? 64 : 52;
        const unsigned entry = is64 ? 64 : 40;
        const unsigned word = is64 ? 8 : 4;
        // The name table starts with an empty name, so .shstrtab sits at offset 1 and the note
        // section's name at offset 11. These are the offsets the section entries below use.
        const std::string names = std::string("\0.shstrtab\0", 11) + section_name + '\0';
        const std::uint64_t names_at = header;
        const std::uint64_t notes_at = names_at + names.size();
        // The three section entries follow the notes at table_at, which the header records as its
        // section table offset.
        const std::uint64_t table_at = notes_at + notes.size();

        // Identification: magic, class 1 or 2, data encoding 1 for little or 2 for big, version 1,
        // then zeros up to 16 bytes.
        std::string out =
            "\x7f"
            "ELF";
        out += static_cast<char>(is64 ? 2 : 1);
        out += static_cast<char>(big ? 2 : 1);
        out += '\x01';
        out.resize(16, '\0');
        Put(out, 2, 2);     // e_type
        Put(out, 62, 2);    // e_machine
        Put(out, 1, 4);     // e_version
        Put(out, 0, word);  // e_entry
        Put(out, 0, word);  // e_phoff
        Put(out, table_at, word);
        Put(out, 0, 4);       // e_flags
        Put(out, header, 2);  // e_ehsize
        Put(out, 0, 2);       // e_phentsize
        Put(out, 0, 2);       // e_phnum
        Put(out, entry, 2);   // e_shentsize
        Put(out, 3, 2);       // e_shnum
        // Section 1, the name table, is where section names are resolved.
        Put(out, 1, 2);       // e_shstrndx
        out += names;
        out += notes;
        // Writes one section entry in ELF field order. Address-sized fields take word bytes,
        // giving 40 bytes for ELF32 and 64 for ELF64, which matches entry.
        auto section = [&](std::uint32_t name, std::uint32_t type, std::uint64_t at, std::uint64_t size) {
            Put(out, name, 4);
            Put(out, type, 4);
            Put(out, 0, word);  // flags
            Put(out, 0, word);  // addr
            Put(out, at, word);
            Put(out, size, word);
            Put(out, 0, 4);     // link
            Put(out, 0, 4);     // info
            Put(out, 1, word);  // addralign
            Put(out, 0, word);  // entsize
        };
        // Entry 0 is the null section, entry 1 a string table of type 3, and entry 2 the notes
        // with section_type.
        section(0, 0, 0, 0);
        section(1, 3, names_at, names.size());
        section(11, section_type, notes_at, notes.size());
        return out;
    }
};

std::wstring WriteTo(const testkit::TempDir& dir, const std::string& name, const std::string& bytes) {
    testkit::WriteFile(dir.path() / name, bytes);
    return PULIB::Utf8ToWide(dir.Sub(name));
}

TEST(FileVersion, ReadsEveryElfClassAndByteOrderAndSkipsForeignNotes) {
    testkit::TempDir dir;
    for (bool is64 : {false, true}) {
        for (bool big : {false, true}) {
            SCOPED_TRACE(std::to_string(is64) + std::to_string(big));
            ElfBuilder elf;
            elf.is64 = is64;
            elf.big = big;
            // Ahead of the version note come a note from another owner and a note of an unknown
            // type, both of which must be skipped.
            elf.Note(1, "12345678", "GNU");  // another owner
            elf.Note(9, "future");           // a type of a later format
            elf.Version(3, 1, 4, 1592);
            // The translation bytes are laid out per byte order so that both read as 0x080403a8:
            // a8 03 04 08 little-endian and 08 04 03 a8 big-endian.
            elf.Note(2, big ? std::string("\x08\x04\x03\xa8", 4) : std::string("\xa8\x03\x04\x08", 4));
            elf.Note(3, "Launcher");  // the NUL may be left out
            const std::wstring path = WriteTo(dir, "built", elf.Build());
            std::wstring version;
            EXPECT_TRUE(PULIB::GetFileVersion(path, version));
            EXPECT_EQ(version, L"3.1.4.1592");
            std::uint32_t translation = 0;
            EXPECT_TRUE(PULIB::GetFileTranslation(path, &translation));
            EXPECT_EQ(translation, 0x080403a8u);
            EXPECT_EQ(PULIB::GetFileDescription(path), L"Launcher");
        }
    }
}

TEST(FileVersion, DamagedFilesReadAsNoVersion) {
    testkit::TempDir dir;
    std::string program = testkit::ReadFile(PULIB_VERSION_STUB_FULL);
    ASSERT_GT(program.size(), 64u);

    const auto built = [](const std::function<void(ElfBuilder&)>& change) {
        ElfBuilder elf;
        elf.Version(1, 2, 3, 4);
        change(elf);
        return elf.Build();
    };
    const auto patched = [](std::string bytes, std::size_t at, const std::string& with) {
        bytes.replace(at, with.size(), with);
        return bytes;
    };
    const std::string good = built([](ElfBuilder&) {});
    // With ELF64 defaults, the notes start after the 64-byte header, the 11 bytes of empty name
    // and .shstrtab, and the 20-byte section name with its NUL: 64 + 11 + 20 + 1 = 96.
    const std::size_t note_at = 64 + 11 + std::strlen(".note.vantor.version") + 1;
    // The three 64-byte section entries end the file.
    const std::size_t table_at = good.size() - 3 * 64;
    const std::string ff4(4, '\xff');
    const std::string ff8(8, '\xff');

    // Patch offsets follow the ELF64 header: section table offset at 40, entry size at 58, count
    // at 60 and name-table index at 62. Within an entry, the file offset field is at 24 and the
    // size at 32. So table_at + 64 + 24 is the name table's offset, and table_at + 128 is the
    // notes entry's name. A 16400-byte descriptor is refused, while the 16000-byte one below is
    // read.
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"cut inside the ELF header", program.substr(0, 40)},
        {"cut inside the identification", program.substr(0, 10)},
        {"cut before the section table", program.substr(0, program.size() / 2)},
        {"section table past the end", patched(good, 40, ff8)},
        {"section table offset near the end",
         patched(good, 40, std::string("\xf0\x00\x00\x00\x00\x00\x00\x00", 8))},
        {"entry size too small", patched(good, 58, std::string("\x10\x00", 2))},
        {"name table index out of range", patched(good, 62, std::string("\x07\x00", 2))},
        {"no section count anywhere", patched(good, 60, std::string("\x00\x00", 2))},
        {"name table past the end", patched(good, table_at + 64 + 24, ff8)},
        {"name offset past the name table", patched(good, table_at + 128, ff4)},
        {"note section past the end", patched(good, table_at + 128 + 24, ff8)},
        {"note section size overflows", patched(good, table_at + 128 + 32, ff8)},
        {"note owner size overflows", patched(good, note_at, ff4)},
        {"note owner size wraps when padded", patched(good, note_at, std::string("\xfd\xff\xff\xff", 4))},
        {"note descriptor size overflows", patched(good, note_at + 4, ff4)},
        {"note header cut", built([](ElfBuilder& e) { e.notes.append(8, '\0'); })},
        {"section over 16 KiB", built([](ElfBuilder& e) { e.Note(3, std::string(16400, 'x')); })},
        {"section of another type", built([](ElfBuilder& e) { e.section_type = 1; })},
        {"section of another name", built([](ElfBuilder& e) { e.section_name = ".note.vantor.versio"; })},
        {"no version note", built([](ElfBuilder& e) {
             e.notes.clear();
             e.Note(3, "only text");
         })},
        {"short version note", built([](ElfBuilder& e) {
             e.notes.clear();
             e.Note(1, "1234");
         })},
        {"bad magic", patched(good, 1, "e")},
        {"unknown class", patched(good, 4, "\x03")},
    };
    // On each refusal the version text must stay as it was, and the number must drop to 0.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::wstring path = WriteTo(dir, "damaged", c.bytes);
        std::wstring version = L"unchanged";
        EXPECT_FALSE(PULIB::GetFileVersion(path, version));
        EXPECT_EQ(version, L"unchanged");
        unsigned number = 5;
        EXPECT_FALSE(PULIB::GetFileVersionNumber(path, &number));
        EXPECT_EQ(number, 0u);
    }

    // The undamaged forms read, so the cases above fail for their damage alone.
    std::wstring version;
    EXPECT_TRUE(PULIB::GetFileVersion(WriteTo(dir, "good", good), version));
    EXPECT_TRUE(PULIB::GetFileVersion(WriteTo(dir, "program", program), version));
    EXPECT_TRUE(PULIB::GetFileVersion(
        WriteTo(dir, "big", built([](ElfBuilder& e) { e.Note(3, std::string(16000, 'x')); })), version));
}

// ---- Time texts ----

TEST(FileTimes, TextsCarryNoLeadingZeros) {
    testkit::TempDir dir;
    const std::string file = dir.Sub("dated.txt");
    testkit::WriteFile(file, "x");
    // tm_mon counts from 0, so 2 shows as month 3 in the text, and tm_isdst -1 lets mktime decide
    // daylight saving.
    std::tm local{};
    local.tm_year = 2024 - 1900;
    local.tm_mon = 2;
    local.tm_mday = 5;
    local.tm_hour = 7;
    local.tm_min = 5;
    local.tm_sec = 9;
    local.tm_isdst = -1;
    const timespec when{std::mktime(&local), 0};
    const timespec times[2] = {when, when};
    // Sets both the access and the modify time. The expected texts drop leading zeros from every
    // field.
    ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);

    const std::wstring path = PULIB::Utf8ToWide(file);
    std::wstring text;
    EXPECT_TRUE(PULIB::GetFileModifyTimeText(path, text));
    EXPECT_EQ(text, L"2024/3/5 7:5:9");
    EXPECT_TRUE(PULIB::GetFileAccessTimeText(path, text));
    EXPECT_EQ(text, L"2024/3/5 7:5:9");
    // Birth time or status change: both are now, neither is the time set above.
    EXPECT_TRUE(PULIB::GetFileCreationTimeText(path, text));
    EXPECT_FALSE(text.empty());
    EXPECT_NE(text, L"2024/3/5 7:5:9");

    // Each getter clears the text for a missing file rather than leaving the old value.
    for (auto* fn :
         {PULIB::GetFileModifyTimeText, PULIB::GetFileAccessTimeText, PULIB::GetFileCreationTimeText}) {
        text = L"old";
        EXPECT_FALSE(fn(PULIB::Utf8ToWide(dir.Sub("missing")), text));
        EXPECT_EQ(text, L"");
    }
}

// ---- The running program ----

// The test program carries the note 0.0.0.0, which packs to 0. All cache checks live in this one test,
// as the caches last for the life of the process.
TEST(ModuleVersion, ReadsTheRunningProgramAndCachesOnlyWhatItFound) {
    std::wstring version;
    ASSERT_TRUE(PULIB::GetModuleVersion(version));
    EXPECT_EQ(version, L"0.0.0.0");
    unsigned number = 9;
    EXPECT_TRUE(PULIB::GetModuleVersionNumber(&number));
    EXPECT_EQ(number, 0u);
    EXPECT_EQ(PULIB::GetModuleDescription(), L"");  // a description without translation does not show

    // /proc/self/exe links to the running program, so its file times can be compared with the
    // module getters.
    const std::wstring self = PULIB::Utf8ToWide(std::filesystem::read_symlink("/proc/self/exe").string());
    std::wstring modified;
    ASSERT_TRUE(PULIB::GetFileModifyTimeText(self, modified));
    EXPECT_EQ(PULIB::GetModuleModifyTimeText(), modified);
    EXPECT_EQ(PULIB::GetModuleModifyTimeTextCached(), modified);
    std::wstring created;
    ASSERT_TRUE(PULIB::GetFileCreationTimeText(self, created));
    EXPECT_EQ(PULIB::GetModuleCreationTimeText(), created);

    // A number that packs to 0 is read again on the next call; a found one is kept.
    EXPECT_EQ(PULIB::GetModuleVersionNumberCached(), 0u);
    PULIB::SetModuleFileForTesting(kFull);
    EXPECT_EQ(PULIB::GetModuleVersionNumberCached(), kPacked2_0_11_44);
    PULIB::SetModuleFileForTesting(kBare);
    EXPECT_EQ(PULIB::GetModuleVersionNumberCached(), kPacked2_0_11_44);

    // The text caches: a failed fill is retried, a successful one kept.
    testkit::TempDir dir;
    // With the override on a missing file, the cached texts come back empty and stay unfilled, and
    // the uncached description shows the failure text.
    PULIB::SetModuleFileForTesting(PULIB::Utf8ToWide(dir.Sub("missing")));
    EXPECT_EQ(PULIB::GetModuleVersionCached(), L"");
    EXPECT_EQ(PULIB::GetModuleCreationTimeTextCached(), L"");
    EXPECT_EQ(PULIB::GetModuleDescription(), L"unknown description");
    PULIB::SetModuleFileForTesting(kFull);
    // Retried on this call and kept from now on, since the bare stub below does not replace it.
    EXPECT_EQ(PULIB::GetModuleVersionCached(), L"2.0.10.300");
    EXPECT_FALSE(PULIB::GetModuleCreationTimeTextCached().empty());
    EXPECT_EQ(PULIB::GetModuleDescription(), L"Version stub \"full\" \u00e9");
    PULIB::SetModuleFileForTesting(kBare);
    EXPECT_EQ(PULIB::GetModuleVersionCached(), L"2.0.10.300");
    EXPECT_EQ(PULIB::GetModuleModifyTimeTextCached(), modified);  // filled from the test program above
    PULIB::SetModuleFileForTesting(L"");
}

}  // namespace
