// The temporary file of a model text.
#include <cstdio>

#include "platform/system.h"

namespace kelvor {

std::FILE* temporary_file() { return std::tmpfile(); }

}  // namespace kelvor
