// The image model list refilled after the gateway's list arrives: what stays
// chosen, and that an empty choice never becomes a blank model.
#include "generation/widgets/option_rows.h"

#include "support/qstring_print.h"

#include <QComboBox>

#include <gtest/gtest.h>

namespace cq::test {
namespace {

TEST(RefillImageModels, KeepsTheWantedModelOrFallsBackToTheFirst)
{
    const std::vector<ModelOption> models = {{QStringLiteral("甲"), QStringLiteral("model-a")},
                                             {QStringLiteral("乙"), QStringLiteral("model-b")}};
    struct Case {
        const char* wanted;
        bool keep;
        QStringList ids;  // the list afterwards
        const char* chosen;
    };
    const QStringList listed = {QStringLiteral("model-a"), QStringLiteral("model-b")};
    const Case cases[] = {
        {"model-b", false, listed, "model-b"},
        {"model-b", true, listed, "model-b"},
        {"model-x", true, listed + QStringList{QStringLiteral("model-x")}, "model-x"},  // a chosen model stays
        {"model-x", false, listed, "model-a"},
        {"", true, listed, "model-a"},  // nothing chosen: no blank entry
    };
    for (const Case& c : cases) {
        QComboBox combo;
        combo.addItem(QStringLiteral("旧"), QStringLiteral("old"));
        refill_image_models(combo, models, QString::fromUtf8(c.wanted), c.keep);
        QStringList ids;
        for (int i = 0; i < combo.count(); ++i)
            ids << combo.itemData(i).toString();
        EXPECT_EQ(ids, c.ids) << c.wanted << " " << c.keep;
        EXPECT_EQ(combo.currentData().toString(), QString::fromUtf8(c.chosen)) << c.wanted << " " << c.keep;
    }
}

}  // namespace
}  // namespace cq::test
