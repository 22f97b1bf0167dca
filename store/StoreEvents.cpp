// The signals' bodies are generated from StoreEvents.h; there is nothing
// else to define.
#include "StoreEvents.h"
