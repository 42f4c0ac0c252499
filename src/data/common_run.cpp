#include "data/common_run.h"

#include <cstddef>
#include <unordered_map>
#include <vector>

namespace cq {
namespace {

// The positions of each value in b[blo, bhi), counted from blo, latest
// first: the latest position of each value, and for each position the
// previous one holding the same value. UTF-16 units index a table of every
// value, which costs one array read per element of `a` (the passage search
// reads a whole screenplay); code points, whose range is too wide for one,
// go through a hash map.
template <class T>
class Positions {
public:
    Positions(const T* b, int blo, int bhi) : before_(static_cast<std::size_t>(bhi - blo), -1)
    {
        if constexpr (DIRECT)
            latest_.assign(std::size_t{1} << (8 * sizeof(T)), -1);
        for (int k = 0; k < bhi - blo; ++k) {
            int& latest = slot(b[blo + k]);
            before_[static_cast<std::size_t>(k)] = latest;
            latest = k;
        }
    }

    // The latest position of `value`, or -1.
    int latest(T value) const
    {
        if constexpr (DIRECT) {
            return latest_[value];
        } else {
            const auto found = map_.find(value);
            return found == map_.end() ? -1 : found->second;
        }
    }
    // The position before `k` holding the same value, or -1.
    int before(int k) const { return before_[static_cast<std::size_t>(k)]; }

private:
    static constexpr bool DIRECT = sizeof(T) <= 2;

    int& slot(T value)
    {
        if constexpr (DIRECT)
            return latest_[value];
        else
            return map_.try_emplace(value, -1).first->second;
    }

    std::vector<int> latest_;
    std::unordered_map<T, int> map_;
    std::vector<int> before_;
};

}  // namespace

template <class T>
CommonBlock longest_common_run(const T* a, int alo, int ahi, const T* b, int blo, int bhi)
{
    CommonBlock best{alo, blo, 0};
    if (alo >= ahi || blo >= bhi)
        return best;
    const Positions<T> positions(b, blo, bhi);
    // run[k]: the length of the common run ending at a[row[k]] and b[blo + k].
    const std::size_t m = static_cast<std::size_t>(bhi - blo);
    std::vector<int> run(m, 0);
    std::vector<int> row(m, alo - 2);
    for (int i = alo; i < ahi; ++i) {
        // Latest first, so run[k - 1] still holds the previous row's length
        // when it is read.
        for (int k = positions.latest(a[i]); k >= 0; k = positions.before(k)) {
            const std::size_t at = static_cast<std::size_t>(k);
            const int length = (k > 0 && row[at - 1] == i - 1) ? run[at - 1] + 1 : 1;
            run[at] = length;
            row[at] = i;
            const int a_start = i - length + 1;
            const int b_start = blo + k - length + 1;
            if (length > best.size || (length == best.size && a_start == best.a && b_start < best.b))
                best = {a_start, b_start, length};
        }
    }
    return best;
}

template CommonBlock longest_common_run(const unsigned short*, int, int, const unsigned short*, int, int);
template CommonBlock longest_common_run(const unsigned int*, int, int, const unsigned int*, int, int);

}  // namespace cq
