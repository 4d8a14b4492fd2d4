/*
 * Splits, quotes and joins command lines in narrow and wide forms through shared templates, and
 * reads the process's own arguments. Blanks separate words, double quotes group text and may open
 * mid-word, and inside quotes a doubled quote stands for one quote character; backslashes have no
 * special meaning. Quote emits only forms Split reads back as a single argument, so Join followed
 * by Split returns the same list. GetCommandLineArgs reads /proc/self/cmdline, and
 * GetCommandLineParams requotes every argument but the first into one wide string.
 */
#include "pulib/command_line.h"

#include <string>

#include "pulib/strings.h"
#include "text_file.h"

namespace PULIB {
namespace {

template <typename C>
bool IsBlank(C c) {
    return c == C(' ') || c == C('\t') || c == C('\r') || c == C('\n');
}

template <typename S>
std::vector<S> Split(const S& line) {
    using C = typename S::value_type;
    std::vector<S> args;
    S current;
    bool in_arg = false;  // an argument has started, even if it is still empty ("")
    bool quoted = false;
    for (size_t i = 0; i < line.size(); ++i) {
        const C c = line[i];
        if (quoted) {
            // Example: "say ""hi""" in quotes yields say "hi": the doubled quotes give one quote
            // each, the last lone quote closes.
            if (c == C('"')) {
                if (i + 1 < line.size() && line[i + 1] == C('"')) {
                    current.push_back(c);
                    ++i;
                } else {
                    quoted = false;
                }
            } else {
                current.push_back(c);
            }
        } else if (IsBlank(c)) {
            if (in_arg) {
                args.push_back(std::move(current));
                current.clear();
                in_arg = false;
            }
        } else {
            in_arg = true;
            // A quote may open mid-word: a"b c" becomes the single argument ab c.
            if (c == C('"')) {
                quoted = true;
            } else {
                current.push_back(c);
            }
        }
    }
    // An unclosed quote still yields the text collected so far, and "" alone yields one empty
    // argument because in_arg is already set.
    if (in_arg) {
        args.push_back(std::move(current));
    }
    return args;
}

template <typename S>
S Quote(const S& arg) {
    using C = typename S::value_type;
    // An empty argument must be quoted, or it would vanish when split again.
    bool needs = arg.empty();
    for (C c : arg) {
        needs = needs || IsBlank(c) || c == C('"');
    }
    if (!needs) {
        return arg;
    }
    S out(1, C('"'));
    for (C c : arg) {
        out.push_back(c);
        if (c == C('"')) {
            out.push_back(c);
        }
    }
    out.push_back(C('"'));
    return out;
}

template <typename S>
S Join(const std::vector<S>& args) {
    S out;
    for (size_t i = 0; i < args.size(); ++i) {
        if (i > 0) {
            out.push_back(' ');
        }
        out += Quote(args[i]);
    }
    return out;
}

}  // namespace

std::vector<std::string> SplitCommandLine(const std::string& line) {
    return Split(line);
}

std::vector<std::wstring> SplitCommandLine(const std::wstring& line) {
    return Split(line);
}

std::string QuoteCommandLineArg(const std::string& arg) {
    return Quote(arg);
}

std::wstring QuoteCommandLineArg(const std::wstring& arg) {
    return Quote(arg);
}

std::string JoinCommandLine(const std::vector<std::string>& args) {
    return Join(args);
}

std::wstring JoinCommandLine(const std::vector<std::wstring>& args) {
    return Join(args);
}

std::vector<std::string> GetCommandLineArgs() {
    std::vector<std::string> args;
    std::string raw;
    if (!detail::ReadSystemTextFile("/proc/self/cmdline", raw)) {
        return args;
    }
    // Every argument, the last included, ends with a NUL.
    size_t start = 0;
    while (start < raw.size()) {
        size_t end = raw.find('\0', start);
        // Keeps a final argument that lacks its NUL; two NULs in a row give an empty argument.
        if (end == std::string::npos) {
            end = raw.size();
        }
        args.emplace_back(raw, start, end - start);
        start = end + 1;
    }
    return args;
}

std::wstring GetCommandLineParams() {
    const std::vector<std::string> args = GetCommandLineArgs();
    std::wstring params;
    // Index 0 is the program path; each argument gets a leading space, so arguments prog and "a b"
    // give a space then "a b" in quotes.
    for (size_t i = 1; i < args.size(); ++i) {
        params += L' ';
        params += QuoteCommandLineArg(Utf8ToWide(args[i]));
    }
    return params;
}

}  // namespace PULIB
