#!/usr/bin/env bash
# The benchmarks need nothing beyond the project's own package list.
exec "$(dirname "$0")/../scripts/install-deps.sh"
