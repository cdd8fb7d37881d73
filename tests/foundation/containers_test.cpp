// Shared byte blocks, arrays, pointer lists and the ownership helpers.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "foundation/Containers.h"

namespace {

// Asks the allocator what was requested for the block, so a test can compare the capacity an atom
// reports with the memory it really holds.
uint32_t AllocatedBytes(const CMemoryAtom& a)
{
    uint32_t requested = 0;
    MemGetBlockSizes(a.GetData(), &requested, nullptr);
    return requested;
}

// Releases the block when the test ends.
struct AtomRef {
    explicit AtomRef(size_t n) : a(new CMemoryAtom(n)) {}
    // Drops the reference that came with the new atom. The atom is counted, so it is released and
    // not deleted directly.
    ~AtomRef() { a->Release(); }
    CMemoryAtom* operator->() { return a; }
    CMemoryAtom* a;
};

struct HeapFailure {
    HeapFailure()
    {
        // The cache is emptied before the failure is switched on; a block kept there could
        // otherwise satisfy a request that the test needs to fail.
        CacheFlush();
        MemSetHeapFailureForTest(true);
    }
    // Runs on scope exit, also when an exception passes through, so later tests get a working heap
    // again.
    ~HeapFailure() { MemSetHeapFailureForTest(false); }
};

} // namespace

TEST(MemoryAtom, EmptyBlockOwnsOneByte)
{
    AtomRef a(0);
    EXPECT_EQ(a->GetSize(), 0u);
    EXPECT_EQ(a->GetCapacity(), 0u);
    // The single byte gives GetData a real address while size and capacity both report 0.
    EXPECT_EQ(AllocatedBytes(*a.a), 1u);
    const uint8_t* data = a->GetData();
    a->SetSize(0);
    EXPECT_EQ(a->GetSize(), 0u);
    EXPECT_EQ(a->GetCapacity(), 0u);
    EXPECT_EQ(a->GetData(), data);
}

TEST(MemoryAtom, ResizeRule)
{
    // From capacity 100: shrinks stay while more than half is used; growing
    // within the capacity keeps the bytes the block already held.
    AtomRef a(100);
    for (int i = 0; i < 100; ++i)
        a->GetData()[i] = uint8_t(i + 1);
    // A resize to 51 keeps the block because 51 * 2 = 102 exceeds 100, while 50 * 2 = 100 does not
    // and moves to a block of exactly 50. Going from 50 to 60 allocates exactly 60. Resizing down
    // to 0 reports capacity 1, unlike a block created empty, which reports 0.
    struct Step {
        size_t n;
        uint32_t size, capacity;
    } steps[] = {{51, 51, 100}, {90, 90, 100}, {100, 100, 100}, {51, 51, 100}, {50, 50, 50}, {50, 50, 50},
                 {60, 60, 60},  {0, 0, 1},     {3, 3, 3}};
    for (const Step& s : steps) {
        a->SetSize(s.n);
        EXPECT_EQ(a->GetSize(), s.size) << s.n;
        EXPECT_EQ(a->GetCapacity(), s.capacity) << s.n;
        EXPECT_EQ(AllocatedBytes(*a.a), s.capacity) << s.n;
        // Bytes 51 to 89 were outside the size after the first step but still in the block, so
        // their first fill shows again.
        if (s.n == 90) {
            for (int i = 51; i < 90; ++i)
                ASSERT_EQ(a->GetData()[i], uint8_t(i + 1));
        }
        // Checking stops at 50 because the earlier reallocation to 50 bytes dropped everything
        // behind.
        if (s.n == 60) {  // the first bytes survive the reallocations
            for (int i = 0; i < 50; ++i)
                ASSERT_EQ(a->GetData()[i], uint8_t(i + 1));
        }
    }
}

TEST(MemoryAtom, GrowthAfterManyResizes)
{
    // 99 plain resizes, then a growth: exactly the size asked.
    AtomRef a(10);
    // Resizing to the present size changes nothing but still counts, which brings the counter to
    // 99 before the real growth.
    for (int i = 0; i < 99; ++i)
        a->SetSize(10);
    a->SetSize(1000);
    EXPECT_EQ(a->GetCapacity(), 1000u);
    EXPECT_EQ(a->GetResizeCount(), 100u);

    // The 101st resize grows by half again.
    AtomRef b(10);
    for (int i = 0; i < 100; ++i)
        b->SetSize(10);
    // 1000 + 1000 / 2 = 1500 bytes are reserved, while the size stays at the 1000 asked for.
    b->SetSize(1000);
    EXPECT_EQ(b->GetSize(), 1000u);
    EXPECT_EQ(b->GetCapacity(), 1500u);
    EXPECT_EQ(b->GetResizeCount(), 101u);

    // A reallocation to a size below the counter resets it.
    AtomRef c(10);
    for (int i = 0; i < 50; ++i)
        c->SetSize(10);
    // This is the 51st resize, and 20 is below the counter, so it returns to 0. In the cases above
    // the new size of 1000 was larger than the counter, which therefore went on.
    c->SetSize(20);
    EXPECT_EQ(c->GetCapacity(), 20u);
    EXPECT_EQ(c->GetResizeCount(), 0u);
}

TEST(MemoryAtom, ExhaustedMemoryRaisesAndKeepsTheBlock)
{
    AtomRef a(3000);
    // Marks the last byte, so a lost or shortened block would show up after the failure.
    a->GetData()[2999] = 0x77;
    {
        HeapFailure fail;
        try {
            a->SetSize(100000);
            FAIL() << "no exception";
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message, "No hay memoria suficiente");
        }
    }
    EXPECT_EQ(a->GetSize(), 3000u);
    EXPECT_EQ(a->GetCapacity(), 3000u);
    EXPECT_EQ(a->GetData()[2999], 0x77);
    // 2^32 does not fit the 32-bit size; cut to 32 bits it would be 0 and would empty the block
    // without an error.
    EXPECT_THROW(a->SetSize(size_t(1) << 32), Exception);
    EXPECT_EQ(a->GetSize(), 3000u);
}

TEST(Array, CopiesShareUntilOneChanges)
{
    CArray<int32_t> a;
    for (int v : {10, 20, 30})
        a.Add(v);
    CArray<int32_t> b = a;
    EXPECT_EQ(a.GetAtom(), b.GetAtom());
    EXPECT_EQ(a.GetAtom()->GetRefCount(), 2);
    // Indexing a non-const array counts as writing and separates the holders, as c[0] does below.
    // The const reference selects the reading form.
    const CArray<int32_t>& cb = b;
    EXPECT_EQ(cb[1], 20);  // reading separates nothing
    EXPECT_EQ(a.GetAtom(), b.GetAtom());

    b.Add(40);
    EXPECT_NE(a.GetAtom(), b.GetAtom());
    EXPECT_EQ(a.GetCount(), 3u);
    EXPECT_EQ(b.GetCount(), 4u);
    // Once b has moved to its own block, a is the sole holder of the old one.
    EXPECT_EQ(a.GetAtom()->GetRefCount(), 1);

    CArray<int32_t> c = a;
    c[0] = 99;  // writing through an element separates too
    EXPECT_EQ(a[0], 10);
    EXPECT_EQ(c[0], 99);

    CArray<int32_t> d;
    d = a;
    // Self-assignment must not release the shared block before taking it again; d still shares it
    // with a afterwards.
    d = d;
    EXPECT_EQ(d.GetAtom(), a.GetAtom());
    // Emptying one holder separates it first, so d keeps all three elements.
    a.SetCount(0);
    EXPECT_EQ(d.GetCount(), 3u);
    EXPECT_EQ(d[2], 30);
}


TEST(Array, FailedSeparationLeavesBothHolders)
{
    CArray<int32_t> a;
    a.SetCount(1000);
    CArray<int32_t> b = a;
    {
        HeapFailure fail;
        // Adding to a shared array needs a new block, which the heap refuses. The old reference
        // may be given up only after that allocation succeeds, hence the unchanged count of 2.
        EXPECT_THROW(b.Add(1), Exception);
    }
    EXPECT_EQ(a.GetAtom(), b.GetAtom());
    EXPECT_EQ(a.GetAtom()->GetRefCount(), 2);
    EXPECT_EQ(b.GetCount(), 1000u);
}

TEST(Array, EditingOperations)
{
    CArray<uint32_t> a;
    for (uint32_t v = 0; v < 5; ++v)
        a.Add(v);
    // The list runs through {90, 0, 1, 2, 3, 4}, then 91 is put behind the end, where an index
    // equal to the count is allowed, and 92 at index 3 moves 2, 3, 4 and 91 up.
    a.InsertAt(0, 90);
    a.InsertAt(a.GetCount(), 91);
    a.InsertAt(3, 92);
    std::vector<uint32_t> expect = {90, 0, 1, 92, 2, 3, 4, 91};
    ASSERT_EQ(a.GetCount(), expect.size());
    for (size_t i = 0; i < expect.size(); ++i)
        EXPECT_EQ(a[i], expect[i]);

    const CMemoryAtom* before = a.GetAtom();
    // Removing zero elements leaves the array as it is.
    a.RemoveAt(2, 0);
    EXPECT_EQ(a.GetCount(), 8u);
    // Takes out 0, 1 and 92; the next call removes 91 at the end.
    a.RemoveAt(1, 3);
    a.RemoveAt(a.GetCount() - 1);
    expect = {90, 2, 3, 4};
    ASSERT_EQ(a.GetCount(), expect.size());
    for (size_t i = 0; i < expect.size(); ++i)
        EXPECT_EQ(a[i], expect[i]);
    // The array is the sole holder, so it edits its own atom in place, even if the bytes inside
    // that atom move.
    EXPECT_EQ(a.GetAtom(), before);
    EXPECT_EQ(a.GetAtom()->GetSize(), 4 * sizeof(uint32_t));

    // Appending an element of the array itself while the block moves.
    CArray<double> d;
    d.Add(1.5);
    // The argument refers into the block being enlarged, so its value has to be saved before the
    // block moves.
    for (int i = 0; i < 200; ++i)
        d.Add(d[0]);
    EXPECT_EQ(d.GetCount(), 201u);
    EXPECT_EQ(d[200], 1.5);
    d.InsertAt(0, d[100]);
    EXPECT_EQ(d[0], 1.5);
}

TEST(Array, AddedElementsAndBytesAreCleared)
{
    CArray<int64_t> a;
    a.SetCount(4);
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(a[i], 0);
    for (size_t i = 0; i < 4; ++i)
        a[i] = -1;
    a.SetCount(3);  // the block keeps its old bytes
    // Element 3 still has the bytes of -1 in the block. Growing must clear the added range 3 to 5,
    // not rely on fresh memory.
    a.SetCount(6);
    EXPECT_EQ(a[2], -1);
    for (size_t i = 3; i < 6; ++i)
        EXPECT_EQ(a[i], 0);

    CMemory m;
    m.SetSize(8);
    std::memset(m.GetBuffer(), 0xFF, 8);
    m.SetSize(5);
    // Bytes 5 to 7 held 0xFF before the shrink and have to read as 0 now, just like the new bytes
    // 8 to 11.
    m.SetSize(12);
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(m.GetData()[i], i < 5 ? 0xFF : 0) << i;
    CMemory copy = m;
    copy.SetSize(12);  // same size: nothing, still shared
    EXPECT_EQ(copy.GetAtom(), m.GetAtom());
    // Asking for the writable buffer separates the copy, so the write does not reach m.
    copy.GetBuffer()[0] = 1;
    EXPECT_EQ(m.GetData()[0], 0xFF);

    // Sizes whose byte count cannot be held raise instead of wrapping.
    EXPECT_THROW(a.SetCount(size_t(1) << 31), Exception);
    // 2^31 elements of 8 bytes make 2^34 bytes, beyond a 32-bit size; the refusal comes before the
    // array changes.
    EXPECT_EQ(a.GetCount(), 6u);
}

namespace {

struct Item {
    explicit Item(std::vector<int>& log, int id) : log_(log), id_(id) {}
    // Logs the id, which lets the tests check both that an item was deleted and in what order. It
    // is virtual because the lists delete through Item pointers.
    virtual ~Item() { log_.push_back(id_); }
    std::vector<int>& log_;
    int id_;
};
struct DerivedItem : Item {
    DerivedItem(std::vector<int>& log, int id, int* flag) : Item(log, id), flag_(flag) {}
    // Runs before the base destructor, so a full deletion raises the flag and then logs the id.
    ~DerivedItem() override { ++*flag_; }
    int* flag_;
};

} // namespace

TEST(PtrArray, OwningListDeletesEachItemOnce)
{
    std::vector<int> deleted;
    int derivedGone = 0;
    {
        CPtrArray<Item, 1> list;
        for (int id = 0; id < 6; ++id)
            list.Add(new Item(deleted, id));
        list.Add(nullptr);
        list.Add(new DerivedItem(deleted, 7, &derivedGone));
        EXPECT_EQ(list.GetAtom()->GetSize(), 8 * sizeof(Item*));

        list.RemoveAt(1, 0);
        EXPECT_TRUE(deleted.empty());
        // Leaves {0, 3, 4, 5, null, 7}, which is why six entries remain and index 1 holds item 3.
        list.RemoveAt(1, 2);  // items 1 and 2
        EXPECT_EQ(deleted, (std::vector<int>{1, 2}));
        EXPECT_EQ(list.GetCount(), 6u);
        EXPECT_EQ(list[1]->id_, 3);

        // The order becomes {3, 0, 4, 5, null, 7}, and RemoveAll logs it in that order.
        list.Swap(0, 1);
        EXPECT_EQ(list[0]->id_, 3);
        list.RemoveAll();  // index order, the null entry skipped
        EXPECT_EQ(deleted, (std::vector<int>{1, 2, 3, 0, 4, 5, 7}));
        EXPECT_EQ(derivedGone, 1);
        EXPECT_EQ(list.GetCount(), 0u);

        list.Add(new Item(deleted, 8));
        // Adds two null entries behind item 8, for a count of 3. SetAt then fills the last and
        // leaves the middle one null.
        list.Grow(2);
        list.SetAt(2, new Item(deleted, 9));
        EXPECT_EQ(list[1], nullptr);
        EXPECT_EQ(list.GetCount(), 3u);
    }
    EXPECT_EQ(deleted, (std::vector<int>{1, 2, 3, 0, 4, 5, 7, 8, 9}));
}

TEST(PtrArray, NonOwningListNeverDeletes)
{
    std::vector<int> deleted;
    // These items live on the stack, so a delete by the list would be invalid. The log is checked
    // while both still exist, because their own destructors write to it as well.
    Item a(deleted, 1), b(deleted, 2);
    {
        CPtrArray<Item, 0> list;
        list.Add(&a);
        list.Add(&b);
        CPtrArray<Item, 0> copy = list;
        EXPECT_EQ(copy.GetAtom(), list.GetAtom());
        // The swap separates the copy first, so the order in the original list does not change.
        copy.Swap(0, 1);
        EXPECT_EQ(list[0], &a);
        EXPECT_EQ(copy[0], &b);
        copy.RemoveAt(0, 2);
        list.RemoveAll();
        list.Add(&a);
    }
    EXPECT_TRUE(deleted.empty());
    // Two owning lists over the same pointers would delete the items twice; only the non-owning
    // form may be copied.
    static_assert(!std::is_copy_constructible_v<CPtrArray<Item, 1>>);
    static_assert(std::is_copy_constructible_v<CPtrArray<Item, 0>>);
}

namespace {

struct Shared : CUnkObj {
    explicit Shared(int* gone) : gone_(gone) {}
    ~Shared() override { ++*gone_; }
    int* gone_;
};

struct Plain {
    explicit Plain(int* gone) : gone_(gone) {}
    ~Plain() { ++*gone_; }
    int* gone_;
};

} // namespace

TEST(Ownership, SmartAndAutoPointers)
{
    int gone = 0;
    {
        CSmartPtr<Shared> p = new Shared(&gone);
        EXPECT_EQ(p->GetRefCount(), 1);
        // The pointer holds the only reference. Releasing the old object before taking the new one
        // would destroy the very object being assigned.
        p = p.get();  // self-assignment keeps the object
        p = p;
        EXPECT_EQ(gone, 0);
        EXPECT_EQ(p->GetRefCount(), 1);
        {
            CSmartPtr<Shared> q = p;
            EXPECT_EQ(p->GetRefCount(), 2);
        }
        EXPECT_EQ(gone, 0);
        p = new Shared(&gone);  // the first one goes
        EXPECT_EQ(gone, 1);
    }
    EXPECT_EQ(gone, 2);

    int plainGone = 0;
    {
        CAutoPtr<Plain> a(new Plain(&plainGone));
        // The same rule without a count: deleting the old object first would leave the pointer
        // with a dead one.
        a = a.get();
        EXPECT_EQ(plainGone, 0);
        a = new Plain(&plainGone);
        EXPECT_EQ(plainGone, 1);
        CAutoPtr<Plain> none;
        EXPECT_FALSE(none);
    }
    EXPECT_EQ(plainGone, 2);
}

TEST(Array, EmptyHoldersAllocateNothingUntilTheyGrow)
{
    // Later checks are relative to this figure, since other code in the process may already hold
    // blocks.
    const int64_t live = MemGetStats().liveCount;
    {
        CArray<int32_t> a;
        CArray<int32_t> b = a;
        b = a;
        b = b;
        a.SetCount(0);
        a.RemoveAt(0, 0);
        CPtrArray<int32_t, 1> owned;
        owned.RemoveAll();
        CMemory m;
        m.SetSize(0);
        // Measured before the data readers below, so it covers construction, copying,
        // self-assignment and the empty edits.
        EXPECT_EQ(MemGetStats().liveCount, live);
        // Readers still get a valid (empty) block.
        EXPECT_NE(a.GetData(), nullptr);
        EXPECT_NE(m.GetData(), nullptr);
        EXPECT_EQ(a.GetCount(), 0u);
        EXPECT_EQ(owned.GetCount(), 0u);

        // The first change gives the holder a block of its own; the others stay empty.
        b.Add(5);
        // The one Add raises the live count by two, and the holders that did not change add
        // nothing to it.
        EXPECT_EQ(MemGetStats().liveCount, live + 2);
        EXPECT_EQ(a.GetCount(), 0u);
        EXPECT_EQ(b.GetCount(), 1u);
        EXPECT_EQ(b.GetAtom()->GetRefCount(), 1);
        owned.Add(new int32_t(7));
        m.SetSize(3);
        EXPECT_EQ(m.GetData()[2], 0);

        // An emptied copy of an empty block, then grown.
        a = b;
        // Here a shares the block of b; emptying it must leave b with its element.
        a.SetCount(0);
        EXPECT_EQ(b.GetCount(), 1u);
        a.Add(9);
        EXPECT_EQ(a[0], 9);
        EXPECT_EQ(b[0], 5);
    }
    EXPECT_EQ(MemGetStats().liveCount, live);
}

TEST(Array, FailedFirstGrowthLeavesAnEmptyUsableHolder)
{
    CArray<int32_t> a;
    CArray<int32_t> b = a;
    {
        HeapFailure fail;
        EXPECT_THROW(a.SetCount(1000), Exception);
    }
    EXPECT_EQ(a.GetCount(), 0u);
    EXPECT_EQ(b.GetCount(), 0u);
    // The same request succeeds once the heap works again, so the failed attempt left no
    // half-built state, and b, copied from a while empty, stays empty.
    a.SetCount(1000);
    EXPECT_EQ(a.GetCount(), 1000u);
    EXPECT_EQ(a[999], 0);
    EXPECT_EQ(b.GetCount(), 0u);
}
