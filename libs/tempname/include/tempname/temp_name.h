#pragma once
// The names of the temporary files that the launcher's own placements make beside a file they replace in a
// folder that is not the launcher's (a game's folder, a player's kept files): the atomic copy
// (PULIB::CopyFileAtomically) and the patch tool (tools/hpatchz). A clean-up there tells what a killed copy
// or tool left by these names alone, so each is a form that no one but its maker uses, and the maker and the
// clean-up compute it by the one rule below.
//
// A temporary of the file named T is "<stem><mark><random>": the form's mark, then random_length characters
// of the form's alphabet. The stem is T itself when the whole name fits in kNameMax bytes. When it would not,
// the stem is T cut to fit (before a byte that continues a UTF-8 character, so a name that was valid text
// stays so) followed by "~" and eight hexadecimal digits (0-9 a-f) of the FNV-1a hash of all of T's bytes:
// every name up to kNameMax bytes has a temporary that fits, and two long names that begin alike still have
// stems of their own (only a clash of their hashes gives them one stem), so the clean-up of one never takes
// the other's. For a given T there is exactly one stem; the rule never changes, since a later launcher
// removes what an earlier one left.
//
// Names are bytes (UTF-8 as the system takes them), without folder. The functions keep no state, may run
// on any thread and never throw beyond std::bad_alloc.

#include <cstddef>
#include <string>
#include <string_view>

namespace tempname {

// The longest file name the game folders' file systems take (NAME_MAX of Linux).
inline constexpr std::size_t kNameMax = 255;

struct Form {
    std::string_view mark;  // begins with "."
    std::size_t random_length;
    std::string_view alphabet;  // the characters the random part is made of
};

// The atomic copy's: ".vantor-copy-" and eight characters of 0-9 a-z. Not ".tmp-": the copy places files
// among other people's, whose names it cannot vouch for.
inline constexpr Form kCopy{".vantor-copy-", 8, "0123456789abcdefghijklmnopqrstuvwxyz"};
// The patch tool's, beside its output: ".vantor-patch-" and mkostemp's six characters of A-Z a-z 0-9.
inline constexpr Form kPatchTool{".vantor-patch-", 6,
                                 "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"};

// The stem of the temporaries of the file named target_name.
std::string Stem(std::string_view target_name, const Form& form);

// The path of a new temporary of the file at path, up to its random part: path's folder part as it is,
// then the stem of its name and the mark. The caller appends form.random_length characters (random ones
// of the alphabet, or mkostemp's "XXXXXX").
std::string PathBeforeRandom(std::string_view path, const Form& form);

// Whether name is a temporary of the file named target_name in form: the stem of target_name (and no
// other), the mark, and exactly random_length characters of the alphabet. Never for an empty target_name.
bool IsTempName(std::string_view name, std::string_view target_name, const Form& form);

}  // namespace tempname
