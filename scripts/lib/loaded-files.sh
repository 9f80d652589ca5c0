# Sourced by the scripts: what the dynamic loader opened, from its own report.
#   LD_DEBUG=files LD_DEBUG_OUTPUT=DIR/ld PROGRAM ...    (one or more runs)
#   loaded_files DIR    prints every file those runs loaded, as a canonical path, once
loaded_files() {
    grep -ho -e 'calling init: /[^ ]*' -e 'file=/[^ ]*' -e 'needed by /[^ ]*' "$1"/ld.* |
        sed 's/^[^/]*//' | xargs -r realpath -m | sort -u
}
