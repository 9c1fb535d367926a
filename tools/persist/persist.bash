# bash completion of persist: its commands, the options of persist itself
# and of each command, and the values of the options that take one of a few.
# tests/tool/ManualPageTest.cpp checks these lists against persist --help.

_persist() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  local prev=""
  ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
  local commands="set get list keys rm clear query import export schemas repair watch seal keygen"
  local options="-h --help --version --domain --app --user --scope-type --multi --remote
    --var-path --config --json --verbose --backend-dsn"
  # The options of persist itself that take a value.
  local valued="--domain --app --user --scope-type --var-path --config --backend-dsn"

  case $prev in
    --var-path) mapfile -t COMPREPLY < <(compgen -d -- "$cur"); return ;;
    --config | --key-file) mapfile -t COMPREPLY < <(compgen -f -- "$cur"); return ;;
    --type) mapfile -t COMPREPLY < <(compgen -W "int uint bool double string" -- "$cur"); return ;;
    --sort) mapfile -t COMPREPLY < <(compgen -W "asc desc" -- "$cur"); return ;;
    --scope-type) mapfile -t COMPREPLY < <(compgen -W "0 1 2 3 4 5 6 7" -- "$cur"); return ;;
    --domain | --app | --user | --backend-dsn | --limit | --count) return ;;
  esac

  # The command: the first word that is neither an option nor an option's value.
  local command="" i word
  for ((i = 1; i < COMP_CWORD; i++)); do
    word=${COMP_WORDS[i]}
    [[ $word == -- ]] && break
    if [[ $word == -* ]]; then
      [[ " $valued --type --sort --limit --count --key-file " == *" $word "* ]] && ((i++))
      continue
    fi
    command=$word
    break
  done

  if [[ $cur == -* ]]; then
    case $command in
      set) options+=" --type" ;;
      query) options+=" --starts-with --ends-with --sort --limit" ;;
      watch) options+=" --count" ;;
      seal) options+=" --key-file" ;;
    esac
    mapfile -t COMPREPLY < <(compgen -W "$options" -- "$cur")
  elif [[ -z $command ]]; then
    mapfile -t COMPREPLY < <(compgen -W "$commands" -- "$cur")
  elif [[ $command == import || $command == keygen ]]; then
    mapfile -t COMPREPLY < <(compgen -f -- "$cur")
  fi
}
complete -F _persist persist
