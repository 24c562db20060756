# The desktop entries the program lays for itself, and how to tell which copy of it they start; read by
# scripts/install and scripts/uninstall.
# shellcheck shell=bash disable=SC2034
absolute_or() { case "${1:-}" in /*) printf '%s' "$1" ;; *) printf '%s' "$2" ;; esac; }
data_home="$(absolute_or "${XDG_DATA_HOME:-}" "$HOME/.local/share")"
config_home="$(absolute_or "${XDG_CONFIG_HOME:-}" "$HOME/.config")"
program_entry="$data_home/applications/com.dovrik.desktop.desktop"
send_to_entry="$data_home/applications/com.dovrik.desktop.SendTo.desktop"
send_to_flag="$config_home/com.dovrik.desktop/share/sendto-laid"
login_entry="$config_home/autostart/com.dovrik.desktop.desktop"
instance_lock="$(absolute_or "${XDG_RUNTIME_DIR:-}" "$config_home/com.dovrik.desktop/run")/com.dovrik.desktop.lock"

# The program's path as the first word of an Exec line: quoted, with the quoting's and the entry's escapes.
exec_word() {
  local path="$1" quoted="" c i
  for ((i = 0; i < ${#path}; i++)); do
    c="${path:i:1}"
    case "$c" in
      '"' | '`' | '$' | '\') quoted+="\\$c" ;;
      %) quoted+="%%" ;;
      *) quoted+="$c" ;;
    esac
  done
  quoted="\"$quoted\""
  printf '%s' "${quoted//\\/\\\\}"
}

# Whether the entry's Exec line starts the program at `path`.
entry_names_program() {
  local line word
  line="$(grep -m1 '^Exec=' "$1" || true)"
  word="$(exec_word "$2")"
  [[ "$line" == "Exec=$word" || "$line" == "Exec=$word "* ]]
}

# What follows the first word of an Exec line (its arguments), as the entry holds it.
exec_arguments() {
  local line="$1" i=6 n=${#1}
  [ "${line:0:6}" = 'Exec="' ] || return 0
  while ((i < n)); do
    if [ "${line:i:2}" = '\\' ]; then
      # The quoting's escape, then the escaped character (a backslash is itself escaped in the entry).
      if [ "${line:i+2:2}" = '\\' ]; then ((i += 4)); else ((i += 3)); fi
    elif [ "${line:i:1}" = '"' ]; then
      printf '%s' "${line:i+1}"
      return 0
    elif [ "${line:i:1}" = '\' ]; then
      ((i += 2))
    else
      ((i += 1))
    fi
  done
}

# Makes the entry's Exec line start the program at `path`, its arguments kept; the entry is replaced whole.
name_program_in_entry() {
  local entry="$1" word line
  word="$(exec_word "$2")"
  line="$(grep -m1 '^Exec=' "$entry" || true)"
  EXEC_LINE="Exec=$word$(exec_arguments "$line")" \
    awk '/^Exec=/ && !done { print ENVIRON["EXEC_LINE"]; done = 1; next } { print }' "$entry" >"$entry.new"
  chmod 0644 "$entry.new"
  mv -f -- "$entry.new" "$entry"
}
