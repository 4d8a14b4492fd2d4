#pragma once
// The version note of our programs: reading the ELF section ".note.vantor.version". Internal to PULIB.
//
// The section is written by vantor_version_note() of cmake/vantor.cmake. It holds ELF notes (word sizes,
// byte order and 4-byte padding of the ELF file) whose owner is "vantor":
//   type 1  file version: four 16-bit numbers major, minor, build, revision
//   type 2  translation: one 32-bit word, language identifier in the high 16 bits, code page in the low
//   type 3  description: UTF-8 text, ended by a NUL or by the end of the note
// Only type 1 is required. Notes of another owner or type are skipped, so the format can grow.

#include <cstdint>
#include <string>

namespace PULIB::detail {

inline constexpr char kVersionNoteSection[] = ".note.vantor.version";
inline constexpr char kVersionNoteOwner[] = "vantor";
inline constexpr std::uint32_t kNoteFileVersion = 1;
inline constexpr std::uint32_t kNoteTranslation = 2;
inline constexpr std::uint32_t kNoteDescription = 3;
// Largest section read; a bigger one is refused.
inline constexpr std::uint64_t kMaxVersionNoteSize = 16384;

struct VersionNote {
    bool has_version = false;
    std::uint16_t version[4] = {};  // major, minor, build, revision
    bool has_translation = false;
    std::uint32_t translation = 0;
    bool has_description = false;
    std::string description;
};

// Reads the version section of the ELF file at path (a UTF-8 file-system path). False when the file cannot
// be read, is not an ELF file, is damaged anywhere on the way to the section (every offset and size is
// checked against the file's size), has no such section, or the section is larger than
// kMaxVersionNoteSize or holds a malformed note. True says nothing about which notes were found.
bool ReadVersionNote(const std::string& path, VersionNote* note);

}  // namespace PULIB::detail
