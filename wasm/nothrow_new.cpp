// The library allocates its objects with new (std::nothrow) and reports a
// null result as BRINDLE_ERR_OUT_OF_MEMORY. emscripten's C++ run time is
// built without exceptions, and there the nothrow form aborts the whole
// module when memory runs out instead of returning null. These replace it
// with the behaviour the library relies on; memory from them is released
// by the run time's operator delete, which calls free().
#include <cstdlib>
#include <new>

void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return std::malloc(size == 0 ? 1 : size); }

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return std::malloc(size == 0 ? 1 : size); }
