// libFuzzer program: see fuzz_netfile in targets.h.
#include "targets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    return fuzz_netfile(data, size);
}
