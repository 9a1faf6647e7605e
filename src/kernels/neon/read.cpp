// (being written)
#include "kernels/neon/neon.h"
