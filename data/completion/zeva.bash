# Bash completion of the Zeva Connect suite: zeva-connect, zevacard,
# zeva-transfer, zeva-fileinfo, zeva-asiohost, zeva-asioreg and zeva-jack. The same file
# is installed under each program's name in share/bash-completion/completions,
# where bash-completion loads it when the name is first completed; it can also
# be sourced as it is. It needs nothing of bash-completion.
#
# The word being completed is read from the command line itself
# (COMP_LINE up to COMP_POINT, split at unquoted blanks), so "--to 3=take.w"
# is one word whatever COMP_WORDBREAKS holds; the answers are trimmed to the
# part bash replaces.
#
# The option lists are the programs' --help; tests/install/completion-test.sh
# holds them to it.

# Sets _zeva_cur (the word at the cursor) and _zeva_words (the words before
# it), both as the program will get them: split at blanks, quotes and
# backslashes taken away.
_zeva_split() {
  local line=${COMP_LINE:0:COMP_POINT} word="" quote="" c i
  _zeva_words=()
  for ((i = 0; i < ${#line}; i++)); do
    c=${line:i:1}
    if [[ -n $quote ]]; then
      if [[ $c == "$quote" ]]; then quote=""; else word+=$c; fi
      continue
    fi
    case $c in
      \\) ((i++)); word+=${line:i:1} ;;
      \' | \") quote=$c ;;
      [[:blank:]])
        [[ -n $word ]] && _zeva_words+=("$word")
        word=""
        ;;
      *) word+=$c ;;
    esac
  done
  _zeva_cur=$word
}

# Offers the words in $1 that start with $2.
_zeva_offer() {
  mapfile -t -O "${#COMPREPLY[@]}" COMPREPLY < <(compgen -W "$1" -- "$2")
}

# Offers files and folders that start with $1: the files only when their
# name ends in one of the extensions $2 (a regular expression such as
# "wav|aif|aiff", any case; empty: every file), each after the prefix $3.
_zeva_files() {
  local want=$1 extensions=${2-} prefix=${3-} path
  local IFS=$'\n'
  for path in $(compgen -f -- "$want"); do
    if [[ -d $path ]]; then
      COMPREPLY+=("$prefix$path")
    elif [[ -z $extensions || ${path,,} =~ \.($extensions)$ ]]; then
      COMPREPLY+=("$prefix$path")
    fi
  done
  # bash quotes the names and marks folders with a slash.
  compopt -o filenames 2>/dev/null
}

# bash replaces only the part of the word after its last word-break
# character ('=' and ':' usually): the answers are trimmed to that part.
_zeva_trim() {
  local cur=$_zeva_cur keep="" i c
  for ((i = ${#cur} - 1; i >= 0; i--)); do
    c=${cur:i:1}
    if [[ ($c == "=" || $c == ":") && ${COMP_WORDBREAKS-} == *"$c"* ]]; then
      keep=${cur:0:i+1}
      break
    fi
  done
  [[ -z $keep ]] && return
  for i in "${!COMPREPLY[@]}"; do COMPREPLY[i]=${COMPREPLY[i]#"$keep"}; done
}

_zeva_sound_files='wav|aif|aiff'

_zeva_transfer() {
  local _zeva_cur _zeva_words
  _zeva_split
  COMPREPLY=()
  local cur=$_zeva_cur prev=${_zeva_words[${#_zeva_words[@]} - 1]-}
  case $prev in
    --to | --from)
      if [[ $cur == *=* ]]; then
        _zeva_files "${cur#*=}" "$([[ $prev == --to ]] && echo "$_zeva_sound_files")" "${cur%%=*}="
      else
        _zeva_offer "1= 2= 3= 4= 5= 6= 7= 8= 1+2= 3+4= 5+6= 7+8=" "$cur"
        compopt -o nospace 2>/dev/null
      fi
      _zeva_trim
      return
      ;;
    --bits) _zeva_offer "16 24" "$cur"; return ;;
    --type) _zeva_offer "wav aiff" "$cur"; return ;;
    --progress) _zeva_offer "auto json" "$cur"; return ;;
    --rate) _zeva_offer "44100 48000" "$cur"; return ;;
    --machine) _zeva_offer "$(echo {1..16})" "$cur"; return ;;
    --card) _zeva_offer "1 2 3 4 5" "$cur"; return ;;
    --report) _zeva_files "$cur"; return ;;
    --into)
      local IFS=$'\n'
      COMPREPLY=($(compgen -d -- "$cur"))
      compopt -o filenames 2>/dev/null
      return
      ;;
    --name)
      [[ $cur == *=* ]] && return
      _zeva_offer "1= 2= 3= 4= 5= 6= 7= 8=" "$cur"
      compopt -o nospace 2>/dev/null
      return
      ;;
    --start | --end | --preroll | --postroll | --timeout | --reel | --title | --organisation | --operator | \
      --source-machine | --note | --country | --organisation-code | --pattern) return ;;
  esac
  _zeva_offer "--to --from --start --end --auto --rehearse --preroll --postroll --bits --type --force --bwf
    --rate --machine --card --timeout --report --verify --verify-only --progress --quiet --help --version
    --name --reel --title --organisation --operator --source-machine --note --country --organisation-code
    --into --pattern" "$cur"
}

_zeva_fileinfo() {
  local _zeva_cur _zeva_words
  _zeva_split
  COMPREPLY=()
  local cur=$_zeva_cur prev=${_zeva_words[${#_zeva_words[@]} - 1]-}
  case $prev in
    --rate) _zeva_offer "44100 48000" "$cur"; return ;;
  esac
  if [[ $cur == -* ]]; then
    _zeva_offer "--json --rate --bwf --repair --help --version" "$cur"
  else
    _zeva_files "$cur" "$_zeva_sound_files"
  fi
}

_zeva_asiohost() {
  local _zeva_cur _zeva_words
  _zeva_split
  COMPREPLY=()
  local cur=$_zeva_cur prev=${_zeva_words[${#_zeva_words[@]} - 1]-}
  case $prev in
    --driver)
      # The registered drivers, as the host lists them.
      local IFS=$'\n' name
      for name in $("${_zeva_words[0]}" --list 2>/dev/null | grep -v '^[[:space:]]\|^No ASIO'); do
        [[ $name == "$cur"* ]] && COMPREPLY+=("$(printf '%q' "$name")")
      done
      return
      ;;
    --rate) _zeva_offer "44100 48000" "$cur"; return ;;
    --clock) _zeva_offer "internal external" "$cur"; return ;;
    --play) _zeva_files "$cur" "$_zeva_sound_files"; return ;;
    --record) _zeva_files "$cur" "wav"; return ;;
    --seconds | --outputs) return ;;
  esac
  _zeva_offer "--list --driver --seconds --rate --clock --play --outputs --record --time-code --plain --verbose
    --help --version" "$cur"
}

_zeva_asioreg() {
  local _zeva_cur _zeva_words
  _zeva_split
  COMPREPLY=()
  local cur=$_zeva_cur count=${#_zeva_words[@]}
  if ((count == 1)); then
    _zeva_offer "register unregister list --help --version" "$cur"
  elif ((count == 2)) && [[ ${_zeva_words[1]} == register || ${_zeva_words[1]} == unregister ]]; then
    if [[ $cur == -* ]]; then _zeva_offer "--help" "$cur"; else _zeva_files "$cur" "so"; fi
  elif [[ $cur == -* ]]; then
    _zeva_offer "--help" "$cur"
  fi
}

_zeva_jack() {
  local _zeva_cur _zeva_words
  _zeva_split
  COMPREPLY=()
  local cur=$_zeva_cur prev=${_zeva_words[${#_zeva_words[@]} - 1]-}
  case $prev in
    --server | --name) return ;;
  esac
  _zeva_offer "--server --name --control --help --version" "$cur"
}

_zeva_connect() {
  local _zeva_cur _zeva_words
  _zeva_split
  COMPREPLY=()
  _zeva_offer "--help --version" "$_zeva_cur"
}

# zevacard: the command first, then its own options and words.
_zevacard_options() {
  case $1 in
    start) echo "--cards --machines --role --id --rate --speed --data --threaded --fault --foreground" ;;
    status) echo "--json" ;;
    locate) echo "--sample" ;;
    role) echo "--id" ;;
    load) echo "--machine --track --at --sample" ;;
    dump) echo "--machine --tracks --from --sample --to --length --frames --bits --force" ;;
    messages) echo "--from" ;;
    midi) echo "--card" ;;
  esac
}

_zevacard() {
  local _zeva_cur _zeva_words
  _zeva_split
  COMPREPLY=()
  local cur=$_zeva_cur prev=${_zeva_words[${#_zeva_words[@]} - 1]-}
  local commands="start stop status transport play rewind ff record locate role load dump messages lost fault midi"
  if ((${#_zeva_words[@]} == 1)); then
    _zeva_offer "$commands --help --version" "$cur"
    return
  fi
  local command=${_zeva_words[1]}
  if [[ $command == --help || $command == help ]]; then
    ((${#_zeva_words[@]} == 2)) && _zeva_offer "$commands" "$cur"
    return
  fi
  case $prev in
    --role) _zeva_offer "master slave" "$cur"; return ;;
    --rate) _zeva_offer "44100 48000" "$cur"; return ;;
    --bits) _zeva_offer "16 24" "$cur"; return ;;
    --machine) _zeva_offer "$(echo {1..16})" "$cur"; return ;;
    --track) _zeva_offer "1 2 3 4 5 6 7 8" "$cur"; return ;;
    --cards | --card) _zeva_offer "1 2 3 4 5" "$cur"; return ;;
    --data)
      local IFS=$'\n'
      COMPREPLY=($(compgen -d -- "$cur"))
      compopt -o filenames 2>/dev/null
      return
      ;;
    --fault)
      _zeva_offer "open-fails= missing= decoys midi-never-done initial-stuck late= drop= midi-fails" "$cur"
      compopt -o nospace 2>/dev/null
      _zeva_trim
      return
      ;;
    --machines | --id | --speed | --sample | --at | --tracks | --from | --to | --length | --frames) return ;;
  esac
  if [[ $cur == -* ]]; then
    _zeva_offer "$(_zevacard_options "$command") --help" "$cur"
    return
  fi
  # The words a command takes.
  local given=$((${#_zeva_words[@]} - 2))
  case $command in
    transport) ((given == 0)) && _zeva_offer "play stop ff rewind record record-exit thread" "$cur" ;;
    role)
      if ((given == 0)); then
        _zeva_offer "master slave forced" "$cur"
      elif [[ $prev == forced ]]; then
        _zeva_offer "on off" "$cur"
      fi
      ;;
    load) _zeva_files "$cur" "$_zeva_sound_files" ;;
    dump) _zeva_files "$cur" "wav" ;;
    fault)
      ((given == 0)) && {
        _zeva_offer "open-fails= missing= decoys midi-never-done initial-stuck late= drop= midi-fails" "$cur"
        compopt -o nospace 2>/dev/null
        _zeva_trim
      }
      ;;
  esac
}

complete -F _zeva_connect zeva-connect
complete -F _zevacard zevacard
complete -F _zeva_transfer zeva-transfer
complete -F _zeva_fileinfo zeva-fileinfo
complete -F _zeva_asiohost zeva-asiohost
complete -F _zeva_asioreg zeva-asioreg
complete -F _zeva_jack zeva-jack
