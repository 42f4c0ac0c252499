// The price dialog "模型价格（Mintway）": the account name, the balance and
// the prices of the models the key may use, in yuan, by category; models
// that cannot be used now are greyed. Loaded by a ModelPriceWorker when the
// dialog opens, on "刷新" and when another category is chosen (ignored while
// a load runs). One at a time through the shared dialog manager. GUI thread only.
#pragma once

#include "account/account_viewer_dialog.h"

#include <QStringList>

class QComboBox;
class QLabel;
class QTableWidget;

namespace cq {

class ModelPriceViewerDialog : public AccountViewerDialog {
    Q_OBJECT
public:
    // The table columns.
    static const QStringList& COLS();

    explicit ModelPriceViewerDialog(QWidget* parent = nullptr, std::shared_ptr<UserPrompts> prompts = {});

    QLabel* account_label() const { return account_line(); }
    QLabel* balance_label() const { return balance_line(); }
    QComboBox* category_box() const { return category_box_; }
    QLabel* note_label() const { return note_label_; }
    QTableWidget* table() const { return table_; }

protected:
    AccountWorker* create_worker() override;
    void show_failure(const QString& text) override;

private:
    void show_result(const Json& balance, const Json& prices);

    QComboBox* category_box_ = nullptr;
    QLabel* note_label_ = nullptr;
    QTableWidget* table_ = nullptr;
};

// Opens the one price dialog through the shared dialog manager, or raises
// the open one.
ModelPriceViewerDialog* show_model_price_dialog(QWidget* parent, std::shared_ptr<UserPrompts> prompts = {});

}  // namespace cq
