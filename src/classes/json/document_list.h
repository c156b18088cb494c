#pragma once
// The child list of an array or object node.
//
// A vector that can start in storage the node brings along: the reader makes each container
// once at its final size, with its children in the same memory block as the node itself. Only
// a list that outgrows that storage gets storage of its own, from the node pool.
#include "classes/json/document_pool.h"

#include <algorithm>
#include <cstdint>
#include <new>
#include <utility>

template <class T>
class TChildList {
public:
    TChildList() noexcept = default;
    TChildList(const TChildList&) = delete;
    TChildList& operator=(const TChildList&) = delete;
    ~TChildList()
    {
        clear();
        ReleaseStorage();
    }

    // Starts the empty list in iStorage, room for iCapacity items that the caller keeps alive
    // as long as the list.
    void UseStorage(T* iStorage, std::size_t iCapacity) noexcept
    {
        fData = iStorage;
        fCapacity = iCapacity;
    }

    std::size_t size() const noexcept { return fSize; }
    bool empty() const noexcept { return fSize == 0; }
    T* begin() noexcept { return fData; }
    T* end() noexcept { return fData + fSize; }
    const T* begin() const noexcept { return fData; }
    const T* end() const noexcept { return fData + fSize; }
    T& operator[](std::size_t iIndex) noexcept { return fData[iIndex]; }
    const T& operator[](std::size_t iIndex) const noexcept { return fData[iIndex]; }
    T& back() noexcept { return fData[fSize - 1]; }

    void reserve(std::size_t iCapacity)
    {
        if (iCapacity > fCapacity)
            Grow(iCapacity);
    }
    void push_back(T&& iItem)
    {
        if (fSize == fCapacity)
            Grow(fCapacity < 4 ? 4 : 2 * fCapacity);
        ::new (static_cast<void*>(fData + fSize)) T(std::move(iItem));
        ++fSize;
    }
    void push_back(const T& iItem)
    {
        T copy(iItem);
        push_back(std::move(copy));
    }
    void pop_back() noexcept { fData[--fSize].~T(); }
    T* erase(T* iPosition) noexcept { return erase(iPosition, iPosition + 1); }
    T* erase(T* iFirst, T* iLast) noexcept
    {
        T* const newEnd = std::move(iLast, end(), iFirst);
        while (end() != newEnd)
            pop_back();
        return iFirst;
    }
    void clear() noexcept
    {
        while (fSize > 0)
            pop_back();
    }

private:
    void Grow(std::size_t iCapacity)
    {
        T* data = static_cast<T*>(AllocateNodeMemory(iCapacity * sizeof(T)));
        for (std::size_t i = 0; i < fSize; ++i) {
            ::new (static_cast<void*>(data + i)) T(std::move(fData[i]));
            fData[i].~T();
        }
        ReleaseStorage();
        fData = data;
        fCapacity = iCapacity;
        fOwnStorage = true;
    }
    void ReleaseStorage() noexcept
    {
        if (fOwnStorage)
            FreeNodeMemory(fData, fCapacity * sizeof(T));
        fOwnStorage = false;
    }

    T* fData = nullptr;
    std::size_t fSize = 0;
    std::size_t fCapacity = 0;
    bool fOwnStorage = false;
};
