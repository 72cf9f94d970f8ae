// ThreadScratch: an object each thread keeps for itself (a scratch buffer reused from call
// to call) that needs no memory to be known as the thread's. A thread_local object with a
// destructor is registered with memory the C library allocates at its first use, and the
// process ends when there is none; ThreadScratch holds a plain pointer for each thread
// instead. The object is made at the thread's first use, which may throw std::bad_alloc
// as any allocation does, and freed as the thread ends through a key of the thread library,
// whose first slots take no memory either.
#pragma once

#include <pthread.h>

#include <memory>
#include <new>

namespace Quorvale::Lua {

template <class T> class ThreadScratch
{
public:
    static T& OfThisThread()
    {
        if (current == nullptr)
            Make();
        return *current;
    }

private:
    static void Make()
    {
        static const pthread_key_t key = NewKey();
        auto made = std::make_unique<T>();
        if (pthread_setspecific(key, made.get()) != 0)
            throw std::bad_alloc();
        current = made.release();
    }

    static pthread_key_t NewKey()
    {
        pthread_key_t key;
        if (pthread_key_create(&key, Free) != 0)
            throw std::bad_alloc();
        return key;
    }

    static void Free(void* object)
    {
        current = nullptr;
        delete static_cast<T*>(object);
    }

    static inline thread_local T* current = nullptr;
};

} // namespace Quorvale::Lua
