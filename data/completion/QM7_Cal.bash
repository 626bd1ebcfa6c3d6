# bash completion for QM7_Cal: its options, the steps of --run, COM ports and serial devices.
# Installed as bash-completion's completions/QM7_Cal; bash needs nothing else from that package.

_qm7_cal_ports() {
    local n
    for n in {1..21}; do printf 'COM%s\n' "$n"; done
}

# The serial devices a unit is usually on, by their names and their stable names.
_qm7_cal_devices() {
    local device
    for device in /dev/ttyUSB* /dev/ttyACM* /dev/ttyS* /dev/serial/by-id/*; do
        [ -e "$device" ] && printf '%s\n' "$device"
    done
}

# Sets COMPREPLY to those of the candidates that begin with cur, as bash's own word holds them:
# bash splits a word at = and :, so what cur has up to the last of them is not given back.
_qm7_cal_reply() {
    local cur=$1 candidates=$2 head candidate
    head=${cur%"${cur##*[=:]}"}
    COMPREPLY=()
    while IFS= read -r candidate; do
        [ -n "$candidate" ] && [[ $candidate == "$cur"* ]] && COMPREPLY+=("${candidate#"$head"}")
    done <<<"$candidates"
}

_qm7_cal() {
    local line words cur prev before
    # The words as the user typed them, split at blanks only (bash splits at = and : too).
    if [ -n "${COMP_LINE-}" ]; then
        line=${COMP_LINE:0:${COMP_POINT:-${#COMP_LINE}}}
    else
        line="${COMP_WORDS[*]:0:COMP_CWORD+1}"
    fi
    read -ra words <<<"$line"
    [[ $line == *[[:blank:]] ]] && words+=("")
    cur=${words[${#words[@]} - 1]}
    prev=${words[${#words[@]} - 2]-}
    before=${words[${#words[@]} - 3]-}
    COMPREPLY=()

    case $prev in
        --port)
            _qm7_cal_reply "$cur" "$(_qm7_cal_ports; _qm7_cal_devices)"
            return ;;
        --map | --unmap)
            _qm7_cal_reply "$cur" "$(_qm7_cal_ports)"
            return ;;
        --run)
            # The next step after the last comma; fs= and load= wait for their value.
            local done=${cur%"${cur##*,}"} step steps=""
            for step in check read fs= zero load=; do steps+="$done$step"$'\n'; done
            _qm7_cal_reply "$cur" "$steps"
            [[ ${COMPREPLY[0]-} == *= ]] && compopt -o nospace 2>/dev/null
            return ;;
        --record | --out | --verify-record)
            compopt -o filenames 2>/dev/null
            _qm7_cal_reply "$cur" "$(compgen -f -- "$cur")"
            return ;;
        -platform | --platform)
            _qm7_cal_reply "$cur" $'xcb\nwayland\noffscreen'
            return ;;
        --unit | --reference | --report | --customer)
            return ;;
        --from | --to)
            _qm7_cal_reply "$cur" "$(date +%F)"
            return ;;
    esac
    if [ "$before" = --map ]; then
        _qm7_cal_reply "$cur" "$(_qm7_cal_devices)"
        return
    fi
    if [[ $cur == -* ]]; then
        _qm7_cal_reply "$cur" "$(printf '%s\n' -h --help -v --version --ports --map --force \
            --unmap --verify-record --record --no-record --unit --reference --report --out \
            --from --to --all --customer --detail --replace --port --run --json -platform)"
    fi
}

complete -F _qm7_cal QM7_Cal
