/*
 * Keeps one current position per original record and rewrites them on each workspace signal of its
 * kind. The constructor connects everything and position() only looks up, so changes made before
 * construction are not seen.
 */
#include "batch/record_tracker.h"

#include "workspace/workspace.h"

#include <algorithm>
#include <numeric>

namespace cq {

RecordTracker::RecordTracker(Workspace& workspace, QString kind, int count)
    : kind_(std::move(kind)), positions_(static_cast<size_t>(std::max(0, count)))
{
    std::iota(positions_.begin(), positions_.end(), 0);
    connect(&workspace, &Workspace::records_inserted, this, [this](const QString& k, int first, int n) {
        if (k != kind_)
            return;
        // Two records inserted at 1 turn 0, 1, 2 into 0, 3, 4. A gone record's -1 lies below
        // `first` and stays.
        for (int& p : positions_)
            if (p >= first)
                p += n;
    });
    connect(&workspace, &Workspace::records_removed, this, [this](const QString& k, int first, int n) {
        if (k != kind_)
            return;
        // Removing two at 1 turns 0, 1, 2, 3 into 0, -1, -1, 1.
        for (int& p : positions_) {
            if (p >= first + n)
                p -= n;
            else if (p >= first)
                p = -1;
        }
    });
    connect(&workspace, &Workspace::records_moved, this, [this](const QString& k, int from, int to) {
        if (k != kind_)
            return;
        // `to` is the record's final position: moving 1 to 3 turns 0, 1, 2, 3 into 0, 3, 1, 2.
        for (int& p : positions_) {
            if (p < 0)
                continue;
            if (p == from)
                p = to;
            else if (from < p && p <= to)
                --p;
            else if (to <= p && p < from)
                ++p;
        }
    });
    connect(&workspace, &Workspace::document_replaced, this, [this](const QString& k) {
        if (k == kind_)
            std::fill(positions_.begin(), positions_.end(), -1);
    });
}

int RecordTracker::position(int original) const
{
    return original >= 0 && original < static_cast<int>(positions_.size()) ? positions_[static_cast<size_t>(original)]
                                                                           : -1;
}

}  // namespace cq
