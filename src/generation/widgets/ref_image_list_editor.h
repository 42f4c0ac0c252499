// The editable reference list of a generation job and the dialog that shows
// a final prompt above one.
//  - RefImageListEditor: one row per `RefImageEntry` {name, path, removable}
//    in @image order; a row is numbered only when its picture is sent (an
//    existing file whose path no earlier row has). "重选" gives a row
//    another picture, "添加引用图" appends a removable row, "移除" deletes
//    a removable one. Rows are copied on the way in and out.
//  - FinalPromptDialog: the prompt text above such an editor, with "刷新"
//    (rebuilt through the caller), "优化提示词" (the prompt optimiser) and
//    "保存" (through the caller; disabled when the caller gave no way to save).
// GUI thread only.
#pragma once

#include "data/json_values.h"
#include "generation/widgets/generation_assistants.h"
#include "ui/user_prompts.h"

#include <QDialog>
#include <QHash>
#include <QPixmap>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QVBoxLayout;

namespace cq {

class RefImageListEditor : public QWidget {
    Q_OBJECT
public:
    // `ref_images`: a list of RefImageEntry maps (null: empty). File dialogs
    // go through `prompts` (the real dialogs when null).
    explicit RefImageListEditor(const Json& ref_images = Json::array(), QWidget* parent = nullptr,
                                const QString& title = QStringLiteral("引用图片（可重新选择，可添加其它图）:"),
                                std::shared_ptr<UserPrompts> prompts = {});

    Json get_refs() const;
    void set_refs(const Json& ref_images);

    QLabel* title_label = nullptr;
    QPushButton* add_btn = nullptr;

    // The widgets of the row at `i` as last built (nullptr outside the list;
    // `remove` is nullptr for a row that cannot be removed).
    struct RowWidgets {
        QLabel* thumb = nullptr;
        QLabel* name = nullptr;
        QLabel* path = nullptr;
        QPushButton* reselect = nullptr;
        QPushButton* remove = nullptr;
    };
    int row_count() const { return static_cast<int>(rows_.size()); }
    RowWidgets row(int i) const;

    void reselect_row(int i);
    void add_row();
    void remove_row(int i);

private:
    void rebuild();
    QString choose_picture();
    QPixmap thumbnail(const QString& path);

    Json refs_ = Json::array();
    std::shared_ptr<UserPrompts> prompts_;
    QVBoxLayout* rows_layout_ = nullptr;
    std::vector<QWidget*> row_frames_;
    std::vector<RowWidgets> rows_;
    // Pictures already scaled, by path and modification time.
    QHash<QString, QPixmap> thumbs_;
};

class FinalPromptDialog : public QDialog {
    Q_OBJECT
public:
    // What "刷新" gives back: a prompt with its reference list (`refs` set;
    // a null prompt or list counts as empty), or a prompt alone.
    struct Refreshed {
        std::optional<QString> prompt;
        std::optional<Json> refs;
    };
    // Nothing: the record could not be rebuilt, and nothing changes.
    using RefreshCallback = std::function<std::optional<Refreshed>()>;
    // Stores the prompt and a copy of the rows; false when it could not (it
    // has told the user why), which keeps the dialog open.
    using SaveCallback = std::function<bool(const QString& prompt, const Json& refs)>;

    struct Options {
        QString title = QStringLiteral("查看最终提示词");
        RefreshCallback refresh_callback;
        SaveCallback save_callback;
        std::shared_ptr<UserPrompts> prompts;              // the real boxes when null
        std::shared_ptr<GenerationAssistants> assistants;  // the program's when null
    };

    explicit FinalPromptDialog(const QString& prompt_text, const Json& ref_images = Json::array(),
                               QWidget* parent = nullptr);
    FinalPromptDialog(const QString& prompt_text, const Json& ref_images, QWidget* parent, Options options);

    QPlainTextEdit* prompt_edit = nullptr;
    RefImageListEditor* ref_editor = nullptr;
    QPushButton* optimize_btn = nullptr;
    QPushButton* refresh_btn = nullptr;
    QPushButton* close_btn = nullptr;
    QPushButton* save_btn = nullptr;

    void refresh();
    void optimize();
    void save();

private:
    Options options_;
};

}  // namespace cq
