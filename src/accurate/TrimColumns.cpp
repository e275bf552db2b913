#include "accurate/Accurate.h"
