#pragma once
// Texts made from a JSON object for the SDK requests: query and form texts, the canonical text that is
// signed, and decimal numbers.
//
// Every function walks the members of an object in ascending byte order of their names and writes each
// as name "=" value text. A value's text (query and sign texts):
//   - a text value is taken as it stands; any other value is printed as compact JSON;
//   - an object value, and a text value that is itself a JSON object, is printed compactly and
//     percent-encoded (url_encode);
//   - any other value text loses every double-quote character.
// Nothing else is percent-encoded: a caller that puts outside text into a form encodes it first.
//
//   json_to_query_string({"b":"x y","a":1,"c":""}, true)   -> a=1&b=x y
//   json_to_sign_string({"b":"x","a":1}, true)             -> a=1b=x
//   json_to_param_string({"a":"q\"","o":{"k":1}}, false)   -> a=q\&o=%7B%22k%22%3A1%7D
//
// Stateless free functions; any thread; they neither log nor throw (bytes that are not UTF-8 are
// printed as U+FFFD). A value that is not an object gives the empty text.

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

// Members joined by "&". With skip_empty, a member whose value is an empty text is left out.
std::string json_to_query_string(const nlohmann::json& object, bool skip_empty);

// The canonical text of request signing: the same members and value texts as json_to_query_string,
// joined with nothing in between.
std::string json_to_sign_string(const nlohmann::json& object, bool skip_empty);

// Members joined by "&", each value printed as JSON (a text keeps its escapes). With plain_objects, or
// for any value that is not an object, every double-quote character is removed; otherwise an object's
// JSON is percent-encoded. Empty texts are kept ("k=").
std::string json_to_param_string(const nlohmann::json& object, bool plain_objects);

// Decimal digits, with a leading "-" for a negative value.
std::string int64_to_string(std::int64_t value);
