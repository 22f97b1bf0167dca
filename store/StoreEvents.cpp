// StoreEvents has only signals; this unit gives its moc output a home in
// the store library.
#include "StoreEvents.h"
