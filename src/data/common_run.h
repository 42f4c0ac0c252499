// The longest run of equal elements that two sequences share: the step the
// prompt diff (over code points) and the tolerant passage search (over
// UTF-16 units) are both built on.
#pragma once

namespace cq {

struct CommonBlock {
    int a = 0;
    int b = 0;
    int size = 0;
};

// The longest run that a[alo, ahi) and b[blo, bhi) share; among equally long
// runs the one starting earliest in `a`, then earliest in `b` (difflib's
// rule, without its rule that skips elements frequent in `b`, so the longest
// run is always found). {alo, blo, 0} when they share nothing. Time grows
// with the length of a's range and the pairs of equal elements, memory with
// bhi - blo (and a fixed table of every UTF-16 unit). Built for `unsigned
// short` (QString::utf16) and `unsigned int` (QString::toUcs4).
template <class T>
CommonBlock longest_common_run(const T* a, int alo, int ahi, const T* b, int blo, int bhi);

}  // namespace cq
