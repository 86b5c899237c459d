#include "tuples.h"
