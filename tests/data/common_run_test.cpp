#include "data/common_run.h"

#include <gtest/gtest.h>

#include <QString>
#include <QVector>

namespace {

using cq::CommonBlock;

QVector<uint> code_points(const char* text)
{
    return QString::fromUtf8(text).toUcs4();
}

// The search over parts of two sequences, as the diff asks for it between
// the blocks already matched: only the ranges count, offsets are whole-
// sequence ones, and a code point beyond 16 bits is one element.
TEST(LongestCommonRun, SearchesOnlyTheRangesGiven)
{
    struct Case {
        const char* why;
        const char* a;
        int alo, ahi;
        const char* b;
        int blo, bhi;
        CommonBlock expected;
    };
    const Case cases[] = {
        {"equally long: earliest in a", "abcXabc", 0, 7, "abc", 0, 3, {0, 0, 3}},
        {"a run cut by the range of a", "abcXabc", 1, 7, "abc", 0, 3, {4, 0, 3}},
        {"the range of b leaves one out", "xyab", 0, 4, "abxy", 0, 2, {2, 0, 2}},
        {"a run crossing both ranges' ends", "abcd", 0, 4, "abcd", 1, 3, {1, 1, 2}},
        {"pictographs are one element", "x😀y😀", 0, 4, "😀y", 0, 2, {1, 0, 2}},
        {"an empty range", "abc", 2, 2, "abc", 0, 3, {2, 0, 0}},
        {"nothing shared", "abc", 1, 3, "xyz", 0, 3, {1, 0, 0}},
    };
    for (const Case& c : cases) {
        const QVector<uint> a = code_points(c.a);
        const QVector<uint> b = code_points(c.b);
        const CommonBlock found = cq::longest_common_run(a.data(), c.alo, c.ahi, b.data(), c.blo, c.bhi);
        EXPECT_EQ(found.size, c.expected.size) << c.why;
        EXPECT_EQ(found.a, c.expected.a) << c.why;
        EXPECT_EQ(found.b, c.expected.b) << c.why;
    }

    // Many distinct elements in b, as a passage of a few hundred characters
    // has: each must still be found.
    QVector<uint> b;
    for (uint i = 0; i < 300; ++i)
        b.append(0x4E00 + i * 7);
    const QVector<uint> a = code_points("前言") + b.mid(100, 150) + code_points("后记");
    const CommonBlock found = cq::longest_common_run(a.data(), 0, a.size(), b.data(), 0, b.size());
    EXPECT_EQ(found.a, 2);
    EXPECT_EQ(found.b, 100);
    EXPECT_EQ(found.size, 150);
}

}  // namespace
