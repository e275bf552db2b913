#include "batch/VideoDecoder.h"

#if defined(__SANITIZE_ADDRESS__)
// An allocation beyond the decoder's memory limit fails, as it does without the sanitizer,
// instead of ending the process.
extern "C" const char* __asan_default_options()
{
    return "allocator_may_return_null=1";
}
#endif

int main()
{
    return platelocate::ServeVideoDecoders();
}
