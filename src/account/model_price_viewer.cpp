/*
 * Lists the gateway's model prices for one category, with the account's balance above them. The
 * selected category is read each time create_worker() makes a worker, so opening, refreshing and
 * changing the category all go through load(). A result reaches show_result(), which rebuilds the
 * table and counts the models; an error reaches show_failure(), which empties the table and asks
 * the worker what kind of failure it was.
 */
#include "account/model_price_viewer.h"

#include "gateway/account_rules.h"
#include "ui/dialog_manager.h"
#include "ui/ui_theme.h"

#include <QBrush>
#include <QColor>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace cq {
namespace {

const QColor UNAVAILABLE_COLOR(QStringLiteral("#999"));
// Index of the model name in COLS(); this column alone has a tooltip and default alignment.
constexpr int MODEL_COLUMN = 1;

}  // namespace

const QStringList& ModelPriceViewerDialog::COLS()
{
    static const QStringList cols = {QStringLiteral("分类"), QStringLiteral("模型"), QStringLiteral("输入价格"),
                                     QStringLiteral("输出价格"), QStringLiteral("单位")};
    return cols;
}

ModelPriceViewerDialog::ModelPriceViewerDialog(QWidget* parent, std::shared_ptr<UserPrompts> prompts)
    : AccountViewerDialog(parent, std::move(prompts), QStringLiteral("模型价格加载失败"))
{
    setWindowTitle(QStringLiteral("模型价格（Mintway）"));
    resize(800, 560);

    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(10);
    layout->setContentsMargins(16, 16, 16, 16);

    // The base class builds the row with the account and balance; the category picker is appended
    // to it before it goes into the layout.
    QHBoxLayout* top = build_account_row();
    category_box_ = new QComboBox(this);
    category_box_->setMinimumWidth(90);
    // The label is what the user sees, the value is kept as item data and is what the worker gets.
    for (const account::PriceCategory& c : account::PRICE_CATEGORIES())
        category_box_->addItem(c.label, c.value);
    category_box_->setCurrentIndex(0);
    top->addSpacing(16);
    top->addWidget(new QLabel(QStringLiteral("分类："), this));
    top->addWidget(category_box_);
    layout->addLayout(top);

    note_label_ =
        new QLabel(QStringLiteral("价格已按 1 积分 = ¥0.01 换算为人民币显示，随 Mintway 网关后台模型策略实时调整，"
                                  "仅供参考，请以实际调用扣费为准。"),
                   this);
    note_label_->setWordWrap(true);
    note_label_->setStyleSheet(QStringLiteral("font-size: 11px; color: #888;"));
    layout->addWidget(note_label_);

    // Four widths are given for five columns; the unit has none.
    table_ = build_table(COLS(), {70, 260, 110, 110});
    layout->addWidget(table_, 1);
    layout->addLayout(build_bottom_row());

    // Connected only after the box is filled: adding the first item already changes the current
    // index and would start a load before the table exists. The one load for opening is the call
    // below.
    connect(category_box_, QOverload<int>::of(&QComboBox::currentIndexChanged), this, [this] { load(); });

    load();
}

AccountWorker* ModelPriceViewerDialog::create_worker()
{
    auto* worker = new ModelPriceWorker(category_box_->currentData().toString());
    connect_result(worker, &ModelPriceWorker::finished_ok,
                   [this](const Json& balance, const Json& prices) { show_result(balance, prices); });
    return worker;
}

void ModelPriceViewerDialog::show_result(const Json& balance, const Json& prices)
{
    show_account_name(balance);
    const Json* credits = json_find(balance, "balance");
    // An answer without a balance is formatted from a null value, so a missing field does not stop
    // the prices from being shown.
    balance_line()->setText(QStringLiteral("余额：%1 积分").arg(account::_fmt_credits(credits ? *credits : Json())));

    const std::vector<account::PriceRow> rows = account::price_rows(prices);
    table_->setRowCount(0);
    table_->setRowCount(static_cast<int>(rows.size()));
    for (int r = 0; r < static_cast<int>(rows.size()); ++r) {
        const account::PriceRow& row = rows[static_cast<size_t>(r)];
        // Same order as COLS(), and five texts for the five columns of the loop.
        const QString cells[] = {row.category, row.model, row.input_price, row.output_price, row.unit};
        for (int col = 0; col < 5; ++col) {
            auto* item = new QTableWidgetItem(cells[col]);
            if (col != MODEL_COLUMN)
                item->setTextAlignment(Qt::AlignCenter);
            else
                item->setToolTip(plain_tooltip(row.tooltip));
            // Applied to each cell, so a model that is not available is grey across its whole row
            // but still listed and counted.
            if (!row.available)
                item->setForeground(QBrush(UNAVAILABLE_COLOR));
            table_->setItem(r, col, item);
        }
    }
    // Counts the rows of the chosen category: three rows give "共 3 个模型", an empty answer "共 0
    // 个模型".
    set_status(QStringLiteral("共 %1 个模型").arg(rows.size()));
}

// The rows are removed first, so prices of the previous category do not remain under the newly
// chosen one while the message is open.
void ModelPriceViewerDialog::show_failure(const QString& text)
{
    table_->setRowCount(0);
    const auto* worker = qobject_cast<const ModelPriceWorker*>(current_worker());
    // The cast gives null when there is no current worker or it is of another type, and the
    // general warning follows. A missing price route is reported as information with advice
    // instead, and the passed text is not shown.
    if (worker && worker->price_route_missing()) {
        prompts().information(this, QStringLiteral("模型价格接口未开放"),
                              QStringLiteral("Mintway 后端暂未提供 /api/models/prices 接口，\n"
                                             "请联系 Mintway 管理员确认接口是否已部署。"));
        return;
    }
    prompts().warning(this, QStringLiteral("模型价格加载失败"), text);
}

ModelPriceViewerDialog* show_model_price_dialog(QWidget* parent, std::shared_ptr<UserPrompts> prompts)
{
    return show_singleton<ModelPriceViewerDialog>(parent, std::move(prompts));
}

}  // namespace cq
