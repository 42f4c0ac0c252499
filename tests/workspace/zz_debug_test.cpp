/*
 * Builds one edit from a kind, shape, seed and count read from environment variables, pairs and
 * judges it, then prints the wrong and unpaired entries. Without SH it returns at once, so
 * ordinary runs pass untouched.
 */
#include "support/pairing_truth.h"
#include <gtest/gtest.h>
#include <cstdlib>
namespace pt = cq::pairing_truth;
TEST(ZzDebug, One)
{
    const char* k = getenv("K"); const char* sh = getenv("SH"); const char* sd = getenv("SD"); const char* ln = getenv("LN");
    if (!sh) return;
    pt::Kind kind = pt::Kind::Shots;
    // A name that matches no kind leaves the default, Shots, in place.
    for (pt::Kind x : pt::KINDS) if (std::string(pt::kind_name(x)) == k) kind = x;
    const pt::Edit e = pt::make_edit(kind, pt::shape_named(sh), static_cast<std::uint32_t>(strtoul(sd, nullptr, 10)), atoi(ln));
    const std::vector<int> src = pt::pair_edit(e);
    const pt::Verdict v = pt::judge(e, src);
    for (const auto& w : v.wrong) printf("%s\n", w.c_str());
    for (const auto& w : v.unpaired) printf("%s\n", w.c_str());
}
