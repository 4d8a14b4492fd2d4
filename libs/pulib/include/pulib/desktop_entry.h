#pragma once
// Desktop Entry files (the freedesktop.org format of ".desktop" files): what the auto-start entries and
// the shortcuts write, and how the shortcuts are read back.
//
// Only the "[Desktop Entry]" group is written and read. Values are escaped as the format's strings
// ("\" doubled; "\s", "\n", "\t", "\r" and "\\" undone when reading). A key or value holding a line
// feed or any other control character would start a key of its own, so it is refused and nothing is
// produced.
//
// The functions keep no state, may run on any thread, never log and never throw.

#include <string>
#include <utility>
#include <vector>

namespace PULIB {

using DesktopEntryKeys = std::vector<std::pair<std::string, std::string>>;

// Whether a text has a character below 0x20 or 0x7F.
bool HasControlCharacter(const std::wstring& text);
bool HasControlCharacter(const std::string& text);

// The command of an Exec key before string escaping: the program path quoted, then the arguments split
// by the rule of command_line.h, each quoted when it holds a character the format reserves, "%"
// doubled. False for an empty program or texts with control characters.
bool DesktopExecCommand(const std::wstring& program, const std::wstring& arguments, std::string& out);
// The Exec value as it stands in the file: DesktopExecCommand escaped as a string.
bool DesktopExecValue(const std::wstring& program, const std::wstring& arguments, std::string& out);
// The program and arguments of an Exec command (a parsed value, string escapes undone) as
// DesktopExecCommand writes it, also accepting unquoted words and other quoting that the format allows;
// "%%" gives "%", field codes such as "%f" are dropped. Empty for an empty command.
std::vector<std::string> SplitDesktopExec(const std::string& command);

// "[Desktop Entry]" and one "key=value" line per entry, values escaped as strings. False, with out
// untouched, when a key is empty or holds "=", "[" or a blank, or a key or value holds a control
// character.
bool DesktopEntryText(const DesktopEntryKeys& keys, std::string& out);
// The keys of the "[Desktop Entry]" group in file order, values with their string escapes undone.
// Lines outside that group, comments and lines without "=" are skipped; blanks around "=" are dropped.
DesktopEntryKeys ParseDesktopEntry(const std::string& text);
// Sets key to value in the "[Desktop Entry]" group of a file's text: its first line of that key is
// replaced, or a line is added after the group's heading. Every other line, group and comment stays as
// it was. False, with text untouched, when the text has no such group or the key or value is refused
// as by DesktopEntryText.
bool SetDesktopEntryValue(std::string& text, const std::string& key, const std::string& value);
// The value of key in parsed keys; empty when it is missing.
std::string DesktopEntryValue(const DesktopEntryKeys& keys, const std::string& key);

}  // namespace PULIB
