// libFuzzer program: see fuzz_biffile in targets.h.
#include "targets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    return fuzz_biffile(data, size);
}
