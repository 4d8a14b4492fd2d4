#pragma once
// The updater's command line: nine options, each "--name=value" or "--name value", read from the
// program's arguments as they stand (the launcher passes one argument per option, never quoted, so no
// quote handling applies: Linux hands over an argument vector, not one command-line string).
//
//   option        type     default   check
//   version       text     ""        non-empty, GAMELAUNCHER::RefusedUpdaterValue's rules
//   version_code  int32    0
//   pack_size     int64    0         above 0
//   pack_md5      text     ""        32 hexadecimal digits
//   url           text     ""        non-empty, an http or https URL by the shared rules
//   lang          text     ""        the shared rules
//   game_path     text     ""        (taken as it stands)
//   channel_name  text     ""        the shared rules, may be empty
//   is_backdoor   int32    0         non-zero = true
//
// Parsing: the first argument is the program and is skipped. "--name=value" sets the option (the value
// may be empty); "--name" takes the next argument as its value. Integer values must be whole decimal
// numbers of the option's type ("-5" included, " 5", "5x", "0x5" and out-of-range numbers not): anything
// else leaves the option at its default. A later occurrence replaces an earlier one. An undeclared option
// ("--name", "--name=value") sets nothing and takes no value; it and every other argument ("-x", "--",
// a stray word) are ignored, and listed in Ignored().
//
// Stateless apart from the parser object; any thread; nothing here logs.

#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "app/updater_values.h"

namespace updater {

// The option parser: declared options with typed defaults, filled by Parse, read back by type.
class OptionParser {
public:
    using Value = std::variant<std::string, std::int32_t, std::int64_t>;

    // Declares name with its type (the default's) and default value.
    void Declare(const std::string& name, Value default_value);
    // Applies the arguments after the program (see the header comment).
    void Parse(const std::vector<std::string>& args);

    // False when name is not declared or is of another type; out untouched then.
    bool Get(const std::string& name, std::string& out) const;
    bool Get(const std::string& name, std::int32_t& out) const;
    bool Get(const std::string& name, std::int64_t& out) const;
    // The arguments Parse set nothing with, in order: undeclared options as written up to any '='
    // ("--name"), other arguments whole ("-x", "stray").
    const std::vector<std::string>& Ignored() const { return ignored_; }

private:
    void Set(const std::string& name, const std::string& text);

    std::map<std::string, Value> values_;
    std::vector<std::string> ignored_;
};

enum class OptionsOutcome {
    kAccepted,    // values are complete and checked
    kRefused,     // a value failed its check; refused names the option
    kUnreadable,  // an option could not be read back from the parser
    kHelp,        // --help (or -h) was given: nothing else is read
};

struct ReadOptions {
    OptionsOutcome outcome = OptionsOutcome::kUnreadable;
    GAMELAUNCHER::UpdaterValues values;
    std::string refused;               // the option's name when refused
    std::vector<std::string> ignored;  // what the parser set nothing with (OptionParser::Ignored)
};

// Declares the nine options, parses args (args[0] the program) and checks the values. Undeclared options
// and other arguments do not stop the reading: they are listed in ignored.
ReadOptions ReadUpdateOptions(const std::vector<std::string>& args);

}  // namespace updater
