#pragma once
// Filling a text that is not the program's own, such as a language text, with arguments, without handing it
// to printf: a translation is outside-editable, and a stray directive in it must not read an argument that
// the caller did not pass. Stateless; any thread.

#include <string>
#include <vector>

namespace PULIB {

// Each "%s" of text takes the next argument in turn and "%%" gives one "%"; every other directive, a "%s"
// past the arguments included, stays as written.
std::wstring FillTextArgs(const std::wstring& text, const std::vector<std::wstring>& args);

}  // namespace PULIB
