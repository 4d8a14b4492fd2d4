#pragma once
// One-string command lines and argument vectors.
//
// Programs are started with an argument vector and never through a shell. Where a caller holds its
// parameters as one text (the game's and the updater's command lines), the text is split by this rule,
// and only by it:
//
//   1. Blanks (space, tab, CR, LF) outside quotes separate arguments; runs of blanks count as one, and
//      blanks at either end are ignored.
//   2. A double quote outside quotes opens a quoted stretch and is dropped; inside a quoted stretch,
//      blanks belong to the argument, two double quotes in a row give one literal double quote, and a
//      single double quote closes the stretch and is dropped. Quoted stretches may stand anywhere in an
//      argument: --game_path="/home/u/My Games" gives --game_path=/home/u/My Games.
//   3. An argument that consists of quotes only ("") is an empty argument.
//   4. A quoted stretch left open at the end runs to the end of the text.
//   5. Backslashes and every other character are ordinary: 'C:\a\' stays 'C:\a\'.
//
// QuoteCommandLineArg produces the form this rule reads back: an argument that is empty or holds a blank
// or a double quote is wrapped in double quotes with each inner double quote doubled; any other argument
// is left as it is. So SplitCommandLine(JoinCommandLine(args)) == args for every args.
//
// Contract: stateless, any thread, no logging, no exceptions.

#include <string>
#include <vector>

namespace PULIB {

std::vector<std::string> SplitCommandLine(const std::string& line);
std::vector<std::wstring> SplitCommandLine(const std::wstring& line);

std::string QuoteCommandLineArg(const std::string& arg);
std::wstring QuoteCommandLineArg(const std::wstring& arg);

// The arguments quoted as needed, joined by one blank.
std::string JoinCommandLine(const std::vector<std::string>& args);
std::wstring JoinCommandLine(const std::vector<std::wstring>& args);

// The running program's arguments as it received them, the program itself first (from
// /proc/self/cmdline); empty when they cannot be read.
std::vector<std::string> GetCommandLineArgs();

// The running program's arguments after the first, each preceded by one blank and quoted as needed
// (' -a "/home/u/My Games"'), so that SplitCommandLine gives them back intact; empty when there are none.
std::wstring GetCommandLineParams();

}  // namespace PULIB
