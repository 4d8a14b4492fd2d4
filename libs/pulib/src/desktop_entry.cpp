/*
 * Builds and reads freedesktop Desktop Entry text. An Exec command is assembled from a program and
 * argument words, quoting words that contain reserved characters and doubling each percent;
 * DesktopExecValue then escapes backslashes once more for the key=value string level.
 * DesktopEntryText writes a [Desktop Entry] group from key/value pairs and refuses any pair that
 * would not fit on one line. ParseDesktopEntry reverses the string escapes for the keys of that
 * group, SplitDesktopExec turns an Exec value back into words without field codes, and
 * SetDesktopEntryValue edits one key while keeping all other lines.
 */
#include "pulib/desktop_entry.h"

#include <sstream>
#include <string_view>

#include "pulib/command_line.h"
#include "pulib/strings.h"

namespace PULIB {
namespace {

constexpr char kGroup[] = "[Desktop Entry]";

// Characters that make the Desktop Entry format require an argument to be quoted.
bool IsReserved(char c) {
    // The list holds blanks, quotes, backslash, redirection, pipe, glob and grouping characters.
    return std::string_view(" \t\n\"'\\><~|&;$*?#()`").find(c) != std::string_view::npos;
}

// Inside quotes, these four take a backslash.
bool IsQuotedEscape(char c) {
    return c == '"' || c == '`' || c == '$' || c == '\\';
}

// Example: a$b becomes a\$b wrapped in double quotes.
std::string QuoteArgument(const std::string& word) {
    std::string quoted = "\"";
    for (char c : word) {
        if (IsQuotedEscape(c))
            quoted.push_back('\\');
        quoted.push_back(c);
    }
    return quoted + "\"";
}

// Run after quoting so a literal percent is not read as a field code: 50% becomes 50%%.
std::string DoublePercent(const std::string& text) {
    std::string out;
    for (char c : text) {
        out.push_back(c);
        if (c == '%')
            out.push_back('%');
    }
    return out;
}

// Only backslash needs escaping here, because control characters never reach this point.
std::string EscapeString(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\\')
            out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

// A backslash at the very end is kept; unknown escapes keep their backslash, so \q stays \q, while
// \\s gives \s.
std::string UnescapeString(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out.push_back(text[i]);
            continue;
        }
        const char next = text[++i];
        switch (next) {
            case 's':
                out.push_back(' ');
                break;
            case 'n':
                out.push_back('\n');
                break;
            case 't':
                out.push_back('\t');
                break;
            case 'r':
                out.push_back('\r');
                break;
            case '\\':
                out.push_back('\\');
                break;
            default:
                out.push_back('\\');
                out.push_back(next);
        }
    }
    return out;
}

// "%%" gives "%"; other field codes ("%f", "%U", ...) are dropped.
std::string ExpandFieldCodes(const std::string& word) {
    std::string out;
    for (size_t i = 0; i < word.size(); ++i) {
        if (word[i] != '%') {
            out.push_back(word[i]);
        } else if (i + 1 < word.size()) {
            if (word[++i] == '%')
                out.push_back('%');
        }
    }
    return out;
}

// The key must be non-empty without '=', '[' or space, and neither part may hold a control
// character such as a newline, which would split the line.
bool IsWritableKey(const std::string& key, const std::string& value) {
    return !key.empty() && key.find_first_of("=[ ") == std::string::npos && !HasControlCharacter(key) &&
           !HasControlCharacter(value);
}

std::string KeyLine(const std::string& key, const std::string& value) {
    return key + "=" + EscapeString(value);
}

// The key of a "key=value" line, blanks around it dropped; empty for other lines.
std::string LineKey(const std::string& line) {
    // Lines without '=' and '#' comment lines give an empty key; "  Name = x" gives "Name".
    const size_t eq = line.find('=');
    if (eq == std::string::npos || line.empty() || line.front() == '#')
        return {};
    return TrimCopy(line.substr(0, eq));
}

}  // namespace

bool HasControlCharacter(const std::wstring& text) {
    for (wchar_t c : text) {
        if (c < 0x20 || c == 0x7F)
            return true;
    }
    return false;
}

bool HasControlCharacter(const std::string& text) {
    for (char c : text) {
        // The cast keeps UTF-8 bytes of 0x80 and up from being negative and counting as control
        // characters.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return true;
    }
    return false;
}

bool DesktopExecCommand(const std::wstring& program, const std::wstring& arguments, std::string& out) {
    if (program.empty() || HasControlCharacter(program) || HasControlCharacter(arguments))
        return false;
    // The program is always quoted, so a path with spaces stays one word.
    std::string command = DoublePercent(QuoteArgument(WideToUtf8(program)));
    for (const std::string& word : SplitCommandLine(WideToUtf8(arguments))) {
        // An empty word is forced into quotes so it survives as an empty argument.
        bool reserved = word.empty();
        for (char c : word)
            reserved = reserved || IsReserved(c);
        command += " " + DoublePercent(reserved ? QuoteArgument(word) : word);
    }
    out = command;
    return true;
}

bool DesktopExecValue(const std::wstring& program, const std::wstring& arguments, std::string& out) {
    std::string command;
    if (!DesktopExecCommand(program, arguments, command))
        return false;
    out = EscapeString(command);
    return true;
}

std::vector<std::string> SplitDesktopExec(const std::string& command) {
    std::vector<std::string> words;
    std::string word;
    bool in_word = false;
    bool had_quotes = false;  // "" is an empty argument, a lone field code is no argument
    bool quoted = false;
    const auto finish = [&] {
        std::string expanded = ExpandFieldCodes(word);
        // A bare %f gives no word at all, while "%f" gives one empty word.
        if (had_quotes || !expanded.empty())
            words.push_back(std::move(expanded));
        word.clear();
        in_word = had_quotes = false;
    };
    for (size_t i = 0; i < command.size(); ++i) {
        const char c = command[i];
        if (quoted) {
            // Inside quotes a backslash escapes only the four characters IsQuotedEscape names;
            // before anything else it is literal.
            if (c == '\\' && i + 1 < command.size() && IsQuotedEscape(command[i + 1]))
                word.push_back(command[++i]);
            else if (c == '"')
                quoted = false;
            else
                word.push_back(c);
        } else if (c == ' ' || c == '\t' || c == '\n') {
            if (in_word)
                finish();
        } else {
            in_word = true;
            if (c == '"')
                quoted = had_quotes = true;
            else
                word.push_back(c);
        }
    }
    if (in_word)
        finish();
    return words;
}

bool DesktopEntryText(const DesktopEntryKeys& keys, std::string& out) {
    std::string text = std::string(kGroup) + "\n";
    for (const auto& [key, value] : keys) {
        if (!IsWritableKey(key, value))
            return false;
        text += KeyLine(key, value) + "\n";
    }
    out = std::move(text);
    return true;
}

DesktopEntryKeys ParseDesktopEntry(const std::string& text) {
    DesktopEntryKeys keys;
    std::istringstream lines(text);
    std::string line;
    bool in_entry = false;
    while (std::getline(lines, line)) {
        // Tolerates CRLF files.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty() && line.front() == '[') {
            // Any other group heading ends the entry; every later [Desktop Entry] group is read
            // too, and duplicate keys stay in order.
            in_entry = line == kGroup;
            continue;
        }
        const std::string key = LineKey(line);
        if (in_entry && !key.empty())
            keys.emplace_back(key, UnescapeString(TrimCopy(line.substr(line.find('=') + 1))));
    }
    return keys;
}

// Replaces the first matching key of any [Desktop Entry] group, or inserts the key right after the
// first such heading; with no such heading, empty text included, text stays unchanged and false is
// returned.
bool SetDesktopEntryValue(std::string& text, const std::string& key, const std::string& value) {
    if (!IsWritableKey(key, value))
        return false;
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(std::move(line));
    size_t heading = lines.size();
    size_t found = lines.size();
    bool in_entry = false;
    for (size_t i = 0; i < lines.size() && found == lines.size(); ++i) {
        std::string line = lines[i];
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty() && line.front() == '[') {
            in_entry = line == kGroup;
            if (in_entry && heading == lines.size())
                heading = i;
        } else if (in_entry && LineKey(line) == key) {
            found = i;
        }
    }
    if (heading == lines.size())
        return false;
    // The replaced line is rewritten as key=value, dropping its old spacing; other lines keep
    // their original bytes, and every line is ended with a newline on output.
    if (found != lines.size())
        lines[found] = KeyLine(key, value);
    else
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(heading) + 1, KeyLine(key, value));
    std::string out;
    for (const std::string& line : lines)
        out += line + "\n";
    text = std::move(out);
    return true;
}

// The first match wins; a missing key and an empty value both return empty.
std::string DesktopEntryValue(const DesktopEntryKeys& keys, const std::string& key) {
    for (const auto& [name, value] : keys) {
        if (name == key)
            return value;
    }
    return {};
}

}  // namespace PULIB
