// The character and prop pages: one field-driven editor over the record list
// of a resource document. On the left the records as cards (number, colour
// tag, referenced mark, one status dot per image field) with a tool bar; on
// the right a form built from the page's field table and the shots that use
// the selected record.
//
// The page edits the window's document in place, reached through the
// document it was loaded with and the row shown, and only while the
// workspace still holds that document. It keeps its own 50-state history
// of the whole document (a snapshot after each change; a generation result
// is no step but goes into every state holding its record), its own clipboard
// of one record, and a 1000 ms timer that pulses the form's thumbnails while
// an image task for the shown record runs. Every change ends in
// `data_changed`, which the window answers with a save.
#pragma once

#include "views/editing_views.h"
#include "views/resource_editor_widgets.h"
#include "workspace/record_keys.h"

#include <QPointer>

#include <map>
#include <memory>
#include <optional>
#include <vector>

class QLabel;
class QListWidget;
class QPushButton;
class QTextEdit;
class QTimer;

namespace cq {

class ViewHost;

namespace resource_editor {

// The form of one record, built from the field table. It shows a record
// (a copy for filling) and writes edits through `record_for_edit`, which the
// page answers with the record it shows, looked up when the edit happens.
class ResourceDetailPanel : public QWidget {
    Q_OBJECT
public:
    ResourceDetailPanel(std::vector<ResourceFieldSpec> fields, QString name_key, QWidget* parent,
                        ImageSelectCallback image_select_callback);

    // The record the form edits now, or nullptr (the edit is then dropped).
    std::function<Json*()> record_for_edit;
    // Which record a late picker answer may still write into: the row and
    // name shown when the picker opened must still be shown.
    std::function<std::optional<std::pair<int, QString>>()> shown_identity;
    // The boxes of the form and of its fields (a refused picker answer, a
    // question before a path is emptied); the real ones when null.
    void set_prompts(UserPrompts* prompts);
    UserPrompts* prompts = nullptr;

    std::function<void(const QString& image_path, const QString& key)> modify_image_callback;
    std::function<void(const QString& image_path, const QString& key)> history_image_callback;

    // Shows `record` (nullptr or an empty map: none, the form is disabled).
    void set_item(const Json* record, const QString& default_dir = QString(), const QString& default_name = QString());
    void on_value_changed(const QString& key);
    void on_generate_clicked(const QString& key, const QString& generate_type);
    // Puts a new path into an image field without writing it back (the
    // record holds it already).
    void show_image_path(const QString& key, const QString& path);
    void set_generating(const QString& key, bool on);

    QWidget* field_widget(const QString& key) const;
    ImageSelectorWidget* image_selector(const QString& key) const;

signals:
    void value_changed();
    void generate_image_requested(const QString& key, const QString& generate_type);
    void final_prompt_requested(const QString& key);
    void gen_history_requested(const QString& key);

private:
    ImageSelectCallback guarded_picker(ImageSelectCallback picker);
    std::vector<ResourceFieldSpec> fields_;
    QString name_key_;
    std::map<QString, QWidget*> widgets_;
    QString default_name_;
    bool blocked_ = false;
    bool shown_ = false;
};

class ResourceEditorWidget : public ResourceEditorView {
    Q_OBJECT
public:
    static constexpr int MAX_HISTORY = 50;
    static constexpr int TIMER_INTERVAL_MS = 1000;

    ResourceEditorWidget(ViewHost& host, const QString& name_key, const std::vector<ResourceFieldSpec>& fields,
                         ImageSelectCallback image_select_callback, const QString& resource_type);

    // --- what the window calls ------------------------------------------------------
    void set_json_path(const QString& path) override;
    void load_data(std::shared_ptr<Json> document) override;
    bool can_undo() const override;
    bool can_redo() const override;
    void undo() override;
    void redo() override;
    void note_external_change() override;
    void carry_result(RecordKey key, const QString& field, const QString& value) override;
    bool announcing_own_change() const override { return announcing_; }
    void add_item() override;
    void delete_item() override;
    void copy_item() override;
    void paste_item() override;
    void set_refs(const ReferenceUses& refs) override;
    void refresh_item_icon(int row);
    void show_not_loaded(const QString& text) override;

    // --- the other list operations ------------------------------------------------------
    void move_item(int step);
    void on_item_moved(int from_row, int to_row);
    void set_item_color(const QString& value);

    // --- what the page shows (the window and tests read it) ---------------------------------
    ResourceListWidget* resource_list() const;
    QLabel* not_loaded_label = nullptr;
    ResourceDetailPanel* detail_panel = nullptr;
    QListWidget* refs_list = nullptr;
    QMap<QString, QPushButton*> toolbar_buttons;
    int current_row() const;
    int item_count() const;
    QString display_name(int row) const;
    // One colour per image field: blue while an image task runs, green for
    // an existing file, red otherwise.
    QStringList status_colors(int row) const;
    QString status_tooltip(int row) const;
    // The generating-border step of the timer.
    void update_generating_borders();
    int history_size() const { return static_cast<int>(history_.size()); }

signals:
    void current_item_changed(int row);

private:
    const Json* items() const;
    Json* items_for_edit();
    Json* record(int row);
    const Json* record(int row) const;
    bool document_open() const;
    void take_snapshot();
    void restore_snapshot();
    // notify_records_changed for the page's own edit, which it has drawn.
    void announce_own_change(int first, int last);
    void rebuild_list();
    void bind_card(int row);
    void select_row(int row, bool force_show);
    void on_current_row_changed(int row);
    void show_row(int row);
    void rebuild_refs_list(int row);
    // Brings the cards' reference marks and the reference list up to the
    // map set last, when they are behind it.
    void draw_refs();
    void showEvent(QShowEvent* event) override;
    void update_buttons();
    void after_structure_change(int select);
    void on_form_edited();
    void on_refs_clicked(QListWidgetItem* item);
    void on_context_action(const QString& name);
    void request_generate(const QString& key, const QString& generate_type);
    bool generating(int row, const QString& key) const;
    QString default_image_dir() const;
    QString kind_word() const;

    ViewHost& host_;
    QString json_path_;
    std::shared_ptr<Json> document_;
    // A state of the history: the document and the keys its records had
    // then (record_keys.h), which an undo gives back with it.
    struct HistoryState {
        Json document;
        std::shared_ptr<const RecordKeys> keys;
    };
    std::vector<HistoryState> history_;
    int history_index_ = -1;
    std::optional<Json> clipboard_;
    std::vector<QString> image_keys_;
    QTimer* timer_ = nullptr;
    bool announcing_ = false;  // while the page announces its own change
    bool list_blocked_ = false;
    int shown_row_ = -1;
    // The map the marks were drawn from, while a hidden page waits to be shown.
    std::optional<ReferenceUses> drawn_refs_;
};

}  // namespace resource_editor
}  // namespace cq
