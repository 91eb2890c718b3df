/*
 * Checks the queue on one thread, for order, dropped empty texts and the id and flag that travel
 * with each text, then with one thread pushing while another pops. The tests lean on one rule: an
 * empty text is not stored, so an empty result from PopFront means there was nothing to take.
 */
#include "ThreadSafeWStringQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

TEST(ThreadSafeWStringQueueTest, KeepsOrderAndDropsEmptyCommandLines) {
    ThreadSafeWStringQueue queue;
    queue.Push(L"first");
    queue.Push(L"");
    queue.Push(L"second");
    queue.Push(L"third");
    ASSERT_EQ(queue.Size(), 3u);
    EXPECT_EQ(queue.PopFront(), L"first");
    EXPECT_EQ(queue.PopFront(), L"second");
    EXPECT_EQ(queue.PopFront(), L"third");
    EXPECT_EQ(queue.PopFront(), L"") << "an empty queue yields an empty string";
    EXPECT_EQ(queue.Size(), 0u);
}

TEST(ThreadSafeWStringQueueTest, EachCommandLineComesOutWithItsOwnSpoolId) {
    ThreadSafeWStringQueue queue;
    queue.Push(L"spooled", "s-1", true);
    queue.Push(L"", "s-2", true);  // dropped with its id: nothing to settle for an empty message
    queue.Push(L"handed over, not kept", "h-1", false);
    queue.Push(L"unspooled");
    std::string id = "left over";
    bool bKept = false;
    EXPECT_EQ(queue.PopFront(&id, &bKept), L"spooled");
    EXPECT_EQ(id, "s-1");
    EXPECT_TRUE(bKept);
    EXPECT_EQ(queue.PopFront(&id, &bKept), L"handed over, not kept");
    EXPECT_EQ(id, "h-1");
    EXPECT_FALSE(bKept);
    // id still holds "h-1" here, so the check below shows that PopFront overwrites it even for an
    // item pushed without an id.
    EXPECT_EQ(queue.PopFront(&id, &bKept), L"unspooled");
    EXPECT_EQ(id, "");
    EXPECT_FALSE(bKept);
    EXPECT_EQ(queue.PopFront(&id), L"");
}

// One producer and one consumer, as the master and the sender thread: nothing lost, nothing twice,
// order kept, and Size never reports a count that was never true.
TEST(ThreadSafeWStringQueueTest, ProducerAndConsumerThreadsSeeEveryItemOnceInOrder) {
    ThreadSafeWStringQueue queue;
    constexpr int kItems = 20000;
    std::atomic<bool> producing{true};
    std::thread producer([&] {
        for (int i = 0; i < kItems; ++i) {
            queue.Push(std::to_wstring(i));
        }
        producing = false;
    });
    std::vector<int> taken;
    taken.reserve(kItems);
    // producing must be read before Size: it turns false only after the last push, so a size of 0
    // seen after that means drained. In the other order, a push between the two reads could end
    // the loop with items left.
    while (producing || queue.Size() != 0) {
        const std::size_t size = queue.Size();
        // Only this thread pops, so with 5 items taken at most 19995 can be queued.
        ASSERT_LE(size, static_cast<std::size_t>(kItems) - taken.size());
        const std::wstring item = queue.PopFront();
        if (!item.empty()) {
            taken.push_back(std::stoi(item));
        }
    }
    // Joined before the asserts, which return on failure: destroying a joinable std::thread ends
    // the program.
    producer.join();
    ASSERT_EQ(taken.size(), static_cast<std::size_t>(kItems));
    for (int i = 0; i < kItems; ++i) {
        ASSERT_EQ(taken[i], i);
    }
}
