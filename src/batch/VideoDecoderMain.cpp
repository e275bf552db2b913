#include "batch/VideoDecoder.h"

#if defined(__SANITIZE_ADDRESS__)
// As without the sanitizer: an allocation beyond the decoder's memory limit fails instead of
// ending the process, and a crash ends it by its signal, which the reader reports.
extern "C" const char* __asan_default_options()
{
    return "allocator_may_return_null=1:handle_segv=0";
}
#endif

int main()
{
    return platelocate::ServeVideoDecoders();
}
