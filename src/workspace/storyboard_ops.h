// The structural rules of the shot list, free of widgets: shot ids follow
// list order (renumber_storyboards), and the insert, remove and move steps
// that the shot-list operations are made of. Shots are addressed by their
// position in the storyboard's `shots` array; every step renumbers.
#pragma once

#include "data/json_values.h"

#include <optional>

namespace cq {

// Rewrites every shot's `storyboard` id in list order. The prefix (all
// before the final run of digits) and the digit count come from the first id
// that ends in digits (decimal digits of any script: "1-０３" counts as
// "1-" and 3, and is written back as "1-03"), the start from the smallest
// number among such ids;
// shot i gets prefix + (start + i), zero-padded to that count (longer numbers
// are kept whole). With no such id the ids become "1", "2", … . Nothing
// happens for an empty list or a value that is not an array.
void renumber_storyboards(Json& shots);

// Where a shot inserted "after the current one" lands: right after
// `current` when that is a position of the list, else at the end.
int insertion_position(const Json& shots, int current);

// Inserts `shot` after `current` (or appends it), renumbers, and returns its
// position.
int insert_shot(Json& shots, int current, Json shot);

// Removes the shot at `position` and renumbers. Returns the row to select
// afterwards: the same position, the last one when the removed shot was the
// last, -1 when no shot is left or `position` was outside the list (then
// nothing changes).
int remove_shot(Json& shots, int position);

// Removes the element at `position` of a list (shots, scenes, set-ups).
// Nothing when the position is outside the list (or the value is no list).
// Otherwise the row to select afterwards: the same position, the last one
// when the removed element was the last, -1 when the list is now empty.
std::optional<int> remove_list_element(Json& list, int position);

// Swaps the shot at `position` with its neighbour `step` rows away and
// renumbers, so both take each other's ids. Returns the moved shot's new
// position, or -1 (nothing changed) when either position is outside.
int move_shot(Json& shots, int position, int step);

}  // namespace cq
