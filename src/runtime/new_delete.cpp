// operator new and delete of the Microsoft-ABI build, over msvcrt's heap. Throwing forms throw
// std::bad_alloc; the nothrow forms return null.
#include <malloc.h>

#include <cstdint>
#include <cstdlib>
#include <new>

void* operator new(std::size_t size)
{
    void* const memory = std::malloc(size == 0 ? 1 : size);
    if (memory == nullptr)
    {
        throw std::bad_alloc();
    }
    return memory;
}

void* operator new[](std::size_t size)
{
    return ::operator new(size);
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    return std::malloc(size == 0 ? 1 : size);
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    return std::malloc(size == 0 ? 1 : size);
}

void operator delete(void* memory) noexcept
{
    std::free(memory);
}

void operator delete[](void* memory) noexcept
{
    std::free(memory);
}

void operator delete(void* memory, std::size_t) noexcept
{
    std::free(memory);
}

void operator delete[](void* memory, std::size_t) noexcept
{
    std::free(memory);
}

void operator delete(void* memory, const std::nothrow_t&) noexcept
{
    std::free(memory);
}

void operator delete[](void* memory, const std::nothrow_t&) noexcept
{
    std::free(memory);
}

namespace
{

// Over-aligned types go to msvcrt's aligned heap, which frees with _aligned_free only. An
// _aligned_malloc may add the alignment and a pointer's room to the size unchecked (Wine's does),
// so a size near the top of the address space would wrap and come back as a small block: such a
// size fails here, whichever msvcrt the process has.
void* AlignedAllocate(std::size_t size, std::align_val_t alignment) noexcept
{
    const auto bytes = static_cast<std::size_t>(alignment);
    if (size > SIZE_MAX - bytes - sizeof(void*))
    {
        return nullptr;
    }
    return _aligned_malloc(size == 0 ? 1 : size, bytes);
}

}  // namespace

void* operator new(std::size_t size, std::align_val_t alignment)
{
    void* const memory = AlignedAllocate(size, alignment);
    if (memory == nullptr)
    {
        throw std::bad_alloc();
    }
    return memory;
}

void* operator new[](std::size_t size, std::align_val_t alignment)
{
    return ::operator new(size, alignment);
}

void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    return AlignedAllocate(size, alignment);
}

void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    return AlignedAllocate(size, alignment);
}

void operator delete(void* memory, std::align_val_t) noexcept
{
    _aligned_free(memory);
}

void operator delete[](void* memory, std::align_val_t) noexcept
{
    _aligned_free(memory);
}

void operator delete(void* memory, std::size_t, std::align_val_t) noexcept
{
    _aligned_free(memory);
}

void operator delete[](void* memory, std::size_t, std::align_val_t) noexcept
{
    _aligned_free(memory);
}

namespace std
{
const nothrow_t nothrow{};
}  // namespace std
