#include "tablereader.h"
