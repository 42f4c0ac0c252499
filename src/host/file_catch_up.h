// Before a paid road sends from an open document (a claim, a batch's
// selection, an automatic run): another program may have changed the
// document's file since the program last read or wrote it, and what the road
// was opened on would then be a list the file no longer holds. GUI thread
// only.
#pragma once

#include <QString>

class QWidget;

namespace cq {

class ViewHost;

// Workspace::catch_up_with_file for the open document of `kind`; why the road
// must not send now, "" when it may go on with what it took from the
// document. Read again, the document may have moved or changed what the road
// was opened on (unless `by_keys`: the road finds its record again by its
// key and sends nothing it read from the record before); still behind its
// file (the user kept it so, or it could not be read), it is not what the
// file holds.
QString unsent_from_changed_file(ViewHost& host, const QString& kind, bool by_keys = false);
// The same, the reason said in a box over `parent` (else the window); true
// when the road may go on.
bool may_send_from(ViewHost& host, const QString& kind, QWidget* parent = nullptr, bool by_keys = false);

}  // namespace cq
