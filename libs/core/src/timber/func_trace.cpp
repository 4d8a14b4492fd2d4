#include "timber/func_trace.h"

#include <string>

#include "timber/forest.h"

FuncTrace::FuncTrace(std::string file, std::string function, int line)
    : file_(std::move(file)), function_(std::move(function)), line_(line) {
    emit(L"Enter Function");
}

FuncTrace::~FuncTrace() {
    try {
        emit(L"Exit Function");
    } catch (...) {
        // A destructor may run during unwinding; losing one trace line beats terminating.
    }
}

void FuncTrace::emit(const wchar_t* text) const {
    timber_log_dispatch(
        &timber::Forest::instance(),
        timber::makeLeaf(timber::Verbose, std::string(), file_, function_, std::to_string(line_)), L"%s",
        text);
}
