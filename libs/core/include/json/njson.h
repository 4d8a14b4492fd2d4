#pragma once
// JSON conversions of data models that answer with a bool instead of throwing.
//
// A model is any type with to_json(json&, const T&) and from_json(const json&, T&) found by argument-
// dependent lookup (or any type nlohmann-json converts itself). The JSON library's exceptions are caught
// and logged at level 5 with their text; nothing is thrown to the caller. Objects are written with their
// keys in ascending byte order, compactly, with non-ASCII text as raw UTF-8; a text that is not valid
// UTF-8 makes serialisation fail instead of being passed on.
//
//   Settings s;
//   if (!model_from_jsonstr(text, s)) ...           // text is not JSON at all (no log line)
//   std::string out;
//   model_to_jsonstr(out, s);
//
// Outside text (server answers, files) that nests deeper than kMaxJsonDepth is refused like text that is
// not JSON: copying, printing and walking a value recurse once per level, so a deeper document would end the
// process on a stack overflow long after it was parsed.
//
// The functions live in an unnamed namespace: each source file that includes this header has its own
// instances. They keep no state and may run on any thread.

#include <exception>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "timber/timber.h"

namespace {

inline constexpr int kMaxJsonDepth = 512;

// A callback for nlohmann::json::parse that throws std::length_error at the first object or array nested
// deeper than kMaxJsonDepth, for the parses of outside text that do not go through the helpers below.
inline nlohmann::json::parser_callback_t json_depth_limit() {
    return [](int depth, nlohmann::json::parse_event_t event, nlohmann::json&) {
        if (depth >= kMaxJsonDepth && (event == nlohmann::json::parse_event_t::object_start ||
                                       event == nlohmann::json::parse_event_t::array_start)) {
            throw std::length_error("JSON text nests deeper than " + std::to_string(kMaxJsonDepth) +
                                    " levels");
        }
        return true;
    };
}

// One linear pass over text: kJsonOk when it is JSON (comments are not) nesting at most kMaxJsonDepth
// levels, else kJsonInvalid or kJsonTooDeep. The parses below then run without a callback: the callback
// form of nlohmann::json::parse scans the enclosing array at the end of every element (json 3.11), which
// makes a list of many objects cost quadratic time.
enum JsonCheck { kJsonOk, kJsonInvalid, kJsonTooDeep };

class JsonDepthSax : public nlohmann::json_sax<nlohmann::json> {
public:
    bool too_deep = false;

    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override { return Enter(); }
    bool key(string_t&) override { return true; }
    bool end_object() override { return Leave(); }
    bool start_array(std::size_t) override { return Enter(); }
    bool end_array() override { return Leave(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

private:
    bool Enter() {
        if (depth_ >= kMaxJsonDepth) {
            too_deep = true;
            return false;
        }
        ++depth_;
        return true;
    }
    bool Leave() {
        --depth_;
        return true;
    }
    int depth_ = 0;
};

inline JsonCheck json_check(const std::string& text) {
    JsonDepthSax sax;
    if (nlohmann::json::sax_parse(text, &sax, nlohmann::json::input_format_t::json, true, false))
        return kJsonOk;
    return sax.too_deep ? kJsonTooDeep : kJsonInvalid;
}

inline void json_log_too_deep() {
    TLOGE("JSON text nests deeper than %d levels", kMaxJsonDepth);
}

// Parses text into model with its from_json. False when text is not valid JSON (comments are not JSON;
// nothing is logged, the model is untouched), or nests too deeply (logged, the model is untouched). When the
// text is JSON but the conversion fails part way (a member of the wrong type), the error is logged and the
// result is still true: the members converted before the failing one hold their new values, the rest keep
// theirs.
template <typename Model>
bool model_from_jsonstr(const std::string& text, Model& model) {
    const JsonCheck check = json_check(text);
    if (check == kJsonTooDeep)
        json_log_too_deep();
    if (check != kJsonOk)
        return false;
    try {
        nlohmann::json value;
        try {
            value = nlohmann::json::parse(text, nullptr, true, false);
        } catch (const std::exception& e) {
            TLOGE("%s", e.what());
            return false;
        }
        try {
            value.get_to(model);
        } catch (const std::exception& e) {
            TLOGE("%s", e.what());
        } catch (...) {
            TLOGE("...");
        }
        return true;
    } catch (const std::exception& e) {
        // Only the log calls above can land here; logging again is the best that is left.
        try {
            TLOGE("%s", e.what());
        } catch (...) {
        }
        return false;
    } catch (...) {
        return false;
    }
}

// Converts model into value with its to_json. False (and a log line) when the conversion throws; value
// may then be partly filled.
template <typename Model>
bool model_to_json(nlohmann::json& value, const Model& model) {
    try {
        value = model;
        return true;
    } catch (const std::exception& e) {
        TLOGE("%s", e.what());
        return false;
    }
}

// Serialises model compactly into text. False (and a log line) when the conversion throws or a text is
// not valid UTF-8; text is then left as it was.
template <typename Model>
bool model_to_jsonstr(std::string& text, const Model& model) {
    try {
        const nlohmann::json value = model;
        text = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
        return true;
    } catch (const std::exception& e) {
        TLOGE("%s", e.what());
        return false;
    }
}

// Parses text into value. False when text is not valid JSON (no log line) or parsing throws (logged; a text
// that nests too deeply).
inline bool json_from_str(const std::string& text, nlohmann::json& value) {
    const JsonCheck check = json_check(text);
    if (check == kJsonTooDeep)
        json_log_too_deep();
    if (check != kJsonOk)
        return false;
    try {
        value = nlohmann::json::parse(text, nullptr, true, false);
        return true;
    } catch (const std::exception& e) {
        TLOGE("%s", e.what());
        return false;
    }
}

}  // namespace
