// The object model, the locks and the handle owners, exercised on objects of the test's own.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "base/lock.h"
#include "base/reader_writer_lock.h"
#include "base/unique_handle.h"
#include "debug_capture.h"
#include "pagebridge/pagebridge.h"

using namespace pagebridge;

namespace
{

// Exercises reference counting, interface lookup, liveness, holders, locks and handle owners on
// objects created here, with no plugin loaded. The object tests mostly use Probe, whose two
// interface bases register themselves during construction and share one inherited count. Release
// destroys an object when that count reaches 0, so heap probes are released down to 0 while stack
// objects, once counted, keep at least one count. Threads are added where a count, a holder or a
// lock has to hold up under a race.
constexpr GUID kFirstId = {0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 8}};
// Differs from kFirstId in Data1 alone, so a comparison that skipped the first four bytes would
// mix the two up.
constexpr GUID kSecondId = {0x99999999, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr GUID kUnknownId = {0x12345678, 0x9abc, 0xdef0, {8, 7, 6, 5, 4, 3, 2, 1}};

// The virtual base gives a Probe a single Interface subobject however many interfaces it
// implements; without it, calls such as AddRef on a Probe would be ambiguous.
class FirstInterface : public virtual Interface
{
public:
    virtual int First() = 0;

protected:
    // Registers the address of this subobject, because a query hands the pointer back as void* and
    // the caller casts it straight to the interface type. Probe's virtual bases, InterfaceTable
    // among them, are constructed before this runs.
    FirstInterface() { RegisterInterface(kFirstId, static_cast<FirstInterface*>(this)); }
};

class SecondInterface : public virtual Interface
{
public:
    virtual int Second() = 0;

protected:
    SecondInterface() { RegisterInterface(kSecondId, static_cast<SecondInterface*>(this)); }
};

// Two interfaces over one count; counts its destructions and can be made stale.
class Probe : public virtual SignedObject,
              public virtual RefCounted,
              public virtual InterfaceTable,
              public FirstInterface,
              public SecondInterface
{
public:
    // Tests that keep a Probe on the stack pass no counter, so destroyed may be null; otherwise
    // the int must outlive the object.
    explicit Probe(int* destroyed = nullptr, bool throwOnDestroy = false)
        : destroyed(destroyed), throwOnDestroy(throwOnDestroy)
    {}
    // Destructors are noexcept by default, and a throw from one would end the process through
    // std::terminate; noexcept(false) lets the exception reach Release.
    ~Probe() noexcept(false) override
    {
        // Counted before the throw, so a destructor that fails still shows up as one destruction.
        if (destroyed != nullptr)
        {
            ++*destroyed;
        }
        if (throwOnDestroy)
        {
            throw std::runtime_error("destructor");
        }
    }
    int First() override { return 1; }
    int Second() override { return 2; }
    LONG Count() const { return refCount; }
    // This and ClearLive each spoil one of the two marks IsLive reads and leave the count as it
    // was.
    void ClearSignature() { signature = 0; }
    void ClearLive() { live = 0; }
    // Restores both marks but not the count, so a test can see what happened to the object while
    // it was stale.
    void Revive()
    {
        signature = kLiveSignature;
        live = 1;
    }

private:
    int* destroyed;
    bool throwOnDestroy;
};

// One mark is spoiled at a time with the other intact, so a check that read just one of them would
// fail here. The typed null shows that IsLive accepts a null pointer.
TEST(ObjectModelTest, IsLiveNeedsBothSignatureAndFlag)
{
    EXPECT_FALSE(IsLive(static_cast<FirstInterface*>(nullptr)));
    Probe probe;
    EXPECT_TRUE(IsLive(static_cast<FirstInterface*>(&probe)));
    EXPECT_TRUE(IsLive(static_cast<SecondInterface*>(&probe)));
    probe.ClearSignature();
    EXPECT_FALSE(IsLive(&probe));
    probe.Revive();
    probe.ClearLive();
    EXPECT_FALSE(IsLive(&probe));
    probe.Revive();
    EXPECT_EQ(probe.Count(), 0);
}

// The count goes 0 to 1 through first, 1 to 2 through second and back to 1 through first; separate
// counts would make the second AddRef answer 1.
TEST(ObjectModelTest, TwoInterfacesShareOneCount)
{
    Probe probe;
    FirstInterface* first = &probe;
    SecondInterface* second = &probe;
    EXPECT_EQ(first->AddRef(), 1);
    EXPECT_EQ(second->AddRef(), 2);
    EXPECT_EQ(first->Release(), 1);
    EXPECT_EQ(probe.Count(), 1);  // left at 1: a stack object must not reach 0
}

TEST(ObjectModelTest, QueryInterfaceCountsEveryAnswerAndLeavesOutAloneOnRefusal)
{
    int destroyed = 0;
    Probe* probe = new Probe(&destroyed);
    // A new object starts at 0. Without this count, releasing the first answer would already
    // destroy it.
    probe->AddRef();

    void* out = nullptr;
    ASSERT_EQ(probe->QueryInterface(kSecondId, &out), S_OK);
    // The answer has to be the SecondInterface subobject's address, which the cast on the next
    // line relies on.
    EXPECT_EQ(out, static_cast<void*>(static_cast<SecondInterface*>(probe)));
    EXPECT_EQ(static_cast<SecondInterface*>(out)->Second(), 2);
    void* again = nullptr;
    ASSERT_EQ(probe->QueryInterface(kSecondId, &again), S_OK);
    EXPECT_EQ(again, out);
    // One count of the test's own plus one for each of the two answers.
    EXPECT_EQ(probe->Count(), 3);

    // A recognizable non-null value, so that a refusal which cleared the out pointer would be
    // noticed as well as one which filled it.
    void* sentinel = reinterpret_cast<void*>(0xbdbdbdbd);
    EXPECT_EQ(probe->QueryInterface(kUnknownId, &sentinel), E_FAIL);
    EXPECT_EQ(sentinel, reinterpret_cast<void*>(0xbdbdbdbd));
    EXPECT_EQ(probe->Count(), 3);

    probe->Release();
    probe->Release();
    // The third release takes 1 to 0 and destroys the object, so from here on just the destroyed
    // counter may be read.
    EXPECT_EQ(probe->Release(), 0);
    EXPECT_EQ(destroyed, 1);
}

// Few interfaces are scanned and many are searched: at either size every id answers with its own
// entry, and an id one byte away from a registered one, in any of its 16 bytes, is refused.
TEST(ObjectModelTest, QueryInterfaceAnswersExactlyTheRegisteredIdsAtEverySize)
{
    for (const int size : {1, 2, 8, 9, 24})
    {
        SCOPED_TRACE(size);
        InterfaceTable table;
        // Serves as a supply of distinct addresses. Sized up front, since growing the vector later
        // would move the ints already registered.
        std::vector<int> targets(static_cast<size_t>(size));
        std::vector<GUID> ids;
        for (int i = 0; i < size; ++i)
        {
            GUID id = kFirstId;
            // Moves the lowest and the highest byte of Data1 together: i = 1 gives 0x12111112 and
            // i = 23 gives 0x28111128. Two ids therefore differ in two bytes, and changing a
            // single byte cannot turn one into another.
            id.Data1 += static_cast<unsigned long>(i) * 0x01000001u;
            ids.push_back(id);
            ASSERT_EQ(table.RegisterInterface(id, &targets[static_cast<size_t>(i)]), S_OK);
        }
        LONG answers = 0;
        for (int i = 0; i < size; ++i)
        {
            void* out = nullptr;
            ASSERT_EQ(table.QueryInterface(ids[static_cast<size_t>(i)], &out), S_OK);
            EXPECT_EQ(out, &targets[static_cast<size_t>(i)]);
            ++answers;
        }
        for (const GUID& registered : {ids.front(), ids.back()})
        {
            for (size_t byte = 0; byte < sizeof(GUID); ++byte)
            {
                SCOPED_TRACE(byte);
                GUID nearby = registered;
                // Flipping the top bit, for example 0x11 to 0x91, yields an id that was not
                // registered. Going through the raw bytes reaches Data1, Data2 and Data3 as well
                // as the trailing array.
                reinterpret_cast<unsigned char*>(&nearby)[byte] ^= 0x80;
                void* sentinel = reinterpret_cast<void*>(0xbdbdbdbd);
                EXPECT_EQ(table.QueryInterface(nearby, &sentinel), E_FAIL);
                EXPECT_EQ(sentinel, reinterpret_cast<void*>(0xbdbdbdbd));
            }
        }
        // A stack object: the answers' counts stay, so it never reaches 0.
        EXPECT_EQ(table.AddRef() - 1, answers);
    }
}

// A second entry for a known id and a null pointer for a new id are both refused, and the queries
// afterwards show that neither attempt changed the table.
TEST(ObjectModelTest, RegisterInterfaceKeepsTheFirstEntry)
{
    Probe probe;
    int other = 0;
    EXPECT_EQ(probe.RegisterInterface(kFirstId, &other), E_FAIL);
    EXPECT_EQ(probe.RegisterInterface(kUnknownId, nullptr), E_FAIL);
    void* out = nullptr;
    ASSERT_EQ(probe.QueryInterface(kFirstId, &out), S_OK);
    EXPECT_EQ(out, static_cast<void*>(static_cast<FirstInterface*>(&probe)));
    EXPECT_EQ(probe.QueryInterface(kUnknownId, &out), E_FAIL);
    EXPECT_EQ(probe.Count(), 1);  // the query's count stays: a stack object must not reach 0
}

// Release must answer 0 and keep the exception to itself; one that escaped would fail the test
// before destroyed is checked.
TEST(ObjectModelTest, ReleaseDestroysExactlyOnceEvenWhenTheDestructorThrows)
{
    for (const bool throwing : {false, true})
    {
        SCOPED_TRACE(throwing);
        int destroyed = 0;
        Probe* probe = new Probe(&destroyed, throwing);
        EXPECT_EQ(probe->AddRef(), 1);
        // Released through the second base, whose address need not be that of the whole object,
        // yet the full Probe must be destroyed.
        EXPECT_EQ(static_cast<SecondInterface*>(probe)->Release(), 0);
        EXPECT_EQ(destroyed, 1);
    }
}

TEST(ObjectModelTest, ConcurrentReleasesDestroyOnce)
{
    int destroyed = 0;
    Probe* probe = new Probe(&destroyed);
    constexpr int kThreads = 8;
    constexpr int kCounts = 10000;
    for (int i = 0; i < kThreads * kCounts; ++i)
    {
        // Takes 8 * 10000 = 80000 counts before a thread starts, exactly as many as the threads
        // give back. The count can thus reach 0 only at the very last release, after which no
        // thread touches probe.
        probe->AddRef();
    }
    std::atomic<int> zeros{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
    {
        threads.emplace_back([&] {
            for (int i = 0; i < kCounts; ++i)
            {
                if (probe->Release() == 0)
                {
                    ++zeros;
                }
            }
        });
    }
    for (std::thread& thread : threads)
    {
        thread.join();
    }
    // Two zeros would mean two threads each believed they had let go last; none would mean a
    // decrement was lost.
    EXPECT_EQ(zeros.load(), 1);
    EXPECT_EQ(destroyed, 1);
}

TEST(InterfaceIdTest, OrderIsByteWiseOverTheStoredBytes)
{
    struct Case
    {
        GUID a;
        GUID b;
        bool aFirst;
        bool bFirst;
    };
    // The row with 0x80 and 0x7f needs an unsigned comparison: as signed bytes 0x80 would be -128
    // and sort first. The row of equal ids expects neither to come before the other, as a strict
    // ordering requires.
    const Case cases[] = {
        // Little-endian Data1: 0x100 stores 00 01 .., 0x1 stores 01 00 .., so 0x100 sorts first.
        {{0x00000100, 0, 0, {}}, {0x00000001, 0, 0, {}}, true, false},
        {{0, 0x0100, 0, {}}, {0, 0x0001, 0, {}}, true, false},
        {{0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}}, {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 2}}, true, false},
        {{0, 0, 0, {0x80}}, {0, 0, 0, {0x7f}}, false, true},
        {kFirstId, kFirstId, false, false},
    };
    for (const Case& c : cases)
    {
        const InterfaceId a(c.a);
        const InterfaceId b(c.b);
        EXPECT_EQ(a < b, c.aFirst);
        EXPECT_EQ(b < a, c.bFirst);
        EXPECT_EQ(a == b, !c.aFirst && !c.bFirst);
    }
}

TEST(InterfaceIdTest, CopiesCarryTheBytesAndNotTheText)
{
    InterfaceId id(kFirstId);
    // Called before the copy is made, so there is text that a plain memberwise copy would have
    // carried along. The trailing bytes 01 02 form the fourth group and the other six the fifth.
    EXPECT_STREQ(id.Text(), L"{11111111-2222-3333-0102-030405060708}");
    const InterfaceId copy(id);
    EXPECT_EQ(copy.text[0], L'\0');
    EXPECT_TRUE(copy == id);
    const GUID bytes = copy.Guid();
    EXPECT_EQ(std::memcmp(&bytes, &kFirstId, sizeof(GUID)), 0);

    InterfaceId maximal(GUID{0xffffffff, 0xffff, 0xffff, {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}});
    // 32 hex digits, 4 hyphens and 2 braces; the terminator comes on top of these 38 characters.
    EXPECT_EQ(std::wcslen(maximal.Text()), 38u);
}

TEST(InterfacePtrTest, HoldsOneCountAndGivesItBackOnce)
{
    int destroyed = 0;
    Probe* probe = new Probe(&destroyed);
    {
        InterfacePtr<FirstInterface> holder;
        // Assignment takes the first count, 0 to 1, and yields the stored pointer, null when the
        // object was refused.
        EXPECT_EQ(holder = probe, static_cast<FirstInterface*>(probe));
        EXPECT_EQ(probe->Count(), 1);
        InterfacePtr<FirstInterface> copy(holder);
        EXPECT_EQ(probe->Count(), 2);
        copy.Reset();
        copy.Reset();  // an empty holder does nothing
        EXPECT_EQ(probe->Count(), 1);
        EXPECT_EQ(holder.Get(), static_cast<FirstInterface*>(probe));
    }
    // The holder's destructor took 1 to 0 at the end of the block, which destroyed the probe
    // without an explicit Release.
    EXPECT_EQ(destroyed, 1);
}

// Drop gives the count back, 2 to 1, and forgets the pointer; a holder that kept it would release
// the test's own count at the end of the block.
TEST(InterfacePtrTest, DropEmptiesTheHolderSoItsDestructorReleasesNothing)
{
    int destroyed = 0;
    Probe* probe = new Probe(&destroyed);
    probe->AddRef();  // the test's own count keeps the object after Drop
    {
        InterfacePtr<FirstInterface> holder;
        holder = probe;
        EXPECT_EQ(probe->Count(), 2);
        holder.Drop();
        EXPECT_EQ(probe->Count(), 1);
        EXPECT_EQ(holder.Get(), nullptr);
    }
    EXPECT_EQ(probe->Count(), 1);
    EXPECT_EQ(destroyed, 0);
    probe->Release();
    EXPECT_EQ(destroyed, 1);
}

TEST(InterfacePtrTest, ObjectsThatAreNotLiveAreNeverStoredOrCounted)
{
    Probe probe;
    probe.ClearLive();

    InterfacePtr<FirstInterface> assigned;
    EXPECT_EQ(assigned = &probe, nullptr);
    EXPECT_EQ(probe.Count(), 0);

    probe.Revive();
    InterfacePtr<FirstInterface> source;
    source = &probe;
    EXPECT_EQ(probe.Count(), 1);
    probe.ClearLive();
    const InterfacePtr<FirstInterface> copy(source);
    EXPECT_EQ(probe.Count(), 1);
    EXPECT_EQ(copy.Get(), nullptr);
    // Get answers null for a stale object although the holder still has its count: once the probe
    // is revived, the assignment of stale below releases it, 2 to 1.
    EXPECT_EQ(source.Get(), nullptr);

    // Assigning a stale pointer over a live one empties the holder without taking a count.
    probe.Revive();
    probe.AddRef();  // the test's own count: a stack object must never reach 0
    Probe stale;
    stale.ClearLive();
    source = &stale;
    EXPECT_EQ(probe.Count(), 1);
    EXPECT_EQ(stale.Count(), 0);
    EXPECT_EQ(source.Get(), nullptr);
    // Made live again so that a pointer wrongly kept by the holder would be released by Reset and
    // show in the count.
    stale.Revive();
    // The holder took no count on the stale object, so it gives none back.
    source.Reset();
    EXPECT_EQ(stale.Count(), 0);
}

TEST(InterfacePtrTest, AHolderWhoseObjectWentStaleDropsItsCountWithoutCallingIt)
{
    struct LetGo
    {
        const char* name;
        // A plain function pointer is enough because the lambdas in the table capture nothing.
        void (*run)(InterfacePtr<FirstInterface>& holder, Probe& other);
        bool holdsOther;  // the holder stores the other object afterwards
    };
    const LetGo ways[] = {
        {"Reset", [](InterfacePtr<FirstInterface>& holder, Probe&) { holder.Reset(); }, false},
        {"Drop", [](InterfacePtr<FirstInterface>& holder, Probe&) { holder.Drop(); }, false},
        {"Put", [](InterfacePtr<FirstInterface>& holder, Probe&) { *holder.Put() = nullptr; }, false},
        {"assignment of another object",
         [](InterfacePtr<FirstInterface>& holder, Probe& other) { holder = &other; }, true},
        {"move assignment",
         [](InterfacePtr<FirstInterface>& holder, Probe& other) {
             InterfacePtr<FirstInterface> source;
             source = &other;
             holder = std::move(source);
         },
         true},
        {"destructor",
         [](InterfacePtr<FirstInterface>& holder, Probe&) {
             // Moves the pointer out so that it is let go of here, while the object is still
             // stale; the holder's own destructor does not run until after Revive.
             const InterfacePtr<FirstInterface> gone(std::move(holder));
         },
         false},
    };

    testhost::DebugCapture capture;
    ASSERT_TRUE(capture.Ready());
    // Discards what was captured so far, leaving this test's own output for the count at the end.
    capture.Take();
    // The atom marks that the line was already said in this process, for instance by a test that
    // ran earlier; then no further line is expected instead of one.
    const bool saidBefore = FindAtomW(kStaleHolderAtom) != 0;
    for (const LetGo& way : ways)
    {
        SCOPED_TRACE(way.name);
        Probe stale;
        Probe other;
        other.AddRef();  // the test's own count: a stack object must never reach 0
        {
            InterfacePtr<FirstInterface> holder;
            holder = &stale;
            ASSERT_EQ(stale.Count(), 1);
            stale.ClearLive();
            way.run(holder, other);
            EXPECT_EQ(holder.Get(), way.holdsOther ? static_cast<FirstInterface*>(&other) : nullptr);
            // Revived, the object shows whether anything called its Release; had the holder kept
            // the pointer, its destructor would call it now.
            stale.Revive();
        }
        // The holder's count stays on the object for good. A Release would have taken it to 0 and
        // destroyed an object on the stack.
        EXPECT_EQ(stale.Count(), 1);
        // Where the holder took other, its count went to 2 and came back to 1 when the holder's
        // block ended.
        EXPECT_EQ(other.Count(), 1);
    }

    // Six stale counts dropped, one line on the debugger output, and none once it was said.
    std::vector<std::string> said;
    for (const std::string& line : capture.Take())
    {
        if (line.find("no longer live") != std::string::npos)
        {
            said.push_back(line);
        }
    }
    EXPECT_EQ(said.size(), saidBefore ? 0u : 1u);
    EXPECT_NE(FindAtomW(kStaleHolderAtom), 0);
}

// Both threads reset the same holder, and one of them must find it empty. The count starts at 2
// and ends at 1; a double release would take it to 0. Many rounds give the race a chance to
// happen.
TEST(InterfacePtrTest, ConcurrentResetsGiveTheReferenceBackOnce)
{
    for (int round = 0; round < 200; ++round)
    {
        Probe probe;
        probe.AddRef();  // the stack object must never reach 0
        InterfacePtr<FirstInterface> holder;
        holder = &probe;
        std::atomic<bool> go{false};
        std::thread a([&] {
            // Spinning on the flag lets both threads reach Reset at nearly the same moment, which
            // thread start-up alone would not.
            while (!go)
            {
            }
            holder.Reset();
        });
        std::thread b([&] {
            while (!go)
            {
            }
            holder.Reset();
        });
        go = true;
        a.join();
        b.join();
        ASSERT_EQ(probe.Count(), 1);
    }
}

TEST(LockTest, ReentrantLockMustBeUnlockedAsOftenAsLocked)
{
    Lockable lockable;
    lockable.Lock();
    lockable.Lock();

    // Manual-reset and initially unsignalled, so it stays set once the other thread has the lock.
    HANDLE taken = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::thread other([&] {
        lockable.Lock();
        SetEvent(taken);
        lockable.Unlock();
    });
    lockable.Unlock();
    // One of two locks is still held, so the other thread must stay outside; the timeout is the
    // expected result.
    EXPECT_EQ(WaitForSingleObject(taken, 100), static_cast<DWORD>(WAIT_TIMEOUT));
    lockable.Unlock();
    EXPECT_EQ(WaitForSingleObject(taken, 5000), WAIT_OBJECT_0);
    // Joined before the handle is closed, because the thread uses both the event and the lock.
    other.join();
    CloseHandle(taken);
}

// Polls done until it holds or five seconds have passed; whether it holds.
template <class Done>
bool WaitUntil(Done done)
{
    const ULONGLONG until = GetTickCount64() + 5000;
    while (!done() && GetTickCount64() < until)
    {
        SwitchToThread();
    }
    // Asks once more, so a condition that came true just as the time ran out still counts. This
    // means done must bear being called again after it held.
    return done();
}

TEST(ReaderWriterLockTest, AWriterWaitsForTheReaderInsideAndGetsInOnceItLeaves)
{
    ReaderWriterLock lock;
    std::atomic<bool> written{false};
    std::thread writer;
    {
        ScopedSharedLock reading(lock);
        // Stored in the outer variable so that it can be joined after the reader has left; joining
        // inside this block would wait forever.
        writer = std::thread([&] {
            ScopedExclusiveLock writing(lock);
            written = true;
        });
        // Once the writer has announced itself, written still being false shows that it is waiting
        // and not merely late to start.
        EXPECT_TRUE(WaitUntil([&] { return lock.WriterWants(); }));
        EXPECT_FALSE(written);
    }
    EXPECT_TRUE(WaitUntil([&] { return written.load(); }));
    writer.join();
    EXPECT_FALSE(lock.WriterWants());
    // Readers go in again on the count.
    ScopedSharedLock again(lock);
}

// Readers on their count and readers that met a writer both stay out of a change under way, and
// a stream of readers does not keep the writer out.
TEST(ReaderWriterLockTest, ReadersNeverSeeAChangeHalfMade)
{
    ReaderWriterLock lock;
    // Volatile keeps the compiler from merging or dropping the accesses; keeping readers and the
    // writer apart is left to the lock.
    volatile long first = 0;
    volatile long second = 0;
    std::atomic<bool> stop{false};
    std::atomic<long> torn{0};
    std::atomic<long> reads{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 4; ++i)
    {
        readers.emplace_back([&] {
            while (!stop)
            {
                ScopedSharedLock reading(lock);
                if (first != second)
                {
                    ++torn;
                }
                ++reads;
            }
        });
    }
    constexpr long kChanges = 2000;
    // A writer kept out by the stream of readers runs into this limit and fails the check on
    // changes instead of hanging the test.
    const ULONGLONG until = GetTickCount64() + 20000;
    long changes = 0;
    while (changes < kChanges && GetTickCount64() < until)
    {
        ScopedExclusiveLock writing(lock);
        ++changes;
        first = changes;
        // Widens the gap between the two writes. A reader let in here would see, say, first at 5
        // and second at 4.
        for (int spin = 0; spin < 50; ++spin)
        {
            YieldProcessor();
        }
        second = changes;
    }
    stop = true;
    for (std::thread& reader : readers)
    {
        reader.join();
    }
    EXPECT_EQ(changes, kChanges);
    EXPECT_EQ(torn, 0);
    // Without a single read, finding nothing torn would prove nothing.
    EXPECT_GT(reads, 0);
}

// Counts what a guard asks of its lock.
class CountingLock : public Lockable
{
public:
    // Counts the request, then takes the real lock, so the guard under test still works on a
    // functioning Lockable.
    void Lock() override
    {
        ++locks;
        Lockable::Lock();
    }
    void Unlock() override
    {
        ++unlocks;
        Lockable::Unlock();
    }
    int locks = 0;
    int unlocks = 0;
};

TEST(LockTest, ScopedLockLetsGoExactlyOnce)
{
    CountingLock lockable;
    {
        ScopedLock guard(lockable);
        EXPECT_EQ(lockable.locks, 1);
        guard.Release();
        EXPECT_EQ(lockable.unlocks, 1);
        // The guard has already let go, so neither this call nor its destructor may unlock again;
        // the count of 1 after the block covers both.
        guard.Release();
    }
    EXPECT_EQ(lockable.locks, 1);
    EXPECT_EQ(lockable.unlocks, 1);

    CRITICAL_SECTION section;
    InitializeCriticalSection(&section);
    {
        ScopedLock guard(&section);
        EXPECT_EQ(section.RecursionCount, 1);
        // Windows keeps the owner's thread id in this HANDLE field, hence the conversion.
        EXPECT_EQ(section.OwningThread, ULongToHandle(GetCurrentThreadId()));
        guard.Release();
        EXPECT_EQ(section.RecursionCount, 0);
    }
    // A second leave by the destructor would have taken the recursion count below 0.
    EXPECT_EQ(section.RecursionCount, 0);
    EXPECT_EQ(section.OwningThread, nullptr);
    DeleteCriticalSection(&section);

    // Guards given no lock do nothing, early or at the end of their block.
    ScopedLock none(static_cast<Lockable*>(nullptr));
    // Left without a Release, so its destructor is what meets the null section, while none takes
    // the early path.
    ScopedLock alsoNone(static_cast<CRITICAL_SECTION*>(nullptr));
    none.Release();
}

TEST(UniqueHandleTest, SearchHandlesAreEndedByFindCloseAndFailedSearchesHoldNothing)
{
    static_assert(std::is_same_v<UniqueFindHandle, UniqueAny<FindHandleTraits>>);
    wchar_t self[MAX_PATH] = {};
    // The path of the running executable names a file that exists, so the search has something to
    // find.
    ASSERT_NE(GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
    WIN32_FIND_DATAW found;

    // CloseHandle refuses a search handle; the closer of its owner must take it.
    UniqueFindHandle search(FindFirstFileW(self, &found));
    ASSERT_TRUE(search);
    // release hands the raw handle over and empties the owner, so the result of closing can be
    // checked and the destructor does not close it a second time.
    EXPECT_TRUE(FindHandleTraits::Close(search.release()));
    EXPECT_FALSE(search);

    const std::wstring missing = std::wstring(self) + L".missing";
    UniqueFindHandle none(FindFirstFileW(missing.c_str(), &found));
    // FindFirstFileW reports failure as INVALID_HANDLE_VALUE, which is not null, so the owner has
    // to treat that value as empty.
    EXPECT_EQ(none.get(), INVALID_HANDLE_VALUE);
    EXPECT_FALSE(none);
}

}  // namespace
