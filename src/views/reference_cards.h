// The character and prop references of a shot as grids of small cards, four
// to a row: a thumbnail, the reference's name (editable), where it comes
// from (a character or prop of the project, or an outside picture) and a
// delete button. The grid adds references through the project image picker
// (or, without one, a file dialog, whose picture is decoded off the GUI
// thread before it is added), clears the list and commits each change
// through its owner.
//
// A grid never keeps a reference into the shot: it asks `list` for the
// shot's array whenever it acts, and a null answer (the shot was removed or
// its document replaced) drops the edit. Cards address their entry by
// position in that array. GUI thread only.
#pragma once

#include "data/json_values.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

class QGridLayout;
class QLabel;
class QLineEdit;
class QPushButton;

namespace cq {

class ClickableImageLabel;
class ReferenceListWidget;
class UserPrompts;

// What a grid is told by its owner; every member may be left unset, and
// the grid then skips that step.
struct ReferenceGridHooks {
    // The shot's array, or nullptr while no shot is bound; an absent array
    // is created only for a write (`create`), so showing a shot changes
    // nothing in it.
    std::function<Json*(bool create)> list;
    // The entry's ReferenceSource.
    std::function<Json(const Json& entry)> source_resolver;
    std::function<void(int index)> jump_callback;
    std::function<void(const Json& entry)> add_external_callback;
    // Opens the picker modeless; answers at most once with (path, source).
    std::function<void(const QString& default_dir, std::function<void(const QString&, const Json&)> on_selected)>
        select_image_callback;
    // The commit of the owning panel.
    std::function<void()> commit;
    // The owner's fallback start folder for the picker (the shot's pictures).
    std::function<QString()> owner_default_dir;
    // Boxes and the file dialog (the real ones when null).
    UserPrompts* prompts = nullptr;
};

// The texts and keys that tell the character side from the prop side.
struct ReferenceKind {
    const char* name_key;  // "role_name" / "prop_name"
    QString title;
    QString found_prefix;
    QString found_tooltip;
    QString outside_tooltip;
    QString confirm_text;  // with {name}
    QString source_type;   // "character" / "prop"
    QString dialog_title;
    QString noun;  // "人物" / "物品", in the name a screen reader reads for the "+" button

    static const ReferenceKind& role();
    static const ReferenceKind& prop();
};

// One card. It holds its entry's position, never the entry.
class ReferenceItemWidget : public QWidget {
    Q_OBJECT
public:
    ReferenceItemWidget(int position, const Json& entry, ReferenceListWidget* list_widget, QWidget* parent,
                        Json source_info);

    int position() const { return position_; }
    const Json& source_info() const { return source_info_; }
    // Shows another entry (or the same one again); writes nothing.
    void show_entry(int position, const Json& entry, Json source_info);

    void load_image(const QString& path);
    // The thumbnail (or the missing-file mark for a null one).
    void show_thumbnail(const QPixmap& pixmap);
    void update_source_label();
    void on_source_clicked();
    void on_name_changed(const QString& text);
    void delete_self();

    ClickableImageLabel* image_label = nullptr;
    QLineEdit* name_edit = nullptr;
    QLabel* source_label = nullptr;
    QPushButton* delete_button = nullptr;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    const ReferenceKind& kind() const;
    int position_;
    QPointer<ReferenceListWidget> list_widget_;
    Json source_info_;
};

class RoleItemWidget : public ReferenceItemWidget {
    Q_OBJECT
public:
    using ReferenceItemWidget::ReferenceItemWidget;
};

class PropItemWidget : public ReferenceItemWidget {
    Q_OBJECT
public:
    using ReferenceItemWidget::ReferenceItemWidget;
};

// The grid of one list ("img" or "video"); builds its cards at once.
class ReferenceListWidget : public QWidget {
    Q_OBJECT
public:
    static constexpr int COLUMNS = 4;

    ReferenceListWidget(const ReferenceKind& kind, QString list_type, ReferenceGridHooks hooks,
                        QWidget* parent = nullptr);

    const ReferenceKind& kind() const { return kind_; }
    const QString& list_type() const { return list_type_; }
    const ReferenceGridHooks& hooks() const { return hooks_; }

    // The entry at `position` of the live list, or nullptr.
    Json* entry(int position) const;

    void update_display();
    // The grid shows the list of another binding (another shot, or the
    // same one shown again): new hooks, new cards, and a picker or a box
    // still open for the one before answers into nothing.
    void rebind(ReferenceGridHooks hooks);
    // Changes at every rebind; an answer that comes back to another one is dropped.
    int binding() const { return binding_; }
    void jump_to_source(const Json& source_info);
    void add_external_to_resource(int position);
    void add_reference();
    void clear_references();
    void remove_reference(ReferenceItemWidget* widget);
    QString get_default_dir() const;
    void save_data();

    // The cards of the entries shown, in list order.
    QList<ReferenceItemWidget*> cards() const { return cards_.mid(0, shown_); }
    QGridLayout* grid = nullptr;
    QPushButton* add_button = nullptr;
    QPushButton* clear_button = nullptr;
    QLabel* title_label = nullptr;

private:
    void on_image_picked(const QString& path, const Json& source);
    void append_entry(const QString& name, const QString& path);
    UserPrompts& prompts() const;

    const ReferenceKind& kind_;
    QString list_type_;
    ReferenceGridHooks hooks_;
    int binding_ = 0;
    // Every card built; the first `shown_` show the entries, the rest wait
    // hidden for a list with more entries.
    QList<ReferenceItemWidget*> cards_;
    int shown_ = 0;
};

// The character grid: entries {role_name, img_path}.
class RoleListWidget : public ReferenceListWidget {
    Q_OBJECT
public:
    RoleListWidget(QString list_type, ReferenceGridHooks hooks, QWidget* parent = nullptr)
        : ReferenceListWidget(ReferenceKind::role(), std::move(list_type), std::move(hooks), parent)
    {}
    void add_role() { add_reference(); }
    void clear_roles() { clear_references(); }
    void remove_role(ReferenceItemWidget* widget) { remove_reference(widget); }
};

// The prop grid: entries {prop_name, img_path}.
class PropListWidget : public ReferenceListWidget {
    Q_OBJECT
public:
    PropListWidget(QString list_type, ReferenceGridHooks hooks, QWidget* parent = nullptr)
        : ReferenceListWidget(ReferenceKind::prop(), std::move(list_type), std::move(hooks), parent)
    {}
    void add_prop() { add_reference(); }
    void clear_props() { clear_references(); }
    void remove_prop(ReferenceItemWidget* widget) { remove_reference(widget); }
};

// The name an entry shows: its kind's key, then the legacy `name`, else "".
QString reference_display_name(const Json& entry, const ReferenceKind& kind);

}  // namespace cq
