// AutoFullBatchProgressDialog: the live view of one automatic full batch — a
// status line, one bar for the whole batch (it also moves within an item,
// step by step), a stream with a header line per item and a card per
// attempt, "跳过当前图片" and "取消".
//  - the stream is one list over a model (headers and attempt rows) painted
//    by a delegate: no widget per item or card. The cards of an item
//    collapse into its header line once the item after next starts, so a run
//    of a hundred items keeps a few cards and a line per item (and only the
//    records of the items still shown);
//  - everything is keyed by the item's position in the run, never by its
//    name: two items with one name keep two headers;
//  - a header's "选用历史图片" lists the item's whole history (also earlier
//    runs; a paid job whose picture did not arrive offers "重新获取" there)
//    and hands a chosen picture to the run, which applies it; the header says
//    so only when the apply succeeded;
//  - closing the window only hides it: the run goes on. The run closes it.
// GUI thread only.
#pragma once

#include "assistants/widgets/attempt_cards.h"
#include "data/json_metatype.h"
#include "data/json_values.h"
#include "ui/user_prompts.h"

#include <QAbstractListModel>
#include <QDialog>
#include <QListView>
#include <QPointer>
#include <QStyledItemDelegate>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QLabel;
class QProgressBar;
class QPushButton;

namespace cq {

// The rows of the stream: a header per started item, then the cards of the
// items not collapsed yet, in item order.
class AutoBatchStreamModel : public QAbstractListModel {
    Q_OBJECT
public:
    static constexpr int RecordRole = AttemptListModel::RecordRole;  // an attempt row's record
    static constexpr int HeaderRole = Qt::UserRole + 2;              // true on a header row
    static constexpr int ColourRole = Qt::UserRole + 3;              // a header's colour
    static constexpr int ItemRole = Qt::UserRole + 4;                // the row's item position

    explicit AutoBatchStreamModel(int items, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    bool has_header(int item) const;
    // Adds the item's header with this text when it has none yet.
    void ensure_header(int item, const QString& text, const QString& colour);
    void set_header(int item, const QString& text, const QString& colour);
    QString header_text(int item) const;
    QString header_colour(int item) const;
    int header_row(int item) const;
    // Appends a card to the item (its header must exist).
    void add_attempt(int item, const Json& record);
    // The records of the item's cards, in arrival order (empty once collapsed).
    const std::vector<Json>& records(int item) const;
    // Drops the item's cards (and their records); its header stays.
    void collapse(int item);
    bool collapsed(int item) const;
    // How many attempt rows are shown now.
    int card_rows() const;

private:
    struct Row {
        int item;
        int card;  // -1 for the header
    };
    struct ItemState {
        bool started = false;
        bool collapsed = false;
        QString text;
        QString colour;
        std::vector<Json> records;
    };
    // The first row of the item (its header), or where it would go.
    int first_row(int item) const;

    std::vector<ItemState> items_;
    std::vector<Row> rows_;
};

// Paints the header rows (bold, coloured, wrapped, with "选用历史图片") and
// hands the attempt rows to the live attempt card.
class AutoBatchStreamDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    AutoBatchStreamDelegate(QListView& view, bool history_button);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

    // Where a header's text and button go in `rect`.
    struct HeaderLayout {
        QRect text;
        QRect button;  // empty without a history button
        int height = 0;
    };
    HeaderLayout header_layout(const QString& text, const QRect& rect) const;
    AttemptCardDelegate* cards() const { return cards_; }

signals:
    void history_clicked(int item);
    void details_clicked(int row);
    void thumbnail_clicked(int row);

private:
    QFont header_font() const;

    QListView& view_;
    bool history_button_;
    AttemptCardDelegate* cards_ = nullptr;
    std::unique_ptr<QWidget> button_host_;
    QPushButton* button_look_ = nullptr;
    QPersistentModelIndex pressed_;
};

class AutoFullBatchProgressDialog : public QDialog {
    Q_OBJECT
public:
    struct Options {
        // The item's whole history (every run), or nothing for no
        // "选用历史图片" buttons.
        std::function<Json(int item)> history;
        // The folder of that history, where "重新获取" writes.
        std::function<QString(int item)> history_dir;
        // Applies a picture chosen from the history: nothing when it was
        // applied, else why not (ready to show).
        std::function<std::optional<QString>(int item, const Json& record)> pick;
        std::shared_ptr<UserPrompts> prompts;  // the real boxes when null
    };

    // `names`: the items' display names, by position.
    AutoFullBatchProgressDialog(const QString& title, std::vector<QString> names, QWidget* parent = nullptr,
                                Options options = {});
    ~AutoFullBatchProgressDialog() override;

    // --- what the worker reports ------------------------------------------------
    void set_progress(int current, int total, const QString& message);
    void set_step_progress(int item_index, int total_items, int step, int total_steps, const QString& message);
    void add_item_started(int item);
    void add_attempt(int item, const Json& record);
    // `lost`: the item stopped on a paid job whose picture did not arrive.
    void add_item_result(int item, const Json& attempts, bool success, const QString& conclusion, bool lost = false);
    // `reason`: why the run passed the item over; empty for the user's skip.
    void add_item_skipped(int item, const Json& attempts, const QString& reason = QString());

    // --- what the user does -------------------------------------------------------
    // "选用历史图片" of an item.
    void pick_history(int item);
    // A picture chosen in an item's history viewer.
    void on_history_pick(int item, const Json& record);
    // "详情" of a card.
    void show_attempt_detail(int item, const Json& record);
    void skip_current();
    void cancel_run();

    QString header_text(int item) const { return stream_model->header_text(item); }
    int item_count() const { return static_cast<int>(names_.size()); }
    // The viewers opened from here that are still open.
    std::vector<QDialog*> open_viewers() const;

    QLabel* status_label = nullptr;
    QProgressBar* progress_bar = nullptr;
    QLabel* caption = nullptr;
    QListView* stream = nullptr;
    AutoBatchStreamModel* stream_model = nullptr;
    AutoBatchStreamDelegate* stream_delegate = nullptr;
    QPushButton* skip_btn = nullptr;
    QPushButton* cancel_btn = nullptr;

signals:
    void canceled();
    void skip_requested();

private:
    void ensure_header(int item);
    void set_header(int item, const QString& text, const QString& colour);
    void show_card_rows(int item, const Json& attempts);
    void scroll_to_end();
    QString name(int item) const;

    std::vector<QString> names_;
    Options options_;
    int total_steps_ = 5;
    std::vector<QPointer<QDialog>> viewers_;
};

}  // namespace cq
