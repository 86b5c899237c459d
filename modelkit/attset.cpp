#include "attset.h"
