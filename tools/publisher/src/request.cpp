/*
 * Provides case-insensitive string ordering, plus lookups of a request's headers and query
 * parameters that give an empty string when the name is absent.
 */
#include "publisher/request.h"

#include <algorithm>
#include <cctype>

namespace publisher {

// Compares byte by byte through tolower on unsigned char, so "Content-Type" and "content-type" are
// equivalent and neither orders before the other.
bool CaseLess::operator()(const std::string& a, const std::string& b) const {
    return std::lexicographical_compare(
        a.begin(), a.end(), b.begin(), b.end(),
        [](unsigned char x, unsigned char y) { return std::tolower(x) < std::tolower(y); });
}

// An absent header and an empty one both give an empty string; HasHeader tells them apart.
std::string Request::Header(std::string_view name) const {
    auto it = headers.find(std::string(name));
    return it == headers.end() ? std::string() : it->second;
}

bool Request::HasHeader(std::string_view name) const {
    return headers.find(std::string(name)) != headers.end();
}

std::string Request::Param(std::string_view name) const {
    auto it = params.find(std::string(name));
    return it == params.end() ? std::string() : it->second;
}

}  // namespace publisher
