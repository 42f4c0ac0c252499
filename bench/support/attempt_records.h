// The attempt records the benchmarks of the automatic image mode feed their
// windows: the pictures on disk and the scorers' verdicts, as the pipeline
// writes them.
#pragma once

#include "data/json_values.h"

#include <QString>

namespace cq::bench {

// One of twelve attempt pictures (576 x 1024 JPEGs, the size the gateway
// draws, each its own colour), written on first use into a temporary folder.
QString attempt_picture(int n);
// Removes that folder; for the end of main, before the application goes.
void drop_attempt_pictures();

// The verdict of scorer `s` ("vendor/judge-{s}") with `score`, two
// strengths and one problem.
Json judge_score(int s, int score);

}  // namespace cq::bench
