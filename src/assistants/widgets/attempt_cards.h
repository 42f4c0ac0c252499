// The cards of automatic attempts: one painted card per `AutoAttempt` record
// over a list model, never a widget per card, so a run of many attempts or
// a history of hundreds of records opens at once and holds no more than
// the list itself.
//  - the card: the thumbnail (a click opens the program's own preview), the
//    head (attempt, time, average, verdict), one chip per scorer (model
//    and score in the score's colour; its tooltip the scorer's reasons or
//    failure), the optimiser's changes, the verdict, and the buttons
//    "查看详情", "选为结果" (with a pick and a picture) and "重新获取" (for
//    a record whose paid job did not bring its picture in);
//  - the live card (the batch's progress view): a smaller thumbnail, the
//    head, one line per scorer with its comments, and "详情";
//  - the picked picture's cards are drawn selected;
//  - "重新获取" runs in a worker thread of its own, writes the picture into
//    the folder of the history the record was read from, updates the history
//    files and the card, and says what came of it.
// Every outside text is drawn as plain text, and tooltips are escaped.
// GUI thread only.
#pragma once

#include "data/json_metatype.h"
#include "data/json_values.h"
#include "ui/accessibility.h"
#include "ui/user_prompts.h"

#include <QAbstractListModel>
#include <QCache>
#include <QListView>
#include <QPixmap>
#include <QPointer>
#include <QStyledItemDelegate>

#include <memory>
#include <set>
#include <vector>

class QPushButton;

namespace cq {

class AttemptListModel : public QAbstractListModel {
    Q_OBJECT
public:
    static constexpr int RecordRole = Qt::UserRole + 1;

    explicit AttemptListModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    // DisplayRole: the card head; RecordRole: the record.
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    const std::vector<Json>& records() const { return records_; }
    const Json& record(int row) const;
    // `history_dir`: the folder of the history file the records were read
    // from (where "重新获取" writes); empty when unknown.
    void set_records(std::vector<Json> records, const QString& history_dir = QString());
    void insert_top(const Json& record, const QString& history_dir = QString());
    // Keeps the row's history folder.
    void replace(int row, const Json& record);
    QString history_dir(int row) const;
    // The first row whose record has this picture, -1 when none.
    int find_image(const QString& image_path) const;

    // The picked picture: the rows holding it are drawn selected.
    void set_selected_image(const QString& image_path);
    QString selected_image() const { return selected_; }
    bool is_selected(int row) const;

private:
    std::vector<Json> records_;
    std::vector<QString> history_dirs_;  // by row
    QString selected_;
};

// Its buttons read as push buttons inside their card (ItemButtons).
class AttemptCardDelegate : public QStyledItemDelegate, public ItemButtons {
    Q_OBJECT
public:
    enum class Style { Card, Live };
    enum class Button { None, Details, Pick, Refetch };

    AttemptCardDelegate(QListView& view, Style style, bool can_pick);
    ~AttemptCardDelegate() override;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;
    std::vector<DrawnButton> drawn_buttons(const QModelIndex& index) const override;
    void press_drawn_button(const QModelIndex& index, const QString& text) override;

    // Where the parts of a card go in `rect`.
    struct Layout {
        QRect thumb;
        QRect head;
        std::vector<QRect> chips;  // Card: one per scorer entry
        QRect pending;             // Card: the line on a job not fetched yet
        QRect changes;             // Card: the optimiser's changes
        QRect detail;              // Card: the verdict
        std::vector<QRect> lines;  // Live: one per scorer line
        std::vector<std::pair<Button, QRect>> buttons;
        int height = 0;
    };
    Layout layout_for(const Json& record, const QRect& rect) const;
    // The buttons a record's card offers, in order.
    std::vector<Button> buttons_for(const Json& record) const;
    static QString button_text(Style style, Button button);
    // The height of the lowest card: its thumbnail within its margins.
    int least_card_height() const;

    // A card whose fetch is under way shows "获取中…" and takes no click.
    void set_fetching(const QString& image_path, bool fetching);
    bool is_fetching(const QString& image_path) const { return fetching_.count(image_path) > 0; }

    // The thumbnail of a picture at the card's thumbnail size (null when it
    // cannot be loaded); kept for the pictures last shown.
    QPixmap thumbnail(const QString& path) const;

signals:
    void button_clicked(int row, cq::AttemptCardDelegate::Button button);
    void thumbnail_clicked(int row);

private:
    int card_width() const;
    QFont font_px(int px, bool bold = false) const;
    QSize thumb_size() const;
    QPushButton* template_button(Button button) const;

    QListView& view_;
    Style style_;
    bool can_pick_;
    std::set<QString> fetching_;
    mutable QCache<QString, QPixmap> thumbs_;
    // Unshown buttons whose style the painted ones take.
    std::unique_ptr<QWidget> button_host_;
    QPushButton* detail_look_ = nullptr;
    QPushButton* pick_look_ = nullptr;
    QPushButton* refetch_look_ = nullptr;
    Button pressed_ = Button::None;
    QPersistentModelIndex pressed_index_;
};

class AttemptCardList : public QListView {
    Q_OBJECT
public:
    AttemptCardList(AttemptCardDelegate::Style style, bool can_pick, std::shared_ptr<UserPrompts> prompts = {},
                    QWidget* parent = nullptr);

    AttemptListModel* records_model() const { return model_; }
    AttemptCardDelegate* card_delegate() const { return delegate_; }

    // The card's button (or thumbnail) as a click would work it.
    void trigger(int row, AttemptCardDelegate::Button button);
    void open_picture(int row);
    // The button's place in viewport coordinates (empty when not shown).
    QRect button_rect(int row, AttemptCardDelegate::Button button) const;
    QRect thumb_rect(int row) const;

    // Fetches the picture of the row's pending job in a worker thread.
    void refetch(int row);

signals:
    void details_requested(const cq::Json& record);
    void pick_requested(const cq::Json& record);
    // The history files and the card hold `record` in place of `old_record`.
    void record_refetched(const cq::Json& old_record, const cq::Json& record);

protected:
    void mouseMoveEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void on_refetched(const Json& old_record, int outcome, const Json& record, const QString& message);

    AttemptListModel* model_ = nullptr;
    AttemptCardDelegate* delegate_ = nullptr;
    std::shared_ptr<UserPrompts> prompts_;
};

}  // namespace cq

Q_DECLARE_METATYPE(cq::AttemptCardDelegate::Button)
