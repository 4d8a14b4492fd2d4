#include "n11/any.h"

#include <cxxabi.h>

#include <cstdlib>
#include <iostream>
#include <string>

#include "timber/timber.h"

namespace n11 {
namespace {

// The readable C++ name of a type ("std::shared_ptr<Foo>"), the compiler's name when it cannot be made.
std::string typeName(const char* mangled) {
    int status = 0;
    char* readable = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    std::string name = status == 0 && readable ? readable : mangled;
    std::free(readable);
    return name;
}

}  // namespace

void Any::failCast(const std::type_info& wanted, std::type_index held) {
    const std::string wantedName = typeName(wanted.name());
    const std::string heldName = typeName(held.name());
    std::cout << "can not cast " << wantedName << " to " << heldName << std::endl;
    TLOGE("can not cast %s to %s", wantedName.c_str(), heldName.c_str());
    throw std::bad_cast();
}

}  // namespace n11
