#pragma once
// A cross-cast between interfaces for the paths that cast every entry of a large list (inserting,
// loading, saving and releasing playlist items). A dynamic_cast across the virtual bases of an
// item walks its whole class tree, comparing type names, every time; here each thread remembers
// the answer per virtual table.
//
// The result of dynamic_cast<I*>(p) depends only on the virtual table p points at: that table
// names the complete object's class and where p lies in it (a class's table while it is being
// constructed or destroyed is a table of its own). So the remembered offset is exact. Tables are
// never freed while the program runs; a library unloaded and another loaded at its address could
// reuse one, and no class whose objects reach these casts lives in a library that is unloaded.
#include <array>
#include <cstddef>
#include <cstdint>

template <class I, class T>
I* InterfaceCast(T* iObject) noexcept
{
    if (!iObject)
        return nullptr;
    struct TEntry {
        const void* VTable = nullptr;
        std::ptrdiff_t Offset = 0;
        bool Found = false;
    };
    constexpr std::size_t kSlots = 32;
    thread_local std::array<TEntry, kSlots> cache{};
    char* const source = reinterpret_cast<char*>(iObject);
    // Every polymorphic subobject begins with its virtual table pointer.
    const void* const vtable = *reinterpret_cast<const void* const*>(source);
    TEntry& slot = cache[(reinterpret_cast<std::uintptr_t>(vtable) >> 4) % kSlots];
    if (slot.VTable == vtable)
        return slot.Found ? reinterpret_cast<I*>(source + slot.Offset) : nullptr;
    I* const result = dynamic_cast<I*>(iObject);
    slot.VTable = vtable;
    slot.Found = result != nullptr;
    slot.Offset = result ? reinterpret_cast<char*>(result) - source : 0;
    return result;
}
