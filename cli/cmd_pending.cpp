// Commands whose work is not written yet fail plainly instead of pretending.
// Each block goes away when its command lands.
#include "runs.h"

static zelvora::Status notBuilt(const char* name) { return zelvora::fail(std::string(name) + ": not built yet"); }

