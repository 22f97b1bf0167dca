#!/usr/bin/env bash
# Generates the ru_RU.CP1251 locale into the directory given, for tests that
# run a process under a Windows-1251 locale without touching the system.
set -euo pipefail
mkdir -p "$1"
localedef -i ru_RU -f CP1251 "$1/ru_RU.CP1251" 2>/dev/null || test -e "$1/ru_RU.CP1251"
