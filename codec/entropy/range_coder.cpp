#include "codec/entropy/range_coder.h"
