#pragma once

#include "CommandLine.h"

// The runs on a database without a window (--create-schema, --import,
// --export), for an administrator's scripts: what was done goes to stdout,
// a failure's Russian message to stderr. Returns the exit code: 0, or 1 for
// a failure.
int runDatabaseCommand(const StartOptions& options);
