#include "data/parallel.h"

#include "data/errors.h"

#include <gtest/gtest.h>

#include <QString>

#include <atomic>
#include <vector>

namespace {

// Every index is visited exactly once, in ranges that tile the list, for
// lists too short to split and lists split across every core.
TEST(ForEachRange, VisitsEveryIndexOnce)
{
    for (const size_t count : {size_t{0}, size_t{1}, size_t{7}, size_t{255}, size_t{256}, size_t{10007}}) {
        std::vector<std::atomic<int>> visits(count);
        std::atomic<int> calls{0};
        cq::for_each_range(count, 128, [&](size_t begin, size_t end) {
            EXPECT_LT(begin, end);
            ++calls;
            for (size_t i = begin; i < end; ++i)
                ++visits[i];
        });
        for (size_t i = 0; i < count; ++i) {
            ASSERT_EQ(visits[i].load(), 1) << "count " << count << " index " << i;
        }
        if (count < 256) {
            EXPECT_EQ(calls.load(), count == 0 ? 0 : 1) << count;  // too short to split: one call, here
        }
    }
}

// A failing range does not lose its message on the way back.
TEST(ForEachRange, RethrowsWhatARangeThrew)
{
    try {
        cq::for_each_range(100000, 16, [](size_t begin, size_t end) {
            if (begin <= 50000 && 50000 < end)
                throw cq::ValueError(QStringLiteral("第 50000 项坏了"));
        });
        FAIL() << "nothing thrown";
    } catch (const cq::ValueError& e) {
        EXPECT_EQ(cq::error_text(e), QStringLiteral("第 50000 项坏了"));
    }
}

}  // namespace
