#include "tools/encoder.h"
