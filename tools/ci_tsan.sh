#!/usr/bin/env bash
# Filled in as the components that need it land.
set -euo pipefail
cd "$(dirname "$0")/.."
echo "nothing to do yet"
