#pragma once

#include "CommandLine.h"

// The runs on a database without a window (--create-schema, --import,
// --export), for an administrator's scripts: what was done goes to stdout,
// a failure's Russian message to stderr. Returns the exit code: 0, or 1 for
// a failure.
int runDatabaseCommand(const StartOptions& options);

// Says on stderr that the password a connection string held is used for
// this run only and kept nowhere, and where it belongs instead.
void warnAboutPasswordInString();
