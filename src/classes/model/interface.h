#pragma once
// Interfaces and intrusive reference counting.
//
// Interfaces are abstract classes that derive virtually from IInterface. The reference count
// lives in the object, so an object can hand out `this` as an interface at any time and a
// reference made from a raw pointer joins the existing count. Ref<T> holds one reference.
#include <atomic>
#include <cstddef>
#include <type_traits>
#include <utility>

class IInterface {
public:
    virtual void AddRef() const noexcept = 0;
    virtual void Release() const noexcept = 0;

protected:
    virtual ~IInterface() = default;
};

// Base of reference-counted objects. Any thread.
class TInterfacedObject : public virtual IInterface {
public:
    TInterfacedObject() = default;
    TInterfacedObject(const TInterfacedObject&) = delete;
    TInterfacedObject& operator=(const TInterfacedObject&) = delete;

    void AddRef() const noexcept override { fRefCount.fetch_add(1, std::memory_order_relaxed); }
    void Release() const noexcept override
    {
        if (fRefCount.fetch_sub(1, std::memory_order_acq_rel) == 1)
            DestroyObject();
    }
    int RefCount() const noexcept { return fRefCount.load(std::memory_order_relaxed); }

protected:
    ~TInterfacedObject() override = default;
    // Called when the last reference goes. Classes whose last reference may be dropped on a
    // thread that must not run the destructor (their own message thread, say) defer it here.
    virtual void DestroyObject() const noexcept { delete this; }

private:
    mutable std::atomic<int> fRefCount{0};
};

template <class T>
class Ref {
public:
    Ref() noexcept = default;
    Ref(std::nullptr_t) noexcept {}
    Ref(T* iObject) noexcept : fObject(iObject) { if (fObject) fObject->AddRef(); }
    Ref(const Ref& iOther) noexcept : Ref(iOther.fObject) {}
    Ref(Ref&& iOther) noexcept : fObject(std::exchange(iOther.fObject, nullptr)) {}
    template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    Ref(const Ref<U>& iOther) noexcept : Ref(static_cast<T*>(iOther.get())) {}
    template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    Ref(Ref<U>&& iOther) noexcept : fObject(iOther.detach()) {}
    ~Ref() { if (fObject) fObject->Release(); }

    Ref& operator=(Ref iOther) noexcept { std::swap(fObject, iOther.fObject); return *this; }

    T* get() const noexcept { return fObject; }
    T* operator->() const noexcept { return fObject; }
    T& operator*() const noexcept { return *fObject; }
    explicit operator bool() const noexcept { return fObject != nullptr; }
    // Gives up the reference without releasing it.
    T* detach() noexcept { return std::exchange(fObject, nullptr); }
    void reset() noexcept { Ref().swap(*this); }
    void swap(Ref& iOther) noexcept { std::swap(fObject, iOther.fObject); }

    friend bool operator==(const Ref& a, const Ref& b) noexcept { return a.fObject == b.fObject; }
    friend bool operator==(const Ref& a, std::nullptr_t) noexcept { return a.fObject == nullptr; }

private:
    T* fObject = nullptr;
};

// Creates a reference-counted object and returns the first reference to it.
template <class T, class... Args>
Ref<T> MakeRef(Args&&... iArgs)
{
    return Ref<T>(new T(std::forward<Args>(iArgs)...));
}

// Asks an object for an interface; empty when it does not support it.
template <class I, class T>
Ref<I> QueryRef(T* iObject) noexcept
{
    return Ref<I>(dynamic_cast<I*>(iObject));
}

template <class I, class T>
Ref<I> QueryRef(const Ref<T>& iObject) noexcept
{
    return QueryRef<I>(iObject.get());
}

template <class I, class T>
bool Supports(const T& iObject, Ref<I>& oInterface) noexcept
{
    oInterface = QueryRef<I>(iObject);
    return bool(oInterface);
}
