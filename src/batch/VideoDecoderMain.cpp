#include "batch/VideoDecoder.h"

#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__)
// An allocation beyond the decoder's memory limit fails, as it does without the sanitizer,
// instead of ending the process.
extern "C" const char* __asan_default_options()
{
    return "allocator_may_return_null=1";
}
#endif

int main(int argc, char** argv)
{
    // the libraries' threads may still run: the process ends without running destructors
    std::_Exit(platelocate::RunVideoDecoder({argv + 1, argv + argc}));
}
