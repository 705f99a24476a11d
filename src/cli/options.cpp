/*
 * Turns a command line into arguments and option values. ParseOptions walks the tokens and hands
 * each option token to TakeOption, which finds its spec by long or short name and stores the value
 * under the long name in m_values; everything else goes to m_args in order. Options and arguments
 * may mix, and a repeated option overwrites, so the last one wins. FormatOptionHelp builds the
 * aligned help from the same specs.
 */
#include "cli/options.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace {

const COptionSpec* FindLong(const std::vector<COptionSpec>& specs, const std::string& name) {
  const auto found = std::find_if(specs.begin(), specs.end(), [&](const COptionSpec& s) { return s.longName == name; });
  return found == specs.end() ? nullptr : &*found;
}

const COptionSpec* FindShort(const std::vector<COptionSpec>& specs, char name) {
  const auto found = std::find_if(specs.begin(), specs.end(), [&](const COptionSpec& s) { return s.shortName == name; });
  return found == specs.end() ? nullptr : &*found;
}

// Handles the option at args[i] (which starts with "-"); advances i past a
// separate value.
bool TakeOption(const std::vector<std::string>& args, std::size_t& i, const std::vector<COptionSpec>& specs,
                COptions* out, std::string* error) {
  const std::string& token = args[i];
  const bool isLong = token.rfind("--", 0) == 0;
  const COptionSpec* spec = nullptr;
  std::string attached;
  bool hasAttached = false;
  if (isLong) {
    const std::size_t equals = token.find('=');
    // The name ends at the first '=', so "--list=a=b" looks up "list" with the value "a=b".
    spec = FindLong(specs, token.substr(2, equals == std::string::npos ? std::string::npos : equals - 2));
    if (equals != std::string::npos) {
      attached = token.substr(equals + 1);
      hasAttached = true;
    }
  } else {
    // Only the second character names a short option; anything after it is its attached value, as
    // in "-lqueue.ftp".
    spec = FindShort(specs, token[1]);
    if (token.size() > 2) {
      attached = token.substr(2);
      hasAttached = true;
    }
  }
  if (!spec) {
    *error = "unknown option '" + token + "'";
    return false;
  }
  if (spec->valueName.empty()) {
    if (hasAttached) {
      *error = "option '" + token + "' takes no value";
      return false;
    }
    out->m_values[spec->longName] = "";
    return true;
  }
  if (!hasAttached) {
    if (i + 1 >= args.size()) {
      *error = "option '" + token + "' needs a value (" + spec->valueName + ")";
      return false;
    }
    // The next token is taken as the value even when it starts with '-', so "-l --help" makes
    // "--help" the list file.
    attached = args[++i];
  }
  out->m_values[spec->longName] = attached;
  return true;
}

}  // namespace

std::string COptions::Value(const std::string& longName, const std::string& fallback) const {
  const auto found = m_values.find(longName);
  return found == m_values.end() ? fallback : found->second;
}

bool COptions::Number(const std::string& longName, int low, int high, std::optional<int>& out,
                      std::string& error) const {
  if (!Has(longName)) return true;
  const std::string text = Value(longName);
  try {
    std::size_t used = 0;
    const long value = std::stol(text, &used);
    // Comparing used with text.size() rejects trailing text such as "12x"; std::stol throws when
    // there are no digits or the value exceeds long, and the catch turns both into the same
    // message.
    if (used == text.size() && value >= low && value <= high) {
      out = static_cast<int>(value);
      return true;
    }
  } catch (const std::exception&) {
  }
  error = "--" + longName + " takes a whole number from " + std::to_string(low) + " to " + std::to_string(high);
  return false;
}

bool ParseOptions(const std::vector<std::string>& args, const std::vector<COptionSpec>& specs, COptions* out,
                  std::string* error) {
  bool optionsEnded = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& token = args[i];
    // A lone "-" and a negative number ("-1") are arguments too.
    const bool isArgument = token.size() < 2 || token[0] != '-' || std::isdigit(static_cast<unsigned char>(token[1]));
    if (optionsEnded || isArgument) {
      out->m_args.push_back(token);
    } else if (token == "--") {
      // After "--" every token, even "--help", is an argument.
      optionsEnded = true;
    } else if (!TakeOption(args, i, specs, out, error)) {
      return false;
    }
  }
  return true;
}

std::string FormatOptionHelp(const std::vector<COptionSpec>& specs) {
  std::vector<std::string> heads;
  std::size_t width = 0;
  for (const COptionSpec& spec : specs) {
    // Four spaces stand in for a missing short form, so every "--name" starts in the same column.
    std::string head = spec.shortName ? std::string("-") + spec.shortName + ", " : "    ";
    head += "--" + spec.longName;
    if (!spec.valueName.empty()) head += " " + spec.valueName;
    width = std::max(width, head.size());
    heads.push_back(head);
  }
  std::string text;
  for (std::size_t i = 0; i < specs.size(); ++i) {
    // Help texts start two spaces after the widest head: with "-l, --list FILE" (15) and "-h,
    // --help" (10), the latter gets 7 spaces of padding.
    text += "  " + heads[i] + std::string(width - heads[i].size() + 2, ' ') + specs[i].help + "\n";
  }
  return text;
}
