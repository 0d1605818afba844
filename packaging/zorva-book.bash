# Bash completion of zorva-book: its commands, each command's options, the
# values of --format and --vcard-version, and directories or files where
# the command takes them. Installed as
# PREFIX/share/bash-completion/completions/zorva-book, where bash-completion
# finds it when zorva-book is first completed; without bash-completion,
# `source` it from ~/.bashrc.

_zorva_book()
{
    local cur=${COMP_WORDS[COMP_CWORD]}
    local prev=${COMP_WORDS[COMP_CWORD - 1]}
    # --format=csv: bash splits the word at the '='.
    if [[ $cur == = ]]; then
        cur=
    elif [[ $prev == = ]]; then
        prev=${COMP_WORDS[COMP_CWORD - 2]}
    fi
    # Short options together (-nw, -yw): the last one may take the next word.
    [[ $prev =~ ^-[nuqyhV]+[wfo]$ ]] && prev=-${prev: -1}

    # The command, and how many operands it has before the word completed.
    local command= operands=0 i word
    for ((i = 1; i < COMP_CWORD; i++)); do
        word=${COMP_WORDS[i]}
        [[ $word =~ ^-[nuqyhV]+[wfo]$ ]] && word=-${word: -1}
        case $word in
        -w | --wait | -f | --format | -o | --output | --vcard-version)
            [[ ${COMP_WORDS[i + 1]} == = ]] && ((i++))
            ((i++))
            ;;
        = | -*) ;;
        *)
            if [[ -z $command ]]; then
                command=$word
            else
                ((operands++))
            fi
            ;;
        esac
    done

    case $prev in
    -w | --wait)
        COMPREPLY=()
        return
        ;;
    -f | --format)
        if [[ $command == list ]]; then
            COMPREPLY=($(compgen -W "csv tsv" -- "$cur"))
        else
            COMPREPLY=($(compgen -W "csv vcard html" -- "$cur"))
        fi
        return
        ;;
    --vcard-version)
        COMPREPLY=($(compgen -W "3.0 4.0" -- "$cur"))
        return
        ;;
    -o | --output)
        compopt -o filenames 2>/dev/null
        COMPREPLY=($(compgen -f -- "$cur"))
        return
        ;;
    esac

    if [[ -z $command ]]; then
        if [[ $cur == -* ]]; then
            COMPREPLY=($(compgen -W "--help --version" -- "$cur"))
        else
            COMPREPLY=($(compgen -W "check repair backup export import list add set delete" -- "$cur"))
        fi
        return
    fi

    if [[ $cur == -* ]]; then
        local options
        case $command in
        repair | backup | add | set) options="--wait" ;;
        export) options="--format --output --windows-1252 --vcard-version" ;;
        import) options="--dry-run --update --all-phones --quiet --wait" ;;
        list) options="--format" ;;
        delete) options="--yes --wait" ;;
        esac
        COMPREPLY=($(compgen -W "$options --help" -- "$cur"))
        return
    fi

    # DIR first; then backup's DEST (a directory to be made) and import's
    # files. Names, phones and the words of list are the user's own.
    if ((operands == 0)) || [[ $command == backup && $operands == 1 ]]; then
        compopt -o filenames 2>/dev/null
        COMPREPLY=($(compgen -d -- "$cur"))
    elif [[ $command == import ]]; then
        compopt -o filenames 2>/dev/null
        COMPREPLY=($(compgen -f -- "$cur"))
    else
        COMPREPLY=()
    fi
}
complete -F _zorva_book zorva-book
