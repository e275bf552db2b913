#include "batch/VideoDecoder.h"

#include <cstdlib>

int main(int argc, char** argv)
{
    // the libraries' threads may still run: the process ends without running destructors
    std::_Exit(platelocate::RunVideoDecoder({argv + 1, argv + argc}));
}
