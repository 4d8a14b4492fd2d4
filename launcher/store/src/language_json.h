#pragma once
// The language list form shared by init.dat's "language_list" and lang.dat's "list": an array of objects,
// each string member one language (member name = code, value = display name).

#include <json/value.h>

#include "store/language_item.h"

// Appends, for each object of list in array order, each string member in ascending byte order of its
// name, converted to wide text; no capacity or duplicate check. Other elements and members are skipped,
// and so, with a warning, is a member whose name or value is not valid UTF-8. list is an array.
void AppendLanguageItems(const Json::Value& list, LanguageList& out);
