// The wrapping row: one line when there is room, as many lines as needed
// when there is not, never narrower than its widest item.
#include "ui/flow_layout.h"

#include <QWidget>

#include <gtest/gtest.h>

#include <vector>

namespace {

// A 300 px wide box holding items of fixed sizes, 10 px apart.
struct Row {
    QWidget box;
    cq::FlowLayout* flow = new cq::FlowLayout(&box, 10);
    std::vector<QWidget*> items;

    explicit Row(const std::vector<QSize>& sizes)
    {
        flow->setContentsMargins(0, 0, 0, 0);
        for (const QSize& size : sizes) {
            auto* item = new QWidget(&box);
            item->setFixedSize(size);
            flow->addWidget(item);
            items.push_back(item);
        }
    }
    void lay_out(int width) { flow->setGeometry(QRect(0, 0, width, flow->heightForWidth(width))); }
};

TEST(FlowLayout, WrapsWhatDoesNotFitTheWidth)
{
    struct Case {
        int width;
        std::vector<QPoint> expected;
        int height;
    };
    // Three items of 100 x 20, 80 x 30 and 120 x 20.
    const Case cases[] = {
        {400, {{0, 0}, {110, 0}, {200, 0}}, 30},  // one line: the tallest item's height
        {320, {{0, 0}, {110, 0}, {200, 0}}, 30},  // exactly enough
        {319, {{0, 0}, {110, 0}, {0, 40}}, 60},   // the last one wraps below the tallest
        {150, {{0, 0}, {0, 30}, {0, 70}}, 90},    // one per line
    };
    for (const Case& c : cases) {
        Row row({{100, 20}, {80, 30}, {120, 20}});
        row.lay_out(c.width);
        EXPECT_EQ(row.flow->heightForWidth(c.width), c.height) << c.width;
        for (size_t i = 0; i < row.items.size(); ++i)
            EXPECT_EQ(row.items[i]->geometry().topLeft(), c.expected[i]) << c.width << " item " << i;
    }
}

TEST(FlowLayout, SizesComeFromTheShownItems)
{
    Row row({{100, 20}, {80, 30}, {120, 20}});
    EXPECT_EQ(row.flow->sizeHint(), QSize(320, 30));     // everything in one line
    EXPECT_EQ(row.flow->minimumSize(), QSize(120, 30));  // the widest and the tallest item

    row.items[2]->hide();
    row.flow->invalidate();
    EXPECT_EQ(row.flow->sizeHint(), QSize(190, 30));
    EXPECT_EQ(row.flow->minimumSize(), QSize(100, 30));
    EXPECT_TRUE(row.flow->hasHeightForWidth());
}

TEST(FlowLayout, TakingAnItemOutReleasesIt)
{
    Row row({{100, 20}, {80, 30}});
    QLayoutItem* first = row.flow->takeAt(0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->widget(), row.items[0]);
    delete first;
    EXPECT_EQ(row.flow->count(), 1);
    EXPECT_EQ(row.flow->takeAt(5), nullptr);
}

}  // namespace
