// The positions a batch follows through the list's changes since it was
// asked for.
#include "batch/record_tracker.h"

#include "workspace/documents.h"
#include "workspace/workspace.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace cq::test {
namespace {

TEST(RecordTracker, FollowsInsertsRemovalsAndMovesOfItsKind)
{
    struct Case {
        const char* what;
        std::function<void(Workspace& ws)> change;
        // Indexed by the position a record had when the tracker was made; the value is its place
        // after the change, or -1 once it is gone.
        std::vector<int> now;  // the positions of the five records then
    };
    const QString& shots = KIND_STORYBOARD;
    const std::vector<Case> cases = {
        {"two inserted at 2", [&](Workspace& ws) { emit ws.records_inserted(shots, 2, 2); }, {0, 1, 4, 5, 6}},
        {"appended", [&](Workspace& ws) { emit ws.records_inserted(shots, 5, 1); }, {0, 1, 2, 3, 4}},
        {"1 and 2 removed", [&](Workspace& ws) { emit ws.records_removed(shots, 1, 2); }, {0, -1, -1, 1, 2}},
        {"3 moved to 0", [&](Workspace& ws) { emit ws.records_moved(shots, 3, 0); }, {1, 2, 3, 0, 4}},
        {"0 moved to 4", [&](Workspace& ws) { emit ws.records_moved(shots, 0, 4); }, {4, 0, 1, 2, 3}},
        {"removed, then the rest moved",
         [&](Workspace& ws) {
             emit ws.records_removed(shots, 0, 1);
             // This signal counts in the list as the removal left it: records 1 to 4 then stand at
             // 0 to 3, so moving 0 to 3 puts record 1 at 3 and shifts records 2, 3 and 4 down to
             // 0, 1 and 2.
             emit ws.records_moved(shots, 0, 3);
         },
         {-1, 3, 0, 1, 2}},
        {"replaced", [&](Workspace& ws) { emit ws.document_replaced(shots); }, {-1, -1, -1, -1, -1}},
        {"another kind's changes",
         [&](Workspace& ws) {
             emit ws.records_removed(KIND_SCENE, 0, 3);
             emit ws.records_moved(KIND_SCENE, 0, 2);
             emit ws.document_replaced(KIND_SCENE);
         },
         {0, 1, 2, 3, 4}},
    };
    for (const Case& c : cases) {
        Workspace ws;
        // The tracker has to exist before the change runs, since it learns of changes through the
        // workspace's signals.
        const RecordTracker tracker(ws, shots, 5);
        c.change(ws);
        std::vector<int> now;
        for (int i = 0; i < 5; ++i)
            now.push_back(tracker.position(i));
        EXPECT_EQ(now, c.now) << c.what;
    }

    Workspace ws;
    const RecordTracker tracker(ws, shots, 2);
    // With two records the valid positions are 0 and 1, so one below and one past the end give -1.
    EXPECT_EQ(tracker.position(-1), -1);
    EXPECT_EQ(tracker.position(2), -1);
}

}  // namespace
}  // namespace cq::test
