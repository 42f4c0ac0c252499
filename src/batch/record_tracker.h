// Where the records of a document stand now, for a batch that was asked for
// over a copy of its list: each record's position then is followed through
// the workspace's inserts, removals and moves of that kind since; a record
// removed, or every one when the document is replaced, has none (-1).
// GUI thread only (it follows the workspace's signals).
#pragma once

#include <QObject>
#include <QString>

#include <vector>

namespace cq {

class Workspace;

class RecordTracker : public QObject {
public:
    // Follows the `count` records of `kind` at positions 0 .. count-1.
    RecordTracker(Workspace& workspace, QString kind, int count);

    // The position now of the record that stood at `original`, or -1 when it
    // is gone (or `original` was never one of them).
    int position(int original) const;

private:
    QString kind_;
    std::vector<int> positions_;
};

}  // namespace cq
