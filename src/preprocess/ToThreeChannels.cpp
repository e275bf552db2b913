#include "preprocess/Preprocess.h"
