// Test-only allocation wrapper: linked into special builds of the programs
// with -Wl,--wrap=malloc,--wrap=calloc,--wrap=realloc, so that every
// allocation made by the program's own code passes through here.
//
//   MK_FAIL_AT=n          the n-th allocation (counting from 1) and every
//                         later one fail (return null)
//   MK_FAIL_ONLY=1        with MK_FAIL_AT: only the n-th allocation fails, so
//                         that a failure that is swallowed shows in the output
//   MK_ALLOC_REPORT=path  at exit, the number of allocations is written there
//
// Without these variables the wrapper only counts.
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <new>

extern "C" {
void* __real_malloc(std::size_t size);
void* __real_calloc(std::size_t n, std::size_t size);
void* __real_realloc(void* p, std::size_t size);
}

namespace {

unsigned long alloc_count = 0;
unsigned long fail_at = 0; // 0: never fail
bool fail_only = false;    // only the allocation fail_at fails
bool initialised = false;

void report()
{
    const char* path = std::getenv("MK_ALLOC_REPORT");
    if (!path) return;
    if (std::FILE* f = std::fopen(path, "w")) {
        std::fprintf(f, "%lu\n", alloc_count);
        std::fclose(f);
    }
}

void init()
{
    if (initialised) return;
    initialised = true;
    if (const char* at = std::getenv("MK_FAIL_AT")) fail_at = std::strtoul(at, nullptr, 10);
    if (const char* only = std::getenv("MK_FAIL_ONLY")) fail_only = only[0] == '1';
    std::atexit(report);
}

// Counts one allocation; true when it must fail.
bool must_fail()
{
    init();
    ++alloc_count;
    if (fail_at == 0) return false;
    return fail_only ? alloc_count == fail_at : alloc_count >= fail_at;
}

} // namespace

extern "C" {

void* __wrap_malloc(std::size_t size)
{
    return must_fail() ? nullptr : __real_malloc(size);
}

void* __wrap_calloc(std::size_t n, std::size_t size)
{
    return must_fail() ? nullptr : __real_calloc(n, size);
}

void* __wrap_realloc(void* p, std::size_t size)
{
    if (size == 0) return __real_realloc(p, size);
    return must_fail() ? nullptr : __real_realloc(p, size);
}

} // extern "C"

// Allocations through operator new (containers, strings) fail the same way.
void* operator new(std::size_t size)
{
    void* p = must_fail() ? nullptr : __real_malloc(size ? size : 1);
    if (!p) throw std::bad_alloc();
    return p;
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    return must_fail() ? nullptr : __real_malloc(size ? size : 1);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept
{
    return operator new(size, tag);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
