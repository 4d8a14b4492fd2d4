#pragma once
// The temporary files that a placement of game files killed before its renames left beside them, and their
// removal by the next run of that placement (the file operations and the patch merge of CGameVerOperator).

#include <filesystem>
#include <functional>
#include <string_view>
#include <vector>

namespace um::detail {

// Whether name (a file name) is a temporary file that the caller's placement makes for the file named
// target_name in the same folder. Asked only for names that start with target_name + ".tmp".
using IsOwnTemporary = std::function<bool(std::string_view name, std::string_view target_name)>;

// Removes, in the folder of each target, every file that own() answers true for with that target's name,
// each logged as "[op:<kind>]:removed the temporary file of an interrupted <what>: <path>". Never a file
// whose name is one of the targets' own, never a folder, never another name; a name a symbolic link stands
// at is removed as a link. Failures are logged.
void RemovePlacementTemporaries(const std::vector<std::filesystem::path>& targets, const IsOwnTemporary& own,
                                const char* kind, const char* what);

}  // namespace um::detail
