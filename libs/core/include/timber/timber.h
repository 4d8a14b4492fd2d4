#pragma once
// timber: the logging front end. Include this header to log.
//
//   TLOGI("downloaded %s in %d ms", url.c_str(), ms);   // narrow: UTF-8, printf rules, checked by -Wformat
//   TLOGE(L"cannot open %s", path.c_str());             // wide: "%s" takes a WIDE string (Windows rules)
//   TLOG(level, "...", ...);                            // any level; TLOGV/D/I/W/E/F/A for 1-7
//
//   void CFoo::Start() {
//       FUNC_TRACE();   // logs "Enter Function" now and "Exit Function" at scope exit, level 1
//       ...
//   }
//
// Each call records the source file's base name (computed at compile time from __FILE__, "/" or "\"),
// the qualified function name ("ns::Class::method", computed at compile time) and the line, then hands
// the formatted message to every tree planted in timber::Forest::instance(). Levels: 1 verbose, 2 debug,
// 3 info, 4 warn, 5 error, 6 fatal, 7 assert. Messages are cut at 102399 narrow / 102400 wide characters.
// Arguments are always evaluated. Any thread may log; see forest.h for the locking contract.
// The format is always a literal of ours: outside text goes in as an argument, TLOGI("%s", text.c_str()).
//
// A written line looks like:
//   2024-03-05 14:02:01.123 [4711] [4712] [I] [timber] [task_queue.cpp:88] [n11::tq::TaskQueue::add] text
//
// Tests check log lines with timber::ScopedMemoryTree (memory_tree.h).

#include <cstddef>
#include <string_view>
#include <type_traits>

#include "timber/forest.h"
#include "timber/func_trace.h"
#include "timber/leaf.h"
#include "timber/tree.h"

namespace timber::detail {

constexpr bool isIdentifierChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

struct NameRange {
    std::size_t begin;
    std::size_t end;
};

// The qualified name inside a GCC/Clang __PRETTY_FUNCTION__ text such as
// "static std::vector<int> ns::Foo<T>::bar(int) const [with T = int]": drops the return type, the
// parameters, the qualifiers and the template argument list.
constexpr NameRange qualifiedNameRange(std::string_view pretty) {
    const std::size_t with = pretty.find(" [with ");
    if (with != std::string_view::npos)
        pretty = pretty.substr(0, with);
    std::size_t end = pretty.size();
    const std::size_t close = pretty.rfind(')');
    if (close != std::string_view::npos) {
        int depth = 0;
        for (std::size_t i = close + 1; i-- > 0;) {
            if (pretty[i] == ')')
                ++depth;
            if (pretty[i] == '(' && --depth == 0) {
                end = i;
                break;
            }
        }
    }
    // Operators ("operator<", "operator()", "operator bool") keep everything after the keyword.
    std::size_t scan_from = end;
    const std::size_t op = pretty.substr(0, end).rfind("operator");
    if (op != std::string_view::npos && (op == 0 || pretty[op - 1] == ':' || pretty[op - 1] == ' ') &&
        (op + 8 == end || !isIdentifierChar(pretty[op + 8]))) {
        scan_from = op;
    }
    int angle = 0, paren = 0;
    std::size_t begin = scan_from;
    while (begin > 0) {
        const char c = pretty[begin - 1];
        if (c == '>')
            ++angle;
        if (c == '<')
            --angle;
        if (c == ')')
            ++paren;
        if (c == '(')
            --paren;
        if (c == ' ' && angle <= 0 && paren <= 0)
            break;
        --begin;
    }
    return {begin, end};
}

// A fixed-size copy of the qualified name, built at compile time. Inside a lambda the name is the
// enclosing function's followed by "::<lambda>".
template <std::size_t N>
struct FunctionName {
    char text[N + 16] = {};

    constexpr FunctionName(const char (&pretty)[N]) {
        std::string_view view(pretty, N - 1);
        std::string_view suffix;
        const std::size_t lambda = view.find("::<lambda");
        if (lambda != std::string_view::npos) {
            view = view.substr(0, lambda);
            suffix = "::<lambda>";
        }
        const NameRange range = qualifiedNameRange(view);
        std::size_t n = 0;
        for (std::size_t i = range.begin; i < range.end; ++i)
            text[n++] = view[i];
        for (char c : suffix)
            text[n++] = c;
        text[n] = '\0';
    }
    constexpr const char* c_str() const { return text; }
};

}  // namespace timber::detail

#define TIMBER_STRINGIFY_(x) #x
#define TIMBER_STRINGIFY(x) TIMBER_STRINGIFY_(x)

// Base name of the current source file, as a compile-time constant pointer into __FILE__.
#define TIMBER_FILE_NAME \
    (__FILE__ + std::integral_constant<std::size_t, ::timber::fileBaseNameOffset(__FILE__)>::value)

// Logs at any level; the format is narrow (char) or wide (wchar_t).
#define TLOG(level, ...)                                                                                \
    do {                                                                                                \
        static constexpr ::timber::detail::FunctionName timber_function_{__PRETTY_FUNCTION__};          \
        ::timber_log_dispatch(&::timber::Forest::instance(),                                            \
                              ::timber::makeLeaf((level), std::string(), TIMBER_FILE_NAME,              \
                                                 timber_function_.c_str(), TIMBER_STRINGIFY(__LINE__)), \
                              __VA_ARGS__);                                                             \
    } while (0)

#define TLOGV(...) TLOG(::timber::Verbose, __VA_ARGS__)
#define TLOGD(...) TLOG(::timber::Debug, __VA_ARGS__)
#define TLOGI(...) TLOG(::timber::Info, __VA_ARGS__)
#define TLOGW(...) TLOG(::timber::Warn, __VA_ARGS__)
#define TLOGE(...) TLOG(::timber::Error, __VA_ARGS__)
#define TLOGF(...) TLOG(::timber::Fatal, __VA_ARGS__)
#define TLOGA(...) TLOG(::timber::Assert, __VA_ARGS__)

// Traces the enclosing scope: "Enter Function" now, "Exit Function" when the scope ends. The file is
// __FILE__ as the build passes it (relative to the source root), not cut to its base name.
#define FUNC_TRACE()                                                                             \
    static constexpr ::timber::detail::FunctionName timber_trace_function_{__PRETTY_FUNCTION__}; \
    ::FuncTrace timber_func_trace_(__FILE__, timber_trace_function_.c_str(), __LINE__)
