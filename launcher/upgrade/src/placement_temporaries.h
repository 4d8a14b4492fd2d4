#pragma once
// The temporary files that a placement of game files killed before its renames left beside them, and their
// removal by the next run of that placement (the file operations and the patch merge of CGameVerOperator).

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "tempname/temp_name.h"

namespace um::detail {

// A temporary file that the caller's placement makes in the folder of a file it places, named T: a
// temporary of the file named T + suffix in form (tempname/temp_name.h, whose rule finds a long name's
// short form too). The copy's is (tempname::kCopy, ""), the patch tool's beside the merge's output
// (tempname::kPatchTool, ".tmp").
struct OwnTemporary {
    const tempname::Form& form;
    std::string_view suffix;
};

// The game's file lists (ver.dat) that name what a clean-up never removes, and the game folder their
// record paths are joined onto (PULIB::JoinUntrustedPath, as the operations join them). An empty path is
// a list not known, and is left out; a list that is not there is an empty one.
struct GameLists {
    std::wstring game_dir;
    std::vector<std::wstring> paths;
};

// The lists of the game in game_dir: its installed ver.dat, then others.
GameLists InstalledListAnd(const std::wstring& game_dir, std::vector<std::wstring> others);

// Removes, in the folder of each target, every file that is one of the own temporaries of that target,
// each logged as "[op:<kind>]:removed the temporary file of an interrupted <what>: <path>". Never a file
// whose name is one of the targets' own, never a folder, never another name; a name a symbolic link stands
// at is removed as a link. Never a path that a record of one of the lists names (logged as kept); when a
// list is there but cannot be read, or there is no game folder to join the records onto, nothing at all is
// removed (logged), since what it names is not known. The lists are read through the upgrade stores
// (UpgradeStores::LoadGameVerData), and only when there is something to remove. Failures are logged.
void RemovePlacementTemporaries(const std::vector<std::filesystem::path>& targets, const GameLists& lists,
                                const std::vector<OwnTemporary>& own, const char* kind, const char* what);

}  // namespace um::detail
