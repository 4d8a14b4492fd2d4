/*
 * Builds the request texts from a JSON object. JoinMembers walks the members in the order
 * nlohmann::json keeps its keys and asks ValueText for each value's text. The query and sign
 * functions differ only in the separator they hand to JoinMembers. json_to_param_string has its
 * own loop, which prints every value as JSON instead of taking a text as it stands.
 */
#include "sdkutil/json_text.h"

#include <algorithm>

#include "sdkutil/url_encode.h"

namespace {

using nlohmann::json;

std::string Compact(const json& value) {
    // An indent of -1 leaves out all whitespace, and replace prints invalid UTF-8 as U+FFFD
    // instead of throwing.
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

void RemoveQuotes(std::string& text) {
    text.erase(std::remove(text.begin(), text.end(), '"'), text.end());
}

bool IsJsonObjectText(const std::string& text) {
    // With exceptions off, text that is not JSON parses to a discarded value, so is_object is
    // false and nothing throws.
    const json parsed = json::parse(text, nullptr, false);
    return parsed.is_object();
}

std::string ValueText(const json& value) {
    if (value.is_object())
        return url_encode(Compact(value));
    std::string text = value.is_string() ? value.get<std::string>() : Compact(value);
    if (IsJsonObjectText(text))
        return url_encode(text);
    RemoveQuotes(text);
    return text;
}

std::string JoinMembers(const json& object, bool skip_empty, const char* separator) {
    std::string out;
    if (!object.is_object())
        return out;
    bool first = true;
    for (const auto& [key, value] : object.items()) {
        // Only an empty text is skipped; null, 0 and {} are still written.
        if (skip_empty && value.is_string() && value.get_ref<const std::string&>().empty())
            continue;
        if (!first)
            out += separator;
        first = false;
        out += key;
        out += '=';
        out += ValueText(value);
    }
    return out;
}

}  // namespace

std::string json_to_query_string(const nlohmann::json& object, bool skip_empty) {
    return JoinMembers(object, skip_empty, "&");
}

std::string json_to_sign_string(const nlohmann::json& object, bool skip_empty) {
    return JoinMembers(object, skip_empty, "");
}

std::string json_to_param_string(const nlohmann::json& object, bool plain_objects) {
    std::string out;
    if (!object.is_object())
        return out;
    for (const auto& [key, value] : object.items()) {
        if (!out.empty())
            out += '&';
        std::string text = Compact(value);
        if (plain_objects || !value.is_object())
            RemoveQuotes(text);
        else
            text = url_encode(text);
        out += key;
        out += '=';
        out += text;
    }
    return out;
}

std::string int64_to_string(std::int64_t value) {
    return std::to_string(value);
}
