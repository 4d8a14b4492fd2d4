#pragma once
// The launcher installer's payload: the new program files as one compressed archive carried at the end of
// the installer's own file, followed by a trailer: the archive's size (8 bytes, little endian) and the
// marker "VNTRPAY1".
//
//   launcher_setup::MakeInstaller(setup_program, folder, out, &error);   // a program + folder's files
//   launcher_setup::ReadPayload(own_file, archive_out, &error);          // the installer at run time
//
// MakeInstaller packs the files of folder (the program folder's layout: vantorLauncher, resource/...) into
// a 7z archive and writes setup_program's bytes, the archive and the trailer to out (mode 0755), through a
// temp file renamed at the end; with store_only the archive's entries are stored, not compressed (as fast
// as a copy: for the large sanitizer builds that tests pack again and again). ReadPayload copies the archive
// out of an installer, checking that the trailer is there and that the size it gives fits in the file (a cut
// download fails here).
//
// Threads: any; nothing here logs: failures come back with a text.

#include <string>

namespace launcher_setup {

inline constexpr char kPayloadMarker[] = "VNTRPAY1";
inline constexpr char kPayloadRoot[] = "payload";

bool MakeInstaller(const std::string& setup_program, const std::string& folder, const std::string& out,
                   std::string* error, bool store_only = false);
bool ReadPayload(const std::string& installer, const std::string& archive_out, std::string* error);

}  // namespace launcher_setup
