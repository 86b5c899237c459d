#include "disttree.h"
