#!/usr/bin/env bash
# Writes ferrow-cli(1) to stdout from the program's own help, so the page names
# every command and option the program has. The parts that the help does not
# hold (exit statuses, files, examples) come from ferrow-cli.1.in, whose
# @COMMANDS@ and @GLOBAL_OPTIONS@ lines are replaced here.
#   make-cli-man.sh FERROW_CLI VERSION TEMPLATE
set -euo pipefail
cli=$1 version=$2 template=$3

# Text as roff reads it: backslashes doubled, hyphens as minus signs, a line
# starting with "." or "'" protected.
roff_text() { sed -e 's/\\/\\e/g' -e 's/-/\\-/g' -e "s/^\([.']\)/\\\\\&\1/"; }

# "  -o, --output DIR   text" lines as .TP items; a text that runs onto more
# lines (deeper indented) continues the item.
roff_options() {
  awk '
    /^ +-/ {
      line = $0; sub(/^ +/, "", line)
      match(line, /^(-[A-Za-z], )?--[a-z-]+( [A-Z][A-Z0-9_:.\[\]]*)?/)
      head = substr(line, 1, RLENGTH); text = substr(line, RLENGTH + 1); sub(/^ +/, "", text)
      n = split(head, words, " ")
      out = ""
      for (i = 1; i <= n; i++) {
        w = words[i]
        if (w ~ /^-/) { sep = ""; if (w ~ /,$/) { sub(/,$/, "", w); sep = "," } out = out "\\fB" w "\\fR" sep }
        else out = out "\\fI" w "\\fR"
        if (i < n) out = out " "
      }
      print ".TP"; print out; if (text != "") print text; next
    }
    /^ +/ { line = $0; sub(/^ +/, "", line); print line }
  ' | roff_text_keep_fonts
}
# roff_text for lines that already hold font escapes: only hyphens become minus signs.
roff_text_keep_fonts() { sed -e '/^\./!s/-/\\-/g'; }

# The description of a command's help: its paragraphs; indented lines
# (a table of settings) stay as they are laid out.
roff_description() {
  awk 'BEGIN { pre = 0 }
    /^$/ { if (pre) { print ".fi"; pre = 0 } print ".PP"; next }
    /^  / { if (!pre) { print ".nf"; pre = 1 } print; next }
    { if (pre) { print ".fi"; pre = 0 } print }
    END { if (pre) print ".fi" }' | sed -e '/^\./!{s/\\/\\e/g;s/-/\\-/g;s/^'"'"'/\\\&'"'"'/}'
}

# The sections of one command's help: usage line, summary, description, options.
command_section() {
  local name=$1 help
  help=$("$cli" "$name" --help)
  local usage summary
  usage=$(sed -n '1s/^Usage: ferrow-cli //p' <<<"$help")
  summary=$(sed -n '3p' <<<"$help")
  echo ".SS \"$name\""
  echo ".B ferrow\\-cli"
  sed -e 's/-/\\-/g' <<<"${usage}"
  echo ".PP"
  roff_text <<<"$summary"
  # Between the summary and "Options:": the description.
  local description
  description=$(awk 'NR > 4 && /^Options:$/ { exit } NR > 4' <<<"$help")
  if [[ -n $description ]]; then
    echo ".PP"
    roff_description <<<"$description"
  fi
  local options
  options=$(awk 'f; /^Options:$/ { f = 1 }' <<<"$help" | grep -v -e '--list FILE' -e '--help' || true)
  [[ -z $options ]] && return
  echo ".PP"
  echo "Options of \\fB$name\\fR:"
  roff_options <<<"$options"
}

program_help=$("$cli" --help)
commands=$(awk '/^Commands:$/ { f = 1; next } f && /^$/ { exit } f { print $1 }' <<<"$program_help")
global_options=$(awk 'f && /^$/ { exit } f; /^Options:$/ { f = 1 }' <<<"$program_help" | roff_options)

while IFS= read -r line; do
  case $line in
    @COMMANDS@) for c in $commands; do command_section "$c"; done ;;
    @GLOBAL_OPTIONS@) printf '%s\n' "$global_options" ;;
    *) printf '%s\n' "${line//@VERSION@/$version}" ;;
  esac
done <"$template"
