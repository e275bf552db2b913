#include "rough/Rough.h"
