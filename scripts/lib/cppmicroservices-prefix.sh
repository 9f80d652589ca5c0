# Sourced by the scripts: where a real CppMicroServices 3.4 is installed, if anywhere.
#   cppmicroservices_prefix    prints CPPMICROSERVICES_PREFIX when set, else
#                              /opt/cppmicroservices-3.4 when it exists; fails when neither
cppmicroservices_prefix() {
    if [ -n "${CPPMICROSERVICES_PREFIX:-}" ]; then
        echo "$CPPMICROSERVICES_PREFIX"
    elif [ -d /opt/cppmicroservices-3.4 ]; then
        echo /opt/cppmicroservices-3.4
    else
        return 1
    fi
}
