#include "httpmgr/redact.h"

#include <algorithm>
#include <array>
#include <exception>
#include <stdexcept>
#include <string_view>

#include "json/njson.h"
#include "pulib/strings.h"
#include "pulib/url.h"

namespace httpmgr {
namespace {

constexpr std::array<std::string_view, 6> kSecretMarks = {"key",   "sign",     "secret",
                                                          "token", "password", "authorization"};

// Query and form texts: "name=value" pairs joined by "&"; a pair without "=" is kept as it stands.
std::string RedactPairs(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    std::size_t start = 0;
    while (true) {
        const std::size_t end = std::min(text.find('&', start), text.size());
        const std::string_view pair(text.data() + start, end - start);
        const std::size_t equals = pair.find('=');
        if (equals != std::string_view::npos &&
            IsSecretName(PULIB::UrlDecode(std::string(pair.substr(0, equals))))) {
            out.append(pair.substr(0, equals + 1));
            out.append(kRedacted);
        } else {
            out.append(pair);
        }
        if (end == text.size())
            break;
        out.push_back('&');
        start = end + 1;
    }
    return out;
}

// The end of the JSON string literal that opens at text[open] (one past its closing quote, or the end of
// the text for an unterminated literal).
std::size_t StringLiteralEnd(const std::string& text, std::size_t open) {
    for (std::size_t i = open + 1; i < text.size(); ++i) {
        if (text[i] == '\\')
            ++i;
        else if (text[i] == '"')
            return i + 1;
    }
    return text.size();
}

// Finds "name": value members in any text and writes the value of each secret one as "***".
std::string RedactJsonMembers(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] != '"') {
            out.push_back(text[i++]);
            continue;
        }
        const std::size_t name_end = StringLiteralEnd(text, i);
        const std::string name = text.substr(i + 1, name_end > i + 1 ? name_end - i - 2 : 0);
        std::size_t k = text.find_first_not_of(" \t\r\n", name_end);
        if (k == std::string::npos || text[k] != ':' || !IsSecretName(name)) {
            out.append(text, i, name_end - i);
            i = name_end;
            continue;
        }
        k = std::min(text.find_first_not_of(" \t\r\n", k + 1), text.size());
        out.append(text, i, k - i);
        out.append("\"").append(kRedacted).append("\"");
        if (k < text.size() && text[k] == '"') {
            i = StringLiteralEnd(text, k);
        } else {
            i = std::min(text.find_first_of(",}]", k), text.size());
        }
    }
    return out;
}

}  // namespace

bool IsSecretName(const std::string& name) {
    const std::string lower = PULIB::ToLowerCopy(name);
    for (const std::string_view mark : kSecretMarks) {
        if (lower.find(mark) != std::string::npos)
            return true;
    }
    return false;
}

std::string RedactField(const std::string& name, const std::string& value) {
    return IsSecretName(name) ? std::string(kRedacted) : value;
}

nlohmann::json RedactJson(const nlohmann::json& value) {
    if (value.is_object()) {
        nlohmann::json out = nlohmann::json::object();
        for (const auto& [name, member] : value.items())
            out[name] = IsSecretName(name) ? nlohmann::json(kRedacted) : RedactJson(member);
        return out;
    }
    if (value.is_array()) {
        nlohmann::json out = nlohmann::json::array();
        for (const auto& element : value)
            out.push_back(RedactJson(element));
        return out;
    }
    return value;
}

std::string RedactText(const std::string& text) {
    try {
        const std::size_t first = text.find_first_not_of(" \t\r\n");
        if (first != std::string::npos && (text[first] == '{' || text[first] == '[') &&
            nlohmann::json::accept(text)) {
            try {
                return RedactJson(nlohmann::json::parse(text, json_depth_limit()))
                    .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
            } catch (const std::length_error&) {
                // Nested too deeply to be walked: scanned below like text that is not JSON.
            }
        }
        // Not JSON as a whole (a cut answer, JSON inside other text, JSON nested too deeply): its members
        // are still found.
        const std::string scanned = RedactJsonMembers(text);
        const std::size_t question = scanned.find('?');
        if (question == std::string::npos)
            return RedactPairs(scanned);
        return scanned.substr(0, question + 1) + RedactPairs(scanned.substr(question + 1));
    } catch (const std::exception&) {
        // Only allocation can fail here now; a line that cannot be checked is not written as it stands.
        return kRedacted;
    }
}

}  // namespace httpmgr
