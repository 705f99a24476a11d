#pragma once
// The small option parser every command shares. Options may stand before or
// after the arguments; "--" ends them; "-" and negative numbers ("-1") are
// arguments. Long options take their value as "--name VALUE" or
// "--name=VALUE", short ones as "-x VALUE" or "-xVALUE".
#include <map>
#include <optional>
#include <string>
#include <vector>

struct COptionSpec {
  std::string longName;   // without the leading "--"
  char shortName = 0;     // 0: no short form
  std::string valueName;  // shown in help; empty for a flag without value
  std::string help;
};

class COptions {
 public:
  bool Has(const std::string& longName) const { return m_values.count(longName) != 0; }
  // The option's value (the last one given), or `fallback`.
  std::string Value(const std::string& longName, const std::string& fallback = "") const;
  // The option's value as a whole number from `low` to `high` into `out`
  // (left alone when the option is not given). false, with a message in
  // `error`, when the value is anything else.
  bool Number(const std::string& longName, int low, int high, std::optional<int>& out, std::string& error) const;

  std::vector<std::string> m_args;                 // the arguments, in order
  std::map<std::string, std::string> m_values;     // long name -> value ("" for flags)
};

// false with a message in *error for an unknown option or a missing value.
bool ParseOptions(const std::vector<std::string>& args, const std::vector<COptionSpec>& specs, COptions* out,
                  std::string* error);

// One help line per option, aligned.
std::string FormatOptionHelp(const std::vector<COptionSpec>& specs);
