#pragma once

// The end of the program once the window has closed: every file and the
// recovery file are durable, the window and Qt are gone, the log is written
// (each line as it comes). What is left is the store, and destroying it
// record by record would keep the process alive for a third of a second at
// ten million records; so would the system's own release of its memory,
// which is why endProcess hands that to a helper process (see
// ProcessEnd.cpp). Sanitizer builds keep the full teardown instead, so that
// their leak and race checks see it.
[[noreturn]] void endProcess(int exitCode);
