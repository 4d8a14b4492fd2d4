#pragma once
// FuncTrace: logs "Enter Function" at level 1 when constructed and "Exit Function" when destroyed
// (also when the scope is left by an exception), both with the file, function and line given to the
// constructor. Use it through FUNC_TRACE() of timber.h as the first statement of a public method.

#include <string>

class FuncTrace {
public:
    FuncTrace(std::string file, std::string function, int line);
    ~FuncTrace();

    FuncTrace(const FuncTrace&) = delete;
    FuncTrace& operator=(const FuncTrace&) = delete;

private:
    void emit(const wchar_t* text) const;

    std::string file_;
    std::string function_;
    int line_;
};
