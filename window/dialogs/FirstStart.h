#pragma once

#include "RecordStorage.h"

#include <QString>

class QWidget;

// A working folder without any of the six category files is a first start
// (or the wrong folder): rather than fail on the first missing file, the
// load offers to create them all, empty.

// Asks, over `parent`, whether to create the six files empty in the
// working folder, and has `storage` create them when the operator agrees. False when
// the operator declined. Throws std::runtime_error, in Russian with the
// full path, when a file cannot be created.
bool offerToCreateCategoryFiles(QWidget* parent, RecordStorage& storage);
