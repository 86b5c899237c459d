// The key of the name hash: drawn from the system's random source once per
// process.
#include "modelkit/namehash.h"

#include <ctime>
#include <sys/random.h>
#include <unistd.h>

namespace {

std::uint64_t mix64(std::uint64_t x)
{
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdull;
    x ^= x >> 33;
    x *= 0xc4ceb9fe1a85ec53ull;
    return x ^ (x >> 33);
}

NameHashKey make_key(std::uint64_t point, std::uint64_t multiplier)
{
    point %= name_hash_detail::PRIME;
    return NameHashKey{point ? point : 1, multiplier | 1};
}

} // namespace

// From getrandom, or when the system cannot give one, from the clock, the
// process id and an address (still new in every run).
NameHashKey name_hash_draw_key()
{
    std::uint64_t bits[2];
    if (getrandom(bits, sizeof bits, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bits)) {
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        std::uint64_t seed = static_cast<std::uint64_t>(now.tv_nsec)
                             ^ (static_cast<std::uint64_t>(now.tv_sec) << 30)
                             ^ (static_cast<std::uint64_t>(getpid()) << 17)
                             ^ reinterpret_cast<std::uintptr_t>(&now);
        bits[0] = mix64(seed);
        bits[1] = mix64(seed ^ 0x9E3779B97F4A7C15ull);
    }
    return make_key(bits[0], bits[1]);
}

// A hash asked for before this initialisation (by another module's static
// initialisation) finds the point 0 and draws the key itself.
NameHashKey name_hash_key = name_hash_draw_key();

void name_hash_set_key(std::uint64_t point, std::uint64_t multiplier)
{
    name_hash_key = make_key(point, multiplier);
}
